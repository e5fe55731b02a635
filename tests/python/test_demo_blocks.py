"""demo.py's trace_to and quiet blocks: file descriptor 1 and sys.stdout come back whatever happens (a
target that fills up, an open that fails, sys.stdout None), and no descriptor is left behind. Each case runs
in a child whose writes past a few kilobytes fail (RLIMIT_FSIZE), with and without PYTHONUNBUFFERED."""
import ast
import os
import subprocess
import sys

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


# How blocks begin and end beside the program's own ways of running: asyncio tasks each in a block
# around an await, ending in either order; a child forked while another thread is inside quiet(), which
# then uses a block of its own; a block nested on one thread with the same file, which empties it as
# any block does. Each case gives its result; fd 1 must be back after it, and the program's output
# hold only what it wrote outside every block.
LIFECYCLE = """
import asyncio, os, sys, threading
sys.path.insert(0, {root!r})
import tarvexdemo as tv
from demo import quiet, trace_to

TMP = {tmp!r}

def build():
    e = tv.Env()
    e.sum([e.continuous(0, 1, 0.5) for _ in range(3)])
    e.evaluate()
    e.minimize_det(e.continuous(0, 1, 0.5), 5)
    e.end()

def tasks(first_out):
    async def task(inside, go_on):
        with quiet():
            inside.set()
            await go_on.wait()
            build()
            print("printed by a task")
    async def main():
        events = {{name: (asyncio.Event(), asyncio.Event()) for name in "ab"}}
        running = {{}}
        for name, (inside, go_on) in events.items():
            running[name] = asyncio.create_task(task(inside, go_on))
            await inside.wait()
        # one task ends while the other is still inside its block, which then builds
        for name in (first_out, "b" if first_out == "a" else "a"):
            events[name][1].set()
            await running[name]
    asyncio.run(main())
    return "ended"

def tasks_in_start_order():
    return tasks("a")

def tasks_in_reverse_order():
    return tasks("b")

def fork_beside_a_block():
    inside, done = threading.Event(), threading.Event()
    def job():
        with quiet():
            inside.set()
            done.wait()
            build()
    worker = threading.Thread(target=job)
    worker.start()
    inside.wait()
    sys.stdout.flush()
    pid = os.fork()
    if pid == 0:
        try:
            with trace_to(TMP + "/child"):
                build()
                print("printed by the child")
            os.write(1, b"the child after its block\\n")
            os._exit(0)
        except BaseException as failure:
            os.write(2, repr(failure).encode() + b"\\n")
            os._exit(1)
    status = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
    done.set()
    worker.join()
    with open(TMP + "/child") as child:
        kept = child.read()
    return status, "printed by the child" in kept and "Total Steps: " in kept

def nested_with_the_same_file():
    with trace_to(TMP + "/nested"):
        print("printed by the outer block")
        build()
        with trace_to(TMP + "/nested"):
            print("printed by the inner block")
        with open(TMP + "/nested") as nested:
            return nested.read()

fd1 = os.fstat(1).st_ino
result = {case}()
print("RESULT", repr((result, os.fstat(1).st_ino == fd1, sys.stdout is sys.__stdout__)), file=sys.stderr)
os.write(1, b"after the blocks\\n")
"""
LIFECYCLE_CASES = {
    "tasks_in_start_order": ("ended", ""),
    "tasks_in_reverse_order": ("ended", ""),
    "fork_beside_a_block": ((0, True), "the child after its block\n"),
    "nested_with_the_same_file": ("printed by the inner block\n", ""),
}


@pytest.mark.parametrize("unbuffered", [False, True], ids=["buffered", "unbuffered"])
@pytest.mark.parametrize("case", LIFECYCLE_CASES)
def test_blocks_end_whole_beside_tasks_forks_and_nesting(tmp_path, case, unbuffered):
    results, written = run_blocks(LIFECYCLE, tmp_path, unbuffered, 120, case=case)
    result, before = LIFECYCLE_CASES[case]
    assert results == [(result, True, True)]
    assert written == before + "after the blocks\n"


# A program started with file descriptor 1 closed (`python job.py >&-`), and with standard input closed
# too: trace_to gets the solve's trace and the program's prints in its file, quiet() works, and file
# descriptor 1 is closed again after each block, no descriptor left behind.
CLOSED_STANDARD_OUTPUT = """
import os, sys
sys.path.insert(0, {root!r})
import tarvexdemo as tv
from demo import quiet, trace_to

def descriptors():
    return sorted(int(fd) for fd in os.listdir("/proc/self/fd"))

before = descriptors()
outcome = []
for block in (trace_to({tmp!r} + "/trace.txt"), quiet()):
    with block:
        e = tv.Env()
        e.minimize_det(e.continuous(0, 1, 0.5), 5)
        e.end()
        print("printed in the block")
    outcome.append(descriptors() == before)
with open({tmp!r} + "/trace.txt") as trace:
    kept = trace.read()
print("RESULT", repr((outcome, "Total Steps: " in kept, "printed in the block" in kept)), file=sys.stderr)
"""


