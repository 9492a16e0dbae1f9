#!/usr/bin/env bash
# Registers the program as the handler of kolvex: links for this user, then
# starts it.
set -euo pipefail
build=${1:-build}
app="$(cd "$build" && pwd)/kolvex"
if [ ! -x "$app" ]; then
  echo "The desktop program was not built ($app is missing)." >&2
  exit 1
fi
id=$(sed -n 's/^APP_IDENTIFIER:STRING=//p' "$build/CMakeCache.txt")
id=${id:-app.kolvex.reader}
apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$apps"
cat > "$apps/$id.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=KOLVEX
Comment=RSS feed reader for Music, TV Shows, and Games
Exec="$app" %u
Terminal=false
Categories=Network;Feed;
MimeType=x-scheme-handler/kolvex;
DESKTOP
command -v update-desktop-database >/dev/null && update-desktop-database "$apps" 2>/dev/null || true
command -v xdg-mime >/dev/null && xdg-mime default "$id.desktop" x-scheme-handler/kolvex 2>/dev/null || true
exec "$app"
