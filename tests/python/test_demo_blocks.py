"""demo.py's trace_to and quiet blocks: file descriptor 1 and sys.stdout come back whatever happens (a
target that fills up, an open that fails, sys.stdout None), and no descriptor is left behind. Each case runs
in a child whose writes past a few kilobytes fail (RLIMIT_FSIZE), with and without PYTHONUNBUFFERED."""
import ast
import os

import pytest

from support import FAILED_BUILD, HERE, run_bounded

BLOCKS = """
import os, resource, signal, sys
sys.path.insert(0, {root!r})
import tarvexdemo as tv
from demo import trace_to

TMP = {tmp!r}
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

def descriptors():
    return sorted(int(fd) for fd in os.listdir("/proc/self/fd"))

def build():
    e = tv.Env()
    e.sum([e.continuous(0, 1, 0.5) for _ in range(3)])
    e.evaluate()
    e.end()

def fills_up():
    # a file whose writes past 16 bytes fail, as on a full disk: a buffered print meets it as the
    # block ends
    resource.setrlimit(resource.RLIMIT_FSIZE, (16, resource.RLIM_INFINITY))
    try:
        with trace_to(TMP + "/full"):
            build()
            print("x" * 100)
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))

def cannot_open():
    with trace_to(TMP + "/no such folder/trace.txt"):
        build()

def stdout_none():
    sys.stdout = None
    with trace_to(TMP + "/none"):
        build()
    assert sys.stdout is None
    sys.stdout = sys.__stdout__

def both_none():
    own = sys.__stdout__
    sys.stdout = sys.__stdout__ = None
    with trace_to(TMP + "/both"):
        build()
    assert sys.stdout is None
    sys.stdout = sys.__stdout__ = own

fd1, before = os.fstat(1).st_ino, descriptors()
try:
    {case}()
    outcome = "returned"
except OSError as failure:
    outcome = type(failure).__name__
print("RESULT", repr((outcome, os.fstat(1).st_ino == fd1, descriptors() == before)), file=sys.stderr)
os.write(1, b"after the block\\n")
"""

# case: what the block raises
def run_blocks(template, tmp_path, unbuffered, timeout, **fields):
    """Runs the child code of template in tmp_path, its standard output into tmp_path/stdout: (the RESULT
    values, what it wrote to its standard output)."""
    code = template.format(root=os.path.dirname(os.path.dirname(HERE)), tmp=str(tmp_path), **fields)
    with open(tmp_path / "stdout", "w") as out:
        returncode, results, err = run_bounded(code, timeout=timeout, stdout=out, unbuffered=unbuffered)
    assert returncode == 0, err[-2000:]
    return [ast.literal_eval(r) for r in results], (tmp_path / "stdout").read_text()


CASES = {"fills_up": ("OSError", None), "cannot_open": ("FileNotFoundError", None),
         "stdout_none": ("returned", "none"), "both_none": ("returned", "both")}


@pytest.mark.parametrize("unbuffered", [False, True], ids=["buffered", "unbuffered"])
@pytest.mark.parametrize("case", CASES)
def test_a_trace_block_gives_file_descriptor_1_and_sys_stdout_back(tmp_path, case, unbuffered):
    results, written = run_blocks(BLOCKS, tmp_path, unbuffered, 60, case=case)
    raised, target = CASES[case]
    assert results[-1] == (raised, True, True)
    assert "after the block\n" in written
    # what the block printed and its full target could not take stays with it
    assert "x" * 100 not in written
    if target is not None:
        assert (tmp_path / target).stat().st_size > 0


# Text that calls made before a block left waiting (a call that failed hands its text on without
# waiting for it; a joined thread's too) goes where file descriptor 1 pointed when it was written,
# not into the block's file.
LEFT_BEFORE_A_BLOCK = """
import os, sys, threading
sys.path.insert(0, {root!r})
import tarvexdemo as tv
from demo import quiet, trace_to
""" + FAILED_BUILD + """
tv.flush_output()
os.write(1, b"BUILT\\n")

for i in range(5):
    if {on_a_thread}:
        worker = threading.Thread(target=failed_build)
        worker.start()
        worker.join()
    else:
        failed_build()
    with {block}:
        os.write(1, b"IN THE BLOCK\\n")
"""


