#!/usr/bin/env bash
# Sets up, installs the module into .venv and runs the demo model.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
.venv/bin/python -m pip install -q --disable-pip-version-check --no-build-isolation .
.venv/bin/python demo.py