@pytest.mark.parametrize("closed", [(1,), (0, 1)], ids=["stdout", "stdin and stdout"])
def test_blocks_work_in_a_program_started_without_standard_output(tmp_path, closed):
    code = CLOSED_STANDARD_OUTPUT.format(root=os.path.dirname(os.path.dirname(HERE)), tmp=str(tmp_path))
    run = subprocess.run([sys.executable, "-c", code], stderr=subprocess.PIPE, text=True, timeout=120,
                         preexec_fn=lambda: [os.close(fd) for fd in closed])
    assert run.returncode == 0, run.stderr[-2000:]
    results = [ln[len("RESULT "):] for ln in run.stderr.splitlines() if ln.startswith("RESULT ")]
    assert [ast.literal_eval(r) for r in results] == [([True, True], True, True)], run.stderr[-2000:]


# Signal handlers and blocks. A handler that raises lands as a block begins or ends, over and over (a
# watchdog's tick raising once its deadline passed; Ctrl-C sent again and again): every block begins and
# ends whole, so fd 1, sys.stdout and the descriptors are back after the storm and no block of the main
# thread is left in force (a block of another thread with another file starts). A handler that uses
# quiet() itself, run while the main loop is inside quiet() or begins or ends it, never waits for it.
# The raising handlers raise only while the main loop is inside its try statement (armed), so that the
# loop's own handling of the exception is never cut.
HANDLERS = """
import os, signal, sys, threading, time
sys.path.insert(0, {root!r})
import tarvexdemo as tv
from demo import quiet, trace_to

TMP, KIND = {tmp!r}, {kind!r}

def descriptors():
    return sorted(int(fd) for fd in os.listdir("/proc/self/fd"))

class Tick(Exception):
    pass

raised, armed = 0, [False]
def raising(exception):
    def handler(signum, frame):
        global raised
        if armed[0]:
            raised += 1
            raise exception()
    return handler

def storm(rounds):
    for k in range(rounds):
        try:
            armed[0] = True
            with (quiet() if k % 2 else trace_to(TMP + "/storm")):
                pass
            armed[0] = False
        except (Tick, KeyboardInterrupt):
            armed[0] = False

handled = 0
def quiet_handler(signum, frame):
    global handled
    with quiet():
        handled += 1

fd1, before = os.fstat(1).st_ino, descriptors()
stop = threading.Event()
if KIND == "watchdog":
    signal.signal(signal.SIGALRM, raising(Tick))
    signal.setitimer(signal.ITIMER_REAL, 0.0002, 0.0002)
    storm(20000)
    signal.setitimer(signal.ITIMER_REAL, 0, 0)
else:
    number = signal.SIGINT if KIND == "Ctrl-C" else signal.SIGTERM
    signal.signal(number, raising(KeyboardInterrupt) if KIND == "Ctrl-C" else quiet_handler)
    def sender():
        while not stop.is_set():
            os.kill(os.getpid(), number)
            time.sleep(0.0002)
    threading.Thread(target=sender, daemon=True).start()
    storm(20000)
    stop.set()
    time.sleep(0.05)
    signal.signal(number, signal.SIG_IGN)

outcome = []
def other_file():
    try:
        with trace_to(TMP + "/other"):
            print("printed by another thread")
        outcome.append("done")
    except RuntimeError as refused:
        outcome.append(repr(refused))
worker = threading.Thread(target=other_file)
worker.start()
worker.join()
print("RESULT", repr((outcome, os.fstat(1).st_ino == fd1, sys.stdout is sys.__stdout__, descriptors() == before,
                      max(raised, handled) > 20)), file=sys.stderr)
os.write(1, b"after the storm\\n")
"""


@pytest.mark.parametrize("kind", ["watchdog", "Ctrl-C", "handler in quiet()"])
def test_blocks_begin_and_end_whole_under_signal_handlers(tmp_path, kind):
    results, written = run_blocks(HANDLERS, tmp_path, False, 120, kind=kind)
    assert results == [(["done"], True, True, True, True)]
    assert written == "after the storm\n"
