"""Where the library's standard output goes: to Python's sys.stdout around the redirected calls,
to the process's standard output for every other call."""
import io
import json
import os
import platform
import re
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import tarvexdemo as tv
from support import (DEFAULT_SIGINT, FAILED_BUILD, HERE, PASS_THROUGH, SECCOMP_MACHINES, SECCOMP_ON_FD_1,
                     child_environment, read_terminal)

CONSTANT_TRACE = "Tarvex::Term(Tarvex::Env,template<T>) called\n"


def pytest_generate_tests(metafunc):
    """A test of output order with an `unbuffered` argument runs its children both ways: C's
    standard output buffered, as a plain run has it, and unbuffered, as under PYTHONUNBUFFERED."""
    if "unbuffered" in metafunc.fixturenames:
        metafunc.parametrize("unbuffered", [False, True], ids=["buffered", "unbuffered"])


# Children run with C's standard output buffered, as a plain run has it, unless a test says
# otherwise.
def run_child(code, stdout=subprocess.PIPE, timeout=120, unbuffered=False):
    return subprocess.run([sys.executable, "-c", DEFAULT_SIGINT + textwrap.dedent(code)], stdout=stdout,
                          stderr=subprocess.PIPE, text=True, timeout=timeout, env=child_environment(unbuffered))


def run_python(code):
    out = run_child(code)
    assert out.returncode == 0, out.stderr
    return out


def test_unredirected_calls_write_to_the_process_stdout():
    out = run_python(
        """
        import io, sys
        import tarvexdemo as tv
        sys.stdout = io.StringIO()
        e = tv.Env()
        e.convert(7)
        sys.stderr.write(repr(sys.stdout.getvalue()))
        """
    )
    assert CONSTANT_TRACE in out.stdout
    assert out.stderr == "''"


def test_constructor_ends_its_redirection(captured_stdout):
    e = tv.Env()
    e.convert(1)
    e.end()
    assert CONSTANT_TRACE not in captured_stdout.getvalue()


def test_redirection_ends_when_a_redirected_call_throws(captured_stdout):
    e = tv.Env()
    x = e.continuous(0, 1)
    with pytest.raises(tv.PyExp):
        e.multi_objective([x], [0.5, 1.0], [1.0], [True], 0.1)
    e.convert(1)
    e.end()
    assert CONSTANT_TRACE not in captured_stdout.getvalue()


# Shared by the child processes below: a stream that hands everything on to another one, and a
# small unconstrained and constrained model.
CHILD_PRELUDE = """
import json, os, subprocess, sys, threading, time
import tarvexdemo as tv
""" + PASS_THROUGH + """
def model(constrained, n=20):
    e = tv.Env()
    xs = [e.continuous(-10, 10) for _ in range(n)]
    if constrained:
        e.enforce_geq(e.sum(xs), 20)
    return e, e.sum([e.sqr(x - (i % 5)) for i, x in enumerate(xs)])
"""


def masked(text):
    """The trace with its clock readings and addresses masked: the rest must match byte for byte."""
    lines = []
    for line in text.split("\n"):
        if "time" in line.lower() or "At step" in line:
            line = re.sub(r"[0-9][0-9.e+-]*", "#", line)
        lines.append(re.sub(r"0x[0-9a-f]+", "0x#", line))
    return "\n".join(lines)


def test_solve_output_is_the_same_on_the_process_stdout_and_through_python(tmp_path, unbuffered):
    """With sys.stdout the interpreter's own standard output, a solve writes straight to file
    descriptor 1; through any other object the same bytes arrive via Python. Python's prints
    around the call keep their places."""
    runs = {}
    for way in (False, True):
        path = tmp_path / f"out{int(way)}.txt"
        with open(path, "w") as out:
            child = run_child(CHILD_PRELUDE + f"""
import ctypes
e, target = model(True, 3)
tv.flush_output()  # the model's construction lines, written straight to fd 1
print("before the solve")
if {way}:
    sys.stdout = PassThrough(sys.stdout)
e.minimize_det(target, 20)
print("after the solve")
""", stdout=out, unbuffered=unbuffered)
        assert child.returncode == 0, child.stderr
        runs[way] = path.read_text()
    assert masked(runs[False]) == masked(runs[True])
    for text in runs.values():
        assert text.count("before the solve\n") == 1 and text.count("after the solve\n") == 1
        assert text.index("before the solve\n") < text.index("minimize\n")
        assert text.endswith("after the solve\n")


def test_a_write_replaced_on_the_process_stdout_object_still_receives_the_solve():
    child = run_python(CHILD_PRELUDE + """
received = []
write = sys.stdout.write
sys.stdout.write = lambda text: (received.append(text), write(text))[1]
e, target = model(False, 2)
e.minimize_det(target, 5)
del sys.stdout.write
print(json.dumps("Total Steps: " in "".join(received)), file=sys.stderr)
""")
    assert json.loads(child.stderr.strip().splitlines()[-1]) is True


