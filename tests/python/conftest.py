import pytest

import tarvexdemo as tv


class _Captured:
    """Everything written to sys.stdout during the test so far."""

    def __init__(self, capsys):
        self._capsys = capsys
        self._text = ""

    def getvalue(self):
        self._text += self._capsys.readouterr().out
        return self._text


@pytest.fixture
def captured_stdout(capsys):
    """What reaches sys.stdout, where the library's redirected output arrives. (pytest sets
    sys.stdout anew when the test body starts, so the capture has to be pytest's own.)"""
    return _Captured(capsys)


@pytest.fixture
def env():
    """A fresh deterministic environment, ended after the test."""
    e = tv.Env()
    yield e
    e.end()
