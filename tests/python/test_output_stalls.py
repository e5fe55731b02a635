"""File descriptor 1 whose reader stops reading (a pipe, a terminal): a signal still ends the call
that waits for it, and calls whose text does not go there never wait for it. Every child runs
with a time limit: the faults are hangs. And how often a solve lets the other threads run."""
import json
import os
import platform

import pytest

from support import HANG_SECONDS, HERE, SECCOMP_MACHINES, WRITE_WAITS, run_bounded

# the project folder, where demo.py (quiet, trace_to) is
PROJECT = os.path.dirname(os.path.dirname(HERE))

PRELUDE = """
import io, json, os, signal, sys, threading, time
sys.path.insert(0, {project!r})
import tarvexdemo as tv
from demo import quiet, trace_to

def stall(kind):
    # file descriptor 1 becomes a pipe or a terminal that nobody reads; the reading end stays open
    if kind == "pipe":
        reader, writer = os.pipe()
    else:
        reader, writer = os.openpty()
    os.dup2(writer, 1)
    os.close(writer)
    return reader

def stall_full(room=0, kind="pipe"):
    # file descriptor 1 becomes a pipe (or a terminal) that nobody reads, filled with whole lines of
    # the program's own (4 KiB at a time: no room is left), then `room` bytes of them read back
    reader = stall(kind)
    os.set_blocking(1, False)
    try:
        while True:
            os.write(1, b"%-63s\\n" % b"a line of the program's own, which fills the pipe" * 64)
    except BlockingIOError:
        pass
    os.set_blocking(1, True)
    while room > 0:
        room -= len(os.read(reader, room))
    return reader

def model(n=20):
    e = tv.Env()
    xs = [e.continuous(-10, 10) for _ in range(n)]
    return e, e.sum([e.sqr(x - (i % 5)) for i, x in enumerate(xs)])

def build_forever():
    e = tv.Env()
    while True:
        e.continuous(0, 1, 0.5)

def result(value):
    sys.stderr.write("RESULT " + json.dumps(value) + "\\n")
    sys.stderr.flush()
"""


def pytest_generate_tests(metafunc):
    """The tests of stalled readers run their children both ways: C's standard output buffered, as a
    plain run has it, and unbuffered, as under PYTHONUNBUFFERED (python -u)."""
    if "unbuffered" in metafunc.fixturenames:
        metafunc.parametrize("unbuffered", [False, True], ids=["buffered", "unbuffered"])


def outcome(code, timeout=HANG_SECONDS, unbuffered=None):
    rc, results, err = run_bounded(PRELUDE.format(project=PROJECT) + code, timeout=timeout, unbuffered=unbuffered)
    assert rc == 0, err[-2000:]
    assert results, err[-2000:]
    return json.loads(results[-1])


# The main thread's call waits for room or for its text on file descriptor 1; 1.5 s later a signal
# comes whose handler raises. Then a thread reads again, and the library goes on working.
SIGNAL_DURING_A_STALL = """
with quiet():
    e, target = model()
reader = stall("{kind}")
expected = KeyboardInterrupt
if "{signal}" == "SIGTERM":
    expected = SystemExit
    def leave(signum, frame):
        sys.exit(3)
    signal.signal(signal.SIGTERM, leave)
sent = []
def send():
    # The main thread keeps the interpreter lock until its call gives it up: a write seen waiting
    # for the reader then (twice, as a write that the pipe took has ended by the second look) is
    # the library's, and the call waits for room behind it.
    seen = 0
    while seen < 2:
        seen = seen + 1 if a_write_waits() else 0
        time.sleep(0.001)
    sent.append(True)
    os.kill(os.getpid(), signal.{signal})
threading.Thread(target=send, daemon=True).start()
sys.setswitchinterval(1000.0)  # the lock changes hands only where a thread gives it up
try:
    {work}
    ended = "not interrupted"
except expected:
    ended = "after the signal" if sent else "before the signal"
sys.setswitchinterval(0.005)
status = e.get_status().name
def drain():
    while os.read(reader, 65536):
        pass
threading.Thread(target=drain, daemon=True).start()
e.minimize_det(target, 50)
result([ended, status, e.get_status().name])
os._exit(0)
"""

