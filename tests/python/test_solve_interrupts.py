"""What ends a solve from inside: an exception of a callback, during the search or the final
clean-up, and an interrupt wherever it surfaces (raised by a callback, by a signal handled in it,
in looking the callback up, in reading what it returned, while the start is evaluated). Its type
alone decides, whoever raised it: an interrupt, or any exception not derived from Exception, ends
the solve as Ctrl-C does: the best solution found stays in the model, the status is that of a
reached limit (timeout here), then the exception is raised. Any other exception (a signal
handler's TimeoutError too) leaves the decisions at the best solution found, every term evaluated
for them, and the status unoptimized."""
import pytest

import tarvexdemo as tv
from support import FailingAt, child_result

# Three decisions in a bowl through a user-defined term, beside a plain term; the smallest value
# of the sum is 0.75. The term counts its calls from the start of the solve; at call FAIL_AT it
# fails in the way FAULT names.
BOWL = """
import _thread, signal, sys
import tarvexdemo as tv

FAIL_AT, FAULT = None, None

class Custom(Exception):
    pass

class CustomBase(BaseException):
    pass

EXCEPTIONS = {e.__name__: e for e in (KeyboardInterrupt, SystemExit, GeneratorExit, CustomBase, ValueError, Custom)}

def bowl(v):
    return 0.75 + sum((x - 0.3 * (i + 1)) ** 2 for i, x in enumerate(v))

def objective_at(v):
    return bowl(v) + 0.5 * (v[0] - 0.3) ** 2

class Unreadable:
    # a result whose reading as a number, or as a truth value, raises
    def __float__(self):
        raise KeyboardInterrupt()
    def __bool__(self):
        raise KeyboardInterrupt()

class Tripping(float):
    # Its finalizer is a C function that marks Ctrl-C pending without running Python code, as a
    # signal arriving then would: the look-up of the next callback meets it.
    __del__ = _thread.interrupt_main

def failing(value):
    if FAULT == "signal":
        signal.raise_signal(signal.SIGINT)
    if FAULT == "__float__":
        return Unreadable()
    if FAULT == "look-up":
        return Tripping(value)
    if FAULT in EXCEPTIONS:
        raise EXCEPTIONS[FAULT]()
    return value

class Bowl(tv.UserEvalTerm):
    calls = 0
    def evaluate(self, v):
        Bowl.calls += 1
        return failing(bowl(v)) if Bowl.calls == FAIL_AT else bowl(v)
    def incremental(self):
        # asked before each evaluation
        return Unreadable() if FAULT == "__bool__" and Bowl.calls + 1 == FAIL_AT else False

def solve(constrained=False, cleaned=False, fail_at=None, fault=None, moved=False, steps=400):
    global FAIL_AT, FAULT
    e = tv.Env()
    e.seed(7)
    xs = [e.continuous(0, 2, 1.8) for _ in range(3)]
    objective = e.user_defined_term(xs, Bowl()) + 0.5 * e.sqr(xs[0] - 0.3)
    if constrained:
        e.enforce_leq(xs[0] + xs[1], 3.5, "room")
    if cleaned:
        e.clean_solution(5)
    if moved:
        xs[0].set_value(1.7)  # the solve evaluates the start anew
    start = objective_at([x.get_value() for x in xs])
    Bowl.calls = 0
    FAIL_AT, FAULT = fail_at, fault
    try:
        e.minimize_det(objective, steps)
        outcome = "returned"
    except BaseException as failure:
        outcome = type(failure).__name__
    FAIL_AT, FAULT = None, None
    value = objective.get_value()
    return (outcome, e.get_status().name, start, value, objective_at([x.get_value() for x in xs]),
            Bowl.calls)
"""


def assert_settled(start, objective, recomputed):
    """Every term holds its value for the decisions (up to changes too small to pass on), which
    hold the start or a better solution, never better than the smallest value there is."""
    assert objective == pytest.approx(recomputed, abs=1e-7)
    assert 0.75 - 1e-7 <= objective <= start + 1e-7


