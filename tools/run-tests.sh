#!/usr/bin/env bash
# Runs every test suite, all of them even when one fails, and ends with each
# runner's own summary line.
set -uo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
[ -d "$build" ] || { echo "no build directory at $build: build first (make build)" >&2; exit 1; }
# The web suites find kolvexctl and the test backend in this build and, being
# told where it is, fail rather than skip what needs a program it lacks.
KOLVEX_BUILD_DIR=$(cd "$build" && pwd)
export KOLVEX_BUILD_DIR PLAYWRIGHT_OUTPUT_DIR="$KOLVEX_BUILD_DIR/playwright-results"
status=0
summary=()
rm -f "$build"/{ctest,vitest,playwright}.{log,raw}

strip_colours() { sed 's/\x1b\[[0-9;]*m//g' "$1.raw" > "$1.log"; }

jobs=$(nproc)
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 | tee "$build/ctest.log"
[ "${PIPESTATUS[0]}" -eq 0 ] || status=1
summary+=("ctest: $(grep -E 'tests passed|tests failed' "$build/ctest.log" | tail -1)")

if [ -f web/package.json ]; then
  (cd web && npm run test:unit) 2>&1 | tee "$build/vitest.raw"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  strip_colours "$build/vitest"
  summary+=("vitest: $(grep -E '^ *Tests ' "$build/vitest.log" | tail -1 | sed 's/^ *//')")
  if grep -q '"test:e2e"' web/package.json; then
    (cd web && npm run test:e2e) 2>&1 | tee "$build/playwright.raw"
    [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
    strip_colours "$build/playwright"
    summary+=("playwright: $(grep -E '[0-9]+ (passed|failed)' "$build/playwright.log" | tail -1 | sed 's/^ *//')")
  fi
fi

# Totals over every runner, as one closing line. CTest counts a skipped test
# among those that passed; it is reported apart here.
passed=0; failed=0; skipped=0
if [ -f "$build/ctest.log" ]; then
  total=$(grep -oE 'out of [0-9]+' "$build/ctest.log" | tail -1 | grep -oE '[0-9]+' || echo 0)
  cf=$(grep -oE '[0-9]+ tests failed' "$build/ctest.log" | tail -1 | grep -oE '^[0-9]+' || echo 0)
  cs=$(grep -cE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*\*\*\*Skipped' "$build/ctest.log" || true)
  passed=$((passed + total - cf - cs)); failed=$((failed + cf)); skipped=$((skipped + cs))
fi
for log in "$build/vitest.log" "$build/playwright.log"; do
  [ -f "$log" ] || continue
  line=$(grep -E '^ *Tests |[0-9]+ (passed|failed|skipped)' "$log" | tail -4)
  p=$(echo "$line" | grep -oE '[0-9]+ passed' | tail -1 | grep -oE '^[0-9]+' || echo 0)
  f=$(echo "$line" | grep -oE '[0-9]+ failed' | tail -1 | grep -oE '^[0-9]+' || echo 0)
  s=$(echo "$line" | grep -oE '[0-9]+ skipped' | tail -1 | grep -oE '^[0-9]+' || echo 0)
  passed=$((passed + p)); failed=$((failed + f)); skipped=$((skipped + s))
done

echo
echo "== Summary =="
printf '%s\n' "${summary[@]}"
[ $status -eq 0 ] || [ $failed -gt 0 ] || failed=1
echo "total: $passed passed, $failed failed, $skipped skipped"
exit $status
