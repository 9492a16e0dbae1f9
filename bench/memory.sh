#!/usr/bin/env bash
# Idle memory of the window: the program's processes together (the shell and
# its WebKit web and network processes), idle after start on a category of 100
# loopback items, beside Liferea (another WebKitGTK feed reader) idle with no
# feeds in a network namespace of its own. Both run under one virtual display
# and are read by the same probe: proportional set size summed over the
# process tree. Prints both figures, their ratio, and where the memory sits:
# by process and kind of memory, the largest differences, and the JavaScript
# heaps after their last collection (JavaScriptCore logs its collections
# under JSC_logGC; the log costs nothing while idle).
set -euo pipefail
build=${1:-build}
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$build" && pwd)"
app="$build/tests/platform/kolvex_journey_app"
if [ ! -x "$app" ]; then
  echo "memory: the desktop program is not built; skipped"
  exit 0
fi
if ! command -v liferea >/dev/null || ! command -v pgrep >/dev/null; then
  "$root/tools/install-deps.sh" "$root/bench/deps.txt" >&2 || true
fi
if [ -z "${DISPLAY:-}" ]; then
  exec "$root/tests/platform/with-display.sh" bash "$0" "$build"
fi

py=/usr/bin/python3
probe="$root/bench/memory_probe.py"
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ -n "${KOLVEX_KEEP:-}" ]; then echo "memory: logs kept in $tmp"; else rm -rf "$tmp"; fi
}
trap cleanup EXIT

# Polls the tree's PSS every two seconds until it holds still (two
# consecutive changes under 1%), at least 12 s and at most 90 s; prints the
# PSS and the private dirty part in KiB.
settle() {
  local pid=$1 last=0 now priv=0 steady=0
  for i in $(seq 45); do
    sleep 2
    read -r now priv < <("$py" "$probe" "$pid")
    if [ "$last" -gt 0 ] && [ $(( (now > last ? now - last : last - now) * 100 )) -lt "$now" ]; then
      steady=$((steady + 1))
    else
      steady=0
    fi
    last=$now
    [ "$i" -ge 6 ] && [ "$steady" -ge 2 ] && break
  done
  echo "$last $priv"
}

# Starts in a private home; $1 names the run, the rest is the command.
private_env() {
  local home="$tmp/$1"
  mkdir -p "$home/home" "$home/data" "$home/cache" "$home/config"
  mkdir -m 700 "$home/run"
  echo HOME="$home/home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run"
}

# --- the program --------------------------------------------------------------
# A freshly linked executable's pages stay dirty in the page cache until they
# are written back, and smaps counts them as private dirty: write them first.
sync "$app" 2>/dev/null || true
"$py" "$root/bench/memory_feeds.py" --items 100 >"$tmp/feeds.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$tmp/feeds.log" ] && break; sleep 0.1; done
origin=$(head -1 "$tmp/feeds.log")
env $(private_env kolvex) JSC_logGC=1 KOLVEX_TEST_FEED_ORIGIN="$origin" "$app" >"$tmp/app.log" 2>&1 &
app_pid=$!
pids+=("$app_pid")
for _ in $(seq 600); do
  [ "$(sed -n 's/^feed [0-9]* //p' "$tmp/feeds.log" | sort -u | wc -l)" -ge 14 ] && break
  sleep 0.1
done
# The splash's preload and the category view both fetch; count each feed once.
items=$(awk '$1 == "feed" { path = $0; sub(/^feed [0-9]+ /, "", path); if (!seen[path]++) n += $2 } END { print n + 0 }' "$tmp/feeds.log")
ours=$(settle "$app_pid")
"$py" "$probe" --detail "$app_pid" >"$tmp/ours.detail"
"$py" "$probe" --json "$app_pid" >"$tmp/ours.json"
kill "$app_pid" 2>/dev/null || true
wait "$app_pid" 2>/dev/null || true

# --- the peer -----------------------------------------------------------------
if ! command -v liferea >/dev/null; then
  awk -v a="${ours% *}" -v n="$items" 'BEGIN {
    printf "idle memory (PSS of the process tree): kolvex %.1f MiB with %d items; Liferea is not installed, no peer\n", a / 1024, n }'
  exit 0
fi
# An empty subscription list; the private bus and the missing network keep it
# from reaching anything outside.
mkdir -p "$tmp/liferea/config/liferea"
cat >"$tmp/liferea/config/liferea/feedlist.opml" <<'OPML'
<?xml version="1.0"?>
<opml version="1.0"><head><title>Subscriptions</title></head><body></body></opml>
OPML
# Without root, a user namespace of its own allows the private network.
isolate=(unshare -n)
[ "$(id -u)" -eq 0 ] || isolate=(unshare -r -n)
env $(private_env liferea) JSC_logGC=1 "${isolate[@]}" dbus-run-session -- liferea >"$tmp/liferea.log" 2>&1 &
peer_launcher=$!
pids+=("$peer_launcher")
peer_pid=""
for _ in $(seq 300); do
  # unshare runs the bus session in its place, which starts Liferea.
  peer_pid=$(pgrep -P "$peer_launcher" -x liferea || true)
  [ -n "$peer_pid" ] && break
  sleep 0.1
done
if [ -z "$peer_pid" ]; then
  echo "memory: Liferea did not start; no peer figure"; cat "$tmp/liferea.log"; exit 0
fi
pids+=("$peer_pid")
peer=$(settle "$peer_pid")
"$py" "$probe" --detail "$peer_pid" >"$tmp/peer.detail"
"$py" "$probe" --json "$peer_pid" >"$tmp/peer.json"

read -r ours ours_private <<<"$ours"
read -r peer peer_private <<<"$peer"
awk -v a="$ours" -v b="$peer" -v ap="$ours_private" -v bp="$peer_private" -v n="$items" 'BEGIN {
  printf "idle memory (PSS of the process tree): kolvex %.1f MiB with %d items, Liferea %.1f MiB with no feeds (peer), ratio %.2f\n",
    a / 1024, n, b / 1024, (b > 0 ? a / b : 0)
  printf "  private dirty part (not lowered by other programs on the same libraries): kolvex %.1f MiB, Liferea %.1f MiB, ratio %.2f\n",
    ap / 1024, bp / 1024, (bp > 0 ? ap / bp : 0) }'
"$py" "$probe" --compare "$tmp/ours.json" "$tmp/peer.json" "$tmp/app.log" "$tmp/liferea.log"
echo "kolvex by process (MiB), largest mappings:"
cat "$tmp/ours.detail"
echo "Liferea by process (MiB), largest mappings:"
cat "$tmp/peer.detail"
