"""How a solve ends: its status follows the model's own final values, a decision pushed to a
bound ends exactly on it (so that a bound the objective can reach ends the solve `bounded`), and
a step-limited solve in a stochastic environment depends only on the model, its values and the
seed."""
import pytest

import tarvexdemo as tv
import test_model_state as catalogue
from support import run_child

INFEASIBLE_HEADER = "The following constraints are infeasible:\n"


def cancelling_model():
    """A constraint whose left side the search reads through a scalar product holding 1e20 * 0:
    taking 4e20 out of the running sum again loses the rest of it, so that the search reads the
    constraint as met at points where it is violated."""
    e = tv.Env()
    t1 = e.categorical(0, 3, 0)
    t2 = e.continuous(-5, 0, -1.802)
    t3 = e.continuous(-10, 10, -8.0)
    e.partition(2, 2, [0, 1])
    t6 = e.if_(t1, t1, t1)
    t9 = e.bool(e.interval_condition(t6), 0, 5) ^ 0.5
    t10 = e.scalar_product([t9], [t3])
    t12 = e.round_mod(t9, e.convert(10))
    t13 = e.argmax([t10, e.convert(0), t2, t9, t6])
    t18 = e.min_if([t3], [e.interval_condition(t12)], [2], [5])
    t22 = e.abs(e.scalar_product([t18, t10], [t13, t10]))
    e.enforce_geq(t6, t22, "cover")
    t3.set_value(-3.2)
    e.evaluate()
    t1.set_value(2)
    e.evaluate()
    return e, t10


# seed: the status the solve used to report where the constraint is violated
@pytest.mark.parametrize("seed", [416, 7])
def test_a_feasible_status_needs_every_posted_constraint_to_hold(seed, captured_stdout):
    e, t10 = cancelling_model()
    e.seed(seed)
    e.minimize_det(e.sum([t10]), 10)
    holds = e.fulfills_all_constraints_posted_so_far().get_value() == 1
    status = e.get_status()
    assert (status, holds) in [(tv.timeout, True), (tv.bounded, True), (tv.infeasibleSolution, False)]
    if not holds:
        assert INFEASIBLE_HEADER + "cover\n" in captured_stdout.getvalue()
    e.end()


def test_a_solve_that_never_read_its_constraints_met_ends_feasible_where_its_final_point_meets_them(env):
    """z = (x * 1e-9) * 1e9 holds 8 while x moves below the tolerance of x * 1e-9: the search
    reads the constraint violated at every point, while the point it ends at meets it."""
    x = env.continuous(0, 10, 8.0)
    z = (x * 1e-9) * 1e9
    env.enforce_leq(z, 5)
    env.evaluate()
    x.set_value(4.0)
    env.minimize_det(env.sqr(x - 4), 50)
    assert (x.get_value(), z.get_value()) == (4.0, 4.0)
    assert env.fulfills_all_constraints_posted_so_far().get_value() == 1
    assert env.get_status() == tv.timeout


# Each case ends in a child: a bound the search never reached ran its whole limit of 1e20 seconds.
PUSHED_TO_THE_UPPER_BOUND = """
    import sys, tarvexdemo as tv
    CONSTRAINTS = {"none": lambda e, x: None,
                   "neq": lambda e, x: e.enforce(e.neq(x, 2.5), "c"),
                   "leq": lambda e, x: e.enforce_leq(x, 15)}
    for stochastic in (False, True):
        for name, post in CONSTRAINTS.items():
            for bound in (None, 5.0):
                e = tv.Env(stochastic)
                x = e.continuous(0, 5)
                post(e, x)
                found = e.maximize(x, 0.2) if bound is None else e.maximize(x, 1e20, bound)
                print("RESULT", stochastic, name, bound, found, x.get_value(), e.get_status().name,
                      file=sys.stderr, flush=True)
                e.end()
"""


def test_a_decision_pushed_to_its_bound_ends_exactly_on_it_and_a_reached_bound_ends_the_solve():
    code, results = run_child(PUSHED_TO_THE_UPPER_BOUND, timeout=120)
    expected = [f"{stochastic} {name} {bound} 5.0 5.0 {'timeout' if bound is None else 'bounded'}"
                for stochastic in (False, True) for name in ("none", "neq", "leq") for bound in (None, 5.0)]
    assert (code, results) == (0, expected)


# (low, high, sign of the objective, seed, steps): a decision of a wide range driven to a bound
# by a step-limited search
STEP_LIMITED_TO_A_BOUND = [
    (0, 1000, -1, 4, 100),
    (0, 1000, -1, 4, 2000),
    (-1000, 0, 1, 4, 500),
    (-3, 1e6, -1, 2, 300),
]


