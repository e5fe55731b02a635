"""What a solve costs as the model grows, and the time limit it keeps."""
import math
import sys
import time

import pytest

import tarvexdemo as tv
from support import FailingAt, child_result


class Slow(tv.UserEvalTerm):
    """A bowl (smallest value 0, at 3.0 in each decision) whose every evaluation spends `cost`
    seconds of CPU time, or only its evaluation number `at`; with `until` set, that evaluation
    spends the CPU time until the process's clock (a time limit's) reads `until`."""

    def __init__(self, cost, at=None):
        super().__init__()
        self.cost, self.at, self.calls, self.until = cost, at, 0, None

    def evaluate(self, values):
        self.calls += 1
        if self.at is None or self.calls == self.at:
            end = time.process_time() + self.cost if self.until is None else self.until
            while time.process_time() < end:
                pass
        return sum((v - 3.0) ** 2 for v in values)

    def incremental(self):
        return False


@pytest.mark.parametrize("constrained", [False, True], ids=["unconstrained", "constrained"])
@pytest.mark.parametrize("cost", [0.02, 0.08])
def test_a_time_limit_is_kept_whatever_an_evaluation_costs(env, cost, constrained):
    """A constrained solve searches in rounds against a tightening bound: the last round ends
    the solve too."""
    xs = [env.continuous(0, 10, 1.0) for _ in range(3)]
    bowl = env.user_defined_term(xs, Slow(cost))
    if constrained:
        env.enforce_leq(env.sum(xs), 20)
    limit = 0.6
    used = time.process_time()
    best = env.minimize(bowl, limit)
    used = time.process_time() - used
    assert used <= limit + 0.1
    assert best == bowl.get_value()


def _solve_kind(env, kind, xs, bowl, limit):
    if kind == "constrained":
        env.enforce_leq(env.sum(xs), 20)
    if kind == "maximize":
        return env.maximize(env.convert(0.0) - bowl, limit)
    if kind == "multi_objective":
        return env.multi_objective([bowl], [50.0], [0.0], [False], limit)
    return env.minimize(bowl, limit)


@pytest.mark.parametrize("kind", ["minimize", "constrained", "maximize", "multi_objective"])
def test_a_time_limit_leaves_room_for_the_evaluation_that_ends_the_search(env, kind):
    """Evaluations of 0.4 s under a 1-s limit: no trial is begun that the final evaluation of the
    best solution would push past the limit."""
    xs = [env.continuous(0, 10, 1.0) for _ in range(3)]
    bowl = env.user_defined_term(xs, Slow(0.4))
    limit = 1.0
    used = time.process_time()
    _solve_kind(env, kind, xs, bowl, limit)
    used = time.process_time() - used
    assert used <= limit + 0.1


SWITCH_SOLVE = """
import resource, sys
import tarvexdemo as tv
e = tv.Env()
x1 = e.continuous(0, 10, 2.5)
x4 = e.continuous(0, 10, 1)
e.switch_condition(x4, 6000)
e.evaluate()
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
e.minimize_det(x1, 20)
after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
sys.stderr.write("RESULT %d\\n" % ((after - before) // 1024))
"""


def test_a_switch_condition_of_many_cases_is_solved_in_memory_linear_in_them():
    """6,000 cases: a store per case over all cases would take about 290 MB."""
    assert child_result(SWITCH_SOLVE) < 40


ONE_STEP_SOLVE = """
import sys
import tarvexdemo as tv

def status_kib(key):
    with open("/proc/self/status") as status:
        return [int(line.split()[1]) for line in status if line.startswith(key)][0]

n = 20000
e = tv.Env()
xs = [e.continuous(-10, 10) for _ in range(n)]
target = e.sum([e.sqr(x - i % 5) for i, x in enumerate(xs)])
e.evaluate()
with open("/proc/self/clear_refs", "w") as refs:
    refs.write("5")  # the peak starts again from what the model holds
model = status_kib("VmRSS:")
e.minimize_det(target, 1)
sys.stderr.write("RESULT %r\\n" % ((status_kib("VmHWM:") - model) / n))
"""


def test_a_one_step_solve_holds_memory_for_the_antitheses_it_stored_not_for_two_thousand():
    """20,000 decisions: a copy of the start in each of the 2,000 slots of remembered antitheses
    would take 16 KB per decision beyond the model."""
    assert child_result(ONE_STEP_SOLVE) < 12


