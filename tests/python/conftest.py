import io
import sys

import pytest


@pytest.fixture
def captured_stdout(monkeypatch):
    """Replaces sys.stdout, where the library's redirected output arrives."""
    buf = io.StringIO()
    monkeypatch.setattr(sys, "stdout", buf)
    return buf
