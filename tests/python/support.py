"""Helpers shared by the Python tests."""
import ast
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


def child_result(code, timeout=120):
    """Runs code in a fresh interpreter, so that a crash or an endless call ends only the child, and
    returns the literal the child wrote to standard error on its last line starting "RESULT "."""
    run = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                         timeout=timeout)
    assert run.returncode == 0, run.stderr[-2000:]
    lines = [ln for ln in run.stderr.splitlines() if ln.startswith("RESULT ")]
    assert lines, run.stderr[-2000:]
    return ast.literal_eval(lines[-1][len("RESULT "):])
