#!/usr/bin/env bash
# Sets up, installs the module into .venv and runs the demo model.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
echo "demo: setting up (Debian packages and .venv, once) ..."
bash scripts/setup.sh
# pip builds the module in a fresh directory every time: the whole C++ core is compiled.
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 1)}"
echo "demo: compiling the C++ core and the module with $jobs jobs (about 3 to 4 CPU minutes) ..."
start=$SECONDS
CMAKE_BUILD_PARALLEL_LEVEL="$jobs" .venv/bin/python -m pip install -q --disable-pip-version-check --no-build-isolation .
echo "demo: module built and installed in $((SECONDS - start)) s; running demo.py"
.venv/bin/python demo.py
