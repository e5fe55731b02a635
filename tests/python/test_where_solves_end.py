"""Where a solve leaves the model, however it ends (its limit, an undefined objective, a callback's
exception of either kind raised once or at every call from some call on, in the search or in the
clean-up), with and without scenarios: the decisions at one point, every term a failing callback
does not feed reading what a fresh build reads there (the scenario statistics included), and the
next solve the solve of a fresh build there. And a solve never reports a point where its objective
reads NaN: a start there is refused, a point there is never taken."""
import math

import pytest

import tarvexdemo as tv
from demo import quiet
from support import env_methods_whose_signature_has, reading

NAN = float("nan")


class OwnBase(BaseException):
    pass


class Budget:
    """Armed, the call `at` raises `raised`, and every later one too when `budget`."""
    calls, at, raised, budget = 0, None, None, False

    def tick(self):
        self.calls += 1
        if self.at is not None and (self.calls == self.at or self.budget and self.calls > self.at):
            raise self.raised("spent")


class FedTerm(Budget, tv.UserEvalTerm):
    def evaluate(self, values):
        self.tick()
        return 0.1 * (values[0] - 0.7) ** 2

    def incremental(self):
        return False


class FedSampler(Budget, tv.UserStochTerm):
    def sample_n(self, values, n):
        self.tick()
        return [0.1 * (values[0] - 0.7) ** 2 + 0.01 * (i * 37 % 11) for i in range(n)]


# The callbacks a solve calls, and the term each feeds over x: a user term, and over scenarios the
# mean of a user stochastic term's samples.
CALLBACKS = {
    "term": lambda e, x: (lambda c: (e.user_defined_term([x], c), c))(FedTerm()),
    "sampler": lambda e, x: (lambda c: (e.aggregate_mean(e.user_defined_stochastic_term([x], c)), c))(FedSampler()),
}


# Each solve kind of the module over an objective o to minimize, within a limit of steps or seconds.
SOLVES = {
    "minimize_det": lambda e, o, limit: e.minimize_det(o, limit[0]),
    "minimize": lambda e, o, limit: e.minimize(o, limit[1]),
    "maximize": lambda e, o, limit: e.maximize(0 - o, limit[1]),
    "multi_objective": lambda e, o, limit: e.multi_objective([o], [10.0], [-10.0], [False], limit[1]),
}
# A search that ends before a clean-up, one that its limit ends, one that only something else ends.
SHORT, LIMITED, ENDLESS = (3, 0.005), (60, 0.05), (10**6, 60.0)

# Each way a solve ends: (what the callback raises, at which call, from it on, in the clean-up).
# "malformed" ends where the objective is undefined (log(x) at x = 0, the search's way down).
ENDINGS = {
    "limit": None,
    "malformed": None,
    "ValueError once": (ValueError, 9, False, False),
    "KeyboardInterrupt once": (KeyboardInterrupt, 9, False, False),
    "ValueError budget": (ValueError, 6, True, False),
    "KeyboardInterrupt budget": (KeyboardInterrupt, 6, True, False),
    "OwnBase budget": (OwnBase, 6, True, False),
    "ValueError clean-up": (ValueError, 40, True, True),
    "OwnBase clean-up": (OwnBase, 40, True, True),
}


def test_the_table_holds_every_solve_kind():
    assert set(SOLVES) == env_methods_whose_signature_has("timeLimit:", "stepLimit:")


def model(stochastic, malformed, callback="term", at=(3.0, 0.0)):
    """x and y; a callback's term over x; beside it terms the callback does not feed: a cliff over x
    (log(x), undefined at 0, where the solve is to end malformed), a running sum and, over
    scenarios, a scenario mean over y."""
    e = tv.Env(stochastic)
    x, y = e.continuous(0, 5, at[0]), e.continuous(0, 3, at[1])
    cliff = e.log(x) if malformed else e.sqr(x - 0.4)
    if stochastic:
        other = e.aggregate_mean(e.sqr(y - e.normal(1, 0.3)))
    else:
        other = e.sqr(y - 0.9)
    total = e.sum([cliff, other, e.abs(y - x)])
    fed_term, fed = CALLBACKS[callback](e, x)
    return e, (x, y), [cliff, other, total], total + fed_term, fed


