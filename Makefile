# make run   installs what is missing, builds and starts KOLVEX
# make test  installs what is missing, builds and runs every test suite
# make bench builds and runs the benchmarks
# make lint  checks format (clang-format, Prettier) and runs clang-tidy and ESLint
# make format applies clang-format and Prettier

BUILD_DIR ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: all deps web build run test bench clean lint format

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

lint: deps
	tools/build-web.sh --install-only
	@[ -f $(BUILD_DIR)/compile_commands.json ] || cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)
	tools/lint.sh $(BUILD_DIR)

format: deps
	tools/build-web.sh --install-only
	tools/lint.sh --fix $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) web/out web/.next

# make fuzz  builds the fuzz targets with sanitizers and runs each for a while
.PHONY: fuzz
fuzz:
	tools/run-fuzz.sh $(FUZZ_SECONDS)
