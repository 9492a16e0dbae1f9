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
"$(dirname "$0")/desktop-entry.sh" "$app" "$id"
exec "$app"
