"""A Python allocation that fails inside a call of the library raises MemoryError, and leaves the
process and the environment usable: no crash, no abort, no exception lost in C++."""
import ast
import os

import pytest

import tarvexdemo as tv
import test_model_state as ms
from support import HERE, PASS_THROUGH, run_bounded

# Child code: attempt(call, k, lasting) calls call() with Python's allocator failing from the k-th
# allocation on ("lasting", until the call is back) or at the k-th alone, and returns what it raised.
# The failure is caught in a frame this small: while allocations still fail, CPython can hand an
# exception to a handler only at a small instruction offset (a larger one takes an allocation).
ATTEMPT = """
import _testcapi
release = _testcapi.remove_mem_hooks

def attempt(call, k, lasting):
    _testcapi.set_nomemory(k, 0 if lasting else k + 1)
    try:
        call()
    except BaseException as failure:
        release()
        return failure
    finally:
        release()
"""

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
    setup = f"NAMES, STEP, LIMIT = {names!r}, {step}, {limit}\n"
    code, results, err = run_bounded(setup + PASS_THROUGH + ATTEMPT + SWEEP)
    assert code == 0, err[-3000:]
    assert results, err[-3000:]
    for (name, lasting), outcomes in ast.literal_eval(results[-1]).items():
        assert set(outcomes) <= {"ok", "MemoryError: "}, (name, lasting, outcomes)
        assert outcomes.get("MemoryError: ", 0) > 0, (name, lasting, outcomes)


# Child code: each refused call of REFUSED, with Python's allocator failing at the k-th allocation
# alone or from the k-th on, for k from 0 up to the first k past the call's last allocation (where
# a failure from the k-th on fails nothing; at most LIMIT). The counts of the outcomes of each call
# go to stderr as a RESULT line.
REFUSALS = """
import inspect, sys, _testcapi, tarvexdemo as tv

e = tv.Env(False)
x = e.continuous(0, 10, 1.0)
n = e.ordinal(0, 5, 2)
bare = tv.Term.__new__(tv.Term)  # refused by the fast path itself
REFUSED = {
    # Python's own refusal, for what the interpreter itself makes of a failure at each point
    "str.split keyword": lambda: "abc".split(bad=1),
    # the fast path's methods: calls it hands on to pybind11's function
    "set_value keyword": lambda: x.set_value(arg0=2.5),
    "set_value two": lambda: x.set_value(2.5, 3.5),
    "set_value text": lambda: x.set_value("a" * 200),
    "evaluate keyword": lambda: e.evaluate(full=True),
    "evaluate argument": lambda: e.evaluate(1),
    "set_value uninitialised": lambda: bare.set_value(3),
    # pybind11's own calls, methods and functions, with and without keywords
    "get_value keyword": lambda: x.get_value(bad=1),
    "continuous keyword": lambda: e.continuous(0, 10, bad=1),
    "continuous keywords": lambda: e.continuous(0, 10, 1.0, low=0, high="h" * 100),
    "sum keyword": lambda: e.sum([x, n], weights=[1, 2]),
    "ordinal text": lambda: e.ordinal("0", 5),
    "Env keyword": lambda: tv.Env(stochastic=3, bad=[1, 2]),
    "comparison": lambda: x < "text",
    "operator": lambda: x + "text",
}
# every method of the module's objects, and their classes, with a keyword none of them takes
for obj in (e, x):
    for name in dir(obj):
        if not name.startswith("__") and inspect.ismethod(getattr(obj, name)):
            REFUSED[f"{type(obj).__name__}.{name} keyword"] = (lambda m: lambda: m(1, refused=[1]))(getattr(obj, name))
for cls in (tv.Env, tv.Term):
    REFUSED[f"{cls.__name__}() keyword"] = (lambda c: lambda: c(1, refused=[1]))(cls)

results = {}
for name, call in REFUSED.items():
    outcomes = {}
    for k in range(LIMIT):
        for lasting in (False, True):
            failure = attempt(call, k, lasting)
            outcome = "ok" if failure is None else type(failure).__name__
            if isinstance(failure, SystemError):
                outcome += ": " + str(failure)
            outcomes[outcome] = outcomes.get(outcome, 0) + 1
        if lasting and not isinstance(failure, MemoryError):
            break
    e.evaluate()
    results[name] = outcomes
print("RESULT", results, file=sys.stderr)
"""


def test_a_refused_call_raises_memory_error_or_its_refusal_wherever_an_allocation_fails():
    code, results, err = run_bounded("LIMIT = 4000\n" + ATTEMPT + REFUSALS)
    assert code == 0, err[-3000:]
    assert results, err[-3000:]
    # Every round ends in MemoryError or in the call's TypeError, as Python's own refusal of a keyword
    # (str.split's) does; at one point of the sweep the interpreter itself may lose the TypeError it
    # was making, with str.split as with any call.
    lost = "SystemError: error return without exception set"
    for name, outcomes in ast.literal_eval(results[-1]).items():
        assert set(outcomes) <= {"MemoryError", "TypeError", lost} and outcomes.get(lost, 0) <= 1, (name, outcomes)
        assert outcomes.get("MemoryError", 0) > 0 and outcomes.get("TypeError", 0) > 0, (name, outcomes)