WORK = {
    "solve": "e.minimize(target, 30.0)",
    "build": "[e.continuous(0, 1, 0.5) for _ in range(10**7)]",
}


# (a call that a signal does not end waits for good: its child hangs)
@pytest.mark.skipif(platform.machine() not in SECCOMP_MACHINES, reason="system call numbers")
@pytest.mark.parametrize("signal", ["SIGINT", "SIGTERM"])
@pytest.mark.parametrize("work", sorted(WORK))
@pytest.mark.parametrize("kind", ["pipe", "pty"])
def test_a_signal_ends_a_call_waiting_for_a_reader_that_stopped(kind, work, signal, unbuffered):
    ended, status, after = outcome(WRITE_WAITS + SIGNAL_DURING_A_STALL.format(kind=kind, work=WORK[work],
                                                                             signal=signal), unbuffered=unbuffered)
    assert ended == "after the signal"
    if work == "solve":
        assert status == "timeout"  # ended as at its limit, the best solution kept
    assert after == "timeout"


# How long a call whose text goes elsewhere may take beside a stalled reader before the child takes
# it for one that waits for that reader: each takes milliseconds, so this is only far beyond what a
# loaded machine makes of them, and a fault fails the test in that time, not at the child's limit.
STALL_LIMIT = 10

# One call is stuck on file descriptor 1 (another thread still building, or text that an earlier
# call interrupted by Ctrl-C left there), then the main thread makes calls whose text goes
# elsewhere, or nowhere.
ELSEWHERE_DURING_A_STALL = """
reader = stall("{kind}")
if "{stuck}" == "thread":
    threading.Thread(target=build_forever, daemon=True).start()
else:
    threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT)).start()
    try:
        build_forever()
    except KeyboardInterrupt:
        pass
time.sleep(1.0)
took = {{}}
def timed(name, work):
    # A call that waits for the stalled reader waits for good: where one has not returned after
    # {limit} s (it takes milliseconds), a thread drains the reader, and a call that returns only
    # then waited for it. The calls after it are tried with the reader stalled again.
    global reader
    returned, drained = threading.Event(), []
    def drain_when_late(fd):
        if returned.wait({limit}):
            return
        drained.append(True)
        while os.read(fd, 65536):
            pass
    threading.Thread(target=drain_when_late, args=(reader,), daemon=True).start()
    work()
    returned.set()
    took[name] = "returned once its reader took the text" if drained else "returned"
    if drained:
        reader = stall("{kind}")

def solve_quietly():
    with quiet():
        e, target = model()
        e.minimize_det(target, 100)
        e.end()

def solve_into_a_file():
    with trace_to("{tmp}/trace.txt"):
        e, target = model()
        e.minimize_det(target, 100)
        e.end()

def solve_into_a_python_stream():
    with quiet():
        e, target = model()
    sys.stdout, kept = io.StringIO(), sys.stdout
    try:
        e.minimize_det(target, 100)
        took["python stream chars"] = len(sys.stdout.getvalue())
    finally:
        sys.stdout = kept

def write_nothing():
    with quiet():
        e, target = model()
    e.get_status(), target.get_value(), e.get_number_variables()

timed("quiet", solve_quietly)
timed("trace_to", solve_into_a_file)
timed("python stream", solve_into_a_python_stream)
timed("nothing", write_nothing)
with open("{tmp}/trace.txt") as f:
    took["file has the trace"] = "Total Steps: " in f.read()
result(took)
os._exit(0)
"""