# The clean-up of a solve fails 20 calls before the end of the solve it would have been.
FAILING_CLEAN_UP = BOWL + """
constrained, raised, steps = sys.argv[1] == "True", sys.argv[2], int(sys.argv[3])
searched = solve(constrained, steps=steps)
whole = solve(constrained, cleaned=True, steps=steps)
fail_at = whole[5] - 20
failed = solve(constrained, True, fail_at, raised, steps=steps)
print("RESULT", repr((searched, fail_at, failed)), file=sys.stderr)
"""


# A search of 400 steps ends at about the smallest value; one of 8 steps ends well above it (1.0,
# constrained 1.25), and the clean-up improves on that before it fails.
@pytest.mark.parametrize("steps, improved", [(400, False), (8, True)])
@pytest.mark.parametrize("constrained", [False, True])
@pytest.mark.parametrize("raised, status", [("KeyboardInterrupt", "timeout"), ("ValueError", "unoptimized")])
def test_a_callback_that_raises_during_the_clean_up_leaves_the_best_solution(constrained, raised, status, steps,
                                                                             improved):
    searched, fail_at, failed = child_result(
        f"import sys; sys.argv[1:] = [{str(constrained)!r}, {raised!r}, '{steps}']\n" + FAILING_CLEAN_UP)
    assert searched[5] < fail_at  # the failure comes in the clean-up
    outcome, final_status, start, objective, recomputed, _ = failed
    assert (outcome, final_status) == (raised, status)
    assert_settled(start, objective, recomputed)
    # the best solution of the search, or better: the clean-up's improvements so far are kept
    assert objective <= searched[3] + 1e-7
    if improved:
        assert objective < searched[3] - 1e-3


# Each fault at a call in the search (or, moved, at the first call: the start's evaluation).
FAULT_AT = BOWL + """
fault, fail_at, moved = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "True"
print("RESULT", repr(solve(fail_at=fail_at, fault=fault, moved=moved)), file=sys.stderr)
"""


def solve_with_fault(fault, fail_at=60, moved=False):
    return child_result(f"import sys; sys.argv[1:] = [{fault!r}, '{fail_at}', {str(moved)!r}]\n" + FAULT_AT)


@pytest.mark.parametrize("fault, fail_at, moved", [
    ("KeyboardInterrupt", 60, False),  # raised by the callback
    ("KeyboardInterrupt", 1, True),    # ... while the start is evaluated
    ("signal", 60, False),             # Ctrl-C handled inside the callback
    ("look-up", 60, False),            # Ctrl-C pending when the next callback is looked up
    ("__float__", 60, False),          # raised in reading the number the callback returned
    ("__bool__", 60, False),           # ... in reading whether the term is incremental
])
def test_an_interrupt_anywhere_in_a_solve_ends_it_as_ctrl_c_does(fault, fail_at, moved):
    outcome, status, start, objective, recomputed, calls = solve_with_fault(fault, fail_at, moved)
    assert (outcome, status) == ("KeyboardInterrupt", "timeout")
    assert calls >= fail_at
    assert_settled(start, objective, recomputed)


# An exception not derived from Exception ends the solve as an interrupt does; any other leaves
# the status unoptimized. Either way the exception raised is the callback's.
@pytest.mark.parametrize("raised, status", [
    ("KeyboardInterrupt", "timeout"),
    ("SystemExit", "timeout"),
    ("GeneratorExit", "timeout"),
    ("CustomBase", "timeout"),  # a subclass of BaseException
    ("ValueError", "unoptimized"),
    ("Custom", "unoptimized"),  # a subclass of Exception
])
def test_what_a_callback_raises_decides_the_status(raised, status):
    outcome, final_status, start, objective, recomputed, _ = solve_with_fault(raised)
    assert (outcome, final_status) == (raised, status)
    assert_settled(start, objective, recomputed)