def test_a_stream_that_calls_the_library_back_is_served():
    child = run_python(CHILD_PRELUDE + """
import io
e, e2 = tv.Env(stochastic=True), tv.Env()
class CallingBack(io.StringIO):
    calls = 0
    def write(self, text):
        CallingBack.calls += 1
        if CallingBack.calls < 5:
            e2.convert([1.0] * 50)  # prints, straight from inside the stream's write
            # redirected calls inside it, on an environment that no call uses
            tv.Env(stochastic=True).normal(0.0, 1.0)
        return super().write(text)
sys.stdout = CallingBack()
for _ in range(3):
    e.normal(0.0, 1.0)
print(json.dumps(len(sys.stdout.getvalue()) > 0), file=sys.stderr)
""")
    assert json.loads(child.stderr.strip().splitlines()[-1]) is True


class FailingStream:
    """Fails its write or flush once, at the given call (a flush: its number, or AFTER_THE_SEARCH: the first
    one after the search's closing line); counts the calls made after that. A pause in every write makes a
    short solve last long enough to flush the stream before its end."""

    def __init__(self, fail_write_at=None, fail_flush_at=None, pause=0):
        self.fail_write_at, self.fail_flush_at, self.pause = fail_write_at, fail_flush_at, pause
        self.writes = self.flushes = self.calls_after_failure = 0
        self.failed = self.searched = False
        self.tail = ""

    def _count(self):
        if self.failed:
            self.calls_after_failure += 1

    def write(self, text):
        self._count()
        self.writes += 1
        self.searched = self.searched or SEARCH_ENDS in self.tail + text
        self.tail = text[-len(SEARCH_ENDS):]
        time.sleep(self.pause)
        if self.writes == self.fail_write_at:
            self.failed = True
            raise OSError("the stream's write failed")
        return len(text)

    def flush(self):
        self._count()
        self.flushes += 1
        if self.flushes == self.fail_flush_at or (self.fail_flush_at == AFTER_THE_SEARCH and self.searched
                                                  and not self.failed):
            self.failed = True
            raise OSError("the stream's flush failed")


SEARCH_ENDS = "Total Steps: "
AFTER_THE_SEARCH = "after the search"


# A failure during the search ends it at once, the status as it was; one at a flush after the search's
# closing line (the call's last) leaves the status of the search's end.
@pytest.mark.parametrize("failure, status", [({"fail_write_at": 3}, tv.unoptimized),
                                             ({"fail_flush_at": 1, "pause": 0.01}, tv.unoptimized),
                                             ({"fail_flush_at": AFTER_THE_SEARCH}, tv.timeout),
                                             ({"fail_write_at": 1}, tv.unoptimized)])
def test_a_failing_stream_raises_after_the_call_and_the_model_stays_usable(monkeypatch, failure, status):
    e = tv.Env()
    x = e.continuous(-10, 10)
    target = e.sqr(x - 3)
    stream = FailingStream(**failure)
    monkeypatch.setattr(sys, "stdout", stream)
    with pytest.raises(OSError, match="the stream's (write|flush) failed"):
        e.minimize_det(target, 30)
    assert stream.calls_after_failure == 0  # the rest of the call's text is dropped
    assert e.get_status() == status
    monkeypatch.setattr(sys, "stdout", io.StringIO())
    assert e.minimize_det(target, 30) == pytest.approx(target.get_value())
    assert "Total Steps: " in sys.stdout.getvalue()
    e.end()


def test_a_library_error_after_a_stream_failure_names_it_as_its_cause(monkeypatch):
    e = tv.Env()
    x = e.continuous(-10, 10)
    monkeypatch.setattr(sys, "stdout", FailingStream(fail_write_at=1))
    with pytest.raises(tv.PyExp) as info:
        e.minimize_det(e.log(x - 20), 30)  # undefined at every assignment
    assert isinstance(info.value.__cause__, OSError)
    e.end()


def test_a_failing_stream_raises_after_a_call_that_is_no_solve(monkeypatch):
    e = tv.Env(stochastic=True)
    monkeypatch.setattr(sys, "stdout", FailingStream(fail_write_at=1))
    with pytest.raises(OSError, match="the stream's write failed"):
        e.normal(0.0, 1.0)
    monkeypatch.setattr(sys, "stdout", io.StringIO())
    assert len(e.normal(0.0, 1.0).get_values()) == 500
    e.end()


class Counting:
    """A Python stream that keeps its text and when each flush came; a callback of the model prints into it."""

    def __init__(self):
        self.pieces, self.flushed = [], []

    def write(self, text):
        self.pieces.append(text)
        return len(text)

    def flush(self):
        self.flushed.append(time.monotonic())


class Printing(tv.UserEvalTerm):
    def evaluate(self, values):
        print("CALLBACK")
        return sum(v * v for v in values)

    def incremental(self):
        return False


def test_a_python_stream_receives_pieces_of_the_trace_and_a_flush_every_fifth_of_a_second(monkeypatch):
    e = tv.Env()
    xs = [e.continuous(-1, 1, 0.5) for _ in range(5)]
    squares = e.sum([x * x for x in xs])
    printed = e.user_defined_term(xs, Printing())
    stream = Counting()
    monkeypatch.setattr(sys, "stdout", stream)
    calls = []  # per call: when it began, and the times of its flushes
    for target, steps in [(squares, 2000), (printed, 200), (squares, 10)]:
        began, first = time.monotonic(), len(stream.flushed)
        e.minimize_det(target, steps)
        calls.append((began, stream.flushed[first:]))
    monkeypatch.undo()
    text = "".join(stream.pieces)
    assert len(text) > 5_000_000 and text.count("Total Steps: ") == 3
    assert max(len(piece) for piece in stream.pieces) <= 1024
    # Each call ends with a flush; before that one, a flush comes a fifth of a second after the call began
    # or after the flush before it, at the earliest (a slower run only spaces them more), where one at
    # every piece would follow the last within microseconds.
    for began, flushed in calls:
        assert flushed
        times = [began] + flushed[:-1]
        assert min((b - a for a, b in zip(times, times[1:])), default=0.2) >= 0.2 - 1e-3, flushed
    # the trace written before a callback runs is in the stream before what the callback prints
    assert text.count("CALLBACK\n") > 200 and text.count("\nCALLBACK\n") == text.count("CALLBACK\n")
    e.end()


