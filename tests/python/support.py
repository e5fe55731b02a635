"""Helpers shared by the Python tests."""
import ast
import contextlib
import ctypes
import json
import os
import queue
import re
import shutil
import signal
import struct
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import tarvexdemo as tv


ENDED = "Environment has been ended: it can no longer be used!\n"


def being_solved(operation):
    """The refusal of an operation on an environment while it is being solved."""
    return (f"Cannot {operation} while this environment is being solved (a callback, an output stream "
            "or another thread of the solve called it)\n")


def in_use(operation):
    """The refusal of an operation on an environment while another call (not a solve) uses it."""
    return (f"Cannot {operation} while this environment is in use (a callback, an output stream, a signal "
            "handler or another thread called it while another call runs on it)\n")


# For the code of child processes: a stream that hands everything on to another one through
# Python, as a notebook's or a wrapper's stream does.
# Child code: the address space the process takes now, in bytes, so that a limit can be set just
# above it.
ADDRESS_SPACE = """
def address_space():
    with open("/proc/self/status") as status:
        kib = [int(line.split()[1]) for line in status if line.startswith("VmSize:")][0]
    return kib * 1024
"""

# For the code of child processes that compare the cost of two calls: what they time is the
# process's own work, not a page fault's cost (the kernel finding memory), which a loaded machine
# makes large now and then; runs of the two are taken in turn (in_turn).
COST_IN_TURN = """
import resource

def user_time():
    return resource.getrusage(resource.RUSAGE_SELF).ru_utime

def timed(call):
    # the call timed at every turn on a model built once: it costs the same on a fresh build as on
    # one it ran on before, and a build would cost more than the calls compared
    def run():
        start = user_time()
        call()
        return user_time() - start
    return run

def in_turn(first, second, factor, slack):
    # Runs of the two taken in turn, compared within each pair: the two runs of a pair meet the same
    # contention on a shared machine (a busy sibling of the core, compilers beside the tests), which
    # slows a long run more than a short one, so the best of each side taken from different moments
    # would compare a busy moment with a quiet one. The median pair decides (the worse of two), so
    # that one odd pair decides nothing either way. Two pairs at least; more, up to five, only while
    # the median pair misses the bound, as a fault makes every pair miss it.
    runs = []
    while True:
        runs.append((first(), second()))
        median = sorted(runs, key=lambda pair: pair[0] - factor * pair[1])[len(runs) // 2]
        if len(runs) == 5 or (len(runs) >= 2 and median[0] < factor * median[1] + slack):
            return median
"""

# For the code of child processes, after `import tarvexdemo as tv`: failed_build() makes a build
# that the library refuses (a user term whose evaluation raises), whose text the call hands on
# without waiting for it.
FAILED_BUILD = """
class Failing(tv.UserEvalTerm):
    def evaluate(self, values):
        raise ValueError("refused")
    def incremental(self):
        return False
e = tv.Env()
x = e.continuous(0, 10, 1.0)
def failed_build():
    try:
        e.user_defined_term([x], Failing())
    except ValueError:
        pass
"""

PASS_THROUGH = """
class PassThrough:
    def __init__(self, stream):
        self.stream = stream
    def write(self, text):
        return self.stream.write(text)
    def flush(self):
        self.stream.flush()
"""


