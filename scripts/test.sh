#!/usr/bin/env bash
# Sets up, builds once (core library, module, C++ tests) and runs every test, then runs the C++
# tests again under the sanitizers (scripts/sanitize.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
source scripts/jobs.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE="$root/.venv/bin/python" >/dev/null
cmake --build build -j "$build_jobs"
# Each pass's output is kept as well, so that the run can end by naming what failed: a reader
# who sees only the run's last lines still learns which tests they were.
logs="$root/build/test-logs"
mkdir -p "$logs"
failed=()
ctest --test-dir build --no-tests=error --output-on-failure -j "$test_jobs" 2>&1 | tee "$logs/ctest.log" ||
  failed+=(ctest)
PYTHONPATH="$root/build" .venv/bin/python -m pytest -q -rfE tests/python 2>&1 | tee "$logs/pytest.log" ||
  failed+=(pytest)
# The sanitizer pass may be skipped locally with TARVEX_SKIP_SANITIZE=1; never under CI.
if [ "${TARVEX_SKIP_SANITIZE:-}" = 1 ] && [ "${CI:-}" != true ]; then
  echo "test: sanitizer pass skipped (TARVEX_SKIP_SANITIZE=1)"
else
  bash scripts/sanitize.sh 2>&1 | tee "$logs/sanitize.log" || failed+=(sanitizer)
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "test: failed: ${failed[*]}"
  grep -h -E '^[[:space:]]*[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception|Not Run)\)|^(FAILED|ERROR) |sanitizer report' \
    "$logs"/*.log || true
  exit 1
fi