class SlowlyInterrupted:
    """A slow stream (a notebook's, a remote terminal: every write takes 2 ms) that keeps its text, in whose
    write or flush KeyboardInterrupt surfaces once: at the first such call after the search's opening greedy
    began, where it notes how much text it had. It is slow for 100 writes after that, so that a search that
    goes on ends all the same."""

    def __init__(self, raising_in):
        self.raising_in, self.pieces, self.size, self.tail = raising_in, [], 0, ""
        self.in_greedy, self.raised_at, self.writes_after = False, None, 0

    def _maybe_raise(self, method):
        if method == self.raising_in and self.in_greedy and self.raised_at is None:
            self.raised_at = self.size
            raise KeyboardInterrupt

    def write(self, text):
        if self.raised_at is not None:
            self.writes_after += 1
        if self.writes_after < 100:
            time.sleep(0.002)
        self.pieces.append(text)
        self.size += len(text)
        self.in_greedy = self.in_greedy or GREEDY_BEGINS in self.tail + text
        self.tail = text[-len(GREEDY_BEGINS):]
        self._maybe_raise("write")
        return len(text)

    def flush(self):
        self._maybe_raise("flush")


GREEDY_BEGINS, GREEDY_ENDS = "starting initial greedy", "done with initial greedy"
EVALUATION_ENDS = "*** UPDATE DONE ***"


# The opening greedy of a search over 50 decisions takes thousands of evaluations and looks at no stop
# request of its own: a search that waited for its next check would finish it. Ended at once, it stops
# before its next evaluation the clock looks at: with writes that take 2 ms, within a few evaluations
# of the interrupt, however slow the machine.
@pytest.mark.parametrize("raising_in", ["write", "flush"])
def test_an_interrupt_in_the_streams_write_or_flush_ends_the_search_at_once(monkeypatch, raising_in):
    e = tv.Env()
    xs = [e.continuous(-1, 1, 0.5) for _ in range(50)]
    squares = e.sum([x * x for x in xs])
    stream = SlowlyInterrupted(raising_in)
    monkeypatch.setattr(sys, "stdout", stream)
    with pytest.raises(KeyboardInterrupt):
        e.minimize(squares, 5.0)
    monkeypatch.undo()
    text = "".join(stream.pieces)
    after = text[stream.raised_at:]
    assert GREEDY_ENDS not in text
    assert after.count("TIMEOUT\n") == 1
    assert after[:after.index("TIMEOUT\n")].count(EVALUATION_ENDS) <= 20
    assert e.get_status() == tv.timeout
    e.end()


# Ctrl-C comes from a shell that watches the output file, once the search's text shows a new best solution
# that is feasible (a line "At time ...  infeasibility -> 0"). The limits are such that the solve could not
# end by itself while the test waits for the child.
@pytest.mark.parametrize("constrained, wrapped, limit",
                         [(False, False, "3600.0"), (True, False, "3600.0"), (True, True, "3600.0"),
                          (False, False, "float('inf')")])
def test_ctrl_c_ends_the_solve_like_its_limit_and_raises_keyboard_interrupt(tmp_path, constrained, wrapped, limit):
    path = tmp_path / "out.txt"
    with open(path, "w") as out:
        child = run_child(CHILD_PRELUDE + f"""
e, target = model({constrained}, 3)
e.evaluate()
start = target.get_value()
if {wrapped}:
    sys.stdout = PassThrough(sys.stdout)
watch = 'for i in $(seq 6000); do grep -q "infeasibility -> 0$" "$0" && break; sleep 0.01; done; kill -INT "$1"'
subprocess.Popen(["sh", "-c", watch, {str(path)!r}, str(os.getpid())])
try:
    e.minimize(target, {limit})
    outcome = "returned"
except KeyboardInterrupt:
    outcome = "KeyboardInterrupt"
sys.stdout = sys.__stdout__
best = target.get_value()
again = e.minimize_det(target, 20)
print(json.dumps([outcome, e.get_status().name, start, best, again]), file=sys.stderr)
""", stdout=out, timeout=120)
    assert child.returncode == 0, child.stderr
    outcome, status, start, best, again = json.loads(child.stderr.strip().splitlines()[-1])
    assert outcome == "KeyboardInterrupt"
    assert status == "timeout"
    assert best < start  # the best solution found so far is left in the model
    assert again < start  # and the model solves again