def ended(kind, ending, stochastic, callback):
    """The model solved from seed 5 and ended by `ending`: (model, what the solve raised)."""
    e, xs, beside, objective, fed = built = model(stochastic, ending == "malformed", callback)
    e.evaluate()
    limit = LIMITED if ending == "limit" else ENDLESS
    raising = ENDINGS[ending]
    if raising is not None:
        fed.raised, at, fed.budget, clean = raising
        fed.at = fed.calls + at
        if clean:
            e.clean_solution(30)
            limit = SHORT
    e.seed(5)
    raised = None
    try:
        with quiet():
            SOLVES[kind](e, objective, limit)
    except BaseException as failure:  # noqa: B036 - what ends the solve is the row's
        raised = failure
    fed.at = None
    return built, raised


def readings(terms):
    return [reading(t) for t in terms]


def resolved_from(e, objective, seed=11, steps=20):
    """The outcome of a short solve: (found, status, text of a failure)."""
    e.seed(seed)
    try:
        with quiet():
            return e.minimize_det(objective, steps), e.get_status().name, None
    except tv.PyExp as failure:
        return None, e.get_status().name, str(failure)


CASES = [(k, n, s, c) for k in SOLVES for n in ENDINGS for s in (False, True) for c in CALLBACKS
         if s or c == "term"]


# Over scenarios a solve that met an undefined objective left the decisions where the objective
# read defined, on the twin's failed point, so that the next solve was malformed at once where a
# fresh build solved (issue's 159 of 159); a callback raising from some call on left the scenario
# mean at its start's value (1.11 where a fresh build reads 0.12).
@pytest.mark.parametrize("kind, ending, stochastic, callback", CASES,
                         ids=[f"{k}-{n}-{'stochastic' if s else 'deterministic'}-{c}" for k, n, s, c in CASES])
def test_every_ending_leaves_the_readings_and_the_next_solve_of_a_fresh_build_at_the_point_left(
        kind, ending, stochastic, callback):
    (e, xs, beside, objective, fed), raised = ended(kind, ending, stochastic, callback)
    if ending == "malformed":
        assert isinstance(raised, tv.PyExp) and "Term value is undefined" in str(raised), raised
        assert e.get_status() == tv.malformed
        # where it failed: the objective is undefined at the decisions left
        assert reading(beside[0]) == (False, None), [x.get_value() for x in xs]
    elif ending == "limit":
        assert raised is None
    else:
        assert type(raised) is ENDINGS[ending][0], raised
    at = tuple(x.get_value() for x in xs)
    fresh = model(stochastic, ending == "malformed", callback, at)
    if ending.endswith("clean-up"):
        fresh[0].clean_solution(30)
    fresh[0].evaluate()
    # the terms the callback does not feed read a fresh build's at once
    assert readings(beside) == readings(fresh[2]), at
    e.evaluate()
    assert readings(beside + [objective]) == readings(fresh[2] + [fresh[3]]), at
    assert resolved_from(e, objective) == resolved_from(fresh[0], fresh[3])
    assert [x.get_value() for x in xs] == [x.get_value() for x in fresh[1]]
    e.end()
    fresh[0].end()


def rounded_model(stochastic, at=(2.0, -3)):
    """The issue's smallest form: an ordinal's round_mod by x, undefined as x nears 0."""
    e = tv.Env(stochastic)
    xs = (e.continuous(0, 10, at[0]), e.ordinal(-3, -2, at[1]))
    return e, xs, e.round_mod(xs[1], xs[0])


@pytest.mark.parametrize("stochastic", [False, True], ids=["deterministic", "stochastic"])
def test_the_solve_after_a_malformed_one_is_a_fresh_builds_solve_at_the_point_left(stochastic):
    e, xs, t = rounded_model(stochastic)
    e.seed(3)
    try:
        with quiet():
            e.minimize_det(t, 3)
    except tv.PyExp:
        assert e.get_status() == tv.malformed
        assert reading(t) == (False, None)
    fresh = rounded_model(stochastic, tuple(x.get_value() for x in xs))
    outcomes = []
    for env, term in ((e, t), fresh[0::2]):
        env.evaluate()
        outcomes.append(resolved_from(env, term, 1003, 5))
    assert outcomes[0] == outcomes[1]
    assert [x.get_value() for x in xs] == [x.get_value() for x in fresh[1]]
    e.end()
    fresh[0].end()