@pytest.mark.parametrize("stuck", ["thread", "interrupted call"])
@pytest.mark.parametrize("kind", ["pipe", "pty"])
def test_calls_whose_text_goes_elsewhere_never_wait_for_a_stalled_reader(kind, stuck, tmp_path, unbuffered):
    took = outcome(ELSEWHERE_DURING_A_STALL.format(kind=kind, stuck=stuck, tmp=tmp_path, limit=STALL_LIMIT),
                   unbuffered=unbuffered)
    assert took.pop("file has the trace") is True
    assert took.pop("python stream chars") > 10_000
    assert took == {"quiet": "returned", "trace_to": "returned", "python stream": "returned",
                    "nothing": "returned"}, took


# A thread that sleeps 1 ms over and over (as an asyncio loop does) beside one thread that solves
# for 1.5 s, and beside one pure-Python thread of the same length: its turns per second.
TURNS_BESIDE_A_SOLVE = """
with quiet():
    e, target = model(50)
def turns_beside(work):
    worker = threading.Thread(target=work)
    turns, start = 0, time.perf_counter()
    worker.start()
    while worker.is_alive():
        time.sleep(0.001)
        turns += 1
    return turns / (time.perf_counter() - start)
def count():
    end = time.perf_counter() + 1.5
    while time.perf_counter() < end:
        pass
# the trace goes to the child's standard output, /dev/null
solving = turns_beside(lambda: e.minimize(target, 1.5))
result([solving, turns_beside(count)])
"""


def test_a_solve_gives_other_threads_as_many_turns_as_pure_python_code():
    solving, pure_python = outcome(TURNS_BESIDE_A_SOLVE)
    assert solving > 0.75 * pure_python, (solving, pure_python)


# A solve whose user-defined term runs a solve of another model once: the inner solve waits for
# the stalled reader when the signal comes, and the outer one must not wait for it after.
SIGNAL_DURING_A_NESTED_STALL = """
armed = []
class Nested(tv.UserEvalTerm):
    def evaluate(self, values):
        if armed:
            armed.pop()
            inner.minimize_det(inner_target, 10**7)
        return values[0]
    def incremental(self):
        return False
with quiet():
    inner, inner_target = model()
    e = tv.Env()
    x = e.continuous(0, 1, 0.5)
    target = e.user_defined_term([x], Nested())
reader = stall("pipe")
sent = []
def send():
    # a write seen waiting for the reader while the main thread gives the lock up (twice, as a
    # write that the pipe took has ended by the second look): the inner solve waits for room
    seen = 0
    while seen < 2:
        seen = seen + 1 if a_write_waits() else 0
        time.sleep(0.001)
    sent.append(True)
    os.kill(os.getpid(), signal.SIGINT)
threading.Thread(target=send, daemon=True).start()
armed.append(True)
sys.setswitchinterval(1000.0)  # the lock changes hands only where a thread gives it up
try:
    e.minimize_det(target, 5)
    ended = "not interrupted"
except KeyboardInterrupt:
    ended = "after the signal" if sent else "before the signal"
sys.setswitchinterval(0.005)
result(ended)
os._exit(0)
"""


@pytest.mark.skipif(platform.machine() not in SECCOMP_MACHINES, reason="system call numbers")
def test_a_signal_ends_a_solve_whose_callback_waits_for_a_reader_that_stopped(unbuffered):
    # (a solve that a signal does not end waits for good: its child hangs)
    assert outcome(WRITE_WAITS + SIGNAL_DURING_A_NESTED_STALL, unbuffered=unbuffered) == "after the signal"


