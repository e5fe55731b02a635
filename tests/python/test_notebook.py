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


def test_an_interrupt_ends_a_timed_solve_with_the_trace_on_at_once(notebook):
    notebook.run(SQUARES)
    for _ in range(10):
        cell = notebook.run("""
e, objective = squares(50)
print("SOLVING", file=sys.stderr, flush=True)
e.minimize(objective, 5.0)
""", timeout=30, interrupt=("SOLVING", 0.5))
        assert cell.error == "KeyboardInterrupt"
        assert cell.after_interrupt < 1.5


def test_four_threads_solving_with_the_trace_on_finish(notebook):
    cell = notebook.run(SQUARES + """
import threading
def solve():
    e, objective = squares(8)
    e.minimize_det(objective, 300)
    e.end()
started = time.monotonic()
threads = [threading.Thread(target=solve) for _ in range(4)]
for t in threads:
    t.start()
for t in threads:
    t.join()
print("RESULT", time.monotonic() - started, file=sys.stderr)
""", timeout=30)
    assert cell.error is None, cell.stderr[-2000:]
    assert cell.results()[0] < 5
    assert cell.solves_ended == 4  # the text of every thread reached the cell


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
    assert cell.stdout_outputs < 200  # two solves, each flushed every 0.2 s at most, not at every line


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