# The positions an incremental vector evaluator reports are read through their __index__.
UNREADABLE_POSITION = BOWL + """
class Position:
    def __index__(self):
        raise KeyboardInterrupt()

class Outputs(tv.UserEvalVector):
    calls = 0
    def recompute(self, v):
        self.v = list(v)
        return [bowl(self.v)]
    def inc_recompute(self, changed, old, new):
        Outputs.calls += 1
        for i, value in zip(changed, new):
            self.v[i] = value
        return ([Position() if Outputs.calls == FAIL_AT else 0], [bowl(self.v)])
    def incremental(self):
        return True

e = tv.Env()
e.seed(7)
xs = [e.continuous(0, 2, 1.8) for _ in range(3)]
objective = e.user_defined_vector(xs, Outputs(), 1)[0] + 0.5 * e.sqr(xs[0] - 0.3)
start = objective_at([x.get_value() for x in xs])
FAIL_AT = 40
try:
    e.minimize_det(objective, 400)
    outcome = "returned"
except BaseException as failure:
    outcome = type(failure).__name__
print("RESULT", repr((outcome, e.get_status().name, start, objective.get_value(),
                     objective_at([x.get_value() for x in xs]), Outputs.calls)), file=sys.stderr)
"""


def test_an_interrupt_in_reading_the_positions_a_vector_evaluator_changed_ends_the_solve():
    outcome, status, start, objective, recomputed, calls = child_result(UNREADABLE_POSITION)
    assert (outcome, status) == ("KeyboardInterrupt", "timeout")
    assert calls >= 40
    assert_settled(start, objective, recomputed)


class Returning(tv.UserEvalTerm):
    def __init__(self, result, truth=False):
        super().__init__()
        self.result, self.truth = result, truth

    def evaluate(self, values):
        return self.result

    def incremental(self):
        return self.truth


class Failing:
    def __float__(self):
        raise ValueError("no number")


class Rows(tv.UserEvalVector):
    def recompute(self, values):
        return [1.0, "x"]

    def incremental(self):
        return False


# Results that cannot be read (a failed conversion in their __float__ too) fail the call as
# before, with a cast error that names the class, the method and what it returned.
@pytest.mark.parametrize("build, text", [
    (lambda e, xs: e.user_defined_term(xs, Returning("abc")),
     "Returning.evaluate returned an object of type 'str', where UserEvalTerm::evaluate must return a number"),
    (lambda e, xs: e.user_defined_term(xs, Returning(Failing())),
     "Returning.evaluate returned an object of type 'Failing', where UserEvalTerm::evaluate must return a number"),
    (lambda e, xs: e.user_defined_term(xs, Returning(1.0, "yes")),
     "Returning.incremental returned an object of type 'str', where UserEvalTerm::incremental must return a "
     "truth value (a bool or a number)"),
    (lambda e, xs: e.user_defined_vector(xs, Rows(), 2),
     "Rows.recompute returned an object of type 'list', where UserEvalVector::recompute must return a sequence "
     "of numbers"),
])
def test_a_result_that_cannot_be_read_is_refused_as_before(env, build, text):
    with pytest.raises(tv.PyExp) as info:
        build(env, [env.continuous(0, 1, 0.5)])
    assert str(info.value) == text


