"""A Python allocation that fails inside a call of the library raises MemoryError, and leaves the
process and the environment usable: no crash, no abort, no exception lost in C++."""
import ast

import pytest

from support import PASS_THROUGH, run_bounded

# Child code: runs one operation again and again, each time with Python's allocator failing from
# the k-th allocation on ("lasting", until the call is back) or at the k-th alone ("once"), for k
# from 0 in the given step up to a limit past the operation's last allocation. Every round must
# end in MemoryError or success, and its environment must build, evaluate and end after it. The
# counts of the outcomes go to stderr as a RESULT line.
SWEEP = """
import sys, _testcapi, tarvexdemo as tv

class Half(tv.UserEvalTerm):
    def evaluate(self, values):
        return sum(values) / 2
    def incremental(self):
        return False

class Pair(tv.UserEvalVector):
    def recompute(self, values):
        return [sum(values), max(values)]
    def incremental(self):
        return False

def evaluated(e, xs):
    t = e.user_defined_term(xs, Half())
    e.evaluate()
    return t

def solved(e, xs):
    t = e.user_defined_term(xs, Half())
    e.minimize_det(t, 20)
    return t

def vector(e, xs):
    outputs = e.user_defined_vector(xs, Pair(), 2)
    e.evaluate()
    return [o.get_value() for o in outputs]

# The trace goes through Python code (a stream that is not fd 1) while the callbacks run.
def streamed(e, xs):
    stdout, sys.stdout = sys.stdout, PassThrough(sys.stdout)
    try:
        e.minimize_det(e.user_defined_term(xs, Half()) + e.sum(xs), 20)
    finally:
        sys.stdout = stdout

OPERATIONS = {
    "continuous": lambda e, xs: e.continuous(0, 1, 0.5),
    "Env": lambda e, xs: tv.Env(),
    "sum": lambda e, xs: e.sum(xs),
    "float_sorting": lambda e, xs: e.float_sorting(xs),
    "convert": lambda e, xs: e.convert([1.0, 2.0, 3.0]),
    "user_defined_term": evaluated,
    "user_defined_vector": vector,
    "solve": solved,
    "solve_streamed": streamed,
    # in a stochastic environment, whose last input is random
    "get_values": lambda e, xs: xs[-1].get_values(),
    "compare": lambda e, xs: xs[0] > 0.2,
    "compare_reflected": lambda e, xs: 0.2 < xs[0],
}
STOCHASTIC = {"get_values", "compare", "compare_reflected"}
release = _testcapi.remove_mem_hooks

# The failure is caught in a frame this small: while allocations still fail, CPython can hand an
# exception to a handler only at a small instruction offset (a larger one takes an allocation).
def attempt(call, k, lasting):
    _testcapi.set_nomemory(k, 0 if lasting else k + 1)
    try:
        call()
    except BaseException as failure:
        release()
        return failure
    finally:
        release()

def sweep(name, lasting, step):
    operation, outcomes = OPERATIONS[name], {}
    for k in range(0, LIMIT, step):
        e = tv.Env(name in STOCHASTIC)
        xs = [e.continuous(0, 1, 0.5) for _ in range(3)] + ([e.normal(0, 1)] if name in STOCHASTIC else [])
        failure = attempt(lambda: operation(e, xs), k, lasting)
        outcome = "ok" if failure is None else f"{type(failure).__name__}: {failure}"
        outcomes[outcome] = outcomes.get(outcome, 0) + 1
        e.continuous(0, 1)
        e.sum(xs[:3]).get_value()
        e.evaluate()
        e.end()
    return outcomes

print("RESULT", {(name, lasting): sweep(name, lasting, STEP) for name in NAMES for lasting in (True, False)},
      file=sys.stderr)
"""

# (operations, the step of k, its limit): a solve of a user-defined term makes about 2,400
# allocations (about 6,000 when its trace goes through Python), the values of a random term about
# 400 (a float each), each other single call fewer than 30.
CASES = [
    (["continuous", "Env", "sum", "float_sorting", "convert", "user_defined_term", "user_defined_vector"], 1, 60),
    (["get_values", "compare", "compare_reflected"], 1, 420),
    (["solve"], 1, 2600),
    (["solve_streamed"], 2, 6200),
]


@pytest.mark.parametrize("names,step,limit", CASES)
def test_an_allocation_that_fails_anywhere_raises_memory_error_and_the_environment_goes_on(names, step, limit):
    code, results, err = run_bounded(f"NAMES, STEP, LIMIT = {names!r}, {step}, {limit}\n" + PASS_THROUGH + SWEEP,
                                     timeout=120)
    assert code == 0, err[-3000:]
    assert results, err[-3000:]
    for (name, lasting), outcomes in ast.literal_eval(results[-1]).items():
        assert set(outcomes) <= {"ok", "MemoryError: "}, (name, lasting, outcomes)
        assert outcomes.get("MemoryError: ", 0) > 0, (name, lasting, outcomes)