# For the code of child processes: forbid_on_fd_1(names) ends the process (a seccomp filter) at any
# of the named system calls on file descriptor 1, from then on, in the calling thread and the
# threads it starts. SECCOMP_MACHINES: where the calls' numbers are known.
SECCOMP_MACHINES = ("x86_64", "aarch64")
SECCOMP_ON_FD_1 = """
import ctypes, platform, struct
def forbid_on_fd_1(names):
    arch, numbers = {
        "x86_64": (0xC000003E, {"fstat": 5, "newfstatat": 262, "write": 1, "writev": 20, "pwrite64": 18,
                                "pwritev": 296, "pwritev2": 328}),
        "aarch64": (0xC00000B7, {"fstat": 80, "newfstatat": 79, "write": 64, "writev": 66, "pwrite64": 68,
                                 "pwritev": 70, "pwritev2": 287}),
    }[platform.machine()]
    calls = [numbers[name] for name in names]
    def op(code, jt, jf, k):
        return struct.pack("HBBI", code, jt, jf, k)
    LD, JEQ, RET = 0x20, 0x15, 0x06
    ALLOW, KILL_PROCESS = 0x7FFF0000, 0x80000000
    program = b"".join(
        [op(LD, 0, 0, 4), op(JEQ, 1, 0, arch), op(RET, 0, 0, ALLOW), op(LD, 0, 0, 0)]
        + [op(JEQ, len(calls) - i, 0, call) for i, call in enumerate(calls)]
        + [op(RET, 0, 0, ALLOW), op(LD, 0, 0, 16), op(JEQ, 0, 1, 1), op(RET, 0, 0, KILL_PROCESS),
           op(RET, 0, 0, ALLOW)])
    filter_program = struct.pack("HxxxxxxP", len(program) // 8,
                                 ctypes.cast(ctypes.c_char_p(program), ctypes.c_void_p).value)
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl.argtypes = [ctypes.c_int] + [ctypes.c_ulong] * 4
    PR_SET_NO_NEW_PRIVS, PR_SET_SECCOMP, SECCOMP_MODE_FILTER = 38, 22, 2
    buffer = ctypes.create_string_buffer(filter_program)
    assert libc.prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
    assert libc.prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, ctypes.addressof(buffer), 0, 0) == 0, ctypes.get_errno()
"""


# For the code of child processes: a_write_waits() tells whether a thread of the process is inside a write or
# writev system call, where a write to a pipe without room waits (on SECCOMP_MACHINES).
WRITE_WAITS = """
import os, platform
def a_write_waits():
    writes = {"x86_64": (1, 20), "aarch64": (64, 66)}[platform.machine()]
    for task in os.listdir("/proc/self/task"):
        try:
            with open("/proc/self/task/%s/syscall" % task) as f:
                call = f.read().split()[0]
        except (OSError, IndexError):
            continue
        if call.isdigit() and int(call) in writes:
            return True
    return False
"""


class RaisingNumber:
    """An object whose __index__, __float__ and __bool__ raise the exception it is given."""

    def __init__(self, raised):
        self.raised = raised

    def _raise(self):
        raise self.raised

    __index__ = __float__ = __bool__ = _raise


# Lengths a sequence may claim for itself beyond what it holds: far beyond any memory, and a little
# beyond its items ("+2": two more than it holds).
CLAIMED_LENGTHS = {"2**62": 2**62, "sys.maxsize": sys.maxsize, "10**10": 10**10, "+2": "+2"}


def lying_sequence(kind, claimed):
    """A sequence class ("list": a list subclass; "sequence": a class of its own over a list) whose
    __len__ claims `claimed` items (a value of CLAIMED_LENGTHS), whatever it holds."""
    def length(self):
        return len(self.items) + 2 if claimed == "+2" else claimed

    if kind == "list":
        return type("LyingList", (list,), {"items": property(list.copy), "__len__": length})
    return type("LyingSequence", (), {"__init__": lambda self, items: setattr(self, "items", list(items)),
                                      "__getitem__": lambda self, i: self.items[i], "__len__": length})


def claimed_length_text(claimed):
    """A pattern of the refusal's words about a sequence that claims `claimed` (a value of CLAIMED_LENGTHS):
    its length and what is wrong with it, more items than memory holds or, on a machine that could hold
    them, the first item missing."""
    n = r"\d+" if claimed == "+2" else str(claimed)
    return rf"gives its length as {n}(, more items than this machine's memory can hold| but has no item \d+)$"


def reading(term):
    """(defined, number) of a term after an evaluation; an undefined term has no number to read."""
    return (True, term.get_value()) if term.status_ok() else (False, None)


def write_doubles(path, values):
    """A binary array file (a solution file) of these doubles."""
    with open(path, "wb") as f:
        f.write(struct.pack("<%dd" % len(values), *values))


