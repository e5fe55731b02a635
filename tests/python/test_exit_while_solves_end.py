"""The program's exit while daemon threads are inside solves that are ending, however they end (a
limit, a callback's exception of any type, a signal): the process ends with the exit code the program
chose, every time, wherever its output goes. The interpreter ends such a thread where it next asks
for the interpreter lock; a solve never asks for it while an exception is handled or unwinds."""
import os
import subprocess
from concurrent.futures import ThreadPoolExecutor

import pytest

from support import RAISING_AT, env_methods_whose_signature_has, run_bounded, solve_calls

# Each solve kind, ended by its limit (a few hundredths of a second, or a few hundred steps) or, with
# LIMIT endless, by what its callback raises.
SOLVES = solve_calls(0.02, 300)

# How the workers' solves end: their limit, an exception that their callback raises at its 30th
# evaluation (each kind of exception); or their limit while Ctrl-C comes to the main thread, whose own
# endless solve of the same kind it ends.
ENDINGS = ["limit", "ValueError", "KeyboardInterrupt", "SystemExit", "OwnBase", "signal"]

PLACES = ["file", "pipe", "null"]

CHILD = """
import os, signal, sys, threading, time
import tarvexdemo as tv
{raising_at}
solve, ending = {solve!r}, {ending!r}
RAISING = RAISED.get(ending)

def one_solve(limit=None if RAISING is None else float("inf"), main=False):
    e = tv.Env()
    xs = [e.continuous(-5, 5, 0) for _ in range(4)]
    o = e.user_defined_term(xs, RaisingAt(RAISING, 30)) + e.sum([e.sqr(x - 1.5) for x in xs])
    try:
        # (not eval(solve) itself: an interrupt leaving eval's code makes Python's exit a SIGINT)
        eval("lambda e, o, LIMIT: " + solve)(e, o, limit)
    except BaseException as raised:
        if main:
            raise
        if type(raised) is not RAISING:
            os._exit(9)  # not the ending the row is for

ended = []
def worker():
    while True:
        one_solve()
        ended.append(True)

def wait_for(condition):
    while not condition():
        time.sleep(0.001)

for _ in range(3):
    threading.Thread(target=worker, daemon=True).start()
# every worker is in its solves' endings by now
wait_for(lambda: len(ended) >= 6)
if ending == "signal":
    try:
        threading.Timer(0.05, os.kill, (os.getpid(), signal.SIGINT)).start()
        one_solve(float("inf"), main=True)
    except KeyboardInterrupt:
        sys.exit(5)
    sys.exit(6)
sys.exit(7)
"""

RUNS_PER_PLACE = 2


def test_the_table_holds_every_solve_kind():
    assert set(SOLVES) == env_methods_whose_signature_has("timeLimit:", "stepLimit:")


def exit_code(solve, ending, place, tmp_path, run):
    code = CHILD.format(raising_at=RAISING_AT, solve=SOLVES[solve], ending=ending)
    if place == "pipe":
        rc, _, err = run_bounded(code, stdout=subprocess.PIPE)
    elif place == "file":
        with open(tmp_path / f"out.{run}.txt", "w") as out:
            rc, _, err = run_bounded(code, stdout=out)
        os.remove(tmp_path / f"out.{run}.txt")
    else:
        rc, _, err = run_bounded(code)  # the harness opens the null device as fd 1
    return rc, err


@pytest.mark.parametrize("ending", ENDINGS)
@pytest.mark.parametrize("solve", sorted(SOLVES))
def test_the_exit_code_is_the_programs_while_daemon_threads_solves_end(solve, ending, tmp_path):
    runs = [(place, i) for place in PLACES for i in range(RUNS_PER_PLACE)]
    with ThreadPoolExecutor(2) as pool:
        outcomes = list(pool.map(lambda r: (r[0],) + exit_code(solve, ending, r[0], tmp_path, f"{r[0]}{r[1]}"), runs))
    expected = 5 if ending == "signal" else 7
    codes = [(place, rc) for place, rc, _ in outcomes]
    assert codes == [(place, expected) for place, _ in runs], [err[-1500:] for _, rc, err in outcomes
                                                                if rc != expected][:2]
