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


def run_in_child(code, timeout=120):
    """Runs code in a fresh interpreter, so that an abort or a crash ends only the child. Its standard
    output (the library's trace) is dropped; the child reports on standard error, returned as text."""
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True, timeout=timeout)
