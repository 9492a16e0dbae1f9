# make run   installs what is missing, builds and starts KOLVEX
# make test  installs what is missing, builds and runs every test suite
# make bench builds and runs the benchmarks
# make lint  checks format (clang-format, Prettier), runs clang-tidy and ESLint
# make format applies clang-format and Prettier

BUILD_DIR ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: all deps web build run test bench clean lint tidy format

all: build

deps:
	tools/install-deps.sh

web: deps
	tools/build-web.sh

# Configures only a new build directory or when CMAKE_FLAGS are given; later
# builds re-run CMake by themselves when a CMake file changed.
build: web
	@if [ ! -f $(BUILD_DIR)/build.ninja ] || [ -n "$(CMAKE_FLAGS)" ]; then \
	  cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS); fi
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	tools/run-app.sh $(BUILD_DIR)

test: build
	tools/run-tests.sh $(BUILD_DIR)

bench: build
	tools/run-bench.sh $(BUILD_DIR)

# clang-tidy reads the compile commands and generated headers of a
# configured build directory; configuring makes one without building.
lint: deps
	tools/build-web.sh --install-only
	@[ -f $(BUILD_DIR)/compile_commands.json ] || cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)
	LINT_JOBS=$(JOBS) tools/lint.sh $(BUILD_DIR) format tidy eslint prettier

# clang-tidy alone
tidy: deps
	@[ -f $(BUILD_DIR)/compile_commands.json ] || cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)
	LINT_JOBS=$(JOBS) tools/lint.sh $(BUILD_DIR) tidy

format: deps
	tools/build-web.sh --install-only
	tools/lint.sh --fix $(BUILD_DIR)

# make dist MINISIGN_KEY=path   the signed release package and update manifest in dist/
# make install                  installs the built program for this user (~/.local)
.PHONY: dist install
dist: build
	@[ -n "$(MINISIGN_KEY)" ] || { echo "make dist needs MINISIGN_KEY=<minisign secret key file>" >&2; exit 1; }
	tools/dist.sh --build-dir $(BUILD_DIR) --key $(MINISIGN_KEY) $(if $(DIST_URL_BASE),--url-base $(DIST_URL_BASE))

install: build
	tools/dist.sh --build-dir $(BUILD_DIR) --out $(BUILD_DIR)/dist
	tools/install.sh $(BUILD_DIR)/dist/kolvex_$$(cat $(BUILD_DIR)/VERSION)_linux-$$(uname -m).tar.gz

clean:
	rm -rf $(BUILD_DIR) web/out web/.next

# make fuzz  builds the fuzz targets with sanitizers and runs each for a while
.PHONY: fuzz
fuzz:
	tools/run-fuzz.sh $(FUZZ_SECONDS)