def factory_of(evaluator_class):
    """The factory class, of the base its kind of evaluator calls for, that makes an
    evaluator_class() for each copy of its term."""
    base = tv.UserVectorFactory if issubclass(evaluator_class, tv.UserEvalVector) else tv.UserTermFactory
    return type(evaluator_class.__name__ + "Factory", (base,), {"create_user_evaluator": lambda self: evaluator_class()})


class FailingAt(tv.UserEvalTerm):
    """`value` of its inputs (the first one by default), until its evaluation number `at` raises
    `raised`."""

    def __init__(self, at=None, raised=None, value=lambda values: values[0]):
        super().__init__()
        self.at, self.raised, self.value, self.calls = at, raised, value, 0

    def evaluate(self, values):
        self.calls += 1
        if self.calls == self.at:
            raise self.raised()
        return self.value(values)

    def incremental(self):
        return False


class SearchReadings(tv.UserEvalTerm):
    """A user-defined term over a term and the decisions (build it over [term] + decisions), so
    evaluated after them in each pass of a search: it records (decisions' values, reading of the
    term) between the moves."""

    def __init__(self, term, decisions):
        super().__init__()
        self.term, self.decisions, self.readings = term, decisions, []

    def evaluate(self, values):
        self.readings.append(([d.get_value() for d in self.decisions], reading(self.term)))
        return 0.0

    def incremental(self):
        return False


class Hook(tv.UserEvalTerm):
    """Its first input; its next evaluation first runs `hook` (once), and `seen` keeps what that raised."""

    def __init__(self):
        super().__init__()
        self.hook, self.seen = None, []

    def evaluate(self, values):
        hook, self.hook = self.hook, None
        if hook is not None:
            self.seen.append(outcome(hook))
        return values[0]

    def incremental(self):
        return False


def without_addresses(text):
    return re.sub("0x[0-9a-f]+", "0x?", text)


def outcome(call):
    """What call() returned (its repr) or raised (its type and text), addresses left out."""
    try:
        return "returned", without_addresses(repr(call()))
    except (Exception, KeyboardInterrupt) as error:
        return type(error).__name__, without_addresses(str(error))


@contextlib.contextmanager
def c_stdout_unbuffered():
    """C's standard output unbuffered meanwhile, as python -u makes it: the text that calls write
    straight to file descriptor 1 is out when each call returns, where a buffered stream keeps
    a call's last lines until a later flush (or the exit), whenever its writer gets to them."""
    libc = ctypes.CDLL(None)
    stdout = ctypes.c_void_p.in_dll(libc, "stdout")
    libc.fflush(stdout)
    libc.setvbuf(stdout, None, 2, 0)  # _IONBF
    try:
        yield
    finally:
        libc.setvbuf(stdout, None, 0, 8192)  # _IOFBF


def call_outcome(capfd, method, call):
    """All that call(method, e, x, hook) does on a fresh model of a decision x, a sum over it and a Hook over
    it: its outcome, what the hook's call met, x's value and the library's trace of an evaluation after it."""
    with c_stdout_unbuffered():
        return _call_outcome(capfd, method, call)


def _call_outcome(capfd, method, call):
    e = tv.Env()
    x = e.continuous(-1e20, 1e20, 1.0)
    e.sum([x, x])
    hook = Hook()
    e.user_defined_term([x], hook)
    capfd.readouterr()
    done = outcome(lambda: call(method, e, x, hook))
    after = outcome(e.evaluate), outcome(x.get_value)
    e.end()
    out, err = capfd.readouterr()
    return done, hook.seen, after, without_addresses(out), err


def raises_pyexp(text, call):
    """call() raises the library's PyExp with exactly this text."""
    with pytest.raises(tv.PyExp) as info:
        call()
    assert str(info.value) == text


# First line of a child's code: Ctrl-C raises KeyboardInterrupt there even when the suite was started
# with SIGINT ignored (a background job of a non-interactive shell), which the child inherits.
DEFAULT_SIGINT = "import signal; signal.signal(signal.SIGINT, signal.default_int_handler)\n"

# How long a test waits for a child at most: only to stop one that hangs, so far beyond what any
# child takes on a loaded machine; a test never decides by how long its child took.
HANG_SECONDS = 600

