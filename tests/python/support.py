"""Helpers shared by the Python tests."""
import pytest

import tarvexdemo as tv


def raises_pyexp(text, call):
    """call() raises the library's PyExp with exactly this text."""
    with pytest.raises(tv.PyExp) as info:
        call()
    assert str(info.value) == text
