#!/usr/bin/env bash
# make lint: checks without changing anything; make format: applies the
# formatters. Parts: format (clang-format 14 over the C++ tree), tidy
# (clang-tidy 14 with .clang-tidy over src/ and tools/, needs a configured
# build directory), eslint and prettier (web/).
#   tools/lint.sh [--fix] [BUILD_DIR] [PART...]
set -uo pipefail
cd "$(dirname "$0")/.."
fix=0
if [ "${1:-}" = "--fix" ]; then fix=1; shift; fi
build=${1:-build}; shift || true
parts=("$@")
[ ${#parts[@]} -gt 0 ] || { [ $fix -eq 1 ] && parts=(format prettier) || parts=(format tidy eslint prettier); }

cxx_files() { git ls-files -- "$@" | grep -E '\.(cpp|hpp|h|cc|inc)$' | grep -v '/html_entities\.inc$\|/url_cases\.inc$'; }
failed=()

for part in "${parts[@]}"; do
  echo "== $part"
  case $part in
    format)
      if [ $fix -eq 1 ]; then
        cxx_files src tools tests bench fuzz | xargs -r clang-format-14 -i
      else
        cxx_files src tools tests bench fuzz | xargs -r clang-format-14 --dry-run -Werror || failed+=(format)
      fi ;;
    tidy)
      if [ ! -f "$build/compile_commands.json" ]; then
        echo "no $build/compile_commands.json: build first (make build)"; failed+=(tidy); continue
      fi
      # A source passes again without a run while it, every project header,
      # the checks and the compile commands are unchanged.
      cache="$build/clang-tidy-passed"
      mkdir -p "$cache"
      base=$( (cxx_files src tools | grep -v '\.cpp$' | xargs -r cat; cat .clang-tidy "$build/compile_commands.json") |
        sha256sum | cut -c1-64)
      todo=()
      while read -r f; do
        key=$( (echo "$base"; cat "$f") | sha256sum | cut -c1-64)
        [ -e "$cache/$key" ] || todo+=("$f:$key")
      done < <(cxx_files src tools | grep '\.cpp$')
      [ ${#todo[@]} -gt 0 ] || { echo "clang-tidy: nothing changed"; continue; }
      # Each source as an anchored pattern: run-clang-tidy matches them against
      # the compilation database, which also lists tests and generated files.
      printf '%s\n' "${todo[@]%%:*}" | sed "s|^|^$PWD/|; s|\$|\$|" |
        xargs -r run-clang-tidy-14 -quiet -p "$build" -j "${LINT_JOBS:-$(nproc)}" >"$build/clang-tidy.log" 2>&1
      status=$?
      if grep -E '(warning|error):' "$build/clang-tidy.log" || [ $status -ne 0 ]; then
        echo "clang-tidy: see $build/clang-tidy.log"; failed+=(tidy)
      else
        for t in "${todo[@]}"; do touch "$cache/${t##*:}"; done
      fi ;;
    eslint)
      (cd web && npx eslint --max-warnings 0 .) || failed+=(eslint) ;;
    prettier)
      if [ $fix -eq 1 ]; then (cd web && npx prettier --write --log-level warn .)
      else (cd web && npx prettier --check --log-level warn .) || failed+=(prettier); fi ;;
    *) echo "unknown part: $part"; failed+=("$part") ;;
  esac
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "lint failed: ${failed[*]}"
  exit 1
fi
echo "lint passed: ${parts[*]}"
