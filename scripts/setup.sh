#!/usr/bin/env bash
# Installs what the project needs, idempotently: Debian packages, then .venv with Python 3.12.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# valgrind and strace count the cost guard's workloads (tests/python/test_cost_guard.py)
debs=(libboost-dev libboost-filesystem-dev libeigen3-dev libgtest-dev valgrind strace)
missing=()
for p in "${debs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" >/dev/null
fi

find_python312() {
  if command -v python3.12 >/dev/null 2>&1 && python3.12 -c '' >/dev/null 2>&1; then
    command -v python3.12; return 0
  fi
  local pyroot
  pyroot="$(pyenv root 2>/dev/null || echo "$HOME/.pyenv")"
  local cand
  cand="$(ls -d "$pyroot"/versions/3.12*/bin/python3.12 2>/dev/null | sort -V | tail -n 1 || true)"
  if [ -n "$cand" ] && "$cand" -c '' >/dev/null 2>&1; then
    echo "$cand"; return 0
  fi
  return 1
}

if [ ! -x .venv/bin/python ] || ! .venv/bin/python -c 'import sys; assert sys.version_info[:2] == (3, 12)' 2>/dev/null; then
  py="$(find_python312)" || { echo "setup: no Python 3.12 found (pyenv's python3.12 is required)" >&2; exit 1; }
  rm -rf .venv
  "$py" -m venv .venv
fi
stamp=.venv/.tarvex-deps
# pytest-xdist, numpy, pandas, ipykernel and jupyter_client serve the tests only (pytest's workers, values
# given as NumPy scalars and arrays, data as pandas columns and frames, solves in a real notebook kernel); the
# module does not need them.
want="pybind11>=2.13,<3 scikit-build-core highsbox pytest pytest-xdist numpy pandas ipykernel jupyter_client"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  .venv/bin/python -m pip install -q --disable-pip-version-check $want
  echo "$want" > "$stamp"
fi
