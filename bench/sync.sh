#!/usr/bin/env bash
# Sync throughput and the sign-out with the user's rows on the backend, against
# a test backend started for this run and stopped after.
set -euo pipefail
build=${1:-build}
state=$(mktemp -u /tmp/kolvex-bench-backend-XXXXXX.json)
"$build/tests/backend/kolvex_test_backend" up --state "$state" >/dev/null
trap '"$build/tests/backend/kolvex_test_backend" down --state "$state"' EXIT
KOLVEX_TEST_BACKEND_STATE="$state" "$build/bench/kolvex_bench" --benchmark_filter='^(SyncThroughput|MoveSignOutCloud)' \
  --benchmark_counters_tabular=true