# First line of the code of the helpers' children: SIGQUIT writes the Python stacks of all of the
# child's threads to its stderr, and the child goes on (no test sends it), so that a child that
# hangs shows where.
STACKS_ON_SIGQUIT = "import faulthandler; faulthandler.register(signal.SIGQUIT, all_threads=True)\n"


def bounded_wait(child, timeout, group=False):
    """child.communicate() within timeout seconds. A child that outlives them fails the test as hung,
    with its threads' stacks: the native ones where gdb is installed, and the Python ones (see
    STACKS_ON_SIGQUIT); it is killed, with the processes it started where it leads its own group."""
    try:
        return child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        pass
    native = ""
    if shutil.which("gdb") is not None:
        try:
            native = subprocess.run(["gdb", "-p", str(child.pid), "-batch", "-ex", "thread apply all bt"],
                                    stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120).stdout
        except subprocess.TimeoutExpired:
            native = "(gdb took more than 120 s)\n"
    child.send_signal(signal.SIGQUIT)
    try:
        child.communicate(timeout=5)  # (it goes on hanging: this only gives it time to write them)
    except subprocess.TimeoutExpired:
        pass
    if group:
        _end_group(child.pid)
    else:
        child.kill()
    try:
        _, err = child.communicate(timeout=30)
    except subprocess.TimeoutExpired:  # a process it started holds its stderr
        child.wait()
        err = "(its stderr is held open by a process it started)"
    pytest.fail(f"the child hung (killed after {timeout} s); its stderr's end, with its Python stacks:\n"
                f"{(err or '')[-8000:]}\nits native stacks:\n{native[-12000:]}")


def child_process(code, timeout=HANG_SECONDS):
    """A fresh interpreter running code, so that a crash or an endless call ends only the child; the
    library's trace on stdout is dropped. A child that outlives timeout seconds fails the test."""
    return _finished([sys.executable, "-c", DEFAULT_SIGINT + STACKS_ON_SIGQUIT + textwrap.dedent(code)], timeout)


def _finished(argv, timeout):
    """The run of argv, its standard output dropped and its stderr kept, within timeout seconds
    (bounded_wait)."""
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    _, err = bounded_wait(child, timeout)
    return subprocess.CompletedProcess(argv, child.returncode, None, err)


def _results(run):
    return [ln[len("RESULT "):] for ln in run.stderr.splitlines() if ln.startswith("RESULT ")]


def run_child(code, timeout=HANG_SECONDS):
    """Runs code in a child: (exit code, the lines the child wrote to stderr that start with "RESULT ",
    without the prefix)."""
    run = child_process(code, timeout)
    return run.returncode, _results(run)


def child_result(code, timeout=HANG_SECONDS):
    """Runs code in a child that must end normally, and returns the literal it wrote to stderr on its
    last line starting "RESULT "."""
    run = child_process(code, timeout)
    assert run.returncode == 0, run.stderr[-2000:]
    results = _results(run)
    assert results, run.stderr[-2000:]
    return ast.literal_eval(results[-1])


HERE = os.path.dirname(os.path.abspath(__file__))


def run_in_child(module, function, tmp_path, timeout=HANG_SECONDS, args=()):
    """Calls module.function(report_path, *args) of this directory in a fresh interpreter, so that a
    crash ends only that process; its standard output (the library's trace) is dropped. Returns the
    lines the child reported (see report_line) and the finished process."""
    report = tmp_path / f"{module}.{function}.report"
    call = ", ".join(repr(a) for a in (str(report), *args))
    code = (f"{DEFAULT_SIGINT}{STACKS_ON_SIGQUIT}import sys; sys.path.insert(0, {HERE!r}); import {module}; "
            f"{module}.{function}({call})")
    run = _finished([sys.executable, "-c", code], timeout)
    lines = report.read_text().splitlines() if report.exists() else []
    return lines, run


def report_line(path, line):
    """Appends one line to a child's report at once: what a crash right after it leaves behind."""
    with open(path, "a") as f:
        f.write(line + "\n")


def run_child_with_stderr(code, timeout=HANG_SECONDS):
    """run_child, with the child's whole stderr as a third item, for the message of a failure."""
    run = child_process(code, timeout)
    return run.returncode, _results(run), run.stderr