def test_solves_of_two_threads_do_not_tangle_their_output(unbuffered):
    """Each thread's solve text reaches the stream from that thread's own call, and the process
    survives the calls of two threads pausing inside the stream and ending in any order."""
    child = run_child(CHILD_PRELUDE + """
ends = {}  # per solving thread, by the label it was given: how many solve ends its text held, its last bytes
mine = threading.local()

class Recording:
    # Python code: the interpreter switches threads inside it.
    def write(self, text):
        label = getattr(mine, "label", "another thread")
        count, tail = ends.get(label, (0, ""))
        joined = tail + text
        ends[label] = (count + joined.count("Total Steps: "), joined[-12:])
        return len(text)
    def flush(self):
        pass

sys.stdout = Recording()
def solve_rounds(label):
    mine.label = label
    for _ in range(3):
        e, target = model(False, 2)
        e.minimize_det(target, 10)
        e.end()

threads = [threading.Thread(target=solve_rounds, args=(label,)) for label in ("first", "second")]
for t in threads:
    t.start()
for t in threads:
    t.join()
sys.stdout = sys.__stdout__
print(json.dumps({label: count for label, (count, _) in ends.items()}))
""", unbuffered=unbuffered)
    assert child.returncode == 0, child.stderr[-2000:]
    assert json.loads(child.stdout.strip().splitlines()[-1]) == {"first": 3, "second": 3}


def _solve_writing_to(destination, tmp_path, unbuffered):
    """A step-limited solve in a child whose file descriptor 1 is the given destination; returns
    what it found and the text from the solve on, as it arrived."""
    captured = tmp_path / f"{destination}.captured"
    child = CHILD_PRELUDE + f"""
import ctypes, io
e, target = model(True, 12)
e.seed(3)
ctypes.CDLL(None).fflush(None)
if {destination == "python object"}:
    sys.stdout = io.StringIO()
sys.stdout.write("SOLVE BEGINS\\n")
sys.stdout.flush()
best = e.minimize_det(target, 40)
found = [best, e.get_number_evaluations(), e.get_status().name, target.get_value()]
if {destination == "python object"}:
    open({str(captured)!r}, "w").write(sys.stdout.getvalue())
sys.stderr.write("RESULT " + json.dumps(found) + "\\n")
"""
    argv = [sys.executable, "-c", textwrap.dedent(child)]
    env = child_environment(unbuffered)
    if destination == "pty":
        master, slave = os.openpty()
        chunks = []
        reader = threading.Thread(target=read_terminal, args=(master, chunks))
        reader.start()
        run = subprocess.run(argv, stdout=slave, stderr=subprocess.PIPE, text=True, timeout=120, env=env)
        os.close(slave)
        reader.join(timeout=60)
        os.close(master)
        text = b"".join(chunks).decode().replace("\r\n", "\n")
    elif destination == "file":
        path = tmp_path / "fd1.txt"
        with open(path, "w") as out:
            run = subprocess.run(argv, stdout=out, stderr=subprocess.PIPE, text=True, timeout=120, env=env)
        text = path.read_text()
    elif destination == "pipe":
        run = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120, env=env)
        text = run.stdout
    else:  # the null device, as file descriptor 1 and possibly under a Python object
        run = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=120, env=env)
        text = captured.read_text() if captured.exists() else None
    assert run.returncode == 0, run.stderr[-2000:]
    found = [ln[len("RESULT "):] for ln in run.stderr.splitlines() if ln.startswith("RESULT ")][-1]
    if text is not None:
        assert "SOLVE BEGINS\n" in text, destination
        text = masked(text[text.index("SOLVE BEGINS\n"):])
    return json.loads(found), text


def test_a_solve_finds_the_same_and_writes_the_same_trace_wherever_its_output_goes(tmp_path, unbuffered):
    """A trace that goes nowhere is skipped; a file, a pipe, a terminal or a Python object on sys.stdout
    (over the null device) still receive all of it, and the solve finds the same everywhere."""
    found, text = _solve_writing_to("file", tmp_path, unbuffered)
    assert "Total Steps" in text
    for destination in ("null device", "pipe", "pty", "python object"):
        other_found, other_text = _solve_writing_to(destination, tmp_path, unbuffered)
        assert other_found == found, destination
        if destination != "null device":
            assert other_text == text, destination


# File descriptor 1 is a pipe that a thread of the same program drains, as a notebook kernel's or
# an output-capturing tool's: a write that waited on the full pipe with the interpreter lock held
# would wait for good.
DRAINED_BY_A_THREAD = CHILD_PRELUDE + """
reader, writer = os.pipe()
os.dup2(writer, 1)
os.close(writer)
received = [0]
def drain():
    while True:
        chunk = os.read(reader, 65536)
        if not chunk:
            return
        received[0] += len(chunk)

def decisions_and_their_sum():
    e = tv.Env()
    e.sum([e.continuous(0, 1, 0.5) for _ in range(20000)])

def step_limited_solve():
    e, target = model(True, 20)
    e.minimize_det(target, 200)

def timed_solve():
    e, target = model(True, 20)
    e.minimize(target, 0.5)

work = {WORK}
if {DRAIN_IN_MAIN}:
    worker = threading.Thread(target=work)
    worker.start()
    threading.Thread(target=lambda: (worker.join(), os.close(1)), daemon=True).start()
    drain()
else:
    threading.Thread(target=drain, daemon=True).start()
    work()
sys.stderr.write("RESULT " + json.dumps(received[0]) + "\\n")
sys.stderr.flush()
os._exit(0)
"""


