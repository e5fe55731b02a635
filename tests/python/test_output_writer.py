"""The library's text on file descriptor 1, whatever that is and whoever else writes to it: no write
waits with the interpreter lock held, a failed write loses its own text only, and a call's text keeps
its place among Python's prints. Every child runs with a time limit: the faults are hangs. Each test
runs its children twice: with C's standard output buffered, as a plain run has it (text then waits
in the library and Python's prints in Python's buffer), and unbuffered, as python -u has it."""
import collections
import json
import os
import re
import select
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from support import DEFAULT_SIGINT, PLACES, child_environment, placed_text, run_bounded


PRELUDE = """
import fcntl, json, os, signal, subprocess, sys, threading, time
import tarvexdemo as tv

def model(n=20):
    e = tv.Env()
    xs = [e.continuous(-10, 10) for _ in range(n)]
    e.enforce_geq(e.sum(xs), 20)
    return e, e.sum([e.sqr(x - (i % 5)) for i, x in enumerate(xs)])

def solve(steps=200):
    e, target = model()
    return e.minimize_det(target, steps)

def build(n=20000):
    e = tv.Env()
    return [e.continuous(0, 1, 0.5) for _ in range(n)]

received = [0]
def drain(fd):
    # reads until no process holds the other side any more
    while True:
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            return
        if not chunk:
            return
        received[0] += len(chunk)

def drained_pipe():
    # file descriptor 1 becomes a pipe that a thread of this program drains
    reader, writer = os.pipe()
    os.dup2(writer, 1)
    os.close(writer)
    threading.Thread(target=drain, args=(reader,), daemon=True).start()

def result(value):
    sys.stderr.write("RESULT " + json.dumps(value) + "\\n")
    sys.stderr.flush()

def grown(count):
    # until count() has grown: the text of a thread that keeps on writing has come further
    before, deadline = count(), time.monotonic() + 60
    while count() == before:
        assert time.monotonic() < deadline, "no more text came"
        time.sleep(0.002)
"""


def pytest_generate_tests(metafunc):
    """Every test here runs its children both ways: C's standard output buffered, as a plain run
    has it, and unbuffered, as under PYTHONUNBUFFERED (python -u)."""
    if "unbuffered" in metafunc.fixturenames:
        metafunc.parametrize("unbuffered", [False, True], ids=["buffered", "unbuffered"])


def outcome(code, timeout=90, unbuffered=False):
    rc, results, err = run_bounded(PRELUDE + code, timeout=timeout, unbuffered=unbuffered)
    assert rc == 0, err[-2000:]
    assert results, err[-2000:]
    return json.loads(results[-1])


def open_row(request, why):
    """Marks a row of a table as failing for the reason given: the table keeps it, and a run where
    it passes says so."""
    request.applymarker(pytest.mark.xfail(strict=False, reason=why))


# In a notebook, a call's text that goes through sys.stdout (a solve's, into the kernel's stream)
# and the text of the calls that write to file descriptor 1 (builds, which a thread of the kernel
# reads from there and hands on to that stream later) take two ways to the cell.
TWO_WAYS_IN_A_NOTEBOOK = ("a solve's text goes through the kernel's stream at once, a build's reaches it later "
                          "through the kernel's capture of file descriptor 1")


# A terminal whose master side a thread of the program reads: the terminal takes a line only where
# its reader has made room, however much room it reported before.
TERMINAL_READ_BY_A_THREAD = """
master, slave = os.openpty()
os.dup2(slave, 1)
threading.Thread(target=drain, args=(master,), daemon=True).start()
{work}
time.sleep(0.2)
result(received[0])
os._exit(0)
"""


@pytest.mark.parametrize("work", ["solve()", "build()"], ids=["200-step solve", "20,000 decisions"])
def test_a_terminal_read_by_a_thread_of_the_program_receives_every_call(work, unbuffered):
    assert outcome(TERMINAL_READ_BY_A_THREAD.format(work=work), unbuffered=unbuffered) > 100_000


# Processes that share one terminal trace at once: a program and the children it forked, or a fork
# pool's workers, each making set_value/evaluate pairs, while the terminal's reader takes a little at a
# time, so that the terminal is full most of the time. Run alone, the same pairs give the lines a
# process writes; on the shared terminal every line is one of them (numbers and addresses aside): none
# landed inside another process's line, and none is lost.
PAIRS_OF_EACH_PROCESS = """
import multiprocessing
def pairs(_=None):
    e = tv.Env()
    xs = [e.continuous(-10, 10) for _ in range(20)]
    e.enforce_geq(e.sum(xs), 20)
    target = e.sum([e.sqr(x - (i % 5)) for i, x in enumerate(xs)])
    for i in range(150):
        xs[0].set_value(float(i % 7))
        e.evaluate()
    tv.flush_output()
if "{kind}" == "alone":
    pairs()
elif "{kind}" == "forked children":
    children = []
    for _ in range(3):
        pid = os.fork()
        if pid == 0:
            pairs()
            os._exit(0)
        children.append(pid)
    pairs()
    for pid in children:
        os.waitpid(pid, 0)
else:
    with multiprocessing.get_context("fork").Pool(4) as pool:
        pool.map(pairs, range(4))
result("done")
"""


def shapes(text):
    """The text's lines with their numbers and addresses masked, each once."""
    return set(re.sub(rb"0x[0-9a-f]+|[0-9]+", b"#", text.replace(b"\r\n", b"\n")).split(b"\n"))


def slowly_read_terminal(code, unbuffered):
    """Runs code with file descriptor 1 a terminal whose reader takes 1 KiB every 2 ms; its text."""
    master, slave = os.openpty()
    chunks = []

    def read():
        while True:
            time.sleep(0.002)
            try:
                chunk = os.read(master, 1024)
            except OSError:  # no process holds the other side any more
                return
            if not chunk:
                return
            chunks.append(chunk)

    reader = threading.Thread(target=read)
    reader.start()
    try:
        rc, results, err = run_bounded(PRELUDE + code, stdout=slave, unbuffered=unbuffered)
    finally:
        os.close(slave)
        reader.join(60)
        os.close(master)
    assert (rc, results) == (0, ['"done"']), err[-2000:]
    return b"".join(chunks)


@pytest.mark.parametrize("kind", ["forked children", "fork pool"])
def test_processes_sharing_a_terminal_keep_each_others_lines_whole(kind, unbuffered):
    alone = slowly_read_terminal(PAIRS_OF_EACH_PROCESS.format(kind="alone"), unbuffered)
    shared = slowly_read_terminal(PAIRS_OF_EACH_PROCESS.format(kind=kind), unbuffered)
    cut = sorted(shapes(shared) - shapes(alone))
    assert cut == [], f"{len(cut)} lines no process writes: {cut[:5]}"
    assert shared.count(b"UPDATE DONE") == 4 * alone.count(b"UPDATE DONE") == 4 * 150


# set_value/evaluate pairs whose text goes to a pipe, a terminal or a socket that the calling thread reads
# after each pair, up to the pair's last line, so that the descriptor has room for every call: the
# switches the calling thread makes (it waits) in 200 pairs' calls (not in its reads). A call that hands its text to the
# library's writer and waits for the write makes one at least; one whose text the writer took at one
# of its looks, as a loaded machine keeps the call from its end, may wait too.
CALLS_WITH_ROOM = """
import re, socket
e = tv.Env()
xs = [e.continuous(-10, 10) for _ in range(20)]
e.enforce_geq(e.sum(xs), 20)
target = e.sum([e.sqr(x - (i % 5)) for i, x in enumerate(xs)])
if "{where}" == "terminal":
    reader, writer = os.openpty()
elif "{where}" == "socket":
    reader, writer = (s.detach() for s in socket.socketpair())
else:
    reader, writer = os.pipe()
os.dup2(writer, 1)
def read_pair(text=b""):
    while b"UPDATE DONE" not in text:
        text = text[-20:] + os.read(reader, 65536)
def switches():
    with open("/proc/thread-self/status") as f:
        return int(re.search(r"^voluntary_ctxt_switches:\\s+(\\d+)", f.read(), re.M).group(1))
made = 0
for i in range(220):
    before = switches()
    xs[0].set_value(float(i % 7))
    e.evaluate()
    made += (switches() - before) * (i >= 20)
    read_pair()
    if i == 19:
        descriptors = len(os.listdir("/proc/self/fd"))
result([made, len(os.listdir("/proc/self/fd")) - descriptors])
os._exit(0)
"""