class Cell:
    """What a notebook cell sent back: its standard output (counted, its first characters kept, the ends
    of solves in it counted), its standard error in full, the error it raised (the exception's class name, or
    None) and its traceback, its wall time and, for an interrupted cell, the seconds from the interrupt to the
    cell's end."""
    MAX_KEPT = 1 << 20
    SOLVE_ENDS = "Total Steps: "

    def __init__(self):
        self.stdout, self.stdout_chars, self.stdout_outputs = "", 0, 0
        self.solves_ended, self._stdout_tail = 0, ""
        self.stderr = ""
        self.error = None
        self.traceback = ""
        self.wall = None
        self.after_interrupt = None

    def _take_stdout(self, text, kept):
        self.stdout_chars += len(text)
        # a marker may be cut between two outputs
        joined = self._stdout_tail + text
        self.solves_ended += joined.count(Cell.SOLVE_ENDS)
        self._stdout_tail = joined[-(len(Cell.SOLVE_ENDS) - 1):]
        if len(self.stdout) < kept:
            self.stdout += text[:kept - len(self.stdout)]

    def results(self):
        """The literals of the lines the cell wrote to stderr that start with "RESULT "."""
        return [ast.literal_eval(ln[len("RESULT "):]) for ln in self.stderr.splitlines() if ln.startswith("RESULT ")]


