import io
import sys

import pytest

import tarvexdemo as tv


@pytest.fixture
def captured_stdout(monkeypatch):
    """Replaces sys.stdout, where the library's redirected output arrives."""
    buf = io.StringIO()
    monkeypatch.setattr(sys, "stdout", buf)
    return buf


@pytest.fixture
def env():
    """A fresh deterministic environment, ended after the test."""
    e = tv.Env()
    yield e
    e.end()
