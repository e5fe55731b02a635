"""A signal handler's exception ends a solve as a reached limit does, whatever shape the handler has (a
function, a bound method, a partial, a callable object, a decorated function, one raising through a helper,
one that resets itself first, a lambda) and wherever its exception lands (a user-defined term's code, a
sampler, the conversion of a callback's result, the write of the Python object on sys.stdout): the solve
stops at once, the final clean-up runs, the best point stays, the status is timeout, the exception is raised
and the rest of the solve's text reaches the stream. The code's own exception, and the stream's own failure,
keep what they did: also after a handler that returned."""
import ast
import functools

import pytest

import watchdogs
from support import HERE, NotebookKernel, run_bounded

PLACES = ["term", "scenarios", "sampler", "conversion", "write"]
KINDS = ["minimize_det", "minimize", "maximize", "multi_objective"]
# the code's own exception, at once or a few calls after a handler that returned
CONTROLS = {"term": ["own", "quiet"], "write": ["own", "quiet"]}
# the clean-up's evaluations and the final ones, far from what a search that goes on makes
AFTER_A_STOP = 1000


@functools.lru_cache(maxsize=None)
def group(place, kind, tmp, unbuffered=False):
    """Every row of one place and solve kind, run in one child with a bounded time, C's standard output
    buffered as a plain run has it or unbuffered (PYTHONUNBUFFERED)."""
    name = f"{tmp}/{place}.{kind}.{unbuffered}"
    report = f"{name}.report"
    code = (f"import sys; sys.path.insert(0, {HERE!r}); import watchdogs; "
            f"watchdogs.main({report!r}, {place!r}, {kind!r}, {['handler'] + CONTROLS.get(place, [])!r})")
    # the library's text of the builds goes to file descriptor 1: a file of the test's own
    with open(f"{name}.stdout", "w") as out:
        returncode, _, err = run_bounded(code, timeout=240, stdout=out, unbuffered=unbuffered)
    assert returncode == 0, err[-2000:]
    rows = {}
    with open(report) as f:
        for line in f:
            row = ast.literal_eval(line)
            rows[row[:2]] = row[2:]
    return rows


@pytest.fixture(scope="module")
def tmp(tmp_path_factory):
    return str(tmp_path_factory.mktemp("watchdogs"))


@pytest.mark.parametrize("shape", list(watchdogs.SHAPES))
@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("place", PLACES)
def test_a_handlers_exception_ends_the_solve_as_a_reached_limit_does(tmp, place, kind, shape):
    for unbuffered in (False, True) if place == "write" else (False,):
        row = group(place, kind, tmp, unbuffered)[("handler", shape)]
        ends_as_a_reached_limit(*row)


def ends_as_a_reached_limit(outcome, status, fired, after_calls, left, best, after_bytes, summary):
    assert fired
    assert (outcome, status) == ("Watchdog", "timeout")
    assert after_calls <= AFTER_A_STOP
    # the clean-up ran from the best point the search had evaluated
    assert left <= best and left < 1e-3
    # the rest of the solve's text reached the stream, its summary included
    assert after_bytes > 0 and summary


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("fault", ["own", "quiet"])
def test_the_codes_own_exception_in_a_term_keeps_the_status(tmp, kind, fault):
    outcome, status, fired, after_calls, left, best, _, _ = group("term", kind, tmp)[(fault, "function")]
    assert fired
    assert (outcome, status) == ("ValueError", "unoptimized")
    assert after_calls <= AFTER_A_STOP


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("fault", ["own", "quiet"])
def test_the_streams_own_failure_drops_the_rest_and_the_search_goes_on(tmp, kind, fault):
    for unbuffered in (False, True):
        stream_failed(*group("write", kind, tmp, unbuffered)[(fault, "function")])


def stream_failed(outcome, status, fired, after_calls, left, best, after_bytes, summary):
    assert fired
    assert outcome == "ValueError"
    assert status in ("timeout", "bounded")
    assert after_calls > 10 * AFTER_A_STOP
    assert not summary


# A watchdog in a real notebook kernel: a partial on SIGALRM, armed for a moment after a 5-s solve with the
# trace on begins; its exception lands wherever the alarm finds the solve (often in the kernel stream's write).
WATCHDOG_CELL = """
import functools, signal, sys
import tarvexdemo as tv

class Timeout(Exception):
    pass

class Counting(tv.UserEvalTerm):
    calls = 0
    def evaluate(self, v):
        Counting.calls += 1
        return 0.0
    def incremental(self):
        return False

def alarm(noted, signum, frame):
    noted.append(Counting.calls)
    raise Timeout()

noted = []
signal.signal(signal.SIGALRM, functools.partial(alarm, noted))
e = tv.Env()
xs = [e.continuous(-1, 1, 0.5) for _ in range(20)]
objective = e.sum([x * x for x in xs]) + e.user_defined_term(xs, Counting())
signal.setitimer(signal.ITIMER_REAL, 0.3)
try:
    e.minimize(objective, 5.0)
finally:
    signal.setitimer(signal.ITIMER_REAL, 0)
    print("RESULT", repr((e.get_status().name, noted, Counting.calls)), file=sys.stderr)
"""


def test_a_watchdog_of_another_shape_in_a_notebook_ends_the_solve(tmp_path):
    pytest.importorskip("ipykernel")
    pytest.importorskip("jupyter_client")
    with NotebookKernel(tmp_path) as notebook:
        cell = notebook.run(WATCHDOG_CELL, timeout=60)
    assert cell.error == "Timeout", cell.stderr[-2000:]
    status, noted, calls = cell.results()[0]
    assert status == "timeout"
    assert len(noted) == 1
    assert calls - noted[0] <= AFTER_A_STOP


# A program's own wakeup descriptor (an event loop's) is its own again after each call, and receives the signals
# that arrived during the call, in order.
WAKEUP_FD = """
import os, signal, sys
import tarvexdemo as tv

r, w = os.pipe()
os.set_blocking(w, False)
os.set_blocking(r, False)
signal.set_wakeup_fd(w)
handled = []
signal.signal(signal.SIGUSR1, lambda signum, frame: handled.append(signum))
signal.signal(signal.SIGUSR2, lambda signum, frame: handled.append(signum))

class Raising(tv.UserEvalTerm):
    calls = 0
    def evaluate(self, v):
        Raising.calls += 1
        if Raising.calls in (5, 9):
            signal.raise_signal(signal.SIGUSR1 if Raising.calls == 5 else signal.SIGUSR2)
        return 0.0
    def incremental(self):
        return False

class Sink:
    def write(self, text):
        return len(text)
    def flush(self):
        pass

sys.stdout = Sink()
e = tv.Env()
x = e.continuous(0, 1, 0.5)
e.minimize_det(x + e.user_defined_term([x], Raising()), 50)
sys.stdout = sys.__stdout__
print("RESULT", repr((handled, signal.set_wakeup_fd(-1) == w, list(os.read(r, 100)))), file=sys.stderr)
"""


def test_a_programs_wakeup_descriptor_is_kept_and_told_of_the_signals_during_a_call(tmp_path):
    with open(tmp_path / "stdout", "w") as out:
        returncode, results, err = run_bounded(WAKEUP_FD, timeout=60, stdout=out)
    assert returncode == 0, err[-2000:]
    handled, kept, received = ast.literal_eval(results[-1])
    assert kept
    assert handled == received == [10, 12]