# (and the calls leave no descriptor of their own open behind them)
@pytest.mark.parametrize("where", ["pipe", "terminal", "socket"])
def test_a_call_writes_its_own_text_where_the_descriptor_has_room(where, unbuffered):
    # (before, on a terminal or a socket: 74 to 712 in 400 calls, most of their texts a round trip to
    # the writer)
    made, left_open = outcome(CALLS_WITH_ROOM.format(where=where), unbuffered=unbuffered)
    assert made < 40 and left_open == 0


# A terminal that the program may not open again (another user's, after a change of user): its
# calls' text goes through the library's writer, every line of it.
UNOPENED_TERMINAL = """
e = tv.Env()
xs = [e.continuous(-10, 10) for _ in range(20)]
e.enforce_geq(e.sum(xs), 20)
target = e.sum([e.sqr(x - (i % 5)) for i, x in enumerate(xs)])
reader, writer = os.openpty()
os.fchmod(writer, 0o600)
os.dup2(writer, 1)
os.setgid(65534)
os.setuid(65534)
try:
    os.close(os.open("/proc/self/fd/1", os.O_WRONLY | os.O_NOCTTY))
    opened = True
except PermissionError:
    opened = False
text = b""
for i in range(50):
    xs[0].set_value(float(i % 7))
    e.evaluate()
    while text.count(b"UPDATE DONE") < i + 1:
        text += os.read(reader, 65536)
result([opened, text.count(b"UPDATE DONE"), text.replace(b"\\r\\n", b"\\n").count(b"\\n")])
os._exit(0)
"""


@pytest.mark.skipif(os.geteuid() != 0, reason="the test changes the user it runs as")
def test_a_terminal_the_program_may_not_open_again_receives_every_line(unbuffered):
    opened, done, lines = outcome(UNOPENED_TERMINAL, unbuffered=unbuffered)
    assert (opened, done) == (False, 50) and lines > 50 * 30


# A terminal whose name opens another one here: file descriptor 1 came from another set of
# terminals (a host's, in a container) than the one mounted on /dev/pts, where a terminal has the
# same number. Its calls' text reaches fd 1's terminal, and none of it the other.
NAMESAKE_TERMINAL = """
import select, struct
reader, writer = os.openpty()
number = int(os.ttyname(writer).rsplit("/", 1)[1])
os.dup2(writer, 1)
try:
    os.unshare(os.CLONE_NEWNS)
    subprocess.run(["mount", "--make-rprivate", "/"], check=True, capture_output=True)
    subprocess.run(["mount", "-t", "devpts", "-o", "newinstance,ptmxmode=0666", "devpts", "/dev/pts"], check=True,
                   capture_output=True)
except (OSError, subprocess.CalledProcessError):
    result(None)
    os._exit(0)
others = []
while not os.path.exists("/dev/pts/%d" % number):
    others.append(os.open("/dev/pts/ptmx", os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK))
    fcntl.ioctl(others[-1], 0x40045431, struct.pack("i", 0))  # TIOCSPTLCK: its other side opens
e = tv.Env()
x = e.continuous(-10, 10)
target = e.sqr(x - 1)
text = b""
for i in range(50):
    x.set_value(float(i % 7))
    e.evaluate()
    # a call whose text went to the other terminal shows as one that does not arrive
    while text.count(b"UPDATE DONE") < i + 1 and select.select([reader], [], [], 5)[0]:
        text += os.read(reader, 65536)
    if text.count(b"UPDATE DONE") < i + 1:
        break
stray = 0
for fd in others:
    try:
        stray += len(os.read(fd, 65536))
    except OSError:  # nothing there (EAGAIN), or its other side was never opened (EIO)
        pass
result([text.count(b"UPDATE DONE"), stray])
os._exit(0)
"""


@pytest.mark.skipif(os.geteuid() != 0, reason="the test mounts a set of terminals of its own")
def test_a_terminal_whose_name_opens_another_one_here_receives_its_own_text(unbuffered):
    found = outcome(NAMESAKE_TERMINAL, unbuffered=unbuffered)
    if found is None:
        pytest.skip("no mount namespace of its own here")
    assert found == [50, 0]


# A pipe that a thread drains, shared with another writer: a child process, or a Python thread.
SHARED_PIPE = """
drained_pipe()
stop = threading.Event()
if "{other}" == "process":
    other = subprocess.Popen(["yes", "0123456789abcdef0123456789abcdef"])
else:
    def write_on():
        while not stop.is_set():
            os.write(1, b"0123456789abcdef0123456789abcdef\\n" * 2048)
    threading.Thread(target=write_on, daemon=True).start()
for _ in range(10):
    solve(100)
result("solved")
os._exit(0)
"""


@pytest.mark.parametrize("other", ["process", "thread"])
def test_solves_finish_on_a_pipe_drained_by_a_thread_and_shared_with_another_writer(other, unbuffered):
    assert outcome(SHARED_PIPE.format(other=other), unbuffered=unbuffered) == "solved"


# Forks while another thread solves with its trace on the drained pipe: the child builds and
# solves a model of its own and ends; the parent's solve finishes. The thread solves on until the
# last fork, and each fork waits for more of its trace, so that every fork comes while it solves.
FORK_BESIDE_A_SOLVE = """
drained_pipe()
forked = threading.Event()
def solve_until_forked():
    while not forked.is_set():
        solve(100)
worker = threading.Thread(target=solve_until_forked)
worker.start()
children = []
try:
    for _ in range(5):
        grown(lambda: received[0])
        pid = os.fork()
        if pid == 0:
            solve(20)
            os._exit(0)
        children.append(pid)
finally:
    forked.set()
worker.join()
codes = []
for pid in children:
    for _ in range(300):
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            codes.append(os.waitstatus_to_exitcode(status))
            break
        time.sleep(0.1)
    else:
        codes.append("hung")
result(codes)
os._exit(0)
"""


def test_a_fork_while_another_thread_solves_leaves_both_processes_working(unbuffered):
    assert outcome(FORK_BESIDE_A_SOLVE, unbuffered=unbuffered) == [0] * 5


# Forks while another thread solves with its trace on a file: each child puts a file of its own on
# file descriptor 1 and makes a constant there. The parent's text that waited at the fork is the
# parent's to write: a child's file holds the child's own text only. The thread solves on until
# the last fork, and each fork waits for the file to grow.
FORKS_WRITE_THEIR_OWN_TEXT = """
folder = sys.argv[1]
os.dup2(os.open(os.path.join(folder, "parent.txt"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC), 1)
forked = threading.Event()
def solve_until_forked():
    while not forked.is_set():
        solve(100)
worker = threading.Thread(target=solve_until_forked)
worker.start()
children = []
try:
    for _ in range(30):
        grown(lambda: os.fstat(1).st_size)
        path = os.path.join(folder, "child%d.txt" % len(children))
        pid = os.fork()
        if pid == 0:
            os.dup2(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC), 1)
            tv.Env().convert(7)
            os._exit(0)
        children.append((pid, path))
finally:
    forked.set()
worker.join()
texts = []
for pid, path in children:
    os.waitpid(pid, 0)
    texts.append(open(path).read())
result([len(texts), sum("Tarvex::Term(Tarvex::Env,template<T>) called" in t for t in texts),
        sum("UPDATE" in t for t in texts)])
os._exit(0)
"""


def test_a_child_forked_while_another_thread_solves_writes_only_its_own_text(tmp_path, unbuffered):
    children, with_own_text, with_parents_text = outcome(
        f"sys.argv[1:] = [{str(tmp_path)!r}]\n" + FORKS_WRITE_THEIR_OWN_TEXT, unbuffered=unbuffered)
    assert (children, with_own_text, with_parents_text) == (30, 30, 0)