def nan_model(stochastic, start, constrained, form):
    """A cost missing (NaN) for some choices of k, beside a continuous part; over scenarios as a mean.
    As "data" the objective is the missing value itself, which reads NaN; as "computed" it is a sum
    over it, which is undefined there. The constraint does not hold at the start: the search for a
    feasible point comes first."""
    e = tv.Env(stochastic)
    k = e.ordinal(0, 5, start)
    x = e.continuous(-2, 2, -1.5)
    cost = e.tensor([3.0, NAN, 2.0, NAN, NAN, 2.5])[k]
    if form == "computed":
        cost = cost + e.sqr(x - 0.5)
    if stochastic:
        cost = e.aggregate_mean(cost + e.normal(0, 1) * 0.01)
    if constrained:
        e.enforce_geq(x, 1.0)
    return e, k, cost


# Over scenarios the objective is a mean over the data, which is computed: no "data" form there.
NAN_CASES = [(k, s, c, f) for k in SOLVES for s in (False, True) for c in (False, True)
             for f in ("data", "computed") if not (s and f == "data")]
NAN_IDS = [f"{k}-{'stochastic' if s else 'deterministic'}-{'constrained' if c else 'free'}-{f}"
           for k, s, c, f in NAN_CASES]
# A start where the objective reads NaN is refused as not finite (status unoptimized); where what
# the solve reads is computed over it (a sum, the negation of maximize, the score of
# multi_objective, the search for a feasible point), that is undefined there, and the start is
# refused as malformed.
START_REFUSALS = {"The objective is not finite at the starting assignment": tv.unoptimized,
                  "Term value is undefined": tv.malformed}


# With a constraint posted, each solve kind returned nan, status bounded, where the same solve
# without one refused the start.
@pytest.mark.parametrize("kind, stochastic, constrained, form", NAN_CASES, ids=NAN_IDS)
def test_a_start_where_the_objective_reads_nan_is_refused_by_every_solve_kind(kind, stochastic, constrained, form):
    e, k, cost = nan_model(stochastic, 1, constrained, form)
    e.seed(2)
    with pytest.raises(tv.PyExp, match="|".join(START_REFUSALS)) as refused:
        with quiet():
            SOLVES[kind](e, cost, LIMITED)
    told = next(status for text, status in START_REFUSALS.items() if text in str(refused.value))
    assert e.get_status() == told
    if form == "computed" or stochastic:
        assert told == tv.malformed
    e.end()


# multi_objective walked into the choices whose cost is missing and ended there, bounded, with a
# score of 5e+22: its score read a number where its objective read NaN. With a constraint, every
# kind could end its search for a feasible point there, and returned nan, bounded. A solve either
# ends at a point where its objective reads a number, or, where it met an undefined one, raises
# malformed and leaves the decisions there.
@pytest.mark.parametrize("kind, stochastic, constrained, form", NAN_CASES, ids=NAN_IDS)
def test_no_solve_kind_ends_at_a_point_where_its_objective_reads_nan(kind, stochastic, constrained, form):
    for seed in (1, 3, 5, 6):
        e, k, cost = nan_model(stochastic, 0, constrained, form)
        e.seed(seed)
        try:
            with quiet():
                found = SOLVES[kind](e, cost, LIMITED)
        except tv.PyExp as error:
            assert "malformed" in str(error), (seed, str(error))
            assert e.get_status() == tv.malformed
            assert not cost.status_ok() or math.isnan(cost.get_value())
        else:
            assert math.isfinite(found) and math.isfinite(cost.get_value()), (seed, found, k.get_value())
            assert k.get_value() in (0, 2, 5)
            assert e.get_status() in (tv.timeout, tv.bounded, tv.infeasibleSolution)
        e.end()
