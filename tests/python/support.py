"""Helpers shared by the Python tests."""
import ast
import os
import struct
import subprocess
import sys
import textwrap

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

PASS_THROUGH = """
class PassThrough:
    def __init__(self, stream):
        self.stream = stream
    def write(self, text):
        return self.stream.write(text)
    def flush(self):
        self.stream.flush()
"""


def reading(term):
    """(defined, number) of a term after an evaluation; an undefined term has no number to read."""
    return (True, term.get_value()) if term.status_ok() else (False, None)


def write_doubles(path, values):
    """A binary array file (a solution file) of these doubles."""
    with open(path, "wb") as f:
        f.write(struct.pack("<%dd" % len(values), *values))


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


def raises_pyexp(text, call):
    """call() raises the library's PyExp with exactly this text."""
    with pytest.raises(tv.PyExp) as info:
        call()
    assert str(info.value) == text


# First line of a child's code: Ctrl-C raises KeyboardInterrupt there even when the suite was started
# with SIGINT ignored (a background job of a non-interactive shell), which the child inherits.
DEFAULT_SIGINT = "import signal; signal.signal(signal.SIGINT, signal.default_int_handler)\n"


def child_process(code, timeout=120):
    """A fresh interpreter running code, so that a crash or an endless call ends only the child; the
    library's trace on stdout is dropped. A child that outlives timeout seconds fails the test."""
    return subprocess.run([sys.executable, "-c", DEFAULT_SIGINT + textwrap.dedent(code)],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=timeout)


def _results(run):
    return [ln[len("RESULT "):] for ln in run.stderr.splitlines() if ln.startswith("RESULT ")]


def run_child(code, timeout=60):
    """Runs code in a child: (exit code, the lines the child wrote to stderr that start with "RESULT ",
    without the prefix)."""
    run = child_process(code, timeout)
    return run.returncode, _results(run)


def child_result(code, timeout=120):
    """Runs code in a child that must end normally, and returns the literal it wrote to stderr on its
    last line starting "RESULT "."""
    run = child_process(code, timeout)
    assert run.returncode == 0, run.stderr[-2000:]
    results = _results(run)
    assert results, run.stderr[-2000:]
    return ast.literal_eval(results[-1])


HERE = os.path.dirname(os.path.abspath(__file__))


def run_in_child(module, function, tmp_path, timeout=120, args=()):
    """Calls module.function(report_path, *args) of this directory in a fresh interpreter, so that a
    crash ends only that process; its standard output (the library's trace) is dropped. Returns the
    lines the child reported (see report_line) and the finished process."""
    report = tmp_path / f"{module}.{function}.report"
    call = ", ".join(repr(a) for a in (str(report), *args))
    code = f"{DEFAULT_SIGINT}import sys; sys.path.insert(0, {HERE!r}); import {module}; {module}.{function}({call})"
    run = subprocess.run([sys.executable, "-c", code], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                         timeout=timeout)
    lines = report.read_text().splitlines() if report.exists() else []
    return lines, run


def report_line(path, line):
    """Appends one line to a child's report at once: what a crash right after it leaves behind."""
    with open(path, "a") as f:
        f.write(line + "\n")


def run_child_with_stderr(code, timeout=300):
    """run_child, with the child's whole stderr as a third item, for the message of a failure."""
    run = child_process(code, timeout)
    return run.returncode, _results(run), run.stderr
