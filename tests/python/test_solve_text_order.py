"""All of a solve's text is written before the solve returns or raises, however it ends (its limit, a
callback's exception, a watchdog whose handler raises at every tick once its deadline passed): the
program's next line, printed and flushed, comes after it, on a file or a pipe."""
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import pytest

from support import RAISING_AT, child_environment, env_methods_whose_signature_has, run_bounded, solve_calls

# Each solve kind, ended by its own limit or, with LIMIT endless, by something else.
SOLVES = solve_calls(0.3, 3000)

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


def text_after_the_line(solve, ending, place, unbuffered, tmp_path):
    code = CHILD.format(raising_at=RAISING_AT, solve=SOLVES[solve], ending=ending)
    path = tmp_path / f"out.{place}.{unbuffered}.txt"
    if place == "pipe":
        child = subprocess.run([sys.executable, "-c", code], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, timeout=300, env=child_environment(unbuffered))
        rc, err, out = child.returncode, child.stderr, child.stdout
    else:
        with open(path, "w") as f:
            rc, _, err = run_bounded(code, stdout=f, unbuffered=unbuffered)
        out = path.read_text()
    assert rc == 0, err[-2000:]
    before, line, after = out.partition("THE-LINE-AFTER-THE-SOLVE\n")
    assert line, out[-2000:]
    return "Total Steps" in before or "removing" in before, len(after)


@pytest.mark.parametrize("ending", ENDINGS)
@pytest.mark.parametrize("solve", sorted(SOLVES))
def test_a_solves_text_comes_before_the_programs_next_line(solve, ending, tmp_path):
    runs = [(place, unbuffered) for place in ("file", "pipe") for unbuffered in (False, True)]
    with ThreadPoolExecutor(2) as pool:
        found = list(pool.map(lambda r: text_after_the_line(solve, ending, *r, tmp_path), runs))
    assert found == [(True, 0)] * len(runs), list(zip(runs, found))