# A solve whose search a signal ended in its callback's own code, not in a wait for the reader (the
# pipe has room for the solve's text): its final evaluation runs the callback once more, and the
# evaluation of another model that it makes there, a line of 2.4 MB, waits for the stalled reader
# as any call does, until the next signal.
SIGNAL_BEFORE_A_STALL_IN_THE_FINAL_EVALUATION = """
with quiet():
    inner = tv.Env()
    x = inner.continuous(0, 1, 0.5)
    inner.sum([x] + [inner.convert(0.5)] * 100_000)
    x.set_value(0.25)
    phase = []
    class Callback(tv.UserEvalTerm):
        def evaluate(self, values):
            if phase == ["armed"]:
                phase.append("first signal")
                signal.raise_signal(signal.SIGINT)  # raised as this evaluation returns
            elif phase == ["armed", "first signal"]:
                phase.append("final evaluation")
                inner.evaluate()
            return values[0]
        def incremental(self):
            return False
    e = tv.Env()
    target = e.user_defined_term([e.continuous(0, 1, 0.5)], Callback())
reader = stall_full(room=32 << 10)
sent = []
def send():
    # in the final evaluation, a write seen waiting for the reader while the main thread gives the
    # lock up (twice, as a write that the pipe took has ended by the second look)
    seen = 0
    while seen < 2:
        seen = seen + 1 if "final evaluation" in phase and a_write_waits() else 0
        time.sleep(0.001)
    sent.append(True)
    os.kill(os.getpid(), signal.SIGINT)
threading.Thread(target=send, daemon=True).start()
phase.append("armed")
try:
    e.minimize_det(target, 10**6)
    ended = "not interrupted"
except KeyboardInterrupt:
    ended = "after the second signal" if sent else "before the second signal"
result([ended, phase, e.get_status().name])
os._exit(0)
"""


@pytest.mark.skipif(platform.machine() not in SECCOMP_MACHINES, reason="system call numbers")
def test_a_solve_whose_search_a_signal_ended_waits_in_its_final_evaluation_until_the_next_signal(unbuffered):
    # (a wait that no signal ends hangs the child)
    ended, phase, status = outcome(WRITE_WAITS + SIGNAL_BEFORE_A_STALL_IN_THE_FINAL_EVALUATION, unbuffered=unbuffered)
    assert (ended, phase) == ("after the second signal", ["armed", "first signal", "final evaluation"])
    assert status == "timeout"  # ended as at its limit


# A program of one thread whose own call is blocked writing to a pipe that nobody reads (the pipe
# filled before, the call's text too little to wake the library's writer): a raising SIGALRM
# handler ends the call, and nothing else could.
OWN_WRITE_BLOCKED = """
with quiet():
    e, target = model()
reader = stall_full()
rang = []
def alarm(signum, frame):
    rang.append(True)
    raise KeyboardInterrupt
signal.signal(signal.SIGALRM, alarm)
# the call blocks in its first write; the alarm comes once it has (it is not told when)
signal.setitimer(signal.ITIMER_REAL, 1.0)
try:
    {work}
    ended = "not interrupted"
except KeyboardInterrupt:
    ended = "after the signal" if rang else "before the signal"
result([ended, threading.active_count()])
os._exit(0)
"""


@pytest.mark.parametrize("work", ["e.continuous(0, 1, 0.5)", "e.minimize(target, 30.0)"], ids=["build", "solve"])
def test_a_signal_ends_a_single_threaded_programs_own_blocked_write(work, unbuffered):
    # (a write that the signal does not end waits for good: its child hangs)
    ended, threads = outcome(OWN_WRITE_BLOCKED.format(work=work), unbuffered=unbuffered)
    assert threads == 1
    assert ended == "after the signal"


# A write stuck on a reader that stopped (text that a call interrupted by Ctrl-C left there), then
# file descriptor 1 moved to another file that is read or written at once: the next call writes
# there without waiting for the old reader, also one that writes more than the 1-MiB buffer holds.
# The two places differ only by their inode where both are pipes or on one file system.
MOVED_AFTER_A_STALL = """
folder = {tmp!r}
if "{source}" == "pipe":
    reader = stall("pipe")
else:
    fifo = os.path.join(folder, "stalled.fifo")
    os.mkfifo(fifo)
    os.dup2(os.open(fifo, os.O_RDWR), 1)  # read by nobody
def interrupt():
    # a write seen waiting for the reader (twice, as a write that the pipe took has ended by the
    # second look) is stuck there for good
    seen = 0
    while seen < 2:
        seen = seen + 1 if a_write_waits() else 0
        time.sleep(0.001)
    os.kill(os.getpid(), signal.SIGINT)
threading.Thread(target=interrupt, daemon=True).start()
try:
    build_forever()
except KeyboardInterrupt:
    pass
received = [0]
def drain(fd):
    while True:
        chunk = os.read(fd, 65536)
        if not chunk:
            return
        received[0] += len(chunk)
if "{target}" == "pipe":
    new_reader, new_writer = os.pipe()
    drainer = threading.Thread(target=drain, args=(new_reader,))
    drainer.start()
    os.dup2(new_writer, 1)
    os.close(new_writer)
else:
    os.dup2(os.open(os.path.join(folder, "after.txt"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC), 1)
with quiet():
    e, target = model()
# a call that waited for the stalled reader would wait for good (its child hangs)
e.minimize_det(target, {steps})
# all written (a solve returns once its text is out): the new reader meets the pipe's end
os.dup2(os.open(os.path.join(folder, "later.txt"), os.O_WRONLY | os.O_CREAT), 1)
if "{target}" == "pipe":
    drainer.join()
else:
    received[0] = os.path.getsize(os.path.join(folder, "after.txt"))
result(received[0])
os._exit(0)
"""