# A seeded search cut at every k-th evaluation of its opening line searches (one, two and 200
# decisions) by each cause that is Python's: a callback raising an interrupt or an ordinary
# error, a signal handler raising inside a user-defined term's code or outside it (pending when
# the library next looks a callback up). The term records the objective at every point the
# search evaluates; whatever cut the search, the decisions hold a point no worse than every one
# it had evaluated, every reading is a fresh build's there, and the exception is raised. Time
# limits of a few hundred microseconds cut the same searches where the clock says.
CUT_EVERYWHERE = """
import _thread, functools, signal, sys
import tarvexdemo as tv
from demo import quiet

class Custom(Exception):
    pass

class CustomBase(BaseException):
    pass

def handler(signum, frame):
    raise TimeoutError()

class Tripping(float):
    # a C function, no Python code: the signal is handled where the library looks next
    __del__ = functools.partial(_thread.interrupt_main, signal.SIGUSR1)

RAISED = {"KeyboardInterrupt": KeyboardInterrupt, "SystemExit": SystemExit, "CustomBase": CustomBase,
          "ValueError": ValueError, "Custom": Custom}

def targets(n):
    return [7.3 if i == 0 else (i % 5) - 2.5 for i in range(n)]

def objective_at(v):
    return sum((x - t) ** 2 for x, t in zip(v, targets(len(v)))) + 0.5 * (v[0] - 6.0) ** 2

class Recording(tv.UserEvalTerm):
    def __init__(self, cut_at, cause):
        super().__init__()
        self.cut_at, self.cause, self.calls, self.best = cut_at, cause, 0, float("inf")
    def evaluate(self, v):
        self.calls += 1
        if self.calls == self.cut_at:
            if self.cause in RAISED:
                raise RAISED[self.cause]()
            if self.cause == "handler inside":
                signal.raise_signal(signal.SIGUSR1)
        part = 0.5 * (v[0] - 6.0) ** 2
        if self.calls < self.cut_at or self.cut_at == 0:
            self.best = min(self.best, objective_at(v))
        if self.calls == self.cut_at and self.cause == "handler outside":
            return Tripping(part)
        return part
    def incremental(self):
        return False

def build(values):
    e = tv.Env()
    e.seed(11)
    xs = [e.continuous(-10, 20, v) for v in values]
    squares = e.sum([e.sqr(x - t) for x, t in zip(xs, targets(len(xs)))])
    return e, xs, squares

def cut(n, steps, at, cause, limit=None):
    with quiet():
        e, xs, squares = build([0.0] * n)
        term = Recording(at, cause)
        objective = squares + e.user_defined_term(xs, term)
        try:
            if limit is None:
                e.minimize_det(objective, steps)
            else:
                e.minimize(objective, limit)
            outcome = "returned"
        except BaseException as failure:
            outcome = type(failure).__name__
        left = [x.get_value() for x in xs]
        f, fxs, fsquares = build(left)
        fobjective = fsquares + f.user_defined_term(fxs, Recording(0, None))
        f.evaluate()
        readings = (objective.get_value() - fobjective.get_value(), squares.get_value() - fsquares.get_value())
    return outcome, e.get_status().name, objective_at(left), term.best, term.calls, readings

signal.signal(signal.SIGUSR1, handler)
results = []
for n, steps, stride, span in ((1, 3, 1, 100), (2, 3, 2, 200), (200, 1, 211, 1500)):
    whole = cut(n, steps, 0, None)[4]
    for at in range(2, min(whole, span), stride):
        for cause in list(RAISED) + ["handler inside", "handler outside"]:
            results.append((n, at, cause) + cut(n, steps, at, cause))
    for limit in (1e-5, 3e-5, 1e-4, 3e-4, 6e-4) * (8 if n < 200 else 1):
        results.append((n, limit, "time limit") + cut(n, steps, 0, "time limit", limit))
print("RESULT", repr(results), file=sys.stderr)
"""

# What each cause leaves: the exception raised and the status.
CUT_ENDINGS = {
    "KeyboardInterrupt": ("KeyboardInterrupt", "timeout"),
    "SystemExit": ("SystemExit", "timeout"),
    "CustomBase": ("CustomBase", "timeout"),
    "ValueError": ("ValueError", "unoptimized"),
    "Custom": ("Custom", "unoptimized"),
    "handler inside": ("TimeoutError", "unoptimized"),
    "handler outside": ("TimeoutError", "unoptimized"),
    "time limit": ("returned", "timeout"),
}


def test_a_search_cut_anywhere_leaves_the_best_point_it_evaluated_whatever_cut_it():
    results = child_result(CUT_EVERYWHERE, timeout=300)
    causes = set()
    for n, at, cause, outcome, status, left, best, calls, readings in results:
        where = (n, at, cause, best)
        causes.add(cause)
        assert (outcome, status) == CUT_ENDINGS[cause], where
        # a greedy search takes a step that improves by more than 1e-8
        assert left <= best + 1e-8, where
        assert readings == (pytest.approx(0, abs=1e-9 * max(1.0, left)),) * 2, where
    assert causes == set(CUT_ENDINGS)
    assert len(results) > 300