@pytest.mark.parametrize("low, high, sign, seed, steps", STEP_LIMITED_TO_A_BOUND)
def test_a_step_limited_search_ends_exactly_on_the_bound(env, low, high, sign, seed, steps):
    x = env.continuous(low, high)
    env.seed(seed)
    env.minimize_det(sign * x, steps)
    assert x.get_value() == (high if sign < 0 else low)


def ranks_of_decisions(seed, start, changed):
    """The issue's model: the largest of a categorical and an ordinal decision, nothing random."""
    e = tv.Env(True)
    t1 = e.continuous(-5, 1995, 685.1)
    t2 = e.categorical(-2, 1, 0)
    t4 = e.ordinal(-2, 2, -1 if changed else start)
    e.ith_largest_value(1, [t2, t4])[0]
    if changed:
        t4.set_value(start)
        e.evaluate()
    e.seed(seed)
    found = e.minimize_det(e.sum([t2]), 1)
    return found, [t.get_value() for t in (t1, t2, t4)], e


def ranks_with_random_data(seed, start, changed):
    """A rank among decisions and a normal draw, under a scenario mean."""
    e = tv.Env(True)
    e.seed(99)
    x = e.continuous(-3, 3, 2.0 if changed else start)
    k = e.ordinal(-2, 2, 0)
    r = e.normal(0, 1)
    f = e.aggregate_mean(e.sqr(x - r) + e.ith_largest_value(1, [k, x, r])[0])
    if changed:
        x.set_value(start)
    k.set_value(1)
    e.evaluate()
    e.seed(seed)
    found = e.minimize_det(f, 20)
    return found, [t.get_value() for t in (x, k)], e


# (model, start, seed): the solve of a model moved to start by set_value and evaluate(), against
# the model built there
RESOLVES = [(ranks_of_decisions, 1, seed) for seed in (208, 1, 5, 9)] + \
           [(ranks_with_random_data, 0.7, seed) for seed in (3, 7)]


@pytest.mark.parametrize("model, start, seed", RESOLVES)
def test_a_stochastic_solve_after_set_value_is_the_solve_of_a_model_built_there(model, start, seed):
    moved, built = model(seed, start, True), model(seed, start, False)
    assert moved[:2] == built[:2]
    moved[2].end()
    built[2].end()


# ---------------------------------------------------------------------------------------------------
# A callback that raises at every call from some call on (a budget of calls spent) ends a solve as
# one raising once does: the decisions at the best point the search evaluated whole, readings a
# fresh build gives there (those fed by the callback once the next evaluation could call it), the
# status by the exception's type.

class OwnInterrupt(BaseException):
    pass


class Budget:
    """Counts the calls since it was armed; past `budget` of them every call raises. Each call that
    returns records the decisions it was given: a point the search evaluated whole."""
    armed, budget, raised = False, 0, ValueError

    def tick(self, values):
        if self.armed:
            self.calls += 1
            if self.calls > self.budget:
                raise self.raised("budget spent")
            self.seen.append(tuple(values))

    def arm(self, budget, raised):
        self.armed, self.budget, self.raised, self.calls, self.seen = True, budget, raised, 0, []


class BudgetTerm(Budget, tv.UserEvalTerm):
    def evaluate(self, values):
        self.tick(values)
        return 0.1 * sum(values)

    def incremental(self):
        return False


class BudgetVector(Budget, tv.UserEvalVector):
    def recompute(self, values):
        self.tick(values)
        return [0.05 * sum(values), 0.05 * sum(values)]

    def incremental(self):
        return False


DRAWS = [round(0.01 * ((k * 37) % 101 - 50), 2) for k in range(500)]


class BudgetSampler(Budget, tv.UserStochTerm):
    def sample_n(self, values, n):
        self.tick(values)
        return [0.1 * sum(values) + d for d in DRAWS[:n]]


class BudgetVectorSampler(Budget, tv.UserStochVector):
    def sample_n(self, values, n):
        self.tick(values)
        return [[0.05 * sum(values) + d, 0.05 * sum(values)] for d in DRAWS[:n]]


class Factory:
    """A factory's evaluators, the last one made kept for its schedule."""

    def __init__(self, make):
        self.made = None
        self._make = make

    def create_user_evaluator(self):
        self.made = self._make()
        return self.made


class BudgetTermFactory(Factory, tv.UserTermFactory):
    def __init__(self):
        tv.UserTermFactory.__init__(self)
        Factory.__init__(self, BudgetTerm)


class BudgetVectorFactory(Factory, tv.UserVectorFactory):
    def __init__(self):
        tv.UserVectorFactory.__init__(self)
        Factory.__init__(self, BudgetVector)


