#!/usr/bin/env bash
# Builds the web interface's static export (web/out) when the site exists and
# something it is built from changed since the last build: a source, a
# setting or the lock file. KOLVEX_WEB_REBUILD=1 builds regardless;
# --install-only only brings web/node_modules up to the lock file.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f web/package.json ] || exit 0
cd web
stamp=out/.kolvex-build-stamp
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
[ "${1:-}" = "--install-only" ] && exit 0
# What the export is built from: everything but generated output, installed
# packages and the tests.
changed() {
  [ -f "$stamp" ] || return 0
  [ -n "$(find . \( -path ./node_modules -o -path ./.next -o -path ./out -o -path ./test-results \
      -o -path ./playwright-report -o -path ./e2e -o -path ./test -o -path ./bench -o -path ./public/fonts \) -prune \
      -o -type f ! -name '*.tsbuildinfo' ! -name next-env.d.ts ! -name fonts.generated.css \
      -newer "$stamp" -print -quit)" ]
}
if [ "${KOLVEX_WEB_REBUILD:-0}" != 1 ] && ! changed; then
  echo "web/out is up to date"
  exit 0
fi
# One web build at a time in this checkout (see scripts/e2e-site.mjs); the
# kernel drops the lock when the build dies.
exec 9>.web-build.lock
flock 9
npm run build
touch "$stamp"
