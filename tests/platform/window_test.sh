#!/usr/bin/env bash
# The main window under a virtual display: size, minimum size, title and icon;
# and a clear failure without a display.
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

[ $fails -eq 0 ] || { echo "--- program output"; cat "$tmp/app.log"; cat "$tmp/props"; }
exit $fails