@pytest.mark.parametrize("work, drain_in_main", [
    ("decisions_and_their_sum", False),
    ("step_limited_solve", False),
    ("timed_solve", False),
    ("step_limited_solve", True),
    ("decisions_and_their_sum", True),
])
def test_output_to_a_pipe_drained_by_a_thread_of_the_program_never_waits_for_good(work, drain_in_main):
    """The trace of a call that writes to file descriptor 1 (a call that is no solve, and a solve on
    Python's own standard output) reaches the pipe that a thread drains, whichever thread calls."""
    code = DRAINED_BY_A_THREAD.replace("{WORK}", work).replace("{DRAIN_IN_MAIN}", str(drain_in_main))
    child = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True, timeout=60, env=child_environment(False))
    assert child.returncode == 0, child.stderr[-2000:]
    received = [ln for ln in child.stderr.splitlines() if ln.startswith("RESULT ")]
    assert received and int(received[-1][len("RESULT "):]) > 200_000


# A busy Python thread beside solves whose trace goes to a pipe read by another process: the solve keeps
# the interpreter lock where its write finds room, so it does not wait a switch interval for the busy
# thread at every line (some 10,000 lines a solve). Each solve's text (under half a megabyte) fits in the
# pipe, made 1 MiB, and the solve begins once the reader has emptied it: every write finds room, whatever
# the reader's pace. The same solves with the trace on a file, where no write hands the lock over, taken
# in turn with them, give the cost to compare with.
BESIDE_A_BUSY_THREAD = CHILD_PRELUDE + """
import ctypes, fcntl, struct, termios
def spin():
    while True:
        pass
threading.Thread(target=spin, daemon=True).start()
pipe = os.dup(1)
fcntl.fcntl(pipe, fcntl.F_SETPIPE_SZ, 1 << 20)
on_file = os.open({PATH}, os.O_WRONLY | os.O_CREAT | os.O_TRUNC)

def written_out():
    tv.flush_output()
    ctypes.CDLL(None).fflush(None)

def unread():
    return struct.unpack("i", fcntl.ioctl(pipe, termios.FIONREAD, bytes(4)))[0]

def solve_seconds(fd):
    written_out()
    os.dup2(fd, 1)
    e, target = model(True, 3)
    written_out()
    waited = time.monotonic()
    while fd == pipe and unread() > 0 and time.monotonic() - waited < 60:
        time.sleep(0.001)
    start = time.perf_counter()
    e.minimize_det(target, 10)
    return time.perf_counter() - start

runs = [(solve_seconds(pipe), solve_seconds(on_file)) for _ in range(15)]
written_out()
os.dup2(pipe, 1)
sys.stderr.write("RESULT " + json.dumps([min(side) for side in zip(*runs)]) + "\\n")
sys.stderr.flush()
os._exit(0)
"""


def test_output_to_a_pipe_beside_a_busy_thread_costs_no_turn_per_line(tmp_path, unbuffered):
    """C's standard output buffered, or unbuffered as under PYTHONUNBUFFERED. Best of 15 solves on each side."""
    code = BESIDE_A_BUSY_THREAD.replace("{PATH}", repr(str(tmp_path / "trace.txt")))
    child = subprocess.run([sys.executable, "-c", DEFAULT_SIGINT + textwrap.dedent(code)],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120,
                           env=child_environment(unbuffered))
    assert child.returncode == 0, child.stderr[-2000:]
    assert child.stdout.count("Total Steps") == 15
    assert (tmp_path / "trace.txt").read_text().count("Total Steps") == 15
    results = [ln for ln in child.stderr.splitlines() if ln.startswith("RESULT ")]
    assert results, child.stderr[-2000:]
    on_pipe, on_file = json.loads(results[-1][len("RESULT "):])
    # a turn handed to the busy thread at every line costs some 90 times the file's
    assert on_pipe < 20 * on_file, (on_pipe, on_file)


# sys.stdout None, as Python sets it when file descriptor 1 is closed as the program starts
# (python job.py >&-), or as code sets it, before or after the import: every call works, and the
# text goes to file descriptor 1 where that is open, as print() takes None for no Python stream.
NO_STDOUT = """
import os, sys
if {before}:
    sys.stdout = None
import tarvexdemo as tv
sys.stdout = None
# a file of the program's own, on file descriptor 1 where that was closed
data = open(os.path.join({tmp!r}, "data.txt"), "w")
e = tv.Env()
xs = [e.continuous(-10, 10) for _ in range(5)]
target = e.sum([e.sqr(x - i) for i, x in enumerate(xs)])
best = e.minimize_det(target, 50)
xs[0].set_value(1.5)
e.evaluate()
e.write_solution(os.path.join({tmp!r}, "solution"))
data.write("DATA")
landed = data.fileno() == 1
data.close()
with open(os.path.join({tmp!r}, "data.txt")) as f:
    sys.stderr.write(repr([round(best, 6), target.get_value() >= best, e.get_status().name, landed, f.read()]))
"""

NO_STDOUT_CASES = [
    # (case, set before the import, fd 1 closed at the start)
    ("fd 1 closed at the start", False, True),
    ("set before the import", True, False),
    ("set after the import", False, False),
]