@pytest.mark.parametrize("unbuffered", [False, True], ids=["buffered", "unbuffered"])
@pytest.mark.parametrize("block", ["trace_to", "quiet"])
@pytest.mark.parametrize("on_a_thread", [False, True], ids=["main thread", "joined thread"])
def test_text_left_waiting_before_a_block_stays_out_of_it(tmp_path, on_a_thread, block, unbuffered):
    opened = f"trace_to({str(tmp_path / 'block')!r})" if block == "trace_to" else "quiet()"
    code = LEFT_BEFORE_A_BLOCK.format(root=os.path.dirname(os.path.dirname(HERE)), on_a_thread=on_a_thread,
                                      block=opened)
    with open(tmp_path / "stdout", "w") as out:
        returncode, _, err = run_bounded(code, timeout=60, stdout=out, unbuffered=unbuffered)
    assert returncode == 0, err[-2000:]
    # what the failed builds wrote after the model's own text, each time
    failed = (tmp_path / "stdout").read_text().split("BUILT\n", 1)[1]
    assert failed.count("UserDefinedTerm(") == 5 and failed.count("removing 1\n") >= 5
    if block == "trace_to":
        assert (tmp_path / "block").read_text() == "IN THE BLOCK\n"


# Blocks on several threads at once (jobs of a pool, each silencing its own solve) share file descriptor 1,
# one per process: blocks with the same target join the one in force and the last one out restores it; a
# block with another target raises RuntimeError while one of another thread is in force. Afterwards the
# program's output reaches its standard output again. The jobs are inside their blocks together (a
# barrier), or one tries its block while the other is inside its own (events).
THREADED_BLOCKS = """
import concurrent.futures, os, sys, threading
sys.path.insert(0, {root!r})
import tarvexdemo as tv
from demo import quiet, trace_to

TMP, KIND, JOBS = {tmp!r}, {kind!r}, 4
together = threading.Barrier(JOBS)
inside, tried = threading.Event(), threading.Event()
refused_all = threading.Barrier(JOBS - 1, action=tried.set)

def solve(job):
    e = tv.Env()
    x = e.continuous(0, 1, 0.5)
    e.minimize_det(e.sum([x, e.continuous(0, 1, 0.25)]), 20)
    sys.stdout.write(f"job {{job}} printed\\n")
    e.end()

def job(k):
    if KIND == "own files":
        # the first job holds its block while the others try theirs
        try:
            if k > 0:
                inside.wait()
            with trace_to(TMP + f"/job{{k}}"):
                if k == 0:
                    inside.set()
                    tried.wait()
                solve(k)
            return "done"
        except RuntimeError as refused:
            return "refused" if "another thread" in str(refused) else repr(refused)
        finally:
            if k > 0:
                refused_all.wait()
    with (quiet() if KIND == "quiet" else trace_to(TMP + "/shared")):
        together.wait()
        solve(k)
    return "done"

fd1 = os.fstat(1).st_ino
for _ in range(3):
    with concurrent.futures.ThreadPoolExecutor(JOBS) as pool:
        outcomes = sorted(pool.map(job, range(JOBS)))
    together.reset(); refused_all.reset(); inside.clear(); tried.clear()
    print("RESULT", repr((outcomes, os.fstat(1).st_ino == fd1, sys.stdout is sys.__stdout__)), file=sys.stderr)
print("after the blocks", flush=True)
"""
THREADED_KINDS = {"quiet": ["done"] * 4, "one file": ["done"] * 4, "own files": ["done"] + ["refused"] * 3}


@pytest.mark.parametrize("unbuffered", [False, True], ids=["buffered", "unbuffered"])
@pytest.mark.parametrize("kind", THREADED_KINDS)
def test_blocks_on_several_threads_share_file_descriptor_1_and_give_it_back(tmp_path, kind, unbuffered):
    results, written = run_blocks(THREADED_BLOCKS, tmp_path, unbuffered, 120, kind=kind)
    assert results == [(THREADED_KINDS[kind], True, True)] * 3
    assert written.endswith("after the blocks\n") and "printed" not in written
    if kind == "one file":
        assert sorted(ln for ln in (tmp_path / "shared").read_text().splitlines() if ln.startswith("job ")) == [
            f"job {k} printed" for k in range(4)]
