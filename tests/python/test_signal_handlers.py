"""How an exception ends a solve: by its type alone, wherever it surfaces and whoever raised it. One not
derived from Exception (KeyboardInterrupt, SystemExit, a BaseException of the program's own) ends the
search as a reached limit does: the clean-up runs from the best point, the status is timeout, the rest of
the solve's text reaches the stream. One derived from Exception (a callback's error, a watchdog's
TimeoutError, the stream's failure) ends it at once: the best point stays, the status is as it was. Either
is raised. The table: every solve kind x every ending x every place x the code or a signal handler of any
shape (raised there, between callbacks, or by a watchdog thread)."""
import ast
import functools

import pytest

import watchdogs
from support import HERE, NotebookKernel, run_bounded

# the clean-up's evaluations and the final ones, far from what a search that goes on makes
AFTER_A_STOP = 1000
# places where the stream breaks: its text is dropped from then on
STREAM_PLACES = ["write", "flush", "lookup"]


@functools.lru_cache(maxsize=None)
def group(place, kind, tmp, unbuffered=False):
    """Every row of one place and solve kind, run in one child with a bounded time, C's standard output
    buffered as a plain run has it or unbuffered (PYTHONUNBUFFERED)."""
    name = f"{tmp}/{place}.{kind}.{unbuffered}"
    report = f"{name}.report"
    code = (f"import sys; sys.path.insert(0, {HERE!r}); import watchdogs; "
            f"watchdogs.main({report!r}, {place!r}, {kind!r})")
    # the library's text of the builds goes to file descriptor 1: a file of the test's own
    with open(f"{name}.stdout", "w") as out:
        returncode, _, err = run_bounded(code, timeout=300, stdout=out, unbuffered=unbuffered)
    assert returncode == 0, err[-2000:]
    rows = {}
    with open(report, "a+") as f:
        f.seek(0)
        for line in f:
            row = ast.literal_eval(line)
            rows[row[:2]] = row[2:]
    return rows


@pytest.fixture(scope="module")
def tmp(tmp_path_factory):
    return str(tmp_path_factory.mktemp("watchdogs"))


def table():
    return [pytest.param(place, kind, id=f"{place}-{kind}")
            for place in watchdogs.PLACES for kind in watchdogs.KINDS if watchdogs.rows(place, kind)]


@pytest.mark.parametrize("place, kind", table())
def test_an_exception_ends_the_solve_by_its_type_alone(tmp, place, kind):
    for unbuffered in (False, True) if place in STREAM_PLACES else (False,):
        rows = group(place, kind, tmp, unbuffered)
        assert sorted(rows) == sorted(watchdogs.rows(place, kind))
        for (ending, raiser), row in rows.items():
            ends_as_its_type_says((place, kind, ending, raiser), *row)


def ends_as_its_type_says(where, outcome, status, fired, after_calls, left, best, after_bytes, summary):
    place, kind, ending, raiser = where
    if ending == "limit":
        assert (outcome, status in ("timeout", "bounded"), summary) == ("returned", True, True), where
        return
    assert fired, where
    assert outcome == ending, where
    assert after_calls <= AFTER_A_STOP, where
    # the best point the search had evaluated stays (a step improves by more than 1e-8; the score of
    # multi_objective moves by about a tenth of the sum)
    assert left <= best + (2e-7 if kind == "multi_objective" else 2e-8), where
    stream_broke = place in STREAM_PLACES and raiser == "code" and issubclass(watchdogs.ENDINGS[ending], Exception)
    if issubclass(watchdogs.ENDINGS[ending], Exception):
        assert status == "unoptimized", where
    else:
        assert status == "timeout", where
        # the clean-up ran from the best point
        assert left < 1e-3 or place == "lookup", where
        # the rest of the solve's text reached the stream, its summary included
        assert summary or place == "lookup", where
    if stream_broke:
        assert not summary, where


