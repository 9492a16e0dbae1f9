#!/usr/bin/env bash
# Builds every fuzz target (fuzz/*_fuzz.cpp) and the core with clang,
# libFuzzer, ASan and UBSan in build-fuzz/, then runs each target for a fixed
# time (seconds, default 60) over its seeds (fuzz/seeds/<name>/) and a corpus
# kept in build-fuzz/corpus/. Not part of `make test`.
#   tools/run-fuzz.sh [seconds] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
out=build-fuzz

if ! command -v clang++ >/dev/null; then
  exec 9>"${TMPDIR:-/tmp}/kolvex-install-deps.lock"
  flock 9
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends clang libclang-rt-dev
  exec 9>&-
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

CC=clang CXX=clang++ cmake -S . -B "$out" -G Ninja -DKOLVEX_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer" \
  >/dev/null
cmake --build "$out" --target "${targets[@]}"

status=0
for target in "${targets[@]}"; do
  name=${target%_fuzz}
  mkdir -p "$out/corpus/$name"
  seeds=()
  [ -d "fuzz/seeds/$name" ] && seeds=("fuzz/seeds/$name")
  echo "== $name: running for ${seconds}s"
  if "$out/fuzz/$target" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$out/$name-" "$out/corpus/$name" "${seeds[@]}" >"$out/$name.log" 2>&1; then
    echo "== $name: $(grep -E '^#[0-9]+.*DONE' "$out/$name.log" | tail -1)"
  else
    echo "== $name: FAILED, see $out/$name.log"
    tail -40 "$out/$name.log"
    status=1
  fi
done
exit $status
