#!/usr/bin/env bash
# Starts the desktop program; before the window exists, the command-line tool.
set -euo pipefail
build=${1:-build}
if [ -x "$build/kolvex" ]; then
  exec "$build/kolvex"
elif [ -x "$build/tools/kolvexctl" ]; then
  echo "The desktop window is not part of this build yet; starting the command-line tool." >&2
  exec "$build/tools/kolvexctl"
else
  echo "Nothing to run yet: neither the desktop program nor kolvexctl was built." >&2
  exit 1
fi