class NotebookKernel:
    """A real notebook kernel (ipykernel, driven by jupyter_client) whose Python is this interpreter and imports
    the module under test. Every wait has a time limit; a cell that outlives its limit fails the test, and the
    kernel is killed when the block ends, whatever happened."""

    def __init__(self, tmp_path, startup_timeout=60, unbuffered=None):
        from jupyter_client.kernelspec import KernelSpecManager
        from jupyter_client.manager import KernelManager
        # A kernel description of its own: a 'python3' of the user's Jupyter set-up may run another
        # interpreter.
        kernel_dir = tmp_path / "kernels" / "python3"
        kernel_dir.mkdir(parents=True)
        (kernel_dir / "kernel.json").write_text(json.dumps({
            "argv": [sys.executable, "-m", "ipykernel_launcher", "-f", "{connection_file}"],
            "display_name": "tarvexdemo tests", "language": "python", "interrupt_mode": "signal"}))
        # ipykernel leaves file descriptor 1 uncaptured where it finds itself under pytest
        environment = os.environ if unbuffered is None else child_environment(unbuffered)
        env = {k: v for k, v in environment.items() if k != "PYTEST_CURRENT_TEST"}
        env["PYTHONPATH"] = os.pathsep.join([os.path.dirname(os.path.abspath(tv.__file__)), HERE])
        # Its channels are Unix sockets: a TCP port that jupyter_client found free may be taken by another
        # kernel starting beside it before this one binds it ("Address already in use": the kernel dies).
        self.km = KernelManager(kernel_name="python3", transport="ipc", ip=str(tmp_path / "channel"),
                                kernel_spec_manager=KernelSpecManager(kernel_dirs=[str(tmp_path / "kernels")]))
        # The kernel's standard error is kept; its standard output only receives an echo of what its capture of
        # file descriptor 1 (where the library writes) passes on to the cells.
        self.log = open(tmp_path / "kernel.log", "w")
        self.km.start_kernel(env=env, cwd=str(tmp_path), stdout=subprocess.DEVNULL, stderr=self.log)
        self.kc = self.km.client()
        self.kc.start_channels()
        try:
            self.kc.wait_for_ready(timeout=startup_timeout)
        except BaseException:
            self.close()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        self.kc.stop_channels()
        self.km.shutdown_kernel(now=True)
        self.log.close()

    def run(self, code, timeout=60, interrupt=None, kept=Cell.MAX_KEPT):
        """Runs code in a cell and returns its Cell, which keeps the first `kept` characters of its standard
        output. interrupt=(marker, delay): the kernel is interrupted delay seconds after the cell's standard
        error first shows marker."""
        msg_id = self.kc.execute(textwrap.dedent(code), store_history=False)
        cell, start = Cell(), time.monotonic()
        interrupt_at = interrupted = None
        while True:
            now = time.monotonic()
            if interrupt_at is not None and interrupted is None and now >= interrupt_at:
                self.km.interrupt_kernel()
                interrupted = now
            left = start + timeout - now
            if left <= 0:
                pytest.fail(f"the cell did not end within {timeout} s; stderr: {cell.stderr[-2000:]}")
            wait = left if interrupt_at is None or interrupted is not None else max(0.0, min(left, interrupt_at - now))
            try:
                msg = self.kc.get_iopub_msg(timeout=max(wait, 0.001))
            except queue.Empty:
                continue
            if msg["parent_header"].get("msg_id") != msg_id:
                continue
            kind, content = msg["msg_type"], msg["content"]
            if kind == "stream" and content["name"] == "stdout":
                cell.stdout_outputs += 1
                cell._take_stdout(content["text"], kept)
            elif kind == "stream":
                cell.stderr += content["text"]
                if interrupt is not None and interrupt_at is None and interrupt[0] in cell.stderr:
                    interrupt_at = time.monotonic() + interrupt[1]
            elif kind == "error":
                cell.error = content["ename"]
                cell.traceback = "\n".join(content["traceback"])
            elif kind == "status" and content["execution_state"] == "idle":
                end = time.monotonic()
                cell.wall = end - start
                if interrupted is not None:
                    cell.after_interrupt = end - interrupted
                # (a limit of its own: the cell may have taken most of its own)
                self._settle(cell, msg_id, time.monotonic() + timeout, kept)
                return cell

    # Written to file descriptor 1 after everything the library holds: no cell writes it.
    SETTLED = "<<the cell's captured text ends here 5e0c>>"
    SETTLE = ("import os as _settle_os, tarvexdemo as _settle_tv\n"
              "_settle_tv.flush_output()\n"
              f"_settle_os.write(1, {SETTLED!r}.encode())\n")

    def _settle(self, cell, msg_id, deadline, kept):
        """Text that the cell wrote to file descriptor 1 (the library's builds; a solve with sys.stdout None)
        reaches the cell through a thread of the kernel that reads it from there in its own time, after the
        cell may have ended: it is taken up to a marker that a cell of its own writes there after all the text
        the library holds. A busy machine then delays the text, and loses none of it."""
        settle_id = self.kc.execute(self.SETTLE, store_history=False)
        pending = ""
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                pytest.fail(f"the cell's text on file descriptor 1 did not arrive in time; stderr: {cell.stderr[-2000:]}")
            try:
                msg = self.kc.get_iopub_msg(timeout=left)
            except queue.Empty:
                continue
            parent = msg["parent_header"].get("msg_id")
            if parent not in (msg_id, settle_id):
                continue
            kind, content = msg["msg_type"], msg["content"]
            if kind == "stream" and content["name"] == "stdout":
                cell.stdout_outputs += 1
                pending += content["text"]
                at = pending.find(self.SETTLED)
                if at >= 0:
                    cell._take_stdout(pending[:at], kept)
                    return
                # (the marker may be cut between two outputs)
                whole = max(0, len(pending) - len(self.SETTLED) + 1)
                cell._take_stdout(pending[:whole], kept)
                pending = pending[whole:]
            elif kind == "stream":
                cell.stderr += content["text"]
            elif kind == "error" and parent == settle_id:
                pytest.fail(f"the marker of the cell's end failed: {content['ename']}: {content['evalue']}")


def child_environment(unbuffered):
    """This process's environment for a child, with C's standard output in the child unbuffered
    (PYTHONUNBUFFERED set, as python -u has it) or buffered as a plain run has it, whatever this
    process was started with."""
    env = dict(os.environ)
    env.pop("PYTHONUNBUFFERED", None)
    if unbuffered:
        env["PYTHONUNBUFFERED"] = "1"
    return env