# The same over every kind of decision, in deterministic and stochastic environments, with a
# constraint or without, for every solve kind: a sum of squares over the decisions' terms (the
# recording term beside it reads them all and adds nothing), cut by a callback's interrupt or
# error, by a signal handler raising in the callback, or by a plain time limit. A line search
# over an ordinal may end next to its best probe, through its rounding; a cut afterwards still
# leaves that probe.
CUT_EVERY_KIND = """
import signal, sys
import tarvexdemo as tv
from demo import quiet

def handler(signum, frame):
    raise TimeoutError()

RAISED = {"KeyboardInterrupt": KeyboardInterrupt, "ValueError": ValueError}

# each kind: the terms that carry its decisions, their targets and weights
def one_ordinal(e):
    return [e.ordinal(-18, 15, -1)], [0.1], [2.0]

def ordinals(e):
    return [e.ordinal(-18, 15, -1), e.ordinal(0, 50, 5)], [0.1, 31.4], [2.0, 1.0]

def continuous(e):
    return [e.continuous(-10, 20, 0.0), e.continuous(-5, 5, 4.0)], [7.3, -1.1], [1.0, 1.0]

def categoricals(e):
    return [e.categorical(0, 10, [7, 3, 9]), e.categorical(1, 40, 1)], [5.2, 17.3], [1.0, 1.0]

def booleans(e):
    return [e.categorical(0, 1) for _ in range(3)], [0.7, 0.2, 0.9], [1.0, 2.0, 3.0]

def permutation(e):
    p = e.permutation(5)
    return [p.get_permutation(i) for i in range(5)], [3, 1, 4, 0, 2], [1.0, 1.5, 1.0, 0.5, 1.0]

def convex_combination(e):
    return e.convex_combination([0.25] * 4).get_combination(), [0.1, 0.6, 0.2, 0.1], [10.0] * 4

def partition(e):
    return e.partition(3, 5).get_variables(), [2, 0, 1, 1, 2], [1.0, 2.0, 1.0, 1.5, 1.0]

def packing(e):
    return e.packing(2, 4).get_variables(), [2, 0, 1.4, 2], [1.0, 2.0, 1.0, 1.5]

KINDS = {f.__name__: f for f in (one_ordinal, ordinals, continuous, categoricals, booleans, permutation,
                                 convex_combination, partition, packing)}

def squares_at(values, targets, weights):
    return sum(w * (v - t) ** 2 for v, t, w in zip(values, targets, weights))

class Recording(tv.UserEvalTerm):
    # the smallest sum of squares over the feasible points evaluated before the cut
    def __init__(self, cut_at, cause, targets, weights, bound):
        super().__init__()
        self.cut_at, self.cause, self.calls, self.best = cut_at, cause, 0, float("inf")
        self.targets, self.weights, self.bound = targets, weights, bound
    def evaluate(self, v):
        self.calls += 1
        if self.calls == self.cut_at:
            if self.cause in RAISED:
                raise RAISED[self.cause]()
            signal.raise_signal(signal.SIGUSR1)
        if (self.calls < self.cut_at or self.cut_at == 0) and sum(v) <= self.bound:
            self.best = min(self.best, squares_at(v, self.targets, self.weights))
        return 0.0
    def incremental(self):
        return False

def cut(kind, stochastic, constrained, solve, at, cause, limit=1.0):
    with quiet():
        e = tv.Env(stochastic)
        e.seed(144)
        terms, targets, weights = KINDS[kind](e)
        bound = sum(t.get_value() for t in terms) + 0.5 if constrained else float("inf")
        squares = e.sum([w * e.sqr(t - g) for t, g, w in zip(terms, targets, weights)])
        term = Recording(at, cause, targets, weights, bound)
        objective = squares + e.user_defined_term(terms, term)
        if constrained:
            e.enforce_leq(e.sum(terms), bound)
        try:
            if solve == "minimize_det":
                e.minimize_det(objective, 40)
            elif solve == "minimize":
                e.minimize(objective, limit)
            elif solve == "maximize":
                e.maximize(-objective, limit)
            else:
                # fair and excellent around the values met, so that the score follows the sum
                e.multi_objective([objective], [10], [-0.1], [False], limit)
            outcome = "returned"
        except BaseException as failure:
            outcome = type(failure).__name__
        left = squares_at([t.get_value() for t in terms], targets, weights)
    return outcome, left, term.best, term.calls

signal.signal(signal.SIGUSR1, handler)
results = []
for kind in KINDS:
    for stochastic in (False, True):
        for constrained in (False, True):
            for solve in ("minimize_det", "minimize", "maximize", "multi_objective"):
                model = (kind, stochastic, constrained, solve)
                whole = cut(*model, 0, None)[3] if solve == "minimize_det" else 40
                for at in range(3, min(whole, 41), 2):
                    for cause in ("KeyboardInterrupt", "ValueError", "handler"):
                        results.append(model + (at, cause) + cut(*model, at, cause))
                if solve != "minimize_det":
                    for limit in (1e-5, 3e-5, 1e-4, 4e-4):
                        results.append(model + (limit, "time limit") + cut(*model, 0, "time limit", limit))
print("RESULT", repr(results), file=sys.stderr)
"""