MOVES = [
    ("a pipe to another pipe", "pipe", "pipe", 100),
    ("a FIFO to a file of its file system", "fifo", "file", 100),
    ("a pipe to a file, more than the buffer", "pipe", "file", 300),
]


@pytest.mark.skipif(platform.machine() not in SECCOMP_MACHINES, reason="system call numbers")
@pytest.mark.parametrize("source, target, steps", [m[1:] for m in MOVES], ids=[m[0] for m in MOVES])
def test_a_call_after_fd_1_moved_from_a_stalled_reader_does_not_wait_for_it(tmp_path, source, target, steps,
                                                                              unbuffered):
    received = outcome(WRITE_WAITS + MOVED_AFTER_A_STALL.format(tmp=str(tmp_path), source=source, target=target,
                                                                steps=steps), unbuffered=unbuffered)
    assert received > (2 << 20 if steps > 100 else 100_000)


# A call gives up waiting (Ctrl-C) inside a line longer than the library's 1-MiB buffer: the sum of a
# decision and 100,000 constants writes its summands on one line of 2.4 MB, which its build, an
# evaluation after the decision moved and every move of a solve write (and an evaluation made by a
# callback of another model's solve, which gives up with that solve). File descriptor 1 is a full
# pipe that nobody reads. A thread sends the signal once the main thread has given the interpreter
# lock up while a write waits for the reader: where written, the call waits for room then; where
# queued, a write waits from the start, and the signal may also end the callback's wait for its
# solve's text queued behind it, with which the evaluation gives up. (A signal sent at the first turn
# the main thread gave up came, where written, before any wait: the callback gives the lock up before
# it evaluates, as a print may, and so does its wait for the solve's text on a busy machine, though
# the pipe takes that text. It ended the solve's search there, the solve's final evaluation ran the
# callback once more, and that evaluation waited for the reader, with no second signal to come.)
# Where the line's start is:
# - queued: another thread's build has queued 800 KB of short lines and waits for good for a write
#   of them (no signal ends a wait but the main thread's), so the long line's start goes into the
#   rest of the buffer behind that write, never into it: all of the line is dropped (and the line of
#   values after it, 400 KB, finds no room either);
# - written: the pipe has 32 KiB of room, which takes the line's start before it stalls: that start
#   stays, ended by a line end.
# The reader never gets a start of the line joined to other text, and the program's next print and
# the library's next text begin lines (a print may land inside a line longer than a pipe's write,
# as the start of the line cut here is: it is taken out before the lines are looked at).
CUT_LONG_LINE = """
import re
N = 100_000
PRINTED = "VALUMARK-PRINTED\\n"

def masked(text):
    # addresses and numbers (a solve's times among them: 0, 0.0384, 1e-05)
    return re.sub(r"0x[0-9a-f]+|[0-9][0-9.]*(?:e[-+][0-9]+)?", "#", text)

folder = {tmp!r}
with trace_to(folder + "/build.txt"):
    e = tv.Env()
    x = e.continuous(0, 1, 0.5)
    half = e.convert(0.5)
    if "{call}" != "build":
        total = e.sum([x] + [half] * N)
        x.set_value(0.25)
    other = tv.Env()
    # a solve of another model whose term, once armed, evaluates the long line's model
    class Evaluating(tv.UserEvalTerm):
        def evaluate(self, values):
            if inside:
                time.sleep(0.05)  # the lock given up before the evaluation, as a print may
                inside.pop()
                e.evaluate()
            return values[0]
        def incremental(self):
            return False
    inside, outer = [], tv.Env()
    outer_target = outer.user_defined_term([outer.continuous(0, 1, 0.5)], Evaluating())
    # two models alike: a solve of one marks the end of the text, and the other's tells what it wrote
    marks = []
    for _ in range(2):
        m = tv.Env()
        y = m.continuous(0, 10, 7.125)
        marks.append((m, m.sum([y, y])))
queued = threading.Thread(target=other.permutation, args=(1050,), daemon=True)
if "{where}" == "queued":
    reader = stall_full()
    # The build keeps the interpreter lock until it waits for its text: a write seen waiting (twice,
    # as a write that the pipe took has ended by the second look) is its text's, all of it queued.
    queued.start()
    deadline, seen = time.monotonic() + 30, 0
    while seen < 2:
        seen = seen + 1 if a_write_waits() else 0
        assert time.monotonic() < deadline, "no write waited for the reader"
        time.sleep(0.02)
else:
    reader = stall_full(room=32 << 10)

armed = []
def interrupt():
    # a write seen waiting for the reader while the main thread gives the lock up (twice, as a write
    # that the pipe took has ended by the second look); where queued, one waits from the start
    seen = 0
    while seen < 2:
        seen = seen + 1 if armed and a_write_waits() else 0
        time.sleep(0.001)
    os.kill(os.getpid(), signal.SIGINT)
threading.Thread(target=interrupt, daemon=True).start()
sys.setswitchinterval(1000.0)  # the lock changes hands only where a thread gives it up
armed.append(True)
try:
    {work}
    gave_up = False
except KeyboardInterrupt:
    gave_up = True
sys.setswitchinterval(0.005)

received = []
def drain():
    chunks = []
    while chunk := os.read(reader, 1 << 16):
        chunks.append(chunk)
    received.append(b"".join(chunks).decode())
drainer = threading.Thread(target=drain)
drainer.start()
print(PRINTED, end="", flush=True)  # one write
if queued.ident is not None:
    queued.join()
marks[0][0].minimize_det(marks[0][1], 1)
# all written (a solve returns once its text is out): the reader meets the pipe's end
os.dup2(os.open(folder + "/after.txt", os.O_WRONLY | os.O_CREAT), 1)
drainer.join()
with trace_to(folder + "/mark.txt"):
    marks[1][0].minimize_det(marks[1][1], 1)
with open(folder + "/mark.txt") as f:
    marked = masked(f.read())
text = received[0]
# the long line after its first summand (the decision's), whole
rest = "".join("%d:0.500000 (double) " % i for i in range(1, N + 1))
cut, joined = 0, []
for line in text.replace(PRINTED, "", 1).split("\\n"):
    first = re.match(r"0:[0-9.]+ \\(double\\) (?=1:0\\.500000 )", line)
    if first and line[first.end():] != rest:
        if rest.startswith(line[first.end():]):
            cut += 1
        else:
            joined.append(line[-60:])
result({{"gave up": gave_up, "joined": joined, "cut": cut, "library": masked(text).endswith("\\n" + marked),
         "print": "line start" if "\\n" + PRINTED in text else "inside a line" if PRINTED in text else "missing"}})
os._exit(0)
"""