def run_bounded(code, timeout=HANG_SECONDS, stdout=subprocess.DEVNULL, unbuffered=None, variables=None):
    """Runs code in a child of its own process group (with any processes it starts); a child that
    outlives timeout seconds is killed with them and fails the test as hung. Returns (exit code, the
    RESULT lines, the whole stderr). unbuffered: see child_environment (None: this environment);
    variables: more variables of the child's environment."""
    env = None if unbuffered is None else child_environment(unbuffered)
    if variables:
        env = {**(env or os.environ), **variables}
    child = subprocess.Popen([sys.executable, "-c", DEFAULT_SIGINT + STACKS_ON_SIGQUIT + textwrap.dedent(code)],
                             stdout=stdout, stderr=subprocess.PIPE, text=True, start_new_session=True, env=env)
    _, err = bounded_wait(child, timeout, group=True)
    _end_group(child.pid)  # processes the child left behind
    return child.returncode, [ln[len("RESULT "):] for ln in err.splitlines() if ln.startswith("RESULT ")], err


def _end_group(group):
    try:
        os.killpg(group, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


class Spread(tv.UserEvalVector):
    """Gives `count` values, the sum of its inputs each, which may differ from the number of
    outputs the model declared."""

    def __init__(self, count):
        super().__init__()
        self.count = count

    def recompute(self, values):
        return [sum(values)] * self.count

    def incremental(self):
        return False


def env_methods_whose_signature_has(*words):
    """The methods of Env whose signature names one of words (a decision's start value "init:",
    a solve's limit "timeLimit:"/"stepLimit:"): tables over them follow the module."""
    return {name for name in dir(tv.Env) if any(w in (getattr(tv.Env, name).__doc__ or "") for w in words)}


def read_terminal(fd, into):
    """Reads a terminal's master side into the list `into` until no process holds its other side."""
    while True:
        try:
            chunk = os.read(fd, 65536)
        except OSError:  # EIO: no process holds the other side any more
            return
        if not chunk:
            return
        into.append(chunk)


# Every place a program's text may go, for the tables over them: file descriptor 1 a file, a pipe
# or a terminal; sys.stdout a Python object that hands the text on to the interpreter's own stream,
# or an io stack of its own over file descriptor 1; a `trace_to` block of the project's demo; a
# notebook's cell. (`quiet` sends the text to the null device, where no test writes.)
PLACES = ("file", "pipe", "terminal", "python object", "io wrapper", "trace_to", "notebook")

_PLACED_MAIN = """{sigint}import sys
sys.path[:0] = [{folder!r}, {root!r}]
from placed_definitions import *

def run_main(source):
    # as a notebook runs a cell: an await at the top level runs on an event loop
    import ast, asyncio
    ran = eval(compile(source, "<main>", "exec", flags=ast.PyCF_ALLOW_TOP_LEVEL_AWAIT), globals())
    if ran is not None:
        asyncio.run(ran)

if __name__ == "__main__":
    place = {place!r}
    if place == "python object":
        sys.stdout = PassThrough(sys.stdout)
    elif place == "io wrapper":
        import io
        sys.stdout = io.TextIOWrapper(io.BufferedWriter(io.FileIO(os.dup(1), "w")))
    if place == "trace_to":
        # around a stream replaced by a Python object, as a notebook's or a capturing tool's
        from demo import trace_to
        sys.stdout = PassThrough(sys.stdout)
        with trace_to({block!r}):
            run_main({main!r})
    else:
        run_main({main!r})
"""


# A notebook kernel's stream (ipykernel's) keeps the text its capture of file descriptor 1 read in a
# buffer of its own until its next flush; a fork copies that buffer, and a child's first write sends
# the parent's text again wherever the fork came before that flush (on a loaded machine). The kernel's
# children start with an empty one (and a lock of their own, which the fork may have copied held):
# what reaches a cell is what each process wrote.
FRESH_KERNEL_STREAM_IN_CHILDREN = """
import collections as _fork_collections, io as _fork_io, os as _fork_os, sys as _fork_sys
import threading as _fork_threading
def _fresh_kernel_stream():
    stream = _fork_sys.stdout
    if hasattr(stream, "_buffers") and hasattr(stream, "_buffer_lock"):
        stream._buffer_lock = _fork_threading.RLock()
        stream._buffers = _fork_collections.defaultdict(_fork_io.StringIO)
_fork_os.register_at_fork(after_in_child=_fresh_kernel_stream)
"""


def placed_text(place, definitions, main, tmp_path, unbuffered, timeout=120):
    """Runs the statements `main` (an await allowed at the top level, as in a notebook's cell) after
    `definitions` (a module of their own, so that multiprocessing's children find its functions), in a
    child whose text goes to `place` (one of PLACES); returns the text that reached it. A place this
    does not know fails the test."""
    (tmp_path / "placed_definitions.py").write_text(definitions + PASS_THROUGH)
    root = os.path.dirname(os.path.dirname(HERE))
    if place == "notebook":
        with NotebookKernel(tmp_path, unbuffered=unbuffered) as kernel:
            cell = kernel.run(FRESH_KERNEL_STREAM_IN_CHILDREN +
                              f"import sys\nsys.path[:0] = [{str(tmp_path)!r}, {root!r}]\n"
                              "from placed_definitions import *\n", timeout=timeout)
            assert cell.error is None, cell.traceback[-2000:]
            cell = kernel.run(main, timeout=timeout, kept=1 << 30)
            assert cell.error is None, cell.traceback[-2000:] + cell.stderr[-2000:]
            return cell.stdout
    assert place in PLACES, place
    block = tmp_path / "block.txt"
    script = tmp_path / "main.py"
    script.write_text(_PLACED_MAIN.format(sigint=DEFAULT_SIGINT, folder=str(tmp_path), root=root, place=place,
                                          block=str(block), main=textwrap.dedent(main)))
    argv, env = [sys.executable, str(script)], child_environment(unbuffered)
    if place == "pipe":
        run = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=timeout, env=env)
        text = run.stdout
    elif place == "terminal":
        master, slave = os.openpty()
        chunks = []
        reader = threading.Thread(target=read_terminal, args=(master, chunks))
        reader.start()
        try:
            run = subprocess.run(argv, stdout=slave, stderr=subprocess.PIPE, text=True, timeout=timeout, env=env)
        finally:
            os.close(slave)
            reader.join(timeout=60)
            os.close(master)
        text = b"".join(chunks).decode(errors="replace").replace("\r\n", "\n")
    else:
        path = tmp_path / "out.txt"
        with open(path, "w") as out:
            run = subprocess.run(argv, stdout=out, stderr=subprocess.PIPE, text=True, timeout=timeout, env=env)
        text = (block if place == "trace_to" else path).read_text()
    assert run.returncode == 0, run.stderr[-2000:]
    # (all the text of a run inside a block is the block's)
    assert place != "trace_to" or path.read_text() == "", path.read_text()[:2000]
    return text


