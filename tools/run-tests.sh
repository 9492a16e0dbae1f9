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

# A suite that does not run fails the run, saying why, rather than leaving
# it out of the totals.
not_run() {
  echo "$1: not run: $2" >&2
  summary+=("$1: NOT RUN: $2")
  status=1
}
# Whether web/package.json names the npm script $1.
has_script() {
  node -e 'process.exit(require("./web/package.json").scripts?.[process.argv[1]] ? 0 : 1)' "$1"
}

jobs=$(nproc)
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 --no-tests=error 2>&1 | tee "$build/ctest.log"
[ "${PIPESTATUS[0]}" -eq 0 ] || status=1
line=$(grep -E 'tests passed|tests failed' "$build/ctest.log" | tail -1)
if [ -n "$line" ]; then
  summary+=("ctest: $line")
elif grep -q 'No tests were found' "$build/ctest.log"; then
  not_run ctest "no tests were found in $build"
else
  not_run ctest "CTest reported no summary (see $build/ctest.log)"
fi

run_web_suite() {  # runner, npm script, summary pattern
  if [ ! -f web/package.json ]; then
    not_run "$1" "web/package.json is missing"
    return
  elif ! has_script "$2"; then
    not_run "$1" "web/package.json has no \"$2\" script"
    return
  fi
  (cd web && npm run "$2") 2>&1 | tee "$build/$1.raw"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  strip_colours "$build/$1"
  local line
  line=$(grep -E "$3" "$build/$1.log" | tail -1 | sed 's/^ *//')
  if [ -n "$line" ]; then
    summary+=("$1: $line")
  else
    not_run "$1" "npm run $2 reported no tests (see $build/$1.log)"
  fi
}
run_web_suite vitest test:unit '^ *Tests '
run_web_suite playwright test:e2e '[0-9]+ (passed|failed)'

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
