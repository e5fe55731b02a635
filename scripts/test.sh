#!/usr/bin/env bash
# Sets up, builds once (core library, module, C++ tests) and runs every test, then runs the C++
# tests again under the sanitizers (scripts/sanitize.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
source scripts/jobs.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE="$root/.venv/bin/python" \
      "${compiler_launcher[@]}" >/dev/null
cmake --build build -j "$build_jobs"
# Each pass's output is kept as well, so that the run can end by naming what failed: a reader
# who sees only the run's last lines still learns which tests they were.
logs="$root/build/test-logs"
mkdir -p "$logs"
failed=()
# The sanitizer pass may be skipped locally with TARVEX_SKIP_SANITIZE=1; never under CI.
sanitize=true
if [ "${TARVEX_SKIP_SANITIZE:-}" = 1 ] && [ "${CI:-}" != true ]; then
  sanitize=false
fi
# Its build needs nothing from the tests, so it runs beside them at a lower priority, in the CPU
# time that they leave while they wait for their children, pipes and signals.
if $sanitize; then
  # in a process group of its own, so that a run stopped early stops its compilers too
  setsid -w nice -n 10 bash scripts/sanitize.sh --build-only >"$logs/sanitize-build.log" 2>&1 &
  sanitize_build=$!
  trap 'kill -- -"$sanitize_build" 2>/dev/null || true' EXIT
fi
bash scripts/cpp-tests.sh build 2>&1 | tee "$logs/ctest.log" || failed+=(ctest)
# The Python tests run in test_jobs worker processes (pytest-xdist); a test that could not run
# beside others would take an xdist_group mark, which keeps its group to one worker.
PYTHONPATH="$root/build" .venv/bin/python -m pytest -q -rfE -n "$test_jobs" --dist loadgroup tests/python 2>&1 | tee "$logs/pytest.log" ||
  failed+=(pytest)
if $sanitize; then
  # a failed build shows again, with its errors, as the pass builds what is left
  wait "$sanitize_build" || true
  bash scripts/sanitize.sh 2>&1 | tee "$logs/sanitize.log" || failed+=(sanitizer)
else
  echo "test: sanitizer pass skipped (TARVEX_SKIP_SANITIZE=1)"
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "test: failed: ${failed[*]}"
  grep -h -E '^[[:space:]]*[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception|Not Run)\)|^(FAILED|ERROR) |^\[  FAILED  \] |sanitizer report' \
    "$logs"/*.log || true
  exit 1
fi