# A call that waits (a solution file for a FIFO whose reader comes late) on a terminal: the line it
# flushed before the wait is on the terminal while it waits. The reader comes once the terminal
# shows the line, which the call cannot end before; where the line waits with the call, the reader
# comes after a minute without it.
FLUSHED_LINE_DURING_A_WAIT = """
import json, os, sys, threading, time
master, slave = os.openpty()
os.dup2(slave, 1)  # a terminal as the library begins
import tarvexdemo as tv
fifo = os.path.join(sys.argv[1], "fifo")
os.mkfifo(fifo)
e = tv.Env()
xs = [e.continuous(0, 10, 2.5) for _ in range(3)]
seen = threading.Event()
def watch():
    text = b""
    while b"writing assignment" not in text:
        text += os.read(master, 65536)
    seen.set()
    while True:
        os.read(master, 65536)
threading.Thread(target=watch, daemon=True).start()
came = []
def late_reader():
    came.append("after the line" if seen.wait(60) else "without the line")
    with open(fifo, "rb") as f:
        f.read()
reader = threading.Thread(target=late_reader)
reader.start()
e.write_solution(fifo)
reader.join()
sys.stderr.write("RESULT " + json.dumps(["the reader came", came]) + "\\n")
sys.stderr.flush()
os._exit(0)
"""


def test_a_line_flushed_on_a_terminal_is_there_while_the_call_waits(tmp_path, unbuffered):
    code = f"import sys\nsys.argv[1:] = [{str(tmp_path)!r}]\n" + FLUSHED_LINE_DURING_A_WAIT
    rc, results, err = run_bounded(code, timeout=180, unbuffered=unbuffered)
    assert (rc, [json.loads(r) for r in results]) == (0, [["the reader came", ["after the line"]]]), err[-2000:]


# File descriptor 1 is a regular file as a call begins, and another thread puts a drained pipe
# there while the call runs: the first of three solves asks for the pipe at its 10th evaluation and
# goes on past its 200th (of 377) only once the pipe is there. A run of the same solves on a file
# alone follows, whose text the file and the pipe together must hold.
PIPE_PUT_ON_FD_1_DURING_A_CALL = """
folder = sys.argv[1]
def to_file(name):
    os.dup2(os.open(os.path.join(folder, name), os.O_WRONLY | os.O_CREAT | os.O_TRUNC), 1)
to_file("filed.txt")
reader, writer = os.pipe()
def keep():
    with open(os.path.join(folder, "piped.txt"), "wb") as kept:
        while chunk := os.read(reader, 65536):
            kept.write(chunk)
keeper = threading.Thread(target=keep)
keeper.start()
asked, switched = threading.Event(), threading.Event()
class Gate(tv.UserEvalTerm):
    def __init__(self, first):
        super().__init__()
        self.first, self.calls = first, 0
    def evaluate(self, v):
        self.calls += 1
        if self.first and self.calls == 10:
            asked.set()
        if self.first and self.calls == 200:
            assert switched.wait(60)
        return 0.0
    def incremental(self):
        return False
def switch():
    asked.wait()
    os.dup2(writer, 1)
    os.close(writer)
    switched.set()
threading.Thread(target=switch, daemon=True).start()
def solves(gated):
    for i in range(3):
        e, target = model()
        x = e.continuous(-1, 1, 0)
        e.minimize_det(e.sum([target, e.user_defined_term([x], Gate(gated and i == 0))]), 400)
solves(True)
tv.flush_output()
to_file("alone.txt")  # the pipe's last writer goes: its reader reads to its end
keeper.join(60)
solves(False)
tv.flush_output()
result(keeper.is_alive())
os._exit(0)
"""


def test_a_drained_pipe_put_on_fd_1_during_a_call_receives_the_rest(tmp_path, unbuffered):
    assert outcome(f"sys.argv[1:] = [{str(tmp_path)!r}]\n" + PIPE_PUT_ON_FD_1_DURING_A_CALL,
                   unbuffered=unbuffered) is False
    filed, piped, alone = ((tmp_path / name).read_bytes() for name in ("filed.txt", "piped.txt", "alone.txt"))
    assert filed and piped
    # the file holds the text up to the switch, the pipe the rest: no line lost or written twice,
    # each solve's summaries there, and both ends as on the file alone (numbers and addresses aside)
    def counts(text):
        return text.count(b"\n"), text.count(b"Total Steps: ")

    def first(text, n):
        return masked(b"".join(text.splitlines(keepends=True)[:n]).decode())

    def last(text, n):
        return masked(b"".join(text.splitlines(keepends=True)[-n:]).decode())

    assert counts(filed + piped) == counts(alone)
    assert first(filed, filed.count(b"\n")) == first(alone, filed.count(b"\n"))
    assert last(piped, 50) == last(alone, 50)


# A terminal whose reader, another process, stops reading until a ticker thread of the program has
# ticked 50 times since the terminal was found full: the solve then waits for the reader, and a write
# that kept the interpreter lock meanwhile would stop the ticks, and the reader would never go on.
PAUSED_TERMINAL = """
import select
master, slave = os.openpty()
go_read, go = os.pipe()
reader = subprocess.Popen([sys.executable, "-c", '''
import os, sys
fd, go = int(sys.argv[1]), int(sys.argv[2])
os.read(fd, 4096)
os.read(go, 1)
while True:
    try:
        if not os.read(fd, 65536):
            break
    except OSError:
        break
''', str(master), str(go_read)], pass_fds=[master, go_read])
os.close(master)
os.close(go_read)
os.dup2(slave, 1)
os.close(slave)
ticks, done = [0], threading.Event()
def tick():
    while select.select([], [1], [], 0)[1] and not done.is_set():
        time.sleep(0.01)
    while ticks[0] < 50 and not done.is_set():
        time.sleep(0.01)
        ticks[0] += 1
    os.write(go, b"x")
threading.Thread(target=tick, daemon=True).start()
solve(400)
done.set()
result(ticks[0])
os._exit(0)
"""


def test_a_ticker_thread_ticks_while_the_terminal_reader_pauses(unbuffered):
    # (the solve ends only once the ticker has ticked its 50 ticks with the terminal full)
    assert outcome(PAUSED_TERMINAL, unbuffered=unbuffered) == 50


# One write that fails; then a call to a good file receives its whole trace, and so does a call
# with sys.stdout a Python object.
FAILED_WRITE = """
import io
how, good = sys.argv[1], sys.argv[2]
if how == "reader gone":  # SIGPIPE is ignored, as Python sets it
    reader, writer = os.pipe()
    os.close(reader)
    os.dup2(writer, 1)
elif how == "closed":
    os.close(1)
else:  # a full pipe that does not block
    reader, writer = os.pipe()
    fcntl.fcntl(writer, fcntl.F_SETFL, os.O_NONBLOCK)
    try:
        while True:
            os.write(writer, b"x" * 65536)
    except BlockingIOError:
        pass
    os.dup2(writer, 1)
solve(20)
os.dup2(os.open(good, os.O_WRONLY | os.O_CREAT | os.O_TRUNC), 1)
solve(20)
written = open(good).read()
sys.stdout = io.StringIO()
solve(20)
captured = sys.stdout.getvalue()
sys.stdout = sys.__stdout__
result([len(written), written.count("Total Steps: "), len(captured), captured.count("Total Steps: ")])
"""


@pytest.mark.parametrize("how", ["reader gone", "closed", "full and non-blocking"])
def test_a_failed_write_loses_its_own_text_only(tmp_path, how, unbuffered):
    good = str(tmp_path / "good.txt")
    filed, file_ends, captured, captured_ends = outcome(f"sys.argv[1:] = [{how!r}, {good!r}]\n" + FAILED_WRITE,
                                                         unbuffered=unbuffered)
    assert file_ends == captured_ends == 1
    assert filed > 100_000 and captured > 100_000


# Python's prints around calls, and inside a callback of a solve, on a pipe: each keeps its place.
# A callback runs inside an update, whose first line the trace has written by then.
PRINTS_AROUND_CALLS = """
class Printing(tv.UserEvalTerm):
    calls = 0
    def evaluate(self, v):
        Printing.calls += 1
        if 30 <= Printing.calls < 80:
            print("IN THE CALLBACK", flush=True)
        return sum((x - 1) ** 2 for x in v)
    def incremental(self):
        return False

print("BEFORE THE MODEL")
e = tv.Env()
xs = [e.continuous(-5, 5, 0) for _ in range(3)]
term = e.user_defined_term(xs, Printing())
print("BEFORE THE SOLVE")
e.minimize_det(term, 200)
print("AFTER THE SOLVE")
"""