# A watchdog in a real notebook kernel: a partial on SIGALRM, armed for a moment after a solve with the trace
# on begins; its exception lands wherever the alarm finds the solve (often in the kernel stream's write) and
# ends the solve at once, the status as it was. The solve's limit only bounds one that the alarm never ends.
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
    e.minimize(objective, 60.0)
finally:
    signal.setitimer(signal.ITIMER_REAL, 0)
    print("RESULT", repr((e.get_status().name, noted, Counting.calls)), file=sys.stderr)
"""


def test_a_watchdog_of_another_shape_in_a_notebook_ends_the_solve(tmp_path):
    pytest.importorskip("ipykernel")
    pytest.importorskip("jupyter_client")
    with NotebookKernel(tmp_path) as notebook:
        cell = notebook.run(WATCHDOG_CELL, timeout=120)
    assert cell.error == "Timeout", cell.stderr[-2000:]
    status, noted, calls = cell.results()[0]
    assert status == "unoptimized"
    assert len(noted) == 1
    assert calls - noted[0] <= AFTER_A_STOP


# A program's own wakeup descriptor (an event loop's) stays its own through every call, and receives the
# signals that arrived during a call, in order.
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


# The library owns no descriptor or setting of the program's. A service that closes every descriptor it
# did not open after a warm-up solve, then opens its log: the log gets a freed number and keeps every
# line, the solves' and a forked child's after them.
REUSED_DESCRIPTOR = """
import os, signal, sys
import tarvexdemo as tv

class Term(tv.UserEvalTerm):
    calls = 0
    def evaluate(self, v):
        Term.calls += 1
        if Term.calls % 7 == 0:
            signal.raise_signal(signal.SIGUSR1)
        return 0.0
    def incremental(self):
        return False

def solve():
    e = tv.Env()
    x = e.continuous(0, 1, 0.5)
    e.minimize_det(x + e.user_defined_term([x], Term()), 30)
    e.end()

