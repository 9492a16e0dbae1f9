#!/usr/bin/env bash
# The application page's feed list in headless Chromium against the real core.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
[ -x "$build/tools/kolvexctl" ] && [ -f web/out/index.html ] || { echo "feed list: needs kolvexctl and web/out"; exit 0; }
cd web
KOLVEXCTL="$PWD/../$build/tools/kolvexctl" npx playwright test --config bench/playwright.config.ts --reporter=line