# How a timed search ends before its limit: (lower bound, evaluation that raises, what it raises).
@pytest.mark.parametrize("bound, at, raised", [
    (1.0, None, None),                # the bound is met at the start
    (-1e20, 5, KeyboardInterrupt),    # Ctrl-C in a callback
    (-1e20, 5, ValueError),           # a callback fails
], ids=["bound met", "interrupt", "callback error"])
def test_a_timed_search_that_ends_before_its_limit_leaves_no_limit_behind(env, bound, at, raised):
    """A later solve on the environment, step-limited, runs long after that limit has passed."""
    x = env.continuous(0, 10, 0.5)
    f = env.user_defined_term([x], FailingAt(at, raised))
    try:
        env.minimize(f, 0.05, bound)
    except BaseException as failure:
        assert raised is not None and isinstance(failure, raised)
    end = time.process_time() + 0.3
    while time.process_time() < end:
        pass
    assert env.minimize_det(f, 50) == f.get_value() < 0.5


def _constrained_solve(env, kind, xs, limit):
    """The sum of (x_i - i % 5)^2 (smallest value 0), its start feasible in a constrained model;
    over scenarios, the mean of the sum times a random factor."""
    env.enforce_geq(env.sum(xs), -100)
    cheap = env.sum([env.sqr(x - (i % 5)) for i, x in enumerate(xs)])
    if kind == "scenarios":
        cheap = env.aggregate_mean(cheap * env.normal(1.0, 0.1))
    if kind == "maximize":
        env.maximize(env.convert(0.0) - cheap, limit)
    elif kind == "multi_objective":
        env.multi_objective([cheap], [500.0], [-1.0], [False], limit)
    else:
        env.minimize(cheap, limit)
    return cheap.get_value()


def _timed_solve_evaluations(kind, after_a_slow_solve):
    """The evaluations of a 0.05-s constrained solve, in a fresh environment or after a solve whose
    every evaluation cost 0.03 s."""
    env = tv.Env(kind == "scenarios")
    xs = [env.continuous(-10, 10, 0) for _ in range(20)]
    if after_a_slow_solve:
        slow = Slow(0.03)
        env.minimize(env.user_defined_term(xs[:1], slow), 0.3)
        slow.cost = 0
    before = env.get_number_evaluations()
    value = _constrained_solve(env, kind, xs, 0.05)
    evaluations = env.get_number_evaluations() - before
    env.end()
    return evaluations, value


# Every solve measures what an evaluation costs afresh, whatever the last solve measured: a
# constrained model whose start is feasible begins with a round against its bound. Kept, the
# last solve's cost would leave no time for a single step. The two sides run in turn, best of two
# each, so that what the trace costs and what the machine gives weigh on both alike.
@pytest.mark.parametrize("kind", ["minimize", "maximize", "multi_objective", "scenarios"])
def test_a_timed_solve_after_a_slow_one_measures_what_an_evaluation_costs_afresh(kind):
    runs = [_timed_solve_evaluations(kind, after_a_slow_solve) for _ in range(2) for after_a_slow_solve in (False, True)]
    fresh, after_slow = max(n for n, _ in runs[0::2]), max(n for n, _ in runs[1::2])
    assert 4 * after_slow > fresh, runs
    assert all(value <= 120 for _, value in runs), runs  # the start's


def test_short_timed_solves_over_and_over_each_search():
    """Every tenth solve meets one evaluation of 6 ms, which would stop the next 10-ms solve at
    once if it kept that cost of an evaluation: the solves right after one that met it search as
    much as the solves after those, taken in turn on the same machine."""
    env = tv.Env()
    xs = [env.continuous(0, 1, 0.5) for _ in range(50)]
    env.enforce_geq(env.sum(xs), 20)
    spike = Slow(0.006)
    score = env.sum([env.convert(0.0) - env.sqr(x - 0.3) for x in xs])
    score = score - 0.0 * env.user_defined_term(xs, spike)
    evaluations = []
    for solve in range(200):
        spike.at = spike.calls + 50 if solve % 10 == 0 else 0
        before = env.get_number_evaluations()
        env.maximize(score, 0.01)
        evaluations.append(env.get_number_evaluations() - before)
    env.end()
    after_the_spike, after_those = sum(evaluations[1::10]), sum(evaluations[2::10])
    assert 4 * after_the_spike > after_those, evaluations
    assert 20 * min(evaluations) > sorted(evaluations)[100], evaluations  # none stopped at once


BOWL_START = 5 * 3.0 ** 2