@pytest.mark.parametrize("before, closed", [c[1:] for c in NO_STDOUT_CASES], ids=[c[0] for c in NO_STDOUT_CASES])
def test_calls_work_without_a_python_stdout(tmp_path, before, closed):
    child = subprocess.Popen([sys.executable, "-c", DEFAULT_SIGINT + NO_STDOUT.format(before=before, tmp=str(tmp_path))],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=child_environment(False),
                             preexec_fn=(lambda: os.close(1)) if closed else None)
    out, err = child.communicate(timeout=60)
    assert child.returncode == 0, err[-2000:]
    best, no_worse, status, landed, data = eval(err)
    assert 0 <= best < 1 and no_worse and status == "timeout"
    assert (landed, data) == (closed, "DATA")
    assert ("Total Steps: " in out) == (not closed)


# Calls that trace no line ask the system nothing about file descriptor 1: in the child, a seccomp
# filter ends the process at any fstat of that descriptor (newfstatat(1, ...) or fstat(1)).
NO_LOOK_AT_FD_1 = """
import os, sys
import tarvexdemo as tv
e = tv.Env()
xs = [e.continuous(-10, 10, 1.0) for _ in range(3)]
t = e.sum(xs)
e.evaluate()
tv.Env().end()  # writes out the text the calls above left waiting
forbid_on_fd_1(("fstat", "newfstatat"))
for _ in range(3):
    {call}
sys.stderr.write("RESULT done\\n")
sys.stderr.flush()
os._exit(0)
"""

CALLS_TRACING_NOTHING = {
    "an environment made and ended": "tv.Env().end()",
    "a decision set to the value it has": "xs[0].set_value(1.0)",
    "readings": "t.get_value(), e.get_status(), e.get_number_evaluations()",
}


@pytest.mark.skipif(platform.machine() not in SECCOMP_MACHINES, reason="seccomp numbers")
@pytest.mark.parametrize("call", list(CALLS_TRACING_NOTHING.values()), ids=list(CALLS_TRACING_NOTHING))
def test_a_call_that_traces_nothing_asks_the_system_nothing_about_fd_1(tmp_path, call):
    child = _under_seccomp(tmp_path, NO_LOOK_AT_FD_1.format(call=call), False)
    assert (child.returncode, child.stderr.splitlines()[-1:]) == (0, ["RESULT done"]), child.stderr[-2000:]


def _under_seccomp(tmp_path, code, unbuffered):
    """Runs code, which may call forbid_on_fd_1, in a child whose file descriptor 1 is a file."""
    with open(tmp_path / "out.txt", "w") as out:
        return subprocess.run([sys.executable, "-c", DEFAULT_SIGINT + SECCOMP_ON_FD_1 + code], stdout=out,
                              stderr=subprocess.PIPE, text=True, timeout=60, env=child_environment(unbuffered))


# File descriptor 1 closed after the program started: the library's text goes nowhere, so no call
# formats it or hands it to the system (a seccomp filter ends the child at any write to fd 1).
CLOSED_AFTER_START = """
import os, sys
import tarvexdemo as tv

def evaluations(e, xs):
    for i in range(200):
        xs[0].set_value(i % 3)
        e.evaluate()
    return xs[0].get_value() == 1

def run(seed):
    e = tv.Env({stochastic})
    xs = [e.continuous(-10, 10, 5.0) for _ in range(20)]
    target = e.sum([e.sqr(x - i % 5) for i, x in enumerate(xs)])
    if {stochastic}:
        target = e.aggregate_mean(target * e.normal(1.0, 0.1))
    e.enforce_geq(e.sum(xs), -100)
    e.seed(seed)
    return {call}

# once with fd 1 open, so that every module the calls import is in (an import while fd 1 is
# closed would open its file there), and its text written out
run(1)
tv.Env().end()
os.close(1)
forbid_on_fd_1(("write", "writev", "pwrite64", "pwritev", "pwritev2"))
found = run(3)
sys.stderr.write("RESULT " + repr(found) + "\\n")
sys.stderr.flush()
os._exit(0)
"""

# each True where the call did its work (the start reads 220; a timed solve never hands back worse)
CALLS_WITH_FD_1_CLOSED = {
    "a step-limited solve": "e.minimize_det(target, 2000) < 100",
    "a timed solve": "e.minimize(target, 0.1) <= 220",
    "evaluations": "evaluations(e, xs)",
}


@pytest.mark.skipif(platform.machine() not in SECCOMP_MACHINES, reason="seccomp numbers")
@pytest.mark.parametrize("stochastic", [False, True], ids=["deterministic", "scenarios"])
@pytest.mark.parametrize("call", list(CALLS_WITH_FD_1_CLOSED.values()), ids=list(CALLS_WITH_FD_1_CLOSED))
def test_calls_with_fd_1_closed_after_start_write_nothing_there(tmp_path, call, stochastic, unbuffered):
    child = _under_seccomp(tmp_path, CLOSED_AFTER_START.format(call=call, stochastic=stochastic), unbuffered)
    assert (child.returncode, child.stderr.splitlines()[-1:]) == (0, ["RESULT True"]), child.stderr[-2000:]


# Whatever a program builds, changes or solves, a call whose text goes nowhere (file descriptor 1 on
# the null device) hands none of it to the system, its plain prints (of builders, of callbacks'
# nodes) as little as its trace: the model-state generator's sessions, which make every builder of
# the module and take every action, run in a child whose every write to fd 1 ends it.
GENERATED_INTO_NOWHERE = """
import os, sys
sys.path.insert(0, {here!r})
import test_model_state as generator
# once with fd 1 on a file, so that every module the sessions import is in, and its text written out
generator.run_session(0, {tmp!r}, generator.ACTIONS, twins=False)
tv.flush_output()
null = os.open(os.devnull, os.O_WRONLY)
os.dup2(null, 1)
forbid_on_fd_1(("write", "writev", "pwrite64", "pwritev", "pwritev2"))
for seed in range(1, {sessions}):
    generator.run_session(seed, {tmp!r}, generator.ACTIONS, twins=False, time_limit=0.5)
sys.stderr.write("RESULT done\\n")
sys.stderr.flush()
os._exit(0)
"""


