"""The library in a real notebook kernel (ipykernel driven by jupyter_client), as users run it: the trace goes
to the kernel's stream, which hands text to a thread of the kernel, and an interrupt comes as SIGINT while that
thread may be waited for. Every cell has a time limit; the kernel is killed after each test."""
import pytest

from support import NotebookKernel

pytest.importorskip("ipykernel")
pytest.importorskip("jupyter_client")


@pytest.fixture
def notebook(tmp_path):
    with NotebookKernel(tmp_path) as kernel:
        yield kernel


SQUARES = """
import sys, time, tarvexdemo as tv
def squares(n):
    e = tv.Env()
    xs = [e.continuous(-1, 1, 0.5) for _ in range(n)]
    return e, e.sum([x * x for x in xs])
"""


# The kernel's stream under one that keeps the text passing through it. A solve whose time limit (an hour)
# cannot be reached while the test waits for the cell ends by the interrupt alone. The interrupt comes half
# a second into the solve, wherever that is, or in the search's opening greedy: there, once the greedy
# began, the stream announces it and waits until the interrupt comes, a minute at most. The greedy, thousands
# of evaluations over 50 decisions, looks at no stop request of its own: a search that waited for its next
# check would finish it. The stream waits in short sleeps, not in flushes of the kernel's stream: an
# interrupt that lands in such a flush's wait for the kernel's output thread, under load, is now and then
# lost by the kernel itself (its output thread stalls; a cell of plain Python code meets the same).
INTERRUPTED = SQUARES + """
GREEDY_BEGINS = "starting initial greedy"

class Kept:
    def __init__(self, stream, wait_in_greedy):
        self.stream, self.wait_in_greedy = stream, wait_in_greedy
        self.pieces, self.tail, self.waited = [], "", False
    def write(self, text):
        self.pieces.append(text)
        self.stream.write(text)
        began = GREEDY_BEGINS in self.tail + text
        self.tail = text[-len(GREEDY_BEGINS):]
        if self.wait_in_greedy and began and not self.waited:
            self.waited = True
            # (unflushed: the kernel sends it within a fifth of a second, and this thread waits for nothing)
            print("IN THE GREEDY", file=sys.stderr)
            waiting = time.monotonic()
            while time.monotonic() - waiting < 60:
                time.sleep(0.01)
        return len(text)
    def flush(self):
        self.stream.flush()

def interrupted_solve(wait_in_greedy):
    e, objective = squares(50)
    kept = sys.stdout = Kept(sys.stdout, wait_in_greedy)
    print("SOLVING", file=sys.stderr, flush=True)
    try:
        e.minimize(objective, 3600.0)
    finally:
        sys.stdout = kept.stream
        text = "".join(kept.pieces)
        global ENDED
        ENDED = (e.get_status().name, GREEDY_BEGINS in text, "done with initial greedy" in text)
"""
# read in a cell of its own: the kernel's streams may still be settling from the interrupt as the
# interrupted cell ends, and a line they take then can arrive after it
READ_ENDED = 'print("RESULT", repr(ENDED), file=sys.stderr)'


@pytest.mark.parametrize("in_greedy, interrupt", [(False, ("SOLVING", 0.5)), (True, ("IN THE GREEDY", 0))],
                         ids=["half a second in", "in the opening greedy"])
def test_an_interrupt_ends_a_timed_solve_with_the_trace_on_at_once(notebook, in_greedy, interrupt):
    notebook.run(INTERRUPTED)
    verdicts = 0
    for _ in range(10):
        cell = notebook.run(f"interrupted_solve({in_greedy})", timeout=60, interrupt=interrupt)
        if interpreters_own_race(cell):
            continue
        assert cell.error == "KeyboardInterrupt", cell.stderr[-2000:] + cell.traceback[-3000:]
        status, greedy_began, greedy_ended = notebook.run(READ_ENDED).results()[-1]
        assert status == "timeout"
        if in_greedy:
            assert greedy_began and not greedy_ended
        verdicts += 1
        if verdicts == 5:
            break
    assert verdicts == 5, "the interrupts fell in the interpreter's own lock handling every time but " + str(verdicts)


