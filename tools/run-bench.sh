#!/usr/bin/env bash
# Runs every benchmark; each prints its figures beside the peer measured in the same run.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
if [ -x "$build/bench/kolvex_bench" ]; then
  "$build/bench/kolvex_bench" --benchmark_counters_tabular=true
fi
for b in bench/*.sh; do
  [ -e "$b" ] || continue
  bash "$b" "$build"
done