CUT_LINE_CALLS = {
    "build": "e.sum([x] + [half] * N)",
    "evaluate": "e.evaluate()",
    "solve": "e.minimize_det(total, 10**6)",
    "timed solve": "e.minimize(total, 30.0)",
    "evaluate in a solve's callback": "inside.append(True); outer.minimize_det(outer_target, 10)",
}


@pytest.mark.skipif(platform.machine() not in SECCOMP_MACHINES, reason="system call numbers")
@pytest.mark.parametrize("where", ["queued", "written"])
@pytest.mark.parametrize("call", list(CUT_LINE_CALLS))
def test_a_call_that_gives_up_inside_a_long_line_joins_no_start_of_it_to_other_text(tmp_path, call, where,
                                                                                     unbuffered):
    got = outcome(WRITE_WAITS + CUT_LONG_LINE.format(tmp=str(tmp_path), call=call, where=where,
                                                     work=CUT_LINE_CALLS[call]), unbuffered=unbuffered)
    assert (got["gave up"], got["joined"], got["library"]) == (True, [], True), got
    if where == "queued":
        assert (got["cut"], got["print"]) == (0, "line start"), got
    else:
        assert got["cut"] >= 1 and got["print"] in ("line start", "inside a line"), got


# A call waits for its own text, all of it taken by a write that its reader's stall holds up, when
# file descriptor 1 moves to a file: another thread moves it (at once, or first to a second reader
# that has stopped, where the call's text left behind by the first write waits in turn), or a
# signal handler run while the call waits (the program then has one thread). The call leaves each
# such write to finish on its own and returns, and a later call's text goes to the file.
WAITING_WHEN_FD_1_MOVES = """
folder = {tmp!r}
with quiet():
    built = tv.Env()
    x = built.continuous(0, 1, 0.5)
reader = stall_full(kind="{kind}")
moved = []
def move(*_):
    os.dup2(os.open(os.path.join(folder, "after.txt"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC), 1)
    moved.append(True)
def to_another_stalled_reader():
    # a pipe that nobody reads either, full before it takes file descriptor 1
    reader, writer = os.pipe()
    os.set_blocking(writer, False)
    try:
        while True:
            os.write(writer, b"%-63s\\n" % b"a line of the program's own, which fills the pipe" * 64)
    except BlockingIOError:
        pass
    os.set_blocking(writer, True)
    os.dup2(writer, 1)
    return reader
if "{mover}".startswith("thread"):
    def later():
        # (the move need not find the call waiting: a later one only makes the test weaker)
        time.sleep(0.5)
        if "{mover}" == "thread, through another stalled reader":
            kept = to_another_stalled_reader()
            time.sleep(0.5)
        move()
    mover = threading.Thread(target=later)
    mover.start()
else:
    signal.signal(signal.SIGALRM, move)
    signal.setitimer(signal.ITIMER_REAL, 0.5)
# a call that went on waiting for the reader after the move would wait for good (its child hangs)
{call}
if "{mover}".startswith("thread"):
    mover.join()
# where nothing waited for the reader (a terminal may take a little more), the later calls come
# after the move all the same
while not moved:
    time.sleep(0.01)
e2 = tv.Env()
e2.convert(7)
e2.evaluate()  # returns once its text is written
result(os.path.getsize(os.path.join(folder, "after.txt")))
os._exit(0)
"""

WAITING_CALLS = [
    ("a new environment", "e = tv.Env()"),
    ("a solve", "e, target = model(3)\ne.minimize_det(target, 2)"),
    # one line of 16 KB, the call's only text: it waits for it as the call ends
    ("a long line", "built.sum([x] * 600)"),
]


# (a terminal's room is not known ahead: a call may be blocked in a write it took part of; see README)
@pytest.mark.parametrize("kind", ["pipe"])
@pytest.mark.parametrize("mover", ["thread", "thread, through another stalled reader", "signal handler"])
@pytest.mark.parametrize("call", [c for _, c in WAITING_CALLS], ids=[n for n, _ in WAITING_CALLS])
def test_a_call_waiting_for_its_text_stops_waiting_when_fd_1_moves(tmp_path, call, mover, kind, unbuffered):
    written = outcome(WAITING_WHEN_FD_1_MOVES.format(tmp=str(tmp_path), call=call, mover=mover, kind=kind),
                      unbuffered=unbuffered)
    assert written > 0