def solve_calls(seconds, steps):
    """Each solve kind of the module (the methods with a limit) as the code of a lambda over an
    environment e and an objective o, in a child that sets LIMIT: None ends the solve at its own limit
    (`seconds`, or `steps` steps), infinity makes it endless (something else ends it)."""
    return {
        "minimize": f"e.minimize(o, LIMIT or {seconds})",
        "maximize": f"e.maximize(0 - o, LIMIT or {seconds})",
        "multi_objective": f"e.multi_objective([o, o * 2], [1, 1], [0, 0], [False, False], LIMIT or {seconds})",
        "minimize_det": f"e.minimize_det(o, 10**9 if LIMIT else {steps})",
    }


# For the code of child processes, after `import tarvexdemo as tv`: RAISED[name] is each kind of
# exception a callback or a handler may raise by name; RaisingAt(raised, at) a user-defined term (its
# first input's value) whose `at`-th evaluation raises `raised` (None: none does).
RAISING_AT = """
class OwnBase(BaseException):
    pass

RAISED = {"ValueError": ValueError, "KeyboardInterrupt": KeyboardInterrupt, "SystemExit": SystemExit,
          "OwnBase": OwnBase}

class RaisingAt(tv.UserEvalTerm):
    def __init__(self, raised, at):
        super().__init__()
        self.raised, self.at, self.calls = raised, at, 0
    def evaluate(self, values):
        self.calls += 1
        if self.raised is not None and self.calls == self.at:
            raise self.raised("ends the solve")
        return values[0]
    def incremental(self):
        return False
"""