# An interrupt that falls inside one of the interpreter's condition waits (the kernel's stream waits for its
# thread), between the release of the lock and the block that takes it back, ends the cell with CPython's
# "release unlocked lock", the KeyboardInterrupt as its context, whatever the library does: no verdict, and
# the test takes another cell.
def interpreters_own_race(cell):
    return (cell.error == "RuntimeError" and "release unlocked lock" in cell.traceback
            and "KeyboardInterrupt" in cell.traceback)


# Four threads solve at once, and the same four solves run one after another in the cell itself, taken in
# turn (best of three each): on threads, at once, they cost about what they cost in turn, and the text of
# every solve reaches the cell.
def test_four_threads_solving_with_the_trace_on_finish(notebook):
    cell = notebook.run(SQUARES + """
import threading
def solve():
    e, objective = squares(8)
    e.minimize_det(objective, 300)
    e.end()
def on_threads():
    threads = [threading.Thread(target=solve) for _ in range(4)]
    started = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return time.monotonic() - started
def in_turn():
    started = time.monotonic()
    for _ in range(4):
        solve()
    return time.monotonic() - started
runs = [(on_threads(), in_turn()) for _ in range(3)]
print("RESULT", tuple(min(side) for side in zip(*runs)), file=sys.stderr)
""", timeout=60)
    assert cell.error is None, cell.stderr[-2000:]
    together, in_turn = cell.results()[0]
    assert together < 4 * in_turn, (together, in_turn)
    assert cell.solves_ended == 24  # the text of every thread reached the cell


# CPU time of the whole kernel (its output threads too), best of two runs of each side taken in
# turn: a busy machine delays the hand-overs between the kernel's threads in wall time, and a
# moment of contention would otherwise weigh on one side only.
def test_the_trace_costs_in_a_notebook_about_what_it_costs_on_a_file(notebook):
    cell = notebook.run(SQUARES + """
import os, tempfile
def solve_seconds():
    e, objective = squares(5)
    started = time.process_time()
    e.minimize_det(objective, 2000)
    return time.process_time() - started
def on_a_file():
    # the same solve with file descriptor 1 on a file, where the library writes straight to it
    sys.stdout.flush()
    saved_fd, saved = os.dup(1), sys.stdout
    out = os.open(os.path.join(tempfile.mkdtemp(), "trace.txt"), os.O_WRONLY | os.O_CREAT)
    os.dup2(out, 1)
    os.close(out)
    sys.stdout = sys.__stdout__
    try:
        return solve_seconds()
    finally:
        sys.stdout.flush()
        os.dup2(saved_fd, 1)
        os.close(saved_fd)
        sys.stdout = saved
runs = [(solve_seconds(), on_a_file()) for _ in range(2)]
print("RESULT", tuple(min(side) for side in zip(*runs)), file=sys.stderr)
""", timeout=60)
    assert cell.error is None, cell.stderr[-2000:]
    in_cell, on_file = cell.results()[0]
    assert in_cell < 10 * on_file
    # Flushed every 0.2 s at most, not at every piece (1 KiB at most): the outputs carry over 16 KiB each on
    # average. With the kernel's own flushes, some ten outputs a second: the 24 MB of the two solves would
    # still come 40 KB an output in a cell that took its whole minute.
    assert cell.stdout_outputs * 16 * 1024 < cell.stdout_chars, (cell.stdout_outputs, cell.stdout_chars)


def test_a_cell_builds_a_model_while_a_child_process_shares_the_kernels_capture(notebook):
    cell = notebook.run("""
import subprocess, tarvexdemo as tv
p = subprocess.Popen("yes 0123456789abcdef0123456789abcdef | head -c 100000000", shell=True)
e = tv.Env()
xs = [e.continuous(-1, 1, 0.5) for _ in range(20000)]
p.wait()
""", timeout=30)
    assert cell.error is None, cell.stderr[-2000:]


def test_a_cell_that_sets_sys_stdout_to_none_solves_and_its_trace_reaches_the_cell(notebook):
    cell = notebook.run(SQUARES + """
saved, sys.stdout = sys.stdout, None
try:
    e, objective = squares(5)
    best = e.minimize_det(objective, 50)
    e.evaluate()
finally:
    sys.stdout = saved
print("RESULT", best, file=sys.stderr)
""", timeout=30)
    assert cell.error is None, cell.stderr[-2000:]
    assert cell.results()[0] < 1
    assert cell.solves_ended == 1  # through file descriptor 1, which the kernel captures
