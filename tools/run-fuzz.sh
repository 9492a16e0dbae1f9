#!/usr/bin/env bash
# Builds every fuzz target (fuzz/*_fuzz.cpp) and the core with clang,
# libFuzzer, ASan and UBSan in build-fuzz/, then runs each target for a fixed
# time (seconds, default 60) over its seeds (fuzz/seeds/<name>/) and a corpus
# kept in build-fuzz/corpus/, with inputs up to 1 MB (FUZZ_MAX_LEN bytes):
# large crafted seeds of the shapes that once made parsing slow are written to
# build-fuzz/large-seeds/ first. With no target named, the same sanitizer
# build then runs the window test that closes the program with work in flight
# (ShellWindow.EndsPromptlyWithWorkInFlight) once under AddressSanitizer.
# Not part of `make test`.
#   tools/run-fuzz.sh [seconds] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
out=build-fuzz
max_len=${FUZZ_MAX_LEN:-1048576}

if ! command -v clang++ >/dev/null; then
  exec 9>"${TMPDIR:-/tmp}/kolvex-install-deps.lock"
  flock 9
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends clang libclang-rt-dev
  exec 9>&-
fi

targets=("$@")
exit_test=0
if [ ${#targets[@]} -eq 0 ]; then
  exit_test=1
  for f in fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

CC=clang CXX=clang++ cmake -S . -B "$out" -G Ninja -DKOLVEX_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer" \
  >/dev/null
cmake --build "$out" -j "${JOBS:-3}" --target "${targets[@]}"

# Large seeds: libFuzzer grows inputs slowly, so the shapes that matter at
# size are handed to it whole.
/usr/bin/python3 - "$out/large-seeds" "$max_len" <<'PY'
import os, sys
root, limit = sys.argv[1], int(sys.argv[2])
def fill(piece, size):
    return (piece * (size // len(piece) + 1))[:size]
def whole(piece, size, sep=""):
    return sep.join([piece] * max(size // (len(piece) + len(sep)), 1))
n = max(limit - 4096, 1024)
json_feed = '{"version":"https://jsonfeed.org/version/1.1","authors":[%s],"items":[%s]}'
seeds = {
    "feed_format": {
        "unmatched-end-tags.xml": "<rss><channel><item><description>" + fill("<a>", n // 2) + fill("</zz>", n // 2),
        "close-much.xml": "<rss><channel>" + fill("<item><title>t</title><description><b><i>x</description></item>", n),
        "prefixes.xml": "<rss><channel " + " ".join('xmlns:p%d="urn:%d"' % (i, i) for i in range(n // 40)) + ">" +
                        fill("<item><p1:x/><title>t</title></item>", n // 2) + "</channel></rss>",
        "references.xml": "<rss><channel><item><title>" + fill("&#60;&#38;amp;&#150;&eacute;&x;&", n),
        "entities.xml": '<!DOCTYPE rss [<!ENTITY a "' + "a" * 4000 + '">]><rss><channel><item><title>' + fill("&a;", n),
        "open.xml": "<rss><channel><item><description>" + fill("<div>", n),
        "json-authors-items.json": json_feed % (whole('{"name":"A"}', n // 2, ","), whole('{"id":"i"}', n // 2 - 128, ",")),
        "json-bare-items.json": json_feed % ('{"name":"A"}', whole("{}", n - 128, ",")),
        "atom-authors-entries.xml": '<feed xmlns="http://www.w3.org/2005/Atom">' +
                                    whole("<author><name>A</name></author>", n // 6) +
                                    whole("<entry/>", n * 5 // 6 - 128) + "</feed>",
    },
    "og_scan": {
        "labels.html": '<head><meta property="og:image" content="//' + fill("a.", n) + 'x/i.png"></head>',
        "metas.html": "<head>" + fill('<meta name="description" content="&#38;&amp;lt;">', n),
    },
}
for target, files in seeds.items():
    os.makedirs(os.path.join(root, target), exist_ok=True)
    for name, text in files.items():
        with open(os.path.join(root, target, name), "wb") as f:
            f.write(text.encode()[:limit])
PY

status=0
for target in "${targets[@]}"; do
  name=${target%_fuzz}
  mkdir -p "$out/corpus/$name"
  seeds=()
  [ -d "fuzz/seeds/$name" ] && seeds=("fuzz/seeds/$name")
  [ -d "$out/large-seeds/$name" ] && seeds+=("$out/large-seeds/$name")
  echo "== $name: running for ${seconds}s"
  if "$out/fuzz/$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$out/$name-" "$out/corpus/$name" "${seeds[@]}" >"$out/$name.log" 2>&1; then
    echo "== $name: $(grep -E '^#[0-9]+.*DONE' "$out/$name.log" | tail -1)"
  else
    echo "== $name: FAILED, see $out/$name.log"
    tail -40 "$out/$name.log"
    status=1
  fi
done
# A clean exit with work in flight, under the sanitizers: the program is
# closed while page calls still wait on a slow loopback server; any use of
# freed state shows in its log, which the test reads.
if [ "$exit_test" -eq 1 ]; then
  cmake --build "$out" -j "${JOBS:-3}" --target kolvex_window_tests
  echo "== exit with work in flight, under AddressSanitizer"
  if ASAN_OPTIONS=detect_leaks=0 tests/platform/with-display.sh "$out/tests/platform/kolvex_window_tests" \
       --gtest_filter=ShellWindow.EndsPromptlyWithWorkInFlight >"$out/exit-test.log" 2>&1; then
    echo "== exit with work in flight: passed"
  else
    echo "== exit with work in flight: FAILED, see $out/exit-test.log"
    tail -40 "$out/exit-test.log"
    status=1
  fi
fi
exit $status
