#!/usr/bin/env bash
# The main window under a virtual display: size, minimum size, title and icon;
# a clear failure without a display; and the start-up failures of the store,
# which come after the window is built. The program is the one whose built-in
# sources the environment names: here a loopback address where nothing
# answers; anything else goes to a loopback proxy where nothing answers
# either, so nothing leaves the machine.
set -u
app=$1
tmp=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
mkdir -m 700 "$tmp/run"
export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache" \
  XDG_CONFIG_HOME="$tmp/config"
export KOLVEX_TEST_FEED_ORIGIN=http://127.0.0.1:9 \
  http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9 HTTPS_PROXY=http://127.0.0.1:9 \
  ALL_PROXY=http://127.0.0.1:9 no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost
fails=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAIL: $1"; fails=$((fails + 1)); fi; }

"$app" >"$tmp/app.log" 2>&1 &
pid=$!
# A busy machine may take a while to map the window and set its properties.
for _ in $(seq 600); do
  if xwininfo -name KOLVEX >"$tmp/info" 2>/dev/null && grep -q 'Map State: IsViewable' "$tmp/info"; then
    xprop -name KOLVEX WM_NAME WM_NORMAL_HINTS _NET_WM_ICON >"$tmp/props" 2>/dev/null && break
  fi
  sleep 0.1
done
check "window opens at 1200 x 800" "grep -q 'Width: 1200' '$tmp/info' && grep -q 'Height: 800' '$tmp/info'"
check "title is KOLVEX" "grep -q 'WM_NAME(.*) = \"KOLVEX\"' '$tmp/props'"
check "minimum size 800 x 600" "grep -q 'program specified minimum size: 800 by 600' '$tmp/props'"
check "no maximum size" "! grep -q 'maximum size' '$tmp/props'"
check "32 x 32 icon" "grep -q 'Icon (32 x 32)' '$tmp/props'"
kill "$pid"; wait "$pid" 2>/dev/null; pid=""

(unset DISPLAY WAYLAND_DISPLAY; "$app" >"$tmp/nodisplay.log" 2>&1); rc=$?
check "without a display it exits with an error" "[ $rc -ne 0 ]"
check "and says why" "grep -q 'cannot open the display' '$tmp/nodisplay.log'"

# A store that cannot open ends the program with its message and status and
# leaves the file as it was; a fresh data directory is private. The time
# limits only stop a program that hangs: a loaded machine starts slowly.
mkdir -p "$tmp/broken/app.kolvex.reader"
head -c 2048 /dev/zero | tr '\0' g >"$tmp/broken/app.kolvex.reader/kolvex.db"
cp "$tmp/broken/app.kolvex.reader/kolvex.db" "$tmp/garbage"
XDG_DATA_HOME="$tmp/broken" timeout 180 "$app" >"$tmp/broken.log" 2>&1; rc=$?
check "a store that cannot open ends with status 1" "[ $rc -eq 1 ]"
check "and says why" "grep -q 'Failed to initialize database: ' '$tmp/broken.log'"
check "and leaves the file as it was" "cmp -s '$tmp/garbage' '$tmp/broken/app.kolvex.reader/kolvex.db'"
XDG_DATA_HOME="$tmp/fresh" "$app" >"$tmp/fresh.log" 2>&1 &
pid=$!
for _ in $(seq 600); do grep -q 'Network monitor started' "$tmp/fresh.log" && break; sleep 0.1; done
kill "$pid"; wait "$pid" 2>/dev/null; pid=""
check "a fresh data directory is private" "[ \"\$(stat -c %a '$tmp/fresh/app.kolvex.reader')\" = 700 ]"
check "and so is the webview's storage in it" "[ \"\$(stat -c %a '$tmp/fresh/app.kolvex.reader/webview')\" = 700 ]"
check "and so is the store in it" "[ \"\$(stat -c %a '$tmp/fresh/app.kolvex.reader/kolvex.db')\" = 600 ]"
for f in kolvex.db-wal kolvex.db-shm; do
  [ -e "$tmp/fresh/app.kolvex.reader/$f" ] &&
    check "and its $f" "[ \"\$(stat -c %a '$tmp/fresh/app.kolvex.reader/$f')\" = 600 ]"
done
# A data directory and a store left open by an older version are narrowed.
mkdir -p "$tmp/open/app.kolvex.reader"
chmod 755 "$tmp/open/app.kolvex.reader"
cp "$tmp/fresh/app.kolvex.reader/kolvex.db" "$tmp/open/app.kolvex.reader/"
chmod 644 "$tmp/open/app.kolvex.reader/kolvex.db"
XDG_DATA_HOME="$tmp/open" "$app" >"$tmp/open.log" 2>&1 &
pid=$!
for _ in $(seq 600); do grep -q 'Network monitor started' "$tmp/open.log" && break; sleep 0.1; done
kill "$pid"; wait "$pid" 2>/dev/null; pid=""
check "an open data directory is made private" "[ \"\$(stat -c %a '$tmp/open/app.kolvex.reader')\" = 700 ]"
check "and a readable store too" "[ \"\$(stat -c %a '$tmp/open/app.kolvex.reader/kolvex.db')\" = 600 ]"
(unset HOME XDG_DATA_HOME; timeout 180 "$app" >"$tmp/nodata.log" 2>&1); rc=$?
check "without a data directory it ends with status 1" "[ $rc -eq 1 ]"
check "and says why" "grep -q 'Failed to get app data directory' '$tmp/nodata.log'"

[ $fails -eq 0 ] || { echo "--- program output"; cat "$tmp/app.log"; cat "$tmp/props"; }
exit $fails