def test_prints_before_after_and_inside_a_call_keep_their_places_on_a_pipe(unbuffered):
    child = subprocess.run([sys.executable, "-c", DEFAULT_SIGINT + PRELUDE + textwrap.dedent(PRINTS_AROUND_CALLS)],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60,
                           env=child_environment(unbuffered))
    assert child.returncode == 0, child.stderr[-2000:]
    out = child.stdout
    marks = ["BEFORE THE MODEL\n", "BEFORE THE SOLVE\n", "minimize\n", "IN THE CALLBACK\n", "Total Steps: ",
             "AFTER THE SOLVE\n"]
    places = [out.find(mark) for mark in marks]
    assert -1 not in places and places == sorted(places), places
    assert out.endswith("AFTER THE SOLVE\n")
    pieces = out.split("IN THE CALLBACK\n")[:-1]
    assert len(pieces) == 50
    before = ""
    for piece in pieces:
        before += piece
        assert before.count("NEW REGULAR UPDATE") == before.count("UPDATE DONE") + 1


# What a callback or a signal handler prints without flushing waits in Python's own buffer of
# sys.stdout (on a file or a pipe, without PYTHONUNBUFFERED): it must still land among the library's
# lines where it was printed. The handler runs every 2 ms of wall time, however many times that is
# during the solve: its 100th evaluation (of some 900) waits until the handler has run at least once.
PRINTS_UNFLUSHED = """
handled, handling = [0], [False]
def handler(*_):
    # (not inside its own print, which Python refuses: a slow write, on a terminal, may take longer
    # than the timer's period)
    if handling[0]:
        return
    handling[0] = True
    handled[0] += 1
    print("IN THE HANDLER")
    handling[0] = False

class Printing(tv.UserEvalTerm):
    calls = 0
    def evaluate(self, v):
        Printing.calls += 1
        if Printing.calls % 25 == 0 and PRINTER == "callback":
            print("IN THE CALLBACK")
        if Printing.calls == 100 and PRINTER == "signal handler":
            deadline = time.monotonic() + 30
            while not handled[0] and time.monotonic() < deadline:
                time.sleep(0.001)
        return sum((x - 1) ** 2 for x in v)
    def incremental(self):
        return False

def work():
    if PRINTER == "signal handler":
        signal.signal(signal.SIGALRM, handler)
    print("BEFORE THE SOLVE")
    e = tv.Env()
    xs = [e.continuous(-5, 5, 0) for _ in range(3)]
    e.enforce_geq(e.sum(xs), -3, "floor")
    term = e.user_defined_term(xs, Printing())
    if PRINTER == "signal handler":
        signal.setitimer(signal.ITIMER_REAL, 0.002, 0.002)
    e.minimize_det(term, 200)
    signal.setitimer(signal.ITIMER_REAL, 0)
    print("AFTER THE SOLVE")
"""


@pytest.mark.parametrize("place", PLACES)
@pytest.mark.parametrize("printer", ["callback", "signal handler"])
def test_what_python_code_prints_during_a_solve_keeps_its_place_unflushed(request, tmp_path, printer, place,
                                                                          unbuffered):
    if printer == "signal handler" and place in ("python object", "io wrapper"):
        # Python's own: its buffered writer looks for signals between the writes of a flush, and the
        # handler's print, inside the text stream's flush, comes out as bytes never filled in (also
        # without the library, on Python 3.12.1)
        open_row(request, "a handler's print inside the text stream's own flush comes out as bytes never filled in")
    if place == "notebook":
        # the kernel may still be handing on the build's text from file descriptor 1, in pieces that
        # need not end at a line end, while the code prints: the handler in the solve's first
        # milliseconds, the callback later (on a busy machine the kernel's reader lags that long too;
        # a piece then lands between a print's text and its line end)
        open_row(request, TWO_WAYS_IN_A_NOTEBOOK)
    out = placed_text(place, DEFAULT_SIGINT + PRELUDE + f"PRINTER = {printer!r}\n" + PRINTS_UNFLUSHED, "work()\n",
                      tmp_path, unbuffered)
    assert out.count("BEFORE THE SOLVE\n") == 1 and out.endswith("AFTER THE SOLVE\n")
    out = out[out.index("BEFORE THE SOLVE\n"):]
    printed = "IN THE CALLBACK\n" if printer == "callback" else "IN THE HANDLER\n"
    pieces = out.split(printed)[:-1]
    assert len(pieces) >= (36 if printer == "callback" else 1), len(pieces)
    # each print lands where the search was when the code ran, not after the search, and between
    # two of the library's lines: a line the library had begun waits for its rest (a handler may
    # run inside Python's own print, between its text and its line end)
    assert "Total Steps: " not in pieces[0]
    assert [p[-80:] for p in pieces if p and not p.endswith(("\n", printed[:-1]))] == []
    if printer == "callback":
        before = ""
        for piece in pieces:
            before += piece
            assert before.count("NEW REGULAR UPDATE") == before.count("UPDATE DONE") + 1


# A call's write that the terminal had room for only in part leaves a line cut, its rest queued for
# the library's writer; a signal handler that the call's wait runs meanwhile prints after that
# line, not inside it. Made certain here: the terminal's reader stops and takes 300 bytes as the
# call begins, and a process of the child's own stops the writer thread (ptrace) for 0.3 s.
HANDLER_AFTER_A_CUT_LINE = """
import ctypes, re, select, warnings
warnings.simplefilter("ignore", DeprecationWarning)  # (forks with the writer running)
master, slave = os.openpty()
control_r, control_w = os.pipe()
ack_r, ack_w = os.pipe()
if os.fork() == 0:
    # the terminal's reader: takes everything; on "p" stops, on "k" takes 300 bytes and goes on
    # 0.5 s later, on "e" tells where the handler's prints landed
    os.close(slave)
    got, paused = bytearray(), False
    while True:
        if control_r not in select.select([control_r] + ([] if paused else [master]), [], [])[0]:
            got += os.read(master, 65536)
            continue
        c = os.read(control_r, 1)
        if c == b"p":
            paused = True
        elif c == b"k":
            got += os.read(master, 300)
        else:
            fcntl.fcntl(master, fcntl.F_SETFL, os.O_NONBLOCK)
            try:
                while True:
                    got += os.read(master, 65536)
            except OSError:
                pass
            at = [m.start() for m in re.finditer(b"IN THE HANDLER", got)]
            os.write(ack_w, json.dumps([len(at), sum(got[i - 1:i] != b"\\n" for i in at)]).encode())
            os._exit(0)
        os.write(ack_w, b"!")
        if c == b"k":
            time.sleep(0.5)
            paused = False
os.close(master)
os.dup2(slave, 1)
os.close(slave)
sys.stdout.reconfigure(line_buffering=True)  # as Python has it on a terminal from the start
libc = ctypes.CDLL(None, use_errno=True)
libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]

def stopped_for(thread, seconds):
    go_r, go_w = os.pipe()
    if os.fork() == 0:
        # PTRACE_SEIZE, PTRACE_INTERRUPT, then PTRACE_DETACH
        held = libc.ptrace(0x4206, thread, None, None) == 0 and libc.ptrace(0x4207, thread, None, None) == 0
        if held:
            os.waitpid(thread, 0x40000000)  # __WALL
        os.write(go_w, b"!" if held else b"?")
        time.sleep(seconds)
        libc.ptrace(17, thread, None, None)
        os._exit(0)
    return os.read(go_r, 1) == b"!"

signal.signal(signal.SIGALRM, lambda *_: print("IN THE HANDLER"))
e = tv.Env()
xs = [e.continuous(-10, 10) for _ in range(100)]
target = e.sum([e.sqr(x - i % 5) for i, x in enumerate(xs)])
held = 0
for attempt in range(20):
    if held == 3:
        break
    xs[0].set_value(float(attempt % 7))
    e.evaluate()
    os.write(control_w, b"p")
    os.read(ack_r, 1)
    own = os.open(os.ttyname(1), os.O_WRONLY | os.O_NONBLOCK | os.O_NOCTTY)
    try:
        while True:
            os.write(own, b"\\n" * 4096)
    except BlockingIOError:
        pass
    os.close(own)
    # the writer: the one thread besides this one (where it lingers still)
    others = [t for t in map(int, os.listdir("/proc/self/task")) if t != threading.get_native_id()]
    held += len(others) == 1 and stopped_for(others[0], 0.3)
    os.write(control_w, b"k")
    os.read(ack_r, 1)
    signal.setitimer(signal.ITIMER_REAL, 0.002)
    xs[0].set_value(float(attempt % 7 + 0.5))
    e.evaluate()
sys.stdout.flush()
tv.flush_output()
os.write(control_w, b"e")
result([held] + json.loads(os.read(ack_r, 4096)))
os._exit(0)
"""


