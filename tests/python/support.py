"""Helpers shared by the Python tests."""
import pytest

import tarvexdemo as tv


def raises_pyexp(text, call):
    """call() raises the library's PyExp with exactly this text."""
    with pytest.raises(tv.PyExp) as info:
        call()
    assert str(info.value) == text


def run_child(code, timeout=300):
    """Runs code in a fresh interpreter, so that a fault of the library cannot end the test run.
    The library's trace goes nowhere; the child reports on stderr. Returns the exit code and the
    lines the child wrote to stderr that start with "RESULT"."""
    import subprocess
    import sys
    import textwrap
    run = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True, timeout=timeout)
    results = [line[len("RESULT "):] for line in run.stderr.splitlines() if line.startswith("RESULT ")]
    return run.returncode, results, run.stderr