# The library's own allocations (C++ operator new) failing: the C++ tests' failing allocator,
# preloaded into the child, fails the allocation after k others (once, or from then on while
# armed). Every construction of the model generator's catalogue (tests/python/test_model_state.py),
# each made once after the steps of its model before it, fails at each of its allocations in turn;
# each failure is MemoryError (or the "Insufficient memory!" some lists raise), and the model then
# evaluates, solves and ends. A construction that failed after it had signed in to the model left
# it behind for end() to delete a second time.
PRELOAD = os.path.join(os.path.dirname(os.path.abspath(tv.__file__)), "tests", "cpp",
                       "libtarvex_failing_allocation.so")

CONSTRUCTIONS = """
import ctypes, random, sys
sys.path.insert(0, HERE)
import tarvexdemo as tv
from demo import quiet
import test_model_state as ms

failing = ctypes.CDLL(PRELOAD)
failing.failing_allocation_passed.restype = ctypes.c_long

def attempt(call, k, lasting):
    failing.failing_allocation_arm(k, int(lasting))
    try:
        call()
        failure = None
    except BaseException as raised:
        failure = raised
    return failing.failing_allocation_disarm(), failure

def made_steps():
    # builder -> (model, step) of the first model of the generator that makes it
    found = {}
    for seed in range(SEEDS):
        m = ms.Model(random.Random(seed), stochastic=seed % 2 == 0)
        e = tv.Env(m.stochastic)
        m.live = (e, [])
        try:
            for _ in range(3):
                ms.decision(m)
            ms.constant(m)
            if m.stochastic:
                ms.distribution(m)
            ms.grow(m, 30)
        finally:
            e.end()
        for i, step in enumerate(m.steps):
            found.setdefault(step.builder, (m, i))
    return found

def outcome(failure):
    if failure is None:
        return "ok"
    # some lists report "Insufficient memory!" (or "Memory")
    if isinstance(failure, MemoryError) or str(failure).lower() == "insufficient memory!\\n":
        return "out of memory"
    return f"{type(failure).__name__}: {str(failure)[:200]}"

def built_before(m, i):
    e = tv.Env(m.stochastic)
    e.seed(7)
    H = []
    for j in range(i):
        H.extend(m.steps[j].make(e, H, m.values.get(j)))
    return e, H

def allocations(m, i):
    # the allocations the step makes: none fails from the one after 10**12 on
    e, H = built_before(m, i)
    failing.failing_allocation_arm(10**12, 0)
    try:
        m.steps[i].make(e, H, m.values.get(i))
    finally:
        made = failing.failing_allocation_passed()
        failing.failing_allocation_disarm()
        e.end()
    return made

def sweep(m, i, lasting):
    # each of the first allocations, then POINTS spread over the rest, and one past the last
    n = allocations(m, i)
    points = sorted(set(range(min(n, POINTS))) | set(range(0, n, max(1, n // POINTS))) | {n})
    outcomes = {}
    for k in points:
        e, H = built_before(m, i)
        step = m.steps[i]
        fired, failure = attempt(lambda: step.make(e, H, m.values.get(i)), k, lasting)
        key = outcome(failure)
        outcomes[key] = outcomes.get(key, 0) + 1
        e.evaluate()
        e.minimize_det(e.continuous(0, 1, 0.5), 5)
        e.end()
        if not fired:
            break
    return outcomes

with quiet():
    steps = made_steps()
    results = {}
    for builder in sorted(steps):
        if builder in BUILDERS:
            print("SWEEP", builder, file=sys.stderr, flush=True)
            m, i = steps[builder]
            results[builder] = {lasting: sweep(m, i, lasting) for lasting in (False, True)}
print("RESULT", sorted(steps), file=sys.stderr)
print("RESULT", results, file=sys.stderr)
"""


# Builders of the catalogue that the generator calls inside the steps of others (the handles' read-backs
# inside their owner's step, constraints' enforce/unenforce inside the constraint steps).
INSIDE_OTHER_STEPS = {"enforce", "unenforce", "infeasbility"}


def construction_groups(count):
    """The generator's construction steps, named as the catalogue names their builders, dealt into count
    groups."""
    names = sorted(({n for names in ms.ENV_BUILDERS.values() for n in names} | {f"Term.{n}" for n in ms.TERM_BUILDERS}
                    | set(ms.ENV_SETTINGS)) - {"clean_solution"} - INSIDE_OTHER_STEPS)
    return [names[g::count] for g in range(count)]


@pytest.mark.parametrize("builders", construction_groups(6), ids=lambda names: names[0])
def test_a_construction_that_fails_at_any_allocation_is_undone_and_the_model_ends(builders):
    assert os.path.exists(PRELOAD), f"build the target tarvex_failing_allocation first: {PRELOAD}"
    setup = f"HERE, PRELOAD, SEEDS, POINTS, BUILDERS = {HERE!r}, {PRELOAD!r}, 300, 4, {builders!r}\n"
    code, results, err = run_bounded(setup + CONSTRUCTIONS, variables={"LD_PRELOAD": PRELOAD})
    assert code == 0, err[-3000:]
    made, swept = ast.literal_eval(results[0]), ast.literal_eval(results[1])
    assert set(builders) <= set(made), set(builders) - set(made)
    for builder in builders:
        for lasting, outcomes in swept[builder].items():
            assert set(outcomes) <= {"ok", "out of memory"}, (builder, lasting, outcomes)
            assert outcomes.get("ok", 0) >= 1, (builder, lasting, outcomes)