RAISED_BY = {"KeyboardInterrupt": "KeyboardInterrupt", "ValueError": "ValueError", "handler": "TimeoutError",
             "time limit": "returned"}


def step_threshold(solve):
    # The search takes a step that improves its target by more than 1e-8; the score of
    # multi_objective moves by about a tenth of the sum.
    return 2e-7 if solve == "multi_objective" else 2e-8


def test_a_search_cut_anywhere_leaves_the_best_point_it_evaluated_for_every_kind_of_model():
    results = child_result(CUT_EVERY_KIND, timeout=600)
    seen = set()
    for kind, stochastic, constrained, solve, at, cause, outcome, left, best, calls in results:
        where = (kind, stochastic, constrained, solve, at, cause, best)
        seen.add((kind, stochastic, constrained, solve, cause))
        assert outcome == RAISED_BY[cause], where
        # A constrained solve that the clock lets run on searches in later rounds against a
        # tightening bound on the objective, not by the objective: what it takes there is not
        # the smallest sum it met.
        if not (constrained and cause == "time limit"):
            assert left <= best + step_threshold(solve), where
    assert len(seen) == 9 * 2 * 2 * (3 * 4 + 3)


def shifted_squares(values):
    e = tv.Env()
    e.seed(3)
    xs = [e.continuous(-10, 10, v) for v in values]
    return e, xs, e.sum([e.sqr(x - (i % 7) * 0.37) for i, x in enumerate(xs)])


# A running sum over many decisions drifts from its members during a search; whatever ends the
# search, it reads as a fresh build's sum at the decisions left.
@pytest.mark.parametrize("raised", [ValueError, KeyboardInterrupt])
def test_the_readings_a_callback_ends_a_search_with_are_those_of_a_fresh_build(raised):
    from demo import quiet
    with quiet():
        e, xs, squares = shifted_squares([0.0] * 200)
        with pytest.raises(raised):
            e.minimize_det(squares + e.user_defined_term(xs[:1], FailingAt(301, raised, lambda v: 0.1 * v[0] ** 2)), 1000)
        fresh, _, fresh_squares = shifted_squares([x.get_value() for x in xs])
        fresh.evaluate()
    assert squares.get_value() == fresh_squares.get_value()


# A signal handler's exception that lands in the write of the Python object on sys.stdout ends
# the search as any ordinary error does: the solve stops at once, keeps what it found, leaves the
# status as it was, then raises; the rest of the call's text is dropped. Its time limit, an hour,
# could not end it while the test waits for the child.
HANDLER_IN_WRITE = """
import signal, sys
import tarvexdemo as tv

def handler(signum, frame):
    raise TimeoutError()

class Stream:
    writes = 0
    def write(self, text):
        Stream.writes += 1
        if Stream.writes == 200:
            signal.raise_signal(signal.SIGUSR1)
        return len(text)
    def flush(self):
        pass

signal.signal(signal.SIGUSR1, handler)
e = tv.Env()
xs = [e.continuous(-10, 10, -10) for _ in range(20)]
squares = e.sum([e.sqr(x - (i % 5)) for i, x in enumerate(xs)])
sys.stdout = Stream()
try:
    e.minimize(squares, 3600)
    outcome = "returned"
except BaseException as failure:
    outcome = type(failure).__name__
sys.stdout = sys.__stdout__
print("RESULT", repr((outcome, e.get_status().name, Stream.writes, squares.get_value())), file=sys.stderr)
"""