@pytest.mark.skipif(os.geteuid() != 0, reason="the test stops a thread of its child with ptrace")
def test_a_handler_run_while_a_cut_line_waits_for_its_rest_prints_after_that_line(unbuffered):
    held, prints, inside_a_line = outcome(HANDLER_AFTER_A_CUT_LINE, unbuffered=unbuffered)
    if held == 0:
        pytest.skip("the writer thread could not be stopped here")
    assert (prints >= held, inside_a_line) == (True, 0)


# A callback prints to a pipe whose reader has gone: whether Python's print or the flush that
# puts its text before the library's next line meets the failure, the solve raises it. The solve
# begins once the pipe tells its writer that the reader has gone.
PRINTS_TO_A_GONE_READER = """
import select
class Printing(tv.UserEvalTerm):
    calls = 0
    def evaluate(self, v):
        Printing.calls += 1
        if Printing.calls % 10 == 0:
            print("IN THE CALLBACK" * 400)
        return v[0] ** 2
    def incremental(self):
        return False
e = tv.Env()
x = e.continuous(-5, 5, 1)
term = e.user_defined_term([x], Printing())
sys.stderr.write("STARTED\\n")
sys.stderr.flush()
gone = select.poll()
gone.register(1, 0)  # POLLERR only
gone.poll(60_000)
try:
    e.minimize_det(term, 100)
    result("returned")
except BaseException as error:
    result(type(error).__name__)
sys.stdout = None
"""


def test_a_print_that_fails_in_a_callback_fails_the_solve(unbuffered):
    child = subprocess.Popen([sys.executable, "-c", DEFAULT_SIGINT + PRELUDE + PRINTS_TO_A_GONE_READER],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             env=child_environment(unbuffered))
    child.stderr.readline()
    child.stdout.close()  # the reader goes before the solve
    _, err = child.communicate(timeout=60)
    assert child.returncode == 0, err[-2000:]
    assert [ln for ln in err.splitlines() if ln.startswith("RESULT ")] == ['RESULT "BrokenPipeError"'], err[-2000:]


# Text of calls still waiting in the library at the interpreter's exit (decisions built, a
# solution file's line, not flushed) is written before Python's own last print; C's own text waiting
# in its stream goes before the text of the calls after it (case, code, marks in the order the file
# must hold them, each once).
AT_THE_EXIT = [
    ("decisions built", "build(50)\nprint('LAST')", ["Tarvex_Impl::VariableTerm"] * 50 + ["LAST"]),
    ("a solution file's line", "e = tv.Env()\ne.continuous(0, 1, 0.5)\ne.write_solution(sys.argv[1])\nprint('LAST')",
     ["writing assignment", "LAST"]),
    ("C's text before a call", "import ctypes\nctypes.CDLL(None).printf(b'C TEXT\\n')\nbuild(1)\nprint('LAST')",
     ["C TEXT", "Tarvex_Impl::VariableTerm", "LAST"]),
]


@pytest.mark.parametrize("case, code, marks", AT_THE_EXIT, ids=[a[0] for a in AT_THE_EXIT])
def test_text_waiting_at_the_exit_and_cs_own_text_keep_their_places_on_a_file(tmp_path, case, code, marks,
                                                                              unbuffered):
    path = tmp_path / "out.txt"
    with open(path, "w") as out:
        child = subprocess.run([sys.executable, "-c", DEFAULT_SIGINT + PRELUDE + code, str(tmp_path / "solution")],
                               stdout=out, stderr=subprocess.PIPE, text=True, timeout=60,
                               env=child_environment(unbuffered))
    assert child.returncode == 0, child.stderr[-2000:]
    text = path.read_text()
    pattern = "|".join(sorted(set(marks)))
    found = [m.group(0) for m in re.finditer(pattern, text)]
    assert found == marks and text.endswith("LAST\n")


# A thread's text outside calls (its builds) waits in the thread's batch after the last flush, as
# C's stream would hold it: it goes on as the thread ends, before a join of the thread returns, and
# at the interpreter's exit for a thread that still runs. Each thread builds a permutation, whose
# last line no flush follows; the main thread's solves mark their place. The child keeps to one
# CPU, where the joining thread runs on before the joined one has ended.
THREAD_TEXT = """
os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
def thread_text():
    tv.Env().permutation(3)
"""
MARK = """
m = tv.Env()
y = m.continuous(0, 10, 7.125)
mark = m.sum([y, y])
"""

THREAD_ENDINGS = [
    # case, code, the marks in the order the output must hold them
    ("joined, then a solve",
     "for i in range(200):\n"
     "    t = threading.Thread(target=thread_text)\n"
     "    t.start()\n"
     "    t.join()\n"
     "    m.minimize_det(mark, 1)\n",
     ["thread", "solve"] * 200),
    ("ending as the interpreter exits",
     "go, built = threading.Event(), threading.Semaphore(0)\n"
     "def built_then_wait():\n"
     "    thread_text()\n"
     "    built.release()\n"
     "    go.wait()\n"
     "for i in range(50):\n"
     "    threading.Thread(target=built_then_wait).start()\n"
     "for i in range(50):\n"
     "    built.acquire()\n"
     "go.set()\n",
     ["thread"] * 50),
    ("still running at the exit (daemon)",
     "built = threading.Semaphore(0)\n"
     "def built_then_sleep():\n"
     "    thread_text()\n"
     "    built.release()\n"
     "    time.sleep(3600)\n"
     "for i in range(20):\n"
     "    threading.Thread(target=built_then_sleep, daemon=True).start()\n"
     "for i in range(20):\n"
     "    built.acquire()\n",
     ["thread"] * 20),
]


@pytest.mark.parametrize("place", PLACES)
@pytest.mark.parametrize("case, code, marks", THREAD_ENDINGS, ids=[t[0] for t in THREAD_ENDINGS])
def test_a_threads_text_outside_calls_keeps_its_place_however_the_thread_ends(request, tmp_path, case, code, marks,
                                                                               place, unbuffered):
    if case == "joined, then a solve" and place == "notebook":
        open_row(request, TWO_WAYS_IN_A_NOTEBOOK)
    found = marks_in(placed_text(place, DEFAULT_SIGINT + PRELUDE + THREAD_TEXT, MARK + code, tmp_path, unbuffered))
    misplaced = [k for k, (a, b) in enumerate(zip(found, marks)) if a != b]
    assert (len(found), misplaced[:5]) == (len(marks), [])


# A daemon thread solving without end while the main thread leaves.
ENDLESS_SOLVE_THEN_LEAVE = """
e, target = model()
started = threading.Event()
def endless():
    started.set()
    e.minimize(target, float("inf"))
threading.Thread(target=endless, daemon=True).start()
started.wait()
time.sleep(0.3)
result("leaving")
"""


# A daemon thread solves without end, writing its trace, while the interpreter ends: to a file, or
# to a pipe that a (daemon) thread of the program drains and that nobody reads once it is gone.
DAEMON_WRITING_AT_EXIT = """
if sys.argv[1] == "pipe":
    drained_pipe()
else:
    os.dup2(os.open(sys.argv[2], os.O_WRONLY | os.O_CREAT | os.O_TRUNC), 1)
""" + ENDLESS_SOLVE_THEN_LEAVE


@pytest.mark.parametrize("where", ["file", "pipe"])
def test_the_interpreter_leaves_while_a_daemon_thread_writes_its_trace(tmp_path, where, unbuffered):
    assert outcome(f"sys.argv[1:] = [{where!r}, {str(tmp_path / 'out.txt')!r}]\n" + DAEMON_WRITING_AT_EXIT,
                   timeout=60, unbuffered=unbuffered) == "leaving"


