"""All of a solve's text is written before the solve returns or raises, however it ends (its limit, a
callback's exception, a watchdog whose handler raises at every tick once its deadline passed): the
program's next line, printed and flushed, comes after it, on a file or a pipe, also one whose reader
takes a little at a time."""
import os
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

from support import RAISING_AT, child_environment, env_methods_whose_signature_has, run_bounded, solve_calls

# Each solve kind, ended by its own limit or, with LIMIT endless, by something else.
# (a step-limited solve's trace grows with its steps: a few hundred keep it to tens of megabytes)
SOLVES = solve_calls(0.3, 300)

MARKER = b"THE-LINE-AFTER-THE-SOLVE\n"

# How the solve ends: its limit; its callback's exception; a watchdog (SIGALRM every millisecond)
# whose handler raises at every tick once its deadline has passed, each kind of exception.
ENDINGS = ["limit", "callback ValueError", "callback KeyboardInterrupt", "watchdog ValueError",
           "watchdog KeyboardInterrupt", "watchdog SystemExit", "watchdog OwnBase"]

CHILD = """
import signal, sys, time
import tarvexdemo as tv
{raising_at}
solve, ending = {solve!r}, {ending!r}
LIMIT = None if ending == "limit" else float("inf")

how, _, name = ending.partition(" ")
RAISING = RAISED.get(name)

# a model whose trace is long (its final evaluation, the "removing" lines)
e = tv.Env()
xs = [e.continuous(-5, 5, 0) for _ in range(200)]
o = e.sum([e.sqr(x - 0.01 * i) for i, x in enumerate(xs)]) + e.user_defined_term(xs, RaisingAt(RAISING if how == "callback" else None, 3000))
solving = [True]
if how == "watchdog":
    deadline = time.monotonic() + 0.3
    def handler(*_):
        if solving[0] and time.monotonic() > deadline:
            raise RAISING("time is up")
    signal.signal(signal.SIGALRM, handler)
    signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
try:
    try:
        # (not eval(solve) itself: an interrupt leaving eval's code makes Python's exit a SIGINT)
        eval("lambda e, o: " + solve)(e, o)
    finally:
        solving[0] = False
except BaseException as raised:
    assert type(raised) is RAISING, raised
signal.setitimer(signal.ITIMER_REAL, 0, 0)
print("THE-LINE-AFTER-THE-SOLVE", flush=True)
"""


def test_the_table_holds_every_solve_kind():
    assert set(SOLVES) == env_methods_whose_signature_has("timeLimit:", "stepLimit:")


def scanned(stream):
    """Whether the solve's last text ("Total Steps" or "removing") came before the marker line, the
    bytes after the marker, and whether the marker came at all: read in blocks, since a trace may be
    larger than the memory a test should take."""
    ending_seen, after, found, tail = False, 0, False, b""
    for block in iter(lambda: stream.read(1 << 20), b""):
        if found:
            after += len(block)
            continue
        text = tail + block
        at = text.find(MARKER)
        part = text if at < 0 else text[:at]
        ending_seen = ending_seen or b"Total Steps" in part or b"removing" in part
        if at >= 0:
            found, after = True, len(text) - at - len(MARKER)
        tail = text[-64:]
    return ending_seen, after, found


class SlowReader:
    """A pipe's reader that takes 4 KiB every 10 ms, and never stops."""

    def __init__(self, stream):
        self.fd = stream.fileno()

    def read(self, _n):
        time.sleep(0.01)
        return os.read(self.fd, 4096)


def text_after_the_line(solve, ending, place, unbuffered, tmp_path):
    code = CHILD.format(raising_at=RAISING_AT, solve=SOLVES[solve], ending=ending)
    path = tmp_path / f"out.{place}.{unbuffered}.txt"
    if place in ("pipe", "slow pipe"):
        child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 env=child_environment(unbuffered))
        with ThreadPoolExecutor(1) as pool:
            errors = pool.submit(child.stderr.read)
            ending_seen, after, found = scanned(child.stdout if place == "pipe" else SlowReader(child.stdout))
            err = errors.result().decode(errors="replace")
        rc = child.wait(timeout=300)
    else:
        with open(path, "w") as f:
            rc, _, err = run_bounded(code, stdout=f, unbuffered=unbuffered)
        with open(path, "rb") as f:
            ending_seen, after, found = scanned(f)
    assert rc == 0, err[-2000:]
    assert found, err[-2000:]
    return ending_seen, after


@pytest.mark.parametrize("ending", ENDINGS)
@pytest.mark.parametrize("solve", sorted(SOLVES))
def test_a_solves_text_comes_before_the_programs_next_line(solve, ending, tmp_path):
    runs = [(place, unbuffered) for place in ("file", "pipe") for unbuffered in (False, True)]
    with ThreadPoolExecutor(2) as pool:
        found = list(pool.map(lambda r: text_after_the_line(solve, ending, *r, tmp_path), runs))
    assert found == [(True, 0)] * len(runs), list(zip(runs, found))


# A watchdog raises at every tick while the solve waits for a reader that takes its text slowly, a
# megabyte and more of it still to come: the wait goes on while the reader takes text. (A time-limited
# solve: a step-limited one's text would take minutes at that pace.)
@pytest.mark.parametrize("unbuffered", [False, True], ids=["buffered", "unbuffered"])
@pytest.mark.parametrize("ending", ["watchdog KeyboardInterrupt", "watchdog ValueError"])
def test_a_solves_text_reaches_a_slow_reader_before_the_programs_next_line(ending, unbuffered, tmp_path):
    assert text_after_the_line("minimize", ending, "slow pipe", unbuffered, tmp_path) == (True, 0)