# Each callback class of the module called while a model is evaluated: its output(s) over the
# decisions, and the callback whose calls the schedule counts. Distributions are called once,
# when their term is built, never by a solve.
USER_OUTPUTS = {
    "UserEvalTerm": lambda e, xs: (lambda c: ([e.user_defined_term(xs, c)], lambda: c))(BudgetTerm()),
    "UserEvalVector": lambda e, xs: (lambda c: (e.user_defined_vector(xs, c, 2), lambda: c))(BudgetVector()),
    "UserTermFactory": lambda e, xs: (lambda f: ([e.user_defined_term(xs, f)], lambda: f.made))(BudgetTermFactory()),
    "UserVectorFactory": lambda e, xs: (lambda f: (e.user_defined_vector(xs, f, 2), lambda: f.made))(
        BudgetVectorFactory()),
    "UserStochTerm": lambda e, xs: (lambda c: ([e.user_defined_stochastic_term(xs, c)], lambda: c))(BudgetSampler()),
    "UserStochVector": lambda e, xs: (lambda c: (e.user_defined_stochastic_vector(xs, c, 2), lambda: c))(
        BudgetVectorSampler()),
}
CALLED_AT_BUILD_ONLY = {"UserDistribution", "UserVectorDistribution"}
OVER_SCENARIOS = {"UserStochTerm", "UserStochVector"}


def test_the_budget_table_takes_every_callback_class_of_the_module():
    classes = {n for n in dir(tv) if n.startswith("User") and isinstance(getattr(tv, n), type)}
    assert set(USER_OUTPUTS) | CALLED_AT_BUILD_ONLY == classes


def objective_at(point):
    """The objective (less what does not depend on the decisions) at a point a callback was given."""
    x, y = point
    return (x - 1.3) ** 2 + (y - 4) ** 2 + 0.1 * (x + y)


def budget_model(kind, stochastic, at=(3.0, 7)):
    """Decisions of two kinds; the objective sums their squares and the user outputs (in a model
    over scenarios, as a mean with a random term that does not depend on the decisions)."""
    e = tv.Env(stochastic)
    xs = [e.continuous(-5, 5, at[0]), e.ordinal(0, 10, at[1])]
    outputs, callback = USER_OUTPUTS[kind](e, xs)
    parts = [e.sqr(xs[0] - 1.3), e.sqr(xs[1] - 4)]
    target = e.sum(parts + outputs)
    if stochastic:
        target = e.aggregate_mean(target + e.normal(0, 1) * 0.01)
    return e, xs, parts, outputs, target, callback


def solved_past_budget(e, target, c, budget, raised, clean):
    """The model evaluated, then solved from seed 3 while callback c raises past its budget: c,
    disarmed again."""
    e.evaluate()
    e.seed(3)
    if clean:
        # a short search, so that the budget runs out in the final clean-up
        e.clean_solution(20)
    c.arm(budget, raised)
    with pytest.raises(raised):
        e.minimize_det(target, 3 if clean else 400)
    c.armed = False
    return c


def budget_readings(parts, outputs, target):
    return [reading(t) for t in parts + outputs + [target]]


def reading(t):
    try:
        return t.get_value()
    except tv.PyExp:
        return tuple(t.get_values())


BUDGET_CASES = [(k, s) for k in sorted(USER_OUTPUTS) for s in (False, True) if s or k not in OVER_SCENARIOS]


@pytest.mark.parametrize("clean", [False, True], ids=["search", "clean-up"])
@pytest.mark.parametrize("raised", [ValueError, KeyboardInterrupt, SystemExit, OwnInterrupt],
                         ids=lambda r: r.__name__)
@pytest.mark.parametrize("budget", [1, 4, 15, 40])
@pytest.mark.parametrize("kind, stochastic", BUDGET_CASES,
                         ids=[f"{k}-{'stochastic' if s else 'deterministic'}" for k, s in BUDGET_CASES])
def test_a_callback_raising_at_every_call_after_a_budget_ends_the_solve_at_its_best_point(
        kind, stochastic, budget, raised, clean, captured_stdout):
    e, xs, parts, outputs, target, callback = budget_model(kind, stochastic)
    c = solved_past_budget(e, target, callback(), budget, raised, clean)
    seen = [objective_at(p) for p in c.seen]
    at = (xs[0].get_value(), xs[1].get_value())
    # no worse than any point the search evaluated whole before the budget ran out
    assert objective_at(at) <= min(seen + [objective_at((3.0, 7))]) + 1e-9, (at, c.seen)
    # a reached limit's status for an interrupt; the status the environment had for an error
    want = tv.unoptimized if issubclass(raised, Exception) else tv.timeout
    assert e.get_status() == want
    fresh = budget_model(kind, stochastic, at)
    fresh[0].evaluate()
    # the terms the callback does not feed read what a fresh build reads; the others read it once
    # the next evaluation could call the callback
    assert [reading(t) for t in parts] == [reading(t) for t in fresh[2]]
    e.evaluate()
    assert budget_readings(parts, outputs, target) == budget_readings(*fresh[2:5])
    e.end()
    fresh[0].end()