# As above, on the pipe, with an exit hook registered before the library's (so run after it) that
# stops the draining: the library's text left at the exit then waits behind a pipe that nobody
# drains any more, and is given up after a while instead of holding the exit for good.
STOPS_DRAINING_AT_EXIT = """
import atexit, threading, time
draining = threading.Event()
draining.set()
def stop_draining():
    draining.clear()
    time.sleep(1)
atexit.register(stop_draining)
"""
DRAINED_UNTIL_THE_EXIT = """
reader, writer = os.pipe()
os.dup2(writer, 1)
os.close(writer)
def drain_while_wanted():
    while True:
        draining.wait()
        if not os.read(reader, 65536):
            return
threading.Thread(target=drain_while_wanted, daemon=True).start()
""" + ENDLESS_SOLVE_THEN_LEAVE


def test_the_interpreter_leaves_when_its_pipe_is_no_longer_drained_at_the_exit(unbuffered):
    code = STOPS_DRAINING_AT_EXIT + PRELUDE + DRAINED_UNTIL_THE_EXIT  # the hook before the import
    rc, results, err = run_bounded(code, timeout=30, unbuffered=unbuffered)
    assert (rc, results) == (0, ['"leaving"']), err[-2000:]


# The library's writer thread ends when it has nothing to write: a fork between calls forks a
# process of one thread, which Python does not warn about. The fork comes once the process has
# one thread, or after a minute; Python's warning is recorded (an error filter would not stop the
# fork: Python only reports the error it raises there).
FORK_BETWEEN_CALLS = """
import warnings
os.dup2(os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_TRUNC), 1)
solve(20)
deadline = time.monotonic() + 60
while len(os.listdir("/proc/self/task")) > 1 and time.monotonic() < deadline:
    time.sleep(0.01)
with warnings.catch_warnings(record=True) as warned:
    warnings.simplefilter("always")
    pid = os.fork()
    if pid == 0:
        os._exit(0)
result([os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]), [str(w.message) for w in warned]])
os._exit(0)
"""


def test_a_fork_between_calls_is_a_fork_of_one_thread(tmp_path, unbuffered):
    assert outcome(f"sys.argv[1:] = [{str(tmp_path / 'out.txt')!r}]\n" + FORK_BETWEEN_CALLS,
                   unbuffered=unbuffered) == [0, []]



def late_reader_run(code, signal_after=None, pty=False, timeout=60, read_after=1.0, unbuffered=False):
    """Runs code in a child whose file descriptor 1 is a pipe (or a terminal) that is read until the
    child's standard error shows a line STALL, and then not until read_after seconds after it shows a
    RESULT line. signal_after: once the standard error shows a line EXITING, the child is sent SIGINT
    every that many seconds until it has ended, and only then read. Returns (exit code, what file
    descriptor 1 received, the stderr, the signals sent)."""
    if pty:
        out_fd, child_out = os.openpty()
    else:
        out_fd, child_out = os.pipe()
    child = subprocess.Popen([sys.executable, "-c", DEFAULT_SIGINT + PRELUDE + code], stdout=child_out,
                             stderr=subprocess.PIPE, env=child_environment(unbuffered), start_new_session=True)
    os.close(child_out)
    err, received, late, deadline = b"", b"", None, time.monotonic() + timeout

    def read(fd):
        nonlocal err
        ready, _, _ = select.select([fd], [], [], 0.1)
        assert time.monotonic() < deadline, "the child hung: " + err.decode()[-2000:]
        try:
            return os.read(fd, 65536) if ready else None
        except OSError:  # a terminal whose other side has closed
            return b""

    try:
        while b"STALL\n" not in err:
            for fd in select.select([out_fd, child.stderr.fileno()], [], [], 0.1)[0]:
                chunk = read(fd)
                assert chunk != b"", "the child ended early: " + err.decode()[-2000:]
                if fd == out_fd:
                    received += chunk or b""
                else:
                    err += chunk or b""
        while b"RESULT " not in err:
            chunk = read(child.stderr.fileno())
            assert chunk != b"", "the child ended early: " + err.decode()[-2000:]
            err += chunk or b""
        time.sleep(read_after)
        if signal_after is not None:
            while b"EXITING\n" not in err:
                chunk = read(child.stderr.fileno())
                assert chunk != b"", "the child ended early: " + err.decode()[-2000:]
                err += chunk or b""
            # (the pause only paces the signals: the child acts on the first that finds it waiting)
            late = 0
            while child.poll() is None:
                assert time.monotonic() < deadline, "the child hung at its exit: " + err.decode()[-2000:]
                child.send_signal(signal.SIGINT)
                late += 1
                time.sleep(signal_after)
        while (chunk := read(out_fd)) != b"":
            received += chunk or b""
        err += child.stderr.read()
        child.wait(timeout=10)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
        os.close(out_fd)
        child.stderr.close()
    return child.returncode, received.decode(errors="replace"), err.decode(errors="replace"), late


def masked(text):
    """A trace with its addresses and numbers masked: what two runs of one deterministic solve share."""
    return re.sub(r"0x[0-9a-f]+|[0-9]+", "#", text)


# The program ends while the library still holds text for a reader that has stopped reading: text
# that a call interrupted by Ctrl-C left queued, or the text of a write stuck on that reader when
# another thread moved file descriptor 1 to a file. The reader reads a second after the program
# has begun to end. The solve's whole trace (340 KB) fits in the library's buffer, so that none of
# it is ever dropped, and passes the pipe's 64 KB, so that its end waits in the library. Ctrl-C comes
# once file descriptor 1 has no room, and again until the solve has returned: one may stop its
# search, the next then ends its wait for its text. The handler raises on the solve's line only, so
# that a Ctrl-C that comes as the solve returns lands in the try as well.
INTERRUPTED_SOLVE = """
import select
e, target = model(2)
sys.stderr.write("STALL\\n")
returned = threading.Event()
def interrupt_until_returned():
    while select.select([], [1], [], 0)[1]:
        time.sleep(0.01)
    while not returned.is_set():
        os.kill(os.getpid(), signal.SIGINT)
        returned.wait(0.1)
def interrupt_the_solve(signum, frame):
    if frame is solving and frame.f_lineno == solve_line:
        raise KeyboardInterrupt
solving = sys._getframe()
signal.signal(signal.SIGINT, interrupt_the_solve)
threading.Thread(target=interrupt_until_returned, daemon=True).start()
try:
    solve_line = sys._getframe().f_lineno + 1
    e.minimize_det(target, 20)
except KeyboardInterrupt:
    pass
returned.set()
result("ending")
"""

SOLVE_MOVED_TO_A_FILE = """
e, target = model()
sys.stderr.write("STALL\\n")
def move():
    time.sleep(1.0)
    os.dup2(os.open({path!r}, os.O_WRONLY | os.O_CREAT | os.O_TRUNC), 1)
threading.Thread(target=move).start()
e.minimize_det(target, 300)
result("ending")
"""


@pytest.mark.parametrize("held", ["queued", "left behind"])
def test_the_exit_writes_what_the_library_holds_for_a_late_reader(tmp_path, held, unbuffered):
    path = tmp_path / "after.txt"
    code = INTERRUPTED_SOLVE if held == "queued" else SOLVE_MOVED_TO_A_FILE.format(path=str(path))
    rc, received, err, _ = late_reader_run(code, unbuffered=unbuffered)
    assert rc == 0 and "dropped" not in err, err[-2000:]
    if held == "queued":
        # the whole trace of the solve as it stopped, to its last line: its summary (and all after
        # it) was put after the text the pipe holds; an exit that dropped what the library holds
        # leaves the pipe's text only
        reference = tmp_path / "reference.txt"
        with open(reference, "w") as out:
            subprocess.run([sys.executable, "-c", PRELUDE + "e, target = model(2)\ne.minimize_det(target, 20)\n"],
                           stdout=out, timeout=60, check=True, env=child_environment(unbuffered))
        whole = masked(reference.read_text()).splitlines(keepends=True)
        lines = masked(received).splitlines(keepends=True)
        assert received.count("Total Steps: ") == 1, received[-2000:]
        assert (lines[:50], lines[-1]) == (whole[:50], whole[-1]), received[-2000:]
        return
    reference = tmp_path / "reference.txt"
    with open(reference, "w") as out:
        subprocess.run([sys.executable, "-c", PRELUDE + "e, target = model()\ne.minimize_det(target, 300)\n"],
                       stdout=out, timeout=60, check=True, env=child_environment(unbuffered))
    assert masked(received + path.read_text()) == masked(reference.read_text())