@pytest.mark.skipif(platform.machine() not in SECCOMP_MACHINES, reason="seccomp numbers")
def test_calls_whose_text_goes_to_the_null_device_write_nothing_of_any_builder_or_action(tmp_path):
    code = "import tarvexdemo as tv\n" + GENERATED_INTO_NOWHERE.format(here=HERE, tmp=str(tmp_path), sessions=150)
    child = _under_seccomp(tmp_path, code, False)
    assert (child.returncode, child.stderr.splitlines()[-1:]) == (0, ["RESULT done"]), child.stderr[-2000:]


# Calls inside a `trace_to` block, whose text the library keeps waiting as C's stream would (C's
# standard output buffered); what each writes on its own (a part that no other call writes). The
# alarms count the process's CPU time: they come once the solve has searched for a while, however
# slow the machine.
TRACE_TO_BLOCKS = [
    ("a build", "x = e.continuous(0, 1, 0.5)", "signInVariable"),
    ("a constant", "e.convert(7)", "Tarvex::Term(Tarvex::Env,template<T>) called"),
    ("an evaluation", "x.set_value(0.25)\ne.evaluate()", "*** UPDATE DONE ***"),
    ("a constraint", "e.enforce_leq(x, 0.75, 'cap')", "initial update is called with values 0.5 and 0.75"),
    ("a build after a solve", "e.minimize_det(x, 5)\ny = e.ordinal(0, 4, 2)", "signInVariable"),
    ("a solve ended by an alarm's exception",
     "import signal\n"
     "def alarm(*_):\n"
     "    raise TimeoutError\n"
     "signal.signal(signal.SIGPROF, alarm)\n"
     "signal.setitimer(signal.ITIMER_PROF, 0.2)\n"
     "try:\n"
     "    e.minimize(e.sum([x, x]), 30.0)\n"
     "except TimeoutError:\n"
     "    pass", "antithesis value"),
    ("a solve ended by an alarm's interrupt",
     "import signal\n"
     "def alarm(*_):\n"
     "    raise KeyboardInterrupt\n"
     "signal.signal(signal.SIGPROF, alarm)\n"
     "signal.setitimer(signal.ITIMER_PROF, 0.2)\n"
     "try:\n"
     "    e.minimize(e.sum([x, x]), 30.0)\n"
     "except KeyboardInterrupt:\n"
     "    pass", "Total Steps: "),
    ("a joined thread's build",
     "import threading\n"
     "t = threading.Thread(target=lambda: e.convert(7))\n"
     "t.start()\n"
     "t.join()", "Tarvex::Term(Tarvex::Env,template<T>) called"),
]


@pytest.mark.parametrize("calls, mark", [(c, m) for _, c, m in TRACE_TO_BLOCKS], ids=[n for n, _, _ in TRACE_TO_BLOCKS])
def test_trace_to_keeps_all_the_text_of_its_block(tmp_path, calls, mark, unbuffered):
    """What the block's calls wrote is in the file when the block ends, none of it on the standard
    output the block gives back (the model is built quietly before it)."""
    trace = tmp_path / "trace.txt"
    body = textwrap.indent(calls, "    ")
    child = run_child(CHILD_PRELUDE + f"""
sys.path.insert(0, {os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))!r})
from demo import quiet, trace_to
with quiet():
    e = tv.Env()
    x = e.continuous(0, 1, 0.5)
with trace_to({str(trace)!r}):
{body}
    pass
sys.stderr.write("RESULT " + repr(open({str(trace)!r}).read()) + "\\n")
print("after the block")
""", unbuffered=unbuffered)
    assert child.returncode == 0, child.stderr
    inside = eval(child.stderr.split("RESULT ", 1)[1])
    assert mark in inside, inside[-500:]
    assert child.stdout == "after the block\n", child.stdout[:500]


# A solve whose trace has a line far longer than what a call batches for a Python stream (a sum
# over 3,000 members, 67,900 bytes): the line goes to the stream in pieces, all of it, and the
# solve ends.
LONG_LINE_TO_A_PYTHON_STREAM = """
import sys, tarvexdemo as tv
class Lines:
    def __init__(self):
        self.parts = []
    def write(self, s):
        self.parts.append(s)
        return len(s)
    def flush(self):
        pass
e = tv.Env()
x = e.continuous(0, 1, 0.5)
total = e.sum([x] + [e.convert(0.5)] * 3000)
out = sys.stdout = Lines()
e.minimize_det(total, 2)
sys.stdout = sys.__stdout__
lines = "".join(out.parts).split("\\n")
print(max(len(line) for line in lines), max(len(part) for part in out.parts), "Total Steps: " in "".join(out.parts))
"""