def test_a_signal_handler_that_raises_in_the_write_of_sys_stdout_ends_the_search():
    outcome, status, writes, value = child_result(HANDLER_IN_WRITE, timeout=120)
    assert (outcome, status) == ("TimeoutError", "unoptimized")
    assert writes == 200
    assert value < 2920  # the start's


# A watchdog whose handler raises at every tick once its first ticks passed, on a solve with a
# clean-up and a user-defined term (beside a scenario statistic in the stochastic model): the
# exception ends the search, and the next ticks raise again while the solve settles on its best
# point (the handler runs in the term's evaluations and in the writes of the trace to sys.stdout,
# a file). Each round reports what the solve raised, the chain of exceptions behind it, the first
# exception the handler raised, and whether the model and a fresh one still evaluate and solve.
EVERY_TICK = """
import dis, signal, sys
import tarvexdemo as tv

class OwnBase(BaseException):
    pass

KIND = {"KeyboardInterrupt": KeyboardInterrupt, "OwnBase": OwnBase, "ValueError": ValueError}[sys.argv[1]]
STOCHASTIC = sys.argv[2] == "stochastic"
PERIOD = 0.0002
raised, armed, after, ticks = [], False, 0, 0

def handler(signum, frame):
    global ticks
    # inside the solve only: not on the lines around it, nor in this handler run again inside itself
    if not armed or frame.f_code is handler.__code__ or frame.f_code is round_.__code__ and frame.f_lineno != SOLVE:
        return
    ticks += 1
    if ticks > after:
        raised.append(f"tick {ticks}")
        raise KIND(raised[-1])

class Bowl(tv.UserEvalTerm):
    def evaluate(self, v):
        return sum((x - 1.5) ** 2 for x in v)
    def incremental(self):
        return False

def chain(failure):
    texts = []
    while failure is not None and len(texts) < 50:
        texts.append(str(failure))
        failure = failure.__context__
    return texts

def round_(quiet_ticks):
    global armed, after, ticks
    raised.clear()
    after, ticks = quiet_ticks, 0
    e = tv.Env(STOCHASTIC)
    xs = [e.continuous(-5, 5, 0) for _ in range(3)]
    objective = e.user_defined_term(xs, Bowl())
    if STOCHASTIC:
        objective = objective + e.aggregate_mean(e.normal(0, 1) * xs[0])
    e.clean_solution(3)
    signal.setitimer(signal.ITIMER_REAL, PERIOD, PERIOD)
    armed = True
    try:
        e.minimize_det(objective, 10 ** 7)
        outcome, texts = "returned", []
    except BaseException as failure:
        armed = False
        outcome, texts = type(failure).__name__, chain(failure)
    armed = False
    signal.setitimer(signal.ITIMER_REAL, 0, 0)
    first = raised[0] if raised else None
    e.evaluate()
    usable = objective.get_value() >= 0
    e.end()
    other = tv.Env()
    y = other.continuous(0, 1, 0.5)
    other.minimize_det(other.sqr(y - 0.25), 200)
    solved = abs(y.get_value() - 0.25) < 0.01
    other.end()
    return outcome, first, texts, usable, solved

SOLVE = next(i.positions.lineno for i in dis.get_instructions(round_) if i.argval == "minimize_det")
signal.signal(signal.SIGALRM, handler)
sys.stdout = open(sys.argv[3], "w")
results = [round_(quiet_ticks) for quiet_ticks in range(1, 31)]
sys.stdout.close()
sys.stdout = sys.__stdout__
print("RESULT", repr(results), file=sys.stderr)
"""


@pytest.mark.parametrize("stochastic", ["stochastic", "deterministic"])
@pytest.mark.parametrize("kind", ["KeyboardInterrupt", "OwnBase", "ValueError"])
def test_a_handler_raising_at_every_tick_ends_the_solve_with_its_first_exception(kind, stochastic, tmp_path):
    code = f"import sys; sys.argv[1:] = {[kind, stochastic, str(tmp_path / 'trace.txt')]!r}\n" + EVERY_TICK
    for outcome, first, texts, usable, solved in child_result(code, timeout=300):
        assert outcome == kind
        # the first exception is raised, or its text is in the chain behind the one raised
        assert first in texts
        assert usable and solved