signal.signal(signal.SIGUSR1, lambda signum, frame: None)
solve()
os.closerange(3, 1024)
log = os.open(LOG, os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
os.write(log, b"first\\n")
solve()
os.write(log, b"second\\n")
pid = os.fork()
if pid == 0:
    solve()
    os.write(log, b"child\\n")
    os._exit(0)
os.waitpid(pid, 0)
os.write(log, b"third\\n")
print("RESULT", log, file=sys.stderr)
"""


def test_a_descriptor_closed_and_reused_by_the_program_is_never_touched(tmp_path):
    log = tmp_path / "service.log"
    with open(tmp_path / "stdout", "w") as out:
        returncode, results, err = run_bounded(f"LOG = {str(log)!r}\n" + REUSED_DESCRIPTOR, timeout=60,
                                               stdout=out)
    assert returncode == 0, err[-2000:]
    assert log.read_text() == "first\nsecond\nchild\nthird\n"


# An event loop's wakeup descriptor, set without warnings for a full buffer, stays as it was set: a signal
# that finds the pipe full after a solve that ran Python code writes no warning.
WAKEUP_WITHOUT_WARNINGS = """
import os, signal, sys
import tarvexdemo as tv

r, w = os.pipe()
os.set_blocking(w, False)
try:
    while True:
        os.write(w, b"x" * 4096)
except BlockingIOError:
    pass
signal.set_wakeup_fd(w, warn_on_full_buffer=False)
handled = []
signal.signal(signal.SIGUSR1, lambda signum, frame: handled.append(signum))

class Raising(tv.UserEvalTerm):
    def evaluate(self, v):
        signal.raise_signal(signal.SIGUSR1)
        return 0.0
    def incremental(self):
        return False

e = tv.Env()
x = e.continuous(0, 1, 0.5)
e.minimize_det(x + e.user_defined_term([x], Raising()), 5)
e.end()
signal.raise_signal(signal.SIGUSR1)
print("RESULT", repr((len(handled) > 1, signal.set_wakeup_fd(-1) == w)), file=sys.stderr)
"""


def test_a_wakeup_descriptor_set_without_warnings_stays_so(tmp_path):
    with open(tmp_path / "stdout", "w") as out:
        returncode, results, err = run_bounded(WAKEUP_WITHOUT_WARNINGS, timeout=60, stdout=out)
    assert returncode == 0, err[-2000:]
    assert ast.literal_eval(results[-1]) == (True, True)
    assert "wakeup" not in err


# A callback forks after a handler ran, then raises its own ValueError in both processes: each solve ends
# as an ordinary error ends it.
FORK_IN_A_CALLBACK = """
import os, signal, sys, warnings
import tarvexdemo as tv

# the fork's warning (a process with threads) is written in pieces, between which the child's line
# could land
warnings.simplefilter("ignore", DeprecationWarning)

class Forking(tv.UserEvalTerm):
    calls, pid = 0, None
    def evaluate(self, v):
        Forking.calls += 1
        if Forking.calls == 5:
            signal.raise_signal(signal.SIGUSR1)
        if Forking.calls == 10:
            Forking.pid = os.fork()
            raise ValueError("the code's own")
        return 0.0
    def incremental(self):
        return False

signal.signal(signal.SIGUSR1, lambda signum, frame: None)
e = tv.Env()
x = e.continuous(0, 1, 0.5)
try:
    e.minimize_det(x + e.user_defined_term([x], Forking()), 200)
    outcome = "returned"
except BaseException as failure:
    outcome = type(failure).__name__
who = "child" if Forking.pid == 0 else "parent"
# one write of the whole line: the other process writes to the same pipe meanwhile
sys.stderr.write("RESULT " + repr((who, outcome, e.get_status().name)) + "\\n")
sys.stderr.flush()
if Forking.pid == 0:
    os._exit(0)
os.waitpid(Forking.pid, 0)
"""


def test_a_callback_that_forks_ends_each_solve_by_its_exceptions_type(tmp_path):
    with open(tmp_path / "stdout", "w") as out:
        returncode, results, err = run_bounded(FORK_IN_A_CALLBACK, timeout=60, stdout=out)
    assert returncode == 0, err[-2000:]
    assert sorted(ast.literal_eval(r) for r in results) == [("child", "ValueError", "unoptimized"),
                                                            ("parent", "ValueError", "unoptimized")]


# A watchdog thread's signal lands while a solve without a limit looks up write of a sys.stdout wrapper
# that delegates through __getattr__: its TimeoutError ends the solve at once, as any ordinary error does.
WATCHDOG_IN_A_LOOK_UP = """
import os, signal, sys, threading
import tarvexdemo as tv

asked, sent = threading.Event(), threading.Event()

def watchdog():
    asked.wait(60)
    signal.pthread_kill(threading.main_thread().ident, signal.SIGUSR1)
    sent.set()

def timeout(signum, frame):
    raise TimeoutError("time is up")

class Delegating:
    def __init__(self, stream):
        self.stream = stream
    def __getattr__(self, name):
        if name == "write" and armed:
            asked.set()
            sent.wait(60)
        return getattr(self.stream, name)

class Sink:
    def write(self, text):
        return len(text)
    def flush(self):
        pass

signal.signal(signal.SIGUSR1, timeout)
thread = threading.Thread(target=watchdog, daemon=True)
thread.start()
armed = False
sys.stdout = Delegating(Sink())
e = tv.Env()
x = e.continuous(-10, 10, 5)
armed = True
try:
    e.minimize(e.sqr(x - 1), float("inf"))
    outcome = "returned"
except BaseException as failure:
    outcome = type(failure).__name__
sys.stdout = sys.__stdout__
thread.join(60)
print("RESULT", repr((outcome, e.get_status().name)), file=sys.stderr)
"""


def test_a_watchdogs_exception_in_the_look_up_of_a_wrappers_write_ends_an_endless_solve(tmp_path):
    with open(tmp_path / "stdout", "w") as out:
        returncode, results, err = run_bounded(WATCHDOG_IN_A_LOOK_UP, timeout=60, stdout=out)
    assert returncode == 0, err[-2000:]
    assert ast.literal_eval(results[-1]) == ("TimeoutError", "unoptimized")