def beside(e, xs, name):
    """The module's aggregate `name` over the decisions: a running value the objective does not read."""
    return e.scalar_product(xs, xs) if name == "scalar_product" else getattr(e, name)(xs)


# A solve that such a callback ends recounts every running value of the model, bringing in what
# waits before each: a failed callback waited among them and was called again before each recount,
# so that its calls grew with the aggregates of the model, even those it does not feed, and
# differed where one of them was frozen (one recount fewer).
@pytest.mark.parametrize("clean", [False, True], ids=["search", "clean-up"])
@pytest.mark.parametrize("budget", [4, 15])
@pytest.mark.parametrize("kind, stochastic", BUDGET_CASES,
                         ids=[f"{k}-{'stochastic' if s else 'deterministic'}" for k, s in BUDGET_CASES])
def test_a_callback_raising_after_a_budget_is_called_as_often_whatever_the_model_holds_beside_it(
        kind, stochastic, budget, clean, captured_stdout):
    calls = {}
    for beside_it in ("nothing", "aggregates", "frozen aggregates"):
        e, xs, parts, outputs, target, callback = budget_model(kind, stochastic)
        if beside_it != "nothing":
            others = [beside(e, xs, name) for name in catalogue.ENV_BUILDERS["aggregate"]]
            if beside_it.startswith("frozen"):
                e.freeze_terms(others)
        calls[beside_it] = solved_past_budget(e, target, callback(), budget, ValueError, clean).calls
        e.end()
    assert len(set(calls.values())) == 1, calls


class RaisingFrom(tv.UserEvalTerm):
    """A sum of its inputs that raises at the armed call (once) or at every call from it on."""
    def __init__(self):
        tv.UserEvalTerm.__init__(self)
        self.calls, self.at, self.raised, self.once = 0, None, ValueError, False

    def evaluate(self, values):
        self.calls += 1
        if self.at is not None and (self.calls == self.at or self.calls > self.at and not self.once):
            raise self.raised("cut")
        return sum(values) * 0.37

    def incremental(self):
        return False


def changed_sum_model(x_at=-1):
    e = tv.Env()
    x = e.categorical(-2, 2, [-2, -1, 0, 1, 2], x_at)
    ys = [e.ordinal(0, 3, v) for v in (1, 3, 0, 2)]
    cut = RaisingFrom()
    parts = [e.sqr(x + 2.59)] + [e.sqr(y - s) for y, s in zip(ys, (2.7, 0.3, 1.9, 2.2))]
    obj = e.sum(parts + [e.abs(x) * 0.01, e.user_defined_term([x] + ys, cut)])
    return e, x, ys, cut, obj


# A solve right after set_value whose callback raises while the change is brought in, or at every
# call from some call on: the sum over the changed decision reads what a fresh build sums, to the
# last bit (it read an incremental sum, 55.577799999999996 where a fresh build reads 55.5778).
# Raising once, every term reads a fresh build's at once; at every call from some call on, the
# terms the callback feeds wait for the next evaluation.
@pytest.mark.parametrize("once", [True, False], ids=["once", "budget"])
@pytest.mark.parametrize("raised", [ValueError, KeyboardInterrupt], ids=lambda r: r.__name__)
@pytest.mark.parametrize("at", [1, 2, 5, 12])
def test_a_sum_read_after_a_cut_solve_is_a_fresh_builds_to_the_last_bit(at, raised, once, captured_stdout):
    e, x, ys, cut, obj = changed_sum_model()
    e.evaluate()
    x.set_value(2)
    cut.calls, cut.at, cut.raised, cut.once = 0, at, raised, once
    with pytest.raises(raised):
        e.minimize_det(obj, 30)
    cut.at = None
    want = tv.unoptimized if issubclass(raised, Exception) else tv.timeout
    assert e.get_status() == want
    values = [x.get_value()] + [y.get_value() for y in ys]
    fresh = changed_sum_model(values[0])
    for y, v in zip(fresh[2], values[1:]):
        y.set_value(v)
    fresh[0].evaluate()
    if not once:
        e.evaluate()
    assert obj.get_value() == fresh[4].get_value()
    e.end()
    fresh[0].end()
