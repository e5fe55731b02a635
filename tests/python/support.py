"""Helpers shared by the Python tests."""
import subprocess
import sys
import textwrap

import pytest

import tarvexdemo as tv


def raises_pyexp(text, call):
    """call() raises the library's PyExp with exactly this text."""
    with pytest.raises(tv.PyExp) as info:
        call()
    assert str(info.value) == text


def run_child(code, timeout=60):
    """Runs code in a fresh interpreter, where a fault may end the process or never return:
    (exit code, the lines the child wrote to stderr that start with "RESULT ", without the
    prefix). The library's trace on stdout is dropped. A child that outlives timeout seconds
    is killed and fails the test."""
    run = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True, timeout=timeout)
    results = [ln[len("RESULT "):] for ln in run.stderr.splitlines() if ln.startswith("RESULT ")]
    return run.returncode, results
