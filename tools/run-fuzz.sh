#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, ASan and UBSan, and runs each
# for a fixed time (seconds, default 60). Not part of `make test`.
#   tools/run-fuzz.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
out=build-fuzz
mkdir -p "$out"
if ! command -v clang++ >/dev/null; then
  exec 9>"${TMPDIR:-/tmp}/kolvex-install-deps.lock"
  flock 9
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends clang libclang-rt-dev
  exec 9>&-
fi

flags=(-std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -Isrc -DKOLVEX_SITE_ORIGIN='"https://kolvex.app"')
libs=($(pkg-config --cflags --libs libcurl fmt icu-uc icu-i18n) -pthread)
core=(src/commands/og_metadata/og_metadata.cpp src/support/url.cpp src/support/text.cpp
      src/support/http_text.cpp src/support/http_client.cpp src/support/log.cpp src/lib/command.cpp)

status=0
for target in og_scan url; do
  echo "== $target: building"
  clang++ "${flags[@]}" "fuzz/${target}_fuzz.cpp" "${core[@]}" "${libs[@]}" -o "$out/${target}_fuzz"
  mkdir -p "$out/corpus/$target"
  echo "== $target: running for ${seconds}s"
  if ! "$out/${target}_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$out/${target}-" "$out/corpus/$target" fuzz/seeds/$target 2>"$out/${target}.log"; then
    echo "== $target: FAILED, see $out/${target}.log"; tail -40 "$out/${target}.log"; status=1
  else
    echo "== $target: $(grep -E '^#[0-9]+.*(DONE|pulse)' "$out/${target}.log" | tail -1)"
  fi
done
exit $status
