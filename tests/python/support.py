"""Helpers shared by the Python tests."""
import pytest

import tarvexdemo as tv


def raises_pyexp(text, call):
    """call() raises the library's PyExp with exactly this text."""
    with pytest.raises(tv.PyExp) as info:
        call()
    assert str(info.value) == text


def run_child(code, timeout=120):
    """Runs code in a fresh interpreter, so that a crash ends only the child."""
    import subprocess
    import sys
    import textwrap

    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=timeout)
