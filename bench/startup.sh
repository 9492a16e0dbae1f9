#!/usr/bin/env bash
# Start-up: time from process start to the page's first bridge call, for the
# program (with its test site) and for a bare WebKitGTK window loading the
# same page, under a virtual display. Prints each side's median and spread and
# the ratio. Both start in the same conditions: a private, empty home each run
# (a first start), after one unmeasured start each that brings the display,
# the session bus and the page cache up to speed. The two alternate run by
# run, so a change of load hits both; the median of the per-pair ratios is the
# figure that such a change moves least.
set -euo pipefail
build=${1:-build}
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$build" && pwd)"
app="$build/tests/platform/kolvex_test_app"
bare="$build/src/platform/kolvex_bare_webview"
page="$root/tests/platform/fixtures/site/app.html"
if [ ! -x "$app" ] || [ ! -x "$bare" ]; then
  echo "startup: the desktop program is not built; skipped"
  exit 0
fi
command -v pgrep >/dev/null || "$root/tools/install-deps.sh" "$root/bench/deps.txt" >&2 || true
runs=${KOLVEX_BENCH_RUNS:-9}

measure() {
  local tmp; tmp=$(mktemp -d)
  mkdir -m 700 "$tmp/run"
  local app_ms=() bare_ms=()
  local run start
  # Starts one side in a session of its own and waits for PATTERN in its
  # output; then stops it and waits until its web and network processes are
  # gone too, so that nothing of one run loads the machine during the next.
  one() {
    local pattern=$1 out=$2; shift 2
    rm -rf "${tmp:?}/home"
    start=$(date +%s%3N)
    HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" XDG_DATA_HOME="$tmp/home/data" XDG_CACHE_HOME="$tmp/home/cache" \
      XDG_CONFIG_HOME="$tmp/home/config" KOLVEX_LOG=debug setsid "$@" >"$out" 2>&1 &
    local pid=$!
    for _ in $(seq 300); do
      grep -q "$pattern" "$out" && break
      sleep 0.05
    done
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
    for _ in $(seq 100); do
      pgrep -s "$pid" >/dev/null || return 0
      sleep 0.05
    done
    pkill -KILL -s "$pid" 2>/dev/null || true
  }
  for run in $(seq 0 "$runs"); do
    # The program: its debug log stamps the first call from the page.
    one 'first call from the page' "$tmp/app.log" "$app"
    local stamp; stamp=$(grep -m1 'first call from the page' "$tmp/app.log" | cut -d' ' -f1 || true)
    [ -n "$stamp" ] && [ "$run" -gt 0 ] && app_ms[run]=$(( $(date -d "$stamp" +%s%3N) - start ))

    one 'first-call' "$tmp/bare.log" "$bare" "$page"
    local line; line=$(grep -m1 first-call "$tmp/bare.log" || true)
    [ -n "$line" ] && [ "$run" -gt 0 ] && bare_ms[run]=$(( ${line#first-call } - start ))
  done
  median() { printf '%s\n' "$@" | sort -g | awk 'NF {a[++n]=$1} END {print (n ? a[int((n+1)/2)] : "n/a")}'; }
  spread() { printf '%s\n' "$@" | sort -n | awk 'NF && !n++ {lo=$1} NF {hi=$1} END {print (n ? lo "-" hi : "n/a")}'; }
  local ratios=() i
  for i in "${!app_ms[@]}"; do
    [ -n "${bare_ms[i]:-}" ] && ratios+=("$(awk -v a="${app_ms[i]}" -v b="${bare_ms[i]}" 'BEGIN { printf "%.3f", a / b }')")
  done
  local a b; a=$(median "${app_ms[@]}"); b=$(median "${bare_ms[@]}")
  echo "startup to first bridge call: kolvex median ${a} ms (${#app_ms[@]} runs, range $(spread "${app_ms[@]}"))," \
       "bare WebKitGTK window median ${b} ms (floor; ${#bare_ms[@]} runs, range $(spread "${bare_ms[@]}"))," \
       "ratio $(awk -v a="$a" -v b="$b" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }')" \
       "(median of ${#ratios[@]} paired ratios $(median "${ratios[@]}" | awk '$1 != "n/a" { printf "%.2f", $1; next } { print }'))" \
       "(load average $(cut -d' ' -f1-3 /proc/loadavg))"
  rm -rf "$tmp"
}

if [ -z "${DISPLAY:-}" ]; then
  export -f measure
  exec "$root/tests/platform/with-display.sh" bash -c "$(declare -f measure); runs=$runs app='$app' bare='$bare' page='$page' measure"
fi
measure