# The time limit runs out inside the opening greedy search (about 35 evaluations a decision), of
# the search itself or of the search for a feasible point: its evaluation 80 spends what is left of
# the limit, whatever the ones before it took; the limit is far beyond what they take.
@pytest.mark.parametrize("kind", ["minimize", "infeasible start", "maximize", "multi_objective"])
def test_a_time_limit_spent_inside_the_opening_greedy_search_leaves_the_best_point_it_reached(env, kind):
    """The search's own points improve from the first steps of its greedy search on; the solve
    returns the best of them, not its start."""
    env.seed(5)
    xs = [env.continuous(0, 10, 0.0) for _ in range(5)]
    term = Slow(None, at=80)
    bowl = env.user_defined_term(xs, term)
    status = "timeout"
    if kind == "infeasible start":
        # two steps or so do not reach a feasible point: the closest one is kept
        env.enforce_geq(env.sum(xs), 12)
        kind, status = "minimize", "infeasibleSolution"
    limit = 1.0
    term.until = time.process_time() + limit + 0.05
    _solve_kind(env, kind, xs, bowl, limit)
    assert term.calls >= 80
    reached = sum((x.get_value() - 3.0) ** 2 for x in xs)
    assert bowl.get_value() == pytest.approx(reached)
    assert reached < BOWL_START - 1
    assert env.get_status().name == status


# Ctrl-C inside the opening greedy search of a long timed solve, raised by the default handler
# from inside a callback, and a handler of the user's that raises its own exception.
INTERRUPTED_GREEDY = """
import signal, sys
import tarvexdemo as tv

class Stop(BaseException):
    pass

def raise_stop(signum, frame):
    raise Stop()

if sys.argv[1] == "own handler":
    signal.signal(signal.SIGINT, raise_stop)

class Bowl(tv.UserEvalTerm):
    calls = 0
    def evaluate(self, values):
        Bowl.calls += 1
        if Bowl.calls == 80:
            signal.raise_signal(signal.SIGINT)
        return sum((v - 3.0) ** 2 for v in values)
    def incremental(self):
        return False

e = tv.Env()
e.seed(5)
xs = [e.continuous(0, 10, 0.0) for _ in range(5)]
bowl = e.user_defined_term(xs, Bowl())
if sys.argv[2] == "infeasible start":
    e.enforce_geq(e.sum(xs), 12)
try:
    e.minimize(bowl, 30)
    outcome = "returned"
except BaseException as failure:
    outcome = type(failure).__name__
reached = sum((x.get_value() - 3.0) ** 2 for x in xs)
print("RESULT", repr((outcome, e.get_status().name, bowl.get_value(), reached, Bowl.calls)), file=sys.stderr)
"""


@pytest.mark.parametrize("constrained", ["unconstrained", "infeasible start"])
@pytest.mark.parametrize("handler, raised", [("default handler", "KeyboardInterrupt"), ("own handler", "Stop")])
def test_ctrl_c_inside_the_opening_greedy_search_leaves_the_best_point_it_reached(handler, raised, constrained):
    outcome, status, value, reached, calls = child_result(
        f"import sys; sys.argv[1:] = [{handler!r}, {constrained!r}]\n" + INTERRUPTED_GREEDY)
    # two steps or so do not reach a feasible point: the closest one is kept
    assert (outcome, status) == (raised, "timeout" if constrained == "unconstrained" else "infeasibleSolution")
    assert calls < 200  # the search stopped at once
    assert value == pytest.approx(reached)
    assert reached < BOWL_START - 1


def _bowl_to_its_bound(kind, limit):
    """(evaluations, status, value) of a timed search of 50 decisions that ends at its bound
    after some thousand evaluations."""
    e = tv.Env()
    e.seed(3)
    xs = [e.continuous(-10, 10, 0.0) for _ in range(50)]
    bowl = e.sum([e.sqr(x - 3.3) for x in xs])
    if kind == "minimize":
        e.minimize(bowl, limit, 1e-4)
    elif kind == "maximize":
        e.maximize(e.convert(0.0) - bowl, limit, -1e-4)
    else:
        # the score passes its bound once the bowl is below its excellent level
        e.multi_objective([bowl], [100.0], [1e-3], [False], limit)
    result = (e.get_number_evaluations(), e.get_status().name, bowl.get_value())
    e.end()
    return result


@pytest.mark.parametrize("kind", ["minimize", "maximize", "multi_objective"])
def test_an_endless_time_limit_searches_as_a_long_finite_one(kind):
    """The limit enters the learned parameters' progress features: an infinite one, or one so
    long that what it extrapolates overflows, still reads as a long search."""
    finite = _bowl_to_its_bound(kind, 1e6)
    assert finite[1] == "bounded"
    for limit in (1e300, sys.float_info.max, math.inf):
        assert _bowl_to_its_bound(kind, limit) == finite, limit
