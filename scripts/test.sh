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
status=0
ctest --test-dir build --no-tests=error --output-on-failure -j "$test_jobs" || status=1
PYTHONPATH="$root/build" .venv/bin/python -m pytest -q tests/python || status=1
# The sanitizer pass may be skipped locally with TARVEX_SKIP_SANITIZE=1; never under CI.
if [ "${TARVEX_SKIP_SANITIZE:-}" = 1 ] && [ "${CI:-}" != true ]; then
  echo "test: sanitizer pass skipped (TARVEX_SKIP_SANITIZE=1)"
else
  bash scripts/sanitize.sh || status=1
fi
exit $status
