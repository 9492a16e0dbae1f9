#!/usr/bin/env bash
# Writes the desktop entry that makes a program the handler of kolvex: links
# for this user, and registers it.
#   desktop-entry.sh <program> <application identifier>
set -euo pipefail
program=$1 identifier=$2
apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$apps"
cat > "$apps/$identifier.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=KOLVEX
Comment=RSS feed reader for Music, TV Shows, and Games
Exec="$program" %u
Terminal=false
Categories=Network;Feed;
MimeType=x-scheme-handler/kolvex;
DESKTOP
command -v update-desktop-database >/dev/null && update-desktop-database "$apps" 2>/dev/null || true
command -v xdg-mime >/dev/null && xdg-mime default "$identifier.desktop" x-scheme-handler/kolvex 2>/dev/null || true
