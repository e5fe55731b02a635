import pytest

import tarvexdemo as tv


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    """A passing test's captured output (the library's trace, megabytes for some solves) is never
    shown, but its report and its item would hold it to the end of the run, and pytest-xdist's
    main process gathers every worker's reports: the whole suite's trace, over ten gigabytes. So a
    passing phase's report drops it, and the item drops it once the test is over."""
    outcome = yield
    report = outcome.get_result()
    if report.passed:
        report.sections = [(key, text) for key, text in report.sections if not key.startswith("Captured ")]
    if call.when == "teardown" and report.passed:
        item._report_sections.clear()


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
