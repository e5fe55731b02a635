#!/usr/bin/env bash
# Builds the core library and the C++ tests a second time, in build-asan, under AddressSanitizer
# (with leak checking) and UndefinedBehaviorSanitizer, and runs them; any sanitizer report fails.
# Expects scripts/setup.sh to have run. With --build-only it stops once built (scripts/test.sh
# builds beside the other tests that way, and then runs this again, with nothing left to build).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source scripts/jobs.sh
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Release -DTARVEX_SANITIZE=ON \
      -DPython_EXECUTABLE="$root/.venv/bin/python" "${compiler_launcher[@]}" >/dev/null
cmake --build build-asan -j "$build_jobs"
[ "${1:-}" = --build-only ] && exit 0

# Reports go to files, so that one in a death test's child, whose output the test only matches
# against its pattern, is seen too.
logs="$root/build-asan/sanitizer-logs"
rm -rf "$logs"
mkdir -p "$logs"
# The library must see a failed huge allocation as a normal build does, not ASan's own abort.
export ASAN_OPTIONS="allocator_may_return_null=1:detect_leaks=1:log_path=$logs/asan"
export UBSAN_OPTIONS="print_stacktrace=1:log_path=$logs/ubsan"
status=0
bash scripts/cpp-tests.sh build-asan || status=1

reports="$(grep -l -E 'ERROR: [A-Za-z]+Sanitizer|runtime error:' "$logs"/* 2>/dev/null || true)"
if [ -n "$reports" ]; then
  for f in $reports; do
    echo "---- sanitizer report $(basename "$f")"
    cat "$f"
  done
  echo "sanitize: $(echo "$reports" | wc -l) sanitizer report(s)" >&2
  status=1
fi
exit $status