def test_a_line_longer_than_the_batch_goes_to_a_python_stream_in_pieces(unbuffered):
    out = run_child(LONG_LINE_TO_A_PYTHON_STREAM, timeout=60, unbuffered=unbuffered)
    assert out.returncode == 0, out.stderr[-2000:]
    longest, piece, ended = out.stdout.split()[-3:]
    assert int(longest) > 65_536 and int(piece) <= 1024 and ended == "True"


# A user term's print during a build lands where the build had come to: the same place as the
# library's own text written before it and a write of the mark straight to file descriptor 1.
PRINT_DURING_A_BUILD = """
import os, sys, tarvexdemo as tv
class Marking(tv.UserEvalTerm):
    def evaluate(self, values):
        if {flag}:
            print("VALUMARK")
        else:
            tv.flush_output()
            os.write(1, b"VALUMARK\\n")
        return values[0]
    def incremental(self):
        return False
e = tv.Env()
xs = [e.continuous(0, 1, 0.5) for _ in range(3)]
for i in range(20):
    e.sum([e.user_defined_term(xs, Marking()), xs[0]])
    tv.Env().permutation(3)
"""


def texts_both_ways(code, tmp_path, where, unbuffered):
    """The text a child writes to a file or a pipe, with `{flag}` in code True and then False, addresses
    and the solve's clock aside."""
    texts = []
    for flag in (True, False):
        path = tmp_path / f"out{flag}.txt"
        with open(path, "w") as f:
            out = run_child(code.format(flag=flag), stdout=f if where == "file" else subprocess.PIPE, timeout=60,
                            unbuffered=unbuffered)
        assert out.returncode == 0, out.stderr[-2000:]
        text = path.read_text() if where == "file" else out.stdout
        texts.append(re.sub(r"0x[0-9a-f]+|(?<=ime -> )[0-9.e+-]+|(?<=timeout -> )[0-9.e+-]+", "#", text))
    return texts


@pytest.mark.parametrize("where", ["file", "pipe"])
def test_a_print_during_a_build_keeps_its_place_among_the_builds_lines(tmp_path, where, unbuffered):
    texts = texts_both_ways(PRINT_DURING_A_BUILD, tmp_path, where, unbuffered)
    assert texts[0].count("VALUMARK\n") == 20 and texts[0] == texts[1]


# A build that fails hands its text on without waiting for it; the solve after it sends its text
# through a Python object on sys.stdout that writes to file descriptor 1 at once. The failed
# build's text comes before the solve's, as where a flush_output() follows the build.
FAILED_BUILD_THEN_A_SOLVE = """
import os, sys, tarvexdemo as tv
class Direct:
    def write(self, text):
        os.write(1, text.encode())
    def flush(self):
        pass
""" + FAILED_BUILD + """
m = tv.Env()
y = m.continuous(0, 10, 7.125)
mark = m.sum([y, y])
tv.flush_output()
sys.stdout = Direct()
for i in range(10):
    failed_build()
    if {flag}:
        tv.flush_output()
    m.minimize_det(mark, 1)
"""


@pytest.mark.parametrize("where", ["file", "pipe"])
def test_a_failed_builds_text_comes_before_the_next_solves_text_through_a_python_object(tmp_path, where,
                                                                                       unbuffered):
    texts = texts_both_ways(FAILED_BUILD_THEN_A_SOLVE, tmp_path, where, unbuffered)
    assert texts[0].count("Minimization in Progress") == 10 and texts[0] == texts[1]


# Builds in an atexit handler that runs after the library's own (registered before the import),
# and daemon threads inside calls of every kind as the program ends: the handler's text arrives
# whole, once, and the exit ends the process cleanly.
AT_EXIT = """
import atexit, threading
atexit.register(lambda: [tv.Env().permutation(3) for _ in range(5)])
import tarvexdemo as tv
e = tv.Env()
xs = [e.continuous(-10, 10) for _ in range(20)]
target = e.sum([e.sqr(x - (i % 5)) for i, x in enumerate(xs)])
def pairs():
    while True:
        xs[0].set_value(1.5)
        e.evaluate()
def builds():
    while True:
        tv.Env().permutation(3)
def solve():
    m = tv.Env()
    ys = [m.continuous(-10, 10) for _ in range(20)]
    m.minimize(m.sum([m.sqr(y - 1) for y in ys]), float("inf"))
started = threading.Barrier({daemons} + 1)
def run(work):
    started.wait()
    work()
for work in [pairs, builds, solve][:{daemons}]:
    threading.Thread(target=run, args=(work,), daemon=True).start()
started.wait()
"""


@pytest.mark.parametrize("daemons", [0, 3])
@pytest.mark.parametrize("where", ["file", "pipe"])
def test_an_atexit_builds_text_arrives_whole_and_daemon_threads_end_cleanly(tmp_path, where, daemons, unbuffered):
    # an abort at the exit hit some runs only (3 of 30): the daemon rows run 15 children
    failed = []
    for _ in range(15 if daemons else 1):
        path = tmp_path / "out.txt"
        with open(path, "w") as f:
            out = run_child(AT_EXIT.format(daemons=daemons), stdout=f if where == "file" else subprocess.PIPE,
                            timeout=60, unbuffered=unbuffered)
        text = path.read_text() if where == "file" else out.stdout
        if out.returncode != 0 or "Fatal" in out.stderr or "terminate" in out.stderr or "\0" in text:
            failed.append((out.returncode, out.stderr[-300:]))
        elif daemons == 0:
            assert text.count("Tarvex::Permutation(") == 5
    assert failed == []