# A daemon thread solves with sys.stdout a Python object over the interpreter's own stream; the
# program ends while the thread's write waits for the stalled reader (holding that stream's lock).
DAEMON_WRITE_STALLED_AT_THE_EXIT = """
class Timed:
    def __init__(self, stream):
        self.stream, self.since = stream, None
    def write(self, text):
        self.since = time.monotonic()
        n = self.stream.write(text)
        self.since = None
        return n
    def flush(self):
        self.stream.flush()
sys.stdout = out = Timed(sys.stdout)
e, target = model()
sys.stderr.write("STALL\\n")
threading.Thread(target=e.minimize, args=(target, float("inf")), daemon=True).start()
while out.since is None or time.monotonic() - out.since < 0.3:
    time.sleep(0.01)
result("leaving")
"""


def test_the_exit_lets_a_daemon_threads_stalled_write_end_before_the_last_flush(unbuffered):
    rc, received, err, _ = late_reader_run(DAEMON_WRITE_STALLED_AT_THE_EXIT, read_after=0.3, unbuffered=unbuffered)
    assert rc == 0 and "Fatal Python error" not in err, err[-2000:]
    assert "UPDATE" in received


# As the program ends: a hook of threading's exit, which runs just before the library's (whose
# wait for its reader the signals find), tells the reader; Ctrl-C raises once, and only in
# threading's exit once the library's hook is called.
INTERRUPTED_AT_THE_EXIT = INTERRUPTED_SOLVE + """
raised = []
def interrupt_the_exit(signum, frame):
    if (raised == ["exiting"] and frame is not None and frame.f_code is threading._shutdown.__code__
            and frame.f_locals.get("atexit_call") not in (None, exiting)):
        raised.append("raised")
        raise KeyboardInterrupt
def exiting():
    raised.append("exiting")
    sys.stderr.write("EXITING\\n")
    sys.stderr.flush()
signal.signal(signal.SIGINT, interrupt_the_exit)
threading._register_atexit(exiting)
"""


def test_a_signal_at_the_exit_drops_what_the_library_holds_at_once_and_says_so(unbuffered):
    # the child ends before its reader has read anything after the stall (else it hangs)
    rc, received, err, signals = late_reader_run(INTERRUPTED_AT_THE_EXIT, signal_after=0.2, unbuffered=unbuffered)
    lines = re.findall(r"^tarvexdemo: ([0-9]+) bytes of output dropped at exit: (.*)$", err, re.MULTILINE)
    assert [why for _, why in lines] == ["a signal came while they waited for their reader"], err[-2000:]
    assert 0 < int(lines[0][0]) <= 3 << 20
    assert "Traceback" not in err and "Total Steps: " not in received


# Each write the library makes to a pipe is whole lines, so that another writer's text lands
# between two of them: a pipe in packet mode hands each write to the reader as one packet. The
# reader takes every packet as it comes, so that the library's writer keeps up with a call and
# takes the text of a line the call is still putting, digit by digit (a permutation's build puts
# megabytes in one call; a binary term's build puts its values after a flush that wakes the writer).
# A solve's first evaluation and an evaluation after every decision moved put tens of kilobytes of
# short lines without a flush: the text fills a batch in the middle of a line.
# Every call's text, whatever the call: a solve, builds of decisions, terms and constraints (the text
# of calls that write straight to file descriptor 1), evaluations.
WHOLE_LINE_WRITES = {
    "solve": """
e = tv.Env()
xs = [e.continuous(-5, 5, 1.0) for _ in range(3000)]
target = e.sum([e.sqr(x - 1) for x in xs])
for x in xs:
    x.set_value(2.0)
e.minimize_det(target, 3)
""",
    "builds": """
for _ in range(3):
    e = tv.Env()
    xs = [e.continuous(-5, 5, 1.0) for _ in range(300)]
    e.enforce_geq(e.sum([x - 1 for x in xs]), -100, "floor")
    e.permutation(3000)
    e.evaluate()
    e.end()
""",
    "evaluations": """
e = tv.Env()
xs = [e.continuous(-5, 5, 1.0) for _ in range(3000)]
offsets = [x - 1 for x in xs]
e.enforce_geq(e.sum(xs), -100, "floor")
e.permutation(2500)
for i in range(4):
    for x in xs:
        x.set_value(i % 3 - 1)
    e.evaluate()
""",
}


@pytest.mark.parametrize("work", list(WHOLE_LINE_WRITES))
def test_every_write_to_a_pipe_is_whole_lines(work, unbuffered):
    reader, writer = os.pipe2(os.O_DIRECT)
    child = subprocess.Popen([sys.executable, "-c", DEFAULT_SIGINT + PRELUDE + WHOLE_LINE_WRITES[work]], stdout=writer,
                             stderr=subprocess.PIPE, env=child_environment(unbuffered), start_new_session=True)
    os.close(writer)
    packets, deadline = [], time.monotonic() + 60
    try:
        while (packet := os.read(reader, 1 << 16)) != b"":
            assert time.monotonic() < deadline, "the child hung"
            packets.append(packet)
        _, err = child.communicate(timeout=30)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
        os.close(reader)
    assert child.returncode == 0, err.decode()[-2000:]
    assert len(packets) > 100 and max(map(len, packets)) <= select.PIPE_BUF
    # (a line longer than a write goes in pieces of PIPE_BUF bytes)
    text, at, cut = b"".join(packets), 0, []
    for p in packets:
        at += len(p)
        line = text[text.rfind(b"\n", 0, at) + 1:text.find(b"\n", at) + 1]
        if not p.endswith(b"\n") and len(line) <= select.PIPE_BUF:
            cut.append(line[:80])
    assert cut == [], f"{len(cut)} of {len(packets)} writes end inside a line: {cut}"


# After Ctrl-C ended a solve whose reader had stopped reading, the program prints a line; the reader
# then reads again. The line lands between two lines of the library's text.
PRINT_AFTER_AN_INTERRUPTED_SOLVE = INTERRUPTED_SOLVE + """
print("VALUMARK-AFTER-THE-SOLVE", flush=True)
"""


# A terminal takes what it has room for of a write and waits for room for the rest: a write there
# that the signal cut short would leave a line begun, for the print to land inside it.
@pytest.mark.parametrize("pty", [False, True], ids=["pipe", "terminal"])
def test_a_print_after_an_interrupted_solve_lands_between_the_librarys_lines(pty, unbuffered):
    rc, received, err, _ = late_reader_run(PRINT_AFTER_AN_INTERRUPTED_SOLVE, pty=pty, unbuffered=unbuffered)
    assert rc == 0, err[-2000:]
    received = received.replace("\r\n", "\n")
    assert received.count("VALUMARK-AFTER-THE-SOLVE") == 1
    # (unbuffered, Python's print writes its text and its line end apart: a line of the library's
    # may come between them)
    mark = "\nVALUMARK-AFTER-THE-SOLVE" if unbuffered else "\nVALUMARK-AFTER-THE-SOLVE\n"
    assert mark in received, received[received.find("VALUMARK") - 200:][:400]


# Daemon threads solve into a Python stream (a buffered file of Python's own) as the program ends:
# their calls from the exit on drop their text rather than write into the stream, whose lock a
# thread ended inside a write would hold while the interpreter's last flush waits for it. The
# program ends once the solves' text reaches the stream's file (or after a minute without).
DAEMON_THREADS_WRITING_AT_EXIT = """
import io
sys.stdout = io.TextIOWrapper(io.BufferedWriter(io.FileIO({path!r}, "w"), buffer_size=1 << 12), write_through=True)
def work():
    e, target = model()
    while True:
        e.minimize_det(target, 200)
for _ in range(3):
    threading.Thread(target=work, daemon=True).start()
deadline = time.monotonic() + 60
with open({path!r}, errors="replace") as written:
    text = ""
    while "Sum: update is called" not in text and time.monotonic() < deadline:
        time.sleep(0.01)
        text = text[-100:] + written.read()
"""


