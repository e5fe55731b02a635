#!/usr/bin/env bash
# Runs the C++ tests of a build folder (its argument) in test_jobs processes, each a share of them
# (googletest's shards), not in a process each as ctest runs them: a process's start and end cost
# as much as most tests (a quarter of a second under the sanitizers). Should a share fail, ctest
# runs every test alone again, so that each one that fails is named with its output, even after a
# crash ended its share.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/$1"
source "$root/scripts/jobs.sh"
shards="$build/shard-logs"
rm -rf "$shards"
mkdir -p "$shards"
status=0
pids=()
for ((i = 0; i < test_jobs; i++)); do
  # (a share that hangs is ended after half an hour, far beyond what all of them take together)
  (cd "$build/tests/cpp" &&
    GTEST_TOTAL_SHARDS=$test_jobs GTEST_SHARD_INDEX=$i timeout -k 10 1800 ./tarvex_cpp_tests >"$shards/$i.log" 2>&1) &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
for f in "$shards"/*.log; do
  grep -E '^\[  (PASSED|FAILED)  \]' "$f" || true
  grep -q -E '^\[  PASSED  \] [1-9]' "$f" || status=1
done
if [ $status -ne 0 ]; then
  ctest --test-dir "$build" --no-tests=error --output-on-failure -j "$test_jobs" || true
fi
exit $status