def test_daemon_threads_solving_into_a_python_stream_let_the_program_end(tmp_path, unbuffered):
    path = tmp_path / "stream.txt"
    code = DEFAULT_SIGINT + PRELUDE + DAEMON_THREADS_WRITING_AT_EXIT.format(path=str(path))
    with open(tmp_path / "fd1.txt", "wb") as fd1:
        child = subprocess.run([sys.executable, "-c", code], stdout=fd1, stderr=subprocess.PIPE,
                               env=child_environment(unbuffered), timeout=120)
    assert child.returncode == 0, child.stderr.decode()[-2000:]
    assert b"Fatal Python error" not in child.stderr
    # (the threads wrote into the stream before the exit)
    assert "Sum: update is called" in path.read_text(errors="replace")


# One buffer for every thread's text, in the order it was written: a worker thread of each kind
# builds (a permutation, whose last line no flush follows), then the main thread solves, wherever
# the text goes; with `trace_to` blocks, a block around each round, whose file must hold the round's
# text of both threads and nothing else, while the worker's text of before the block, written out
# first (a block waits for no earlier text: a build's last line may still wait as it begins), stays
# out of it. An executor's thread is awaited on a running event loop, as a notebook's cell awaits it.
WORKER_KINDS = {
    "joined": "def on_worker(f):\n"
              "    t = threading.Thread(target=f)\n"
              "    t.start()\n"
              "    t.join()\n",
    "pool": "import concurrent.futures\n"
            "pool = concurrent.futures.ThreadPoolExecutor(1)\n"
            "def on_worker(f):\n"
            "    pool.submit(f).result()\n",
    "asyncio executor": "import asyncio\n"
                        "async def on_worker(f):\n"
                        "    await asyncio.get_running_loop().run_in_executor(None, f)\n",
    "daemon": "import queue\n"
              "asked, answered = queue.Queue(), queue.Queue()\n"
              "def serve():\n"
              "    while True:\n"
              "        answered.put(asked.get()())\n"
              "threading.Thread(target=serve, daemon=True).start()\n"
              "def on_worker(f):\n"
              "    asked.put(f)\n"
              "    answered.get()\n",
}

ROUNDS = 20

WORKER_TEXT = """
def thread_text():
    tv.Env().permutation(3)
"""

WORKER_ROUNDS = """
from demo import trace_to
for i in range({rounds}):
    {wait}on_worker(thread_text)
    if {blocks}:
        tv.flush_output()
        with trace_to(os.path.join({folder!r}, "block%d" % i)):
            {wait}on_worker(thread_text)
            m.minimize_det(mark, 1)
    else:
        m.minimize_det(mark, 1)
"""


def marks_in(text):
    return ["thread" if m.group(1) else "solve"
            for m in re.finditer(r"(Tarvex::Permutation\()|Minimization in Progress", text)]


@pytest.mark.parametrize("blocks", [False, True], ids=["rounds", "rounds in trace_to blocks"])
@pytest.mark.parametrize("place", PLACES)
@pytest.mark.parametrize("kind", sorted(WORKER_KINDS))
def test_every_threads_text_keeps_the_order_it_was_written_in(request, tmp_path, kind, place, blocks, unbuffered):
    wait = "await " if "async def on_worker" in WORKER_KINDS[kind] else ""
    if place == "notebook" and not blocks:
        open_row(request, TWO_WAYS_IN_A_NOTEBOOK)
    main = MARK + WORKER_ROUNDS.format(rounds=ROUNDS, wait=wait, blocks=blocks, folder=str(tmp_path))
    text = placed_text(place, DEFAULT_SIGINT + PRELUDE + WORKER_KINDS[kind] + WORKER_TEXT, main, tmp_path, unbuffered)
    if not blocks:
        assert marks_in(text) == ["thread", "solve"] * ROUNDS
        return
    assert marks_in(text) == ["thread"] * ROUNDS
    in_blocks = [marks_in((tmp_path / f"block{i}").read_text()) for i in range(ROUNDS)]
    assert in_blocks == [["thread", "solve"]] * ROUNDS


# A child process whose last call is a build: the library's text reaches the descriptor exactly
# where Python's own print of that process does, and a forked child never writes the text its parent had not yet written.
PROCESS_KINDS = {
    "fork": "multiprocessing.get_context('fork').Process(target=child_work)",
    "forkserver": "multiprocessing.get_context('forkserver').Process(target=child_work)",
    "spawn": "multiprocessing.get_context('spawn').Process(target=child_work)",
    "fork pool": "PoolRun('fork')",
    "double fork, os._exit": "DoubleFork()",
}

# A grandchild that leaves with os._exit flushes no Python stream: what stays in one is lost, or
# copied by the fork.
LEFT_BY_OS_EXIT = {
    "io wrapper": "the print waits in the program's own io stack, which the grandchild's os._exit never flushes "
                  "(the library flushes the interpreter's own sys.stdout only): the library's text arrives, the "
                  "print does not",
}

PROCESS_WORK = """
import multiprocessing
def child_work():
    print("PYTHON-MARK")
    tv.Env().permutation(3)
class PoolRun:
    def __init__(self, method):
        self.method = method
    def start(self):
        pool = multiprocessing.get_context(self.method).Pool(1)
        pool.apply(child_work)
        pool.close()
        pool.join()
    def join(self, timeout):
        pass
class DoubleFork:
    def start(self):
        done, told = os.pipe()
        pid = os.fork()
        if pid == 0:
            if os.fork() == 0:
                child_work()
                os.write(told, b"x")
            os._exit(0)
        os.close(told)
        os.waitpid(pid, 0)
        os.read(done, 1)
        os.close(done)
    def join(self, timeout):
        pass
"""

PROCESS_RUN = """
# the parent's own text, waiting in the library as the children are made
threading.Thread(target=lambda: tv.Env().permutation(3)).start()
time.sleep(0.05)
for i in range(2):
    p = {process}
    p.start()
    p.join(60)
"""


@pytest.mark.parametrize("place", PLACES)
@pytest.mark.parametrize("kind", sorted(PROCESS_KINDS))
def test_a_child_processs_text_arrives_as_its_pythons_does_and_only_once(request, tmp_path, kind, place, unbuffered):
    if kind == "double fork, os._exit" and place in LEFT_BY_OS_EXIT:
        open_row(request, LEFT_BY_OS_EXIT[place])
    text = placed_text(place, DEFAULT_SIGINT + PRELUDE + PROCESS_WORK, PROCESS_RUN.format(process=PROCESS_KINDS[kind]),
                       tmp_path, unbuffered)
    python, library = text.count("PYTHON-MARK"), text.count("Tarvex::Permutation(")
    assert (python, library) == (2, 3)


# Forks while the parent's text waits in the library: a thread of the parent builds into a pipe
# that nobody reads until the children run; no line of the parent's appears twice (each object the
# parent builds signs in under a number of its own), however much the children write.
FORK_CHILD_WORK = """
import collections, multiprocessing, select
def child_work():
    tv.Env().continuous(0, 1, 0.5)
"""

FORK_WHILE_TEXT_WAITS = """
saved = os.dup(1)
reader, writer = os.pipe()
os.dup2(writer, 1)
os.close(writer)
e = tv.Env()
def parents_text():
    for i in range(3000):  # far more than a pipe holds
        e.convert(0.5)
parent = threading.Thread(target=parents_text)
parent.start()
while select.select([], [1], [], 0)[1]:  # until the pipe is full
    time.sleep(0.01)
children = [multiprocessing.get_context("fork").Process(target=child_work) for _ in range(3)]
for child in children:
    child.start()
def drain():
    while chunk := os.read(reader, 65536):
        os.write(saved, chunk)
drained = threading.Thread(target=drain)
drained.start()
parent.join()
for child in children:
    child.join(60)
tv.flush_output()
os.dup2(saved, 1)
drained.join(60)
"""


@pytest.mark.parametrize("place", PLACES)
def test_a_forked_child_never_writes_its_parents_text(tmp_path, place, unbuffered):
    text = placed_text(place, DEFAULT_SIGINT + PRELUDE + FORK_CHILD_WORK, FORK_WHILE_TEXT_WAITS, tmp_path, unbuffered)
    # (the children's few objects number below 10)
    signed = re.findall(r"^Tarvex_Impl::Env::signInObject\(EnvObject\*\)  0x[0-9a-f]+ [0-9]{2,}$", text,
                        re.MULTILINE)
    twice = [line for line, n in collections.Counter(signed).items() if n > 1]
    assert len(signed) > 10 and twice == []
