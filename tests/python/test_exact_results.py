"""Integer results that no 64-bit integer holds, and factors below the tolerance of 1e-8: a term
reads the true result (the exact integer while it fits, the double result beyond; the exact
floating-point product), never a wrapped integer or a dropped factor. What the model flags or
compares with a tolerance stays as it was. The variance family reads the variance of its
children's values within 1e-12 of the exact one, never a negative one, and exactly 0 over equal
values."""
import math
import random
from fractions import Fraction

import pytest

import tarvexdemo as tv
from demo import trace_to
from support import COST_IN_TURN, child_result, reading

BIG = 4 * 10**9
L = 9 * 10**18  # twice this is beyond the range of a 64-bit integer


def integer_decisions(e):
    """big, one of 3 and 4e9 (at 4e9), and n, an integer in 0..2000 (at 23)."""
    return e.categorical(0, 5 * 10**9, [3, BIG], BIG), e.ordinal(0, 2000, 23)


def c(e, x):
    return e.convert(x)


# expression, what it builds from (e, big, n), its true value (exact Python arithmetic); None
# where the result is beyond every double (undefined)
INTEGER_RESULTS = [
    ("big * big", lambda e, big, n: big * big, BIG**2),
    ("sqr(big)", lambda e, big, n: e.sqr(big), BIG**2),
    ("big ^ 2", lambda e, big, n: big ^ 2, BIG**2),
    ("prod([big, big])", lambda e, big, n: e.prod([big, big]), BIG**2),
    ("big ^ 3", lambda e, big, n: big ^ 3, BIG**3),
    ("power(7, n)", lambda e, big, n: e.power(7, n), 7**23),
    ("7 ^ n", lambda e, big, n: 7 ^ n, 7**23),
    ("power(7, 1048)", lambda e, big, n: e.power(c(e, 7), 1048), None),
    ("9e18 + 9e18", lambda e, big, n: c(e, L) + c(e, L), 2 * L),
    ("-9e18 - 9e18", lambda e, big, n: c(e, -L) - c(e, L), -2 * L),
    ("-(-2^63)", lambda e, big, n: -c(e, -2**63), 2**63),
    ("abs(-2^63)", lambda e, big, n: e.abs(c(e, -2**63)), 2**63),
    ("sum([9e18, 9e18, -n])", lambda e, big, n: e.sum([c(e, L), c(e, L), -n]), 2 * L - 23),
    ("mean([9e18, 9e18])", lambda e, big, n: e.mean([c(e, L), c(e, L)]), L),
    ("norm1([-9e18, 9e18])", lambda e, big, n: e.norm1([c(e, -L), c(e, L)]), 2 * L),
    ("average_absolute_value([-9e18, 9e18, n])",
     lambda e, big, n: e.average_absolute_value([c(e, -L), c(e, L), n]), (2 * L + 23) / 3),
    ("scalar_product([big, big], [big, big])",
     lambda e, big, n: e.scalar_product([big, big], [big, big]), 2 * BIG**2),
    ("scalar_product([n, 1], [9e18, 9e18])",
     lambda e, big, n: e.scalar_product([n, c(e, 1)], [c(e, L), c(e, L)]), 24 * L),
    # results that fit stay exact integers, to the unit
    ("big * n", lambda e, big, n: big * n, 23 * BIG),
    ("2^62 + (2^62 - 1) - (2^63 - 2)", lambda e, big, n: c(e, 2**62) + c(e, 2**62 - 1) - c(e, 2**63 - 2), 1),
    ("-2^62 * 2 + 1 - (-2^63)", lambda e, big, n: c(e, -2**62) * 2 + 1 - c(e, -2**63), 1),
    ("2 ^ 62 - (2^62 - 1)", lambda e, big, n: (c(e, 2) ^ 62) - c(e, 2**62 - 1), 1),
]


def assert_reads(term, exact):
    if exact is None:
        assert reading(term) == (False, None)
    elif abs(exact) < 2**53:
        assert reading(term) == (True, exact)
    else:
        assert reading(term) == (True, pytest.approx(float(exact), rel=1e-15))


@pytest.mark.parametrize("name, build, exact", INTEGER_RESULTS, ids=[r[0] for r in INTEGER_RESULTS])
def test_an_integer_result_beyond_64_bits_is_the_double_result(env, name, build, exact):
    big, n = integer_decisions(env)
    assert_reads(build(env, big, n), exact)


# The same terms after their decisions moved into the range and back out again, step by step.
@pytest.mark.parametrize("name, build, exact", INTEGER_RESULTS, ids=[r[0] for r in INTEGER_RESULTS])
def test_an_integer_result_follows_its_decisions_out_of_the_range_and_back(env, name, build, exact):
    big, n = integer_decisions(env)
    t = build(env, big, n)
    big.set_value(3)
    n.set_value(2)
    env.evaluate()
    fresh = tv.Env()
    fresh_big, fresh_n = integer_decisions(fresh)
    fresh_big.set_value(3)
    fresh_n.set_value(2)
    fresh.evaluate()
    assert reading(t) == reading(build(fresh, fresh_big, fresh_n))
    fresh.end()
    big.set_value(BIG)
    n.set_value(23)
    env.evaluate()
    assert_reads(t, exact)


def test_a_search_over_an_overflowing_square_finds_the_smaller_one(env):
    """At 4e9 the square read -2.4e18, which the search took for the minimum."""
    x = env.categorical(0, 5 * 10**9, [3, BIG], BIG)
    objective = env.sqr(x)
    env.minimize_det(objective, 100)
    assert x.get_value() == 3
    assert objective.get_value() == 9


# An integer that moves while its double view does not (beyond 2^53 neighbours share one) passes
# every step on: through (x + (offset + 1)) - offset the search sees x + 1 exactly (domain of x,
# offset).
HIDDEN_STEP_DOMAINS = [
    ("ordinal", lambda e: e.ordinal(-3, 5, 0)),
    ("categorical", lambda e: e.categorical(-3, 5, 0)),
    ("categorical allowed", lambda e: e.categorical(-3, 5, [-3, -1, 0, 1, 2, 4, 5], 0)),
]
# At 2^63 - 6, x + (offset + 1) leaves the 64-bit integers at x = 5 for the double 2^63, which its
# integer neighbour 2^63 - 1 (x = 4) reads as too.
HIDDEN_STEP_OFFSETS = [2**53, 2**60, 2**62 + 2**61, 2**63 - 6]
HIDDEN_STEP_CASES = [(name, declare, offset) for name, declare in HIDDEN_STEP_DOMAINS for offset in HIDDEN_STEP_OFFSETS]
HIDDEN_STEP_IDS = [f"{name}, offset {offset}" for name, _, offset in HIDDEN_STEP_CASES]


def shifted_back(x, offset):
    return (x + (offset + 1)) - offset


def shifted_back_exact(x, offset):
    """What shifted_back reads at x by the rules: exact within 64 bits, the double result beyond."""
    s = x + offset + 1
    return s - offset if abs(s) < 2**63 else float(s) - float(offset)


@pytest.mark.parametrize("name, declare, offset", HIDDEN_STEP_CASES, ids=HIDDEN_STEP_IDS)
def test_a_search_sees_the_integer_steps_that_doubles_do_not_tell_apart(env, name, declare, offset):
    x = declare(env)
    found = env.minimize_det(env.sqr(shifted_back(x, offset) - 5), 200)
    at = int(x.get_value())
    assert (found, at) == ((shifted_back_exact(at, offset) - 5) ** 2, 4)


class ReceivedValues(tv.UserEvalTerm):
    """A user term over [t, x]: records (x's value, the value it received of t) at each call."""

    def __init__(self, x):
        super().__init__()
        self.x, self.calls = x, []

    def evaluate(self, values):
        self.calls.append((self.x.get_value(), values[0]))
        return 0.0

    def incremental(self):
        return False


@pytest.mark.parametrize("name, declare, offset", HIDDEN_STEP_CASES, ids=HIDDEN_STEP_IDS)
def test_a_user_term_receives_every_integer_step_that_doubles_do_not_tell_apart(env, name, declare, offset):
    x = declare(env)
    t = shifted_back(x, offset)
    recorder = ReceivedValues(x)
    env.user_defined_term([t, x], recorder)
    env.minimize_det(env.sqr(t - 5), 200)
    stale = [(at, got) for at, got in recorder.calls if got != shifted_back_exact(int(at), offset)]
    assert len(recorder.calls) > 20
    assert stale == [], f"{len(stale)} of {len(recorder.calls)} calls received a stale value: {stale[:5]}"


@pytest.mark.parametrize("name, declare, offset", HIDDEN_STEP_CASES, ids=HIDDEN_STEP_IDS)
def test_a_solve_over_scenarios_returns_its_target_at_the_point_it_leaves_despite_hidden_steps(name, declare,
                                                                                             offset):
    e = tv.Env(True)
    try:
        x = declare(e)
        u = e.continuous_uniform(0, 0.5)
        target = e.aggregate_mean(e.sqr(shifted_back(x, offset) - 5 + u))
        found = e.minimize_det(target, 200)
        at = int(x.get_value())
        # the mean of the scenarios' exact squares, within the 1e-12 a scenario and the mean may round
        exact = sum((shifted_back_exact(at, offset) - 5 + Fraction(v)) ** 2 for v in u.get_values()) / len(u.get_values())
        assert at == 4 and abs(Fraction(found) - exact) <= 1e-12 * exact, (at, found, float(exact))
    finally:
        e.end()


def near_zero(e):
    return e.continuous(-1, 1, 5e-9)


# expression over x = 5e-9, its exact floating-point value
SMALL_FACTORS = [
    ("x * 1e12", lambda e, x: x * 1e12, 5e-9 * 1e12),
    ("1e12 * x", lambda e, x: 1e12 * x, 5e-9 * 1e12),
    ("convert(1e12) * x", lambda e, x: e.convert(1e12) * x, 5e-9 * 1e12),
    ("prod([convert(1e12), x])", lambda e, x: e.prod([e.convert(1e12), x]), 5e-9 * 1e12),
    ("mean([x]) * 1e12", lambda e, x: e.mean([x]) * 1e12, 5e-9 * 1e12),
    ("scalar_product([1e12], [x])", lambda e, x: e.scalar_product([e.convert(1e12)], [x]), 5e-9 * 1e12),
    ("x * x * 1e20", lambda e, x: e.prod([x, x, e.convert(1e20)]), 5e-9 * 5e-9 * 1e20),
    ("100 * sqr(x)", lambda e, x: 100.0 * e.sqr(x), 100 * 5e-9**2),
    ("x ^ 1", lambda e, x: x ^ 1, 5e-9),
    ("x ^ 2", lambda e, x: x ^ 2, 5e-9**2),
    ("x ^ 1.0", lambda e, x: x ^ 1.0, 5e-9),
    ("x ^ 0.5", lambda e, x: x ^ 0.5, 5e-9**0.5),
    ("power(x, 3)", lambda e, x: e.power(x, 3), 5e-9**3),
    ("x ^ 0", lambda e, x: x ^ 0, 1.0),
    ("geometric_mean([x, 1e12])", lambda e, x: e.geometric_mean([x, e.convert(1e12)]), (5e-9 * 1e12) ** 0.5),
    ("geometric_mean([x, x])", lambda e, x: e.geometric_mean([x, x]), 5e-9),
    # what is flagged, or tolerant, stays so
    ("1 / x", lambda e, x: 1 / x, None),
    ("log(x)", lambda e, x: e.log(x), None),
    ("x == 0", lambda e, x: x == 0, 1),
    ("x > 0", lambda e, x: x > 0, 0),
    ("bool(x)", lambda e, x: e.or_([x]), 0),
]


@pytest.mark.parametrize("name, build, exact", SMALL_FACTORS, ids=[r[0] for r in SMALL_FACTORS])
def test_a_factor_below_the_tolerance_counts_with_its_value(env, name, build, exact):
    t = build(env, near_zero(env))
    if exact is None:
        assert reading(t) == (False, None)
    else:
        assert reading(t) == (True, pytest.approx(exact, rel=1e-12, abs=0))


@pytest.mark.parametrize("name, build, exact", SMALL_FACTORS[:16], ids=[r[0] for r in SMALL_FACTORS[:16]])
def test_a_product_moved_below_the_tolerance_and_back_reads_its_value(env, name, build, exact):
    """Built at 0.5, moved to 5e-9, to 0 and back: the incremental path gives what the build gave."""
    x = env.continuous(-1, 1, 0.5)
    t = build(env, x)
    for v in (5e-9, 0.0, 5e-9):
        x.set_value(v)
        env.evaluate()
    assert reading(t) == (True, pytest.approx(exact, rel=1e-12, abs=0))


def rosenbrock(e, x):
    return e.sum([100.0 * e.sqr(x[i + 1] - e.sqr(x[i])) + e.sqr(1.0 - x[i]) for i in range(len(x) - 1)])


def test_a_rosenbrock_objective_near_its_minimum_reads_what_its_decisions_give(env):
    """Every 100 * sqr(d) with sqr(d) below 1e-8 read 0, the objective less than its decisions give."""
    start = [1 + 1e-5 * (i % 3) for i in range(10)]
    x = [env.continuous(-5, 5, v) for v in start]
    f = rosenbrock(env, x)
    exact = sum(100 * (start[i + 1] - start[i] ** 2) ** 2 + (1 - start[i]) ** 2 for i in range(9))
    assert f.get_value() == pytest.approx(exact, rel=1e-9)
    env.seed(1)
    env.minimize_det(f, 3000)
    at = [v.get_value() for v in x]
    exact = sum(100 * (at[i + 1] - at[i] ** 2) ** 2 + (1 - at[i]) ** 2 for i in range(9))
    assert f.get_value() == pytest.approx(exact, rel=1e-9, abs=1e-15)


GAP = 2**32 + 1  # two integers this far apart near 9e18 have a deviation of 2147483648.5


def reals(offsets, start):
    """Children x + offset over one continuous decision x at start; their values as Python floats."""
    def build(e):
        x = e.continuous(0, 2 * start + 10, start)
        return [x], [x + d if d else x for d in offsets], lambda v: [v[0] + d for d in offsets]
    return build


def integers(constants):
    """Children c + n over one integer decision n at 0; their values as Python integers."""
    def build(e):
        n = e.ordinal(0, 10, 0)
        return [n], [e.convert(c) + n for c in constants], lambda v: [c + round(v[0]) for c in constants]
    return build


# case, statistic, its children over decisions (build), whether the children are always equal; the
# conditional forms keep child i while a categorical decision s_i is 0 (the last one starts at 1)
VARIANCES = [
    ("variance([x] * 5) at 3.3", "variance", reals([0] * 5, 3.3), True),
    ("variance([x] * 5) at 0.3", "variance", reals([0] * 5, 0.3), True),
    ("standard_deviation([x, x, x]) at 3.3", "standard_deviation", reals([0] * 3, 3.3), True),
    ("sample_variance([x] * 5) at 3.3", "sample_variance", reals([0] * 5, 3.3), True),
    ("variance([y, y + 1, y + 2]) at 999999.5", "variance", reals([0, 1, 2], 999999.5), False),
    ("sample_variance([y, y + 1, y + 3]) at 999999.5", "sample_variance", reals([0, 1, 3], 999999.5), False),
    ("standard_deviation([9e18 + n, 9e18 + 2^32 + 1 + n])", "standard_deviation", integers([L, L + GAP]), False),
    ("variance([z, z, z]) at 9e29", "variance", reals([0] * 3, 9e29), True),
    ("variance_if([x] * 5) at 3.3", "variance_if", reals([0] * 5, 3.3), True),
    ("standard_deviation_if([x] * 4) at 3.3", "standard_deviation_if", reals([0] * 4, 3.3), True),
    ("sample_variance_if([x] * 5) at 3.3", "sample_variance_if", reals([0] * 5, 3.3), True),
    ("standard_deviation_if([9e18 + n, 9e18 + 2^32 + 1 + n, 9e18 - 5 + n])", "standard_deviation_if",
     integers([L, L + GAP, L - 5]), False),
    ("variance_if([y, y + 1, y + 2, y + 7]) at 999999.5", "variance_if", reals([0, 1, 2, 7], 999999.5), False),
]


def exact_statistic(statistic, values):
    """The statistic of the values in exact arithmetic (the deviation as the root of the exact variance)."""
    values = [Fraction(v) for v in values]
    k = len(values)
    if k < (2 if statistic.startswith("sample") else 1):
        return 0
    mean = sum(values) / k
    scatter = sum((v - mean) ** 2 for v in values)
    if statistic.startswith("sample"):
        return scatter / (k - 1)
    return math.sqrt(scatter / k) if statistic.startswith("standard") else scatter / k


class Model:
    """A statistic over the children of a row, with its decisions (and conditions' decisions)."""

    def __init__(self, e, statistic, build):
        self.decisions, terms, self.values = build(e)
        self.switches = []
        if statistic.endswith("_if"):
            self.switches = [e.categorical(0, 1, [0, 1], 1 if i == len(terms) - 1 else 0) for i in range(len(terms))]
            self.term = getattr(e, statistic)(terms, [e.switch_condition(s, 2) for s in self.switches], 0)
        else:
            self.term = getattr(e, statistic)(terms)
        self.statistic = statistic

    def exact(self, decisions, switches):
        values = self.values(decisions)
        active = [v for i, v in enumerate(values) if not switches or round(switches[i]) == 0]
        return exact_statistic(self.statistic, active)

    def exact_now(self):
        return self.exact([d.get_value() for d in self.decisions], [s.get_value() for s in self.switches])


def assert_exact(value, exact):
    if exact == 0:
        assert value == 0.0
    else:
        assert value == pytest.approx(float(exact), rel=1e-12, abs=0)


class Readings(tv.UserEvalTerm):
    """Reads the statistic during a solve, and draws the decisions towards a point beside their start."""

    def __init__(self, goals):
        super().__init__()
        self.goals = goals
        self.seen = []

    def evaluate(self, values):
        self.seen.append(values[0])
        return sum(((v - g) / (abs(g) + 1)) ** 2 for v, g in zip(values[1:], self.goals))

    def incremental(self):
        return False


@pytest.mark.parametrize("case, statistic, build, equal", VARIANCES, ids=[r[0] for r in VARIANCES])
def test_the_variance_family_reads_the_exact_variance_of_its_children(env, case, statistic, build, equal):
    m = Model(env, statistic, build)
    env.evaluate()
    assert_exact(m.term.get_value(), m.exact_now())
    goals = [1.01 * d.get_value() + 1 for d in m.decisions] + [0.5] * len(m.switches)
    readings = Readings(goals)
    objective = env.user_defined_term([m.term] + m.decisions + m.switches, readings)
    env.seed(1)
    env.minimize_det(objective, 30)
    assert len(readings.seen) > 10
    assert min(readings.seen) >= 0
    if equal:
        assert set(readings.seen) == {0.0}
    assert_exact(m.term.get_value(), m.exact_now())


# The same statistics over the 500 scenarios of x + (r - r), equal in every scenario.
SCENARIO_STATISTICS = ["aggregate_variance", "aggregate_stdev", "aggregate_sample_variance"]


@pytest.mark.parametrize("statistic", SCENARIO_STATISTICS)
def test_a_statistic_over_equal_scenario_values_is_0(statistic):
    e = tv.Env(True)
    x = e.continuous(0, 10, 3.3)
    r = e.continuous_uniform(0.0, 1.0)
    term = getattr(e, statistic)(x + (r - r))
    e.evaluate()
    assert term.get_value() == 0.0
    e.seed(1)
    e.minimize_det(e.aggregate_mean(e.sqr(x + (r - r) - 4.3)), 20)
    assert x.get_value() != 3.3
    assert term.get_value() == 0.0
    e.end()


# Per scenario: an aggregate over random members reads in every scenario the statistic of its
# members there, not what the scenarios before left in its running sums (one changed member of
# four, the switched-off ones counted, is fewer than the third that makes an update a full pass).
# Members over Bernoulli draws b0 .. b3 and a decision x at -4.07:
SCENARIO_MEMBERS = {
    "small beside 1000": lambda e, b, x: [1.0 + b[0] * 1e-6, b[1] * 7.5 + 2.0, b[2] * 1000 + x * 1e-12,
                                          b[3] * 3.25],
    "1 beside 9.1e5": lambda e, b, x: [b[0] * 9.1e5 + b[2] * 0.37, 1.0 + b[1] * 1.23456789e-6,
                                       e.convert(5.0), e.convert(7.0)],
    "9.1e5 beside a pair that cancels": lambda e, b, x: [e.convert(1e8), e.convert(-1e8), b[0] * 9.1e5 + b[2] * 0.37,
                                                         1.0 + b[1] * 1.23456789e-6],
}
AGGREGATES_OVER_SCENARIOS = ["variance", "sample_variance", "standard_deviation", "norm2", "rmsv", "sum",
                             "mean", "norm1", "average_absolute_value"]


def conditioned(e, kind, part):
    """The extra arguments of the conditional forms that keep the members in `part` of four."""
    cases = [0 if i in part else 1 for i in range(4)]
    if kind == "partition":
        return (e.partition(2, 4, cases), 0)
    if kind == "switch":
        return ([e.switch_condition(e.convert(k), 2) for k in cases], 0)
    if kind == "interval":
        return ([e.interval_condition(e.convert(k)) for k in cases], -0.5, 0.5)
    return ()


def exact_aggregate(statistic, values):
    values = [Fraction(v) for v in values]
    k = len(values)
    if statistic in ("variance", "sample_variance", "standard_deviation"):
        return exact_statistic(statistic, values)
    squares = sum(v * v for v in values)
    absolute = sum(abs(v) for v in values)
    return {"norm2": math.sqrt(squares), "rmsv": math.sqrt(squares / k), "sum": sum(values),
            "scalar_product": sum(values), "mean": sum(values) / k, "norm1": absolute,
            "average_absolute_value": absolute / k}[statistic]


# case, members, condition kind (None: the plain form), the members that take part
SCENARIO_AGGREGATES = [
    ("partition, members 0 and 2", "small beside 1000", "partition", [0, 2]),
    ("switch conditions, members 0 and 2", "small beside 1000", "switch", [0, 2]),
    ("interval conditions, members 1 and 2", "small beside 1000", "interval", [1, 2]),
    ("plain form over all four members", "small beside 1000", None, [0, 1, 2, 3]),
    ("partition, a large member beside a small one", "1 beside 9.1e5", "partition", [0, 1]),
    ("plain form, a large member beside small ones", "1 beside 9.1e5", None, [0, 1, 2, 3]),
    # the sum is small beside its members: what a full pass over them may round is far beyond 1e-12 of it
    ("partition, a large member beside a pair that cancels", "9.1e5 beside a pair that cancels", "partition",
     [0, 1, 2]),
]


@pytest.mark.parametrize("case, members, kind, part", SCENARIO_AGGREGATES, ids=[r[0] for r in SCENARIO_AGGREGATES])
def test_an_aggregate_over_random_members_reads_the_exact_statistic_in_every_scenario(case, members, kind, part):
    e = tv.Env(True)
    b = [e.bernoulli(0.5) for _ in range(4)]
    terms = SCENARIO_MEMBERS[members](e, b, e.continuous(-10, 10, -4.07))
    extra = conditioned(e, kind, part)
    aggregates = {s: getattr(e, s + "_if" if extra else s)(terms, *extra) for s in AGGREGATES_OVER_SCENARIOS}
    if not extra:  # the scalar product with ones, which has no conditional form
        aggregates["scalar_product"] = e.scalar_product(terms, [e.convert(1.0)] * 4)
    e.evaluate()
    read = {s: a.get_values() for s, a in aggregates.items()}
    scenarios = [t.get_values() if not t.is_deterministic() else [t.get_value()] * 500 for t in terms]
    e.end()
    off = {}  # statistic: the number of scenarios it reads beyond 1e-12 of the exact value
    for s in aggregates:
        exact = [exact_aggregate(s, [scenarios[i][h] for i in part]) for h in range(500)]
        wrong = sum(v != pytest.approx(float(x), rel=1e-12, abs=0) for v, x in zip(read[s], exact))
        if wrong:
            off[s] = wrong
    assert off == {}


# Per scenario, the aggregates whose incremental updates take no rounding in (the extremes and
# their positions, the logical aggregates) and those that take a full pass in every scenario
# (the product, the geometric mean) read what a full pass over their members gives there. Three
# of twelve members move with Bernoulli draws, so an update usually takes its changes one by one;
# the moving members meet the constant ones (ties of value and of position) and pass the extreme.
def position(values, best):
    return values.index(best(values))


EXACT_INCREMENTALLY = {
    "min": min, "max": max,
    "argmin": lambda v: position(v, min), "argmax": lambda v: position(v, max),
    "and_": lambda v: all(x != 0 for x in v), "or_": lambda v: any(x != 0 for x in v),
    "prod": math.prod, "geometric_mean": lambda v: math.prod(v) ** (1 / len(v)) if all(x > 0 for x in v) else 0,
}
# aggregate, its members over the draws b0 .. b2 and constants c
EXACT_MEMBERS = [
    ("min", lambda b, c: [b[0] * 3 - 1, c(2), b[1] * -4, c(-1), b[2] * 2, c(2), c(0.5), c(1), c(3), c(-1), c(4), c(2)]),
    ("max", lambda b, c: [b[0] * 3 - 1, c(2), b[1] * -4, c(-1), b[2] * 4, c(2), c(0.5), c(1), c(3), c(-1), c(1), c(2)]),
    ("argmin", lambda b, c: [c(0), b[0] * -3, c(1), b[1] * -4 + 1, c(-3), b[2] * 2, c(2), c(7), c(3), c(-3), c(4), c(1)]),
    ("argmax", lambda b, c: [c(0), b[0] * 3, c(1), b[1] * 4 - 1, c(3), b[2] * 2, c(2), c(-7), c(3), c(-3), c(1), c(1)]),
    ("and_", lambda b, c: [b[0], c(1), b[1], c(2), c(0.5), b[2], c(1), c(1), c(3), c(-1), c(1), c(1)]),
    ("or_", lambda b, c: [b[0], c(0), b[1], c(0), c(0), b[2], c(0), c(0), c(0), c(0), c(0), c(0)]),
    ("prod", lambda b, c: [b[0] * 2 + 1, c(1.5), b[1] * 1e-3 + 0.7, c(3), c(1), b[2] * -2.5 + 1.1, c(1), c(2),
                           c(1.25), c(1), c(0.5), c(1)]),
    ("geometric_mean", lambda b, c: [b[0] * 2 + 1, c(1.5), b[1] * 1e-3 + 0.7, c(3), c(1), b[2] * 9.5 + 0.1, c(1),
                                     c(2), c(1.25), c(1), c(0.5), c(1)]),
]


@pytest.mark.parametrize("statistic, members", EXACT_MEMBERS, ids=[r[0] for r in EXACT_MEMBERS])
def test_an_aggregate_exact_incrementally_reads_a_full_pass_in_every_scenario(statistic, members):
    e = tv.Env(True)
    b = [e.bernoulli(0.5) for _ in range(3)]
    terms = members(b, e.convert)
    aggregate = getattr(e, statistic)(terms)
    # the same over a partition that keeps every member, and a switch condition per member
    conditional = getattr(e, statistic.rstrip("_") + "_if")
    partitioned = conditional(terms, e.partition(2, 12, [0] * 12), 0)
    switched = conditional(terms, [e.switch_condition(e.convert(0), 2) for _ in terms], 0)
    e.evaluate()
    scenarios = [t.get_values() if not t.is_deterministic() else [t.get_value()] * 500 for t in terms]
    full = [EXACT_INCREMENTALLY[statistic]([s[h] for s in scenarios]) for h in range(500)]
    assert len(set(full)) > 1  # the statistic moves between scenarios
    for term in (aggregate, partitioned, switched):
        assert term.get_values() == pytest.approx([float(x) for x in full], rel=1e-12, abs=0)
    e.end()




# Members whose squares overflow (beyond about 1.3e154) or fade into subnormal numbers (below
# about 1.5e-154), and ordinary ones beside them: the statistic reads within 1e-12 of exact
# arithmetic wherever its result is a normal double, built at those values, moved there from
# ordinary ones, and over the scenarios.
def exact_root(q):
    """The double nearest the square root of a non-negative Fraction, of any size."""
    bits = 1200
    return float(Fraction(math.isqrt(q.numerator * 4**bits // q.denominator), 2**bits))


def exact_spread(statistic, values):
    values = [Fraction(v) for v in values]
    k = len(values)
    mean = sum(values) / k
    scatter = sum((v - mean) ** 2 for v in values)
    squares = sum(v * v for v in values)
    return {"standard_deviation": lambda: exact_root(scatter / k), "variance": lambda: float(scatter / k),
            "sample_variance": lambda: float(scatter / (k - 1)), "norm2": lambda: exact_root(squares),
            "rmsv": lambda: exact_root(squares / k)}[statistic]()


EXTREME_MEMBERS = [
    ("standard_deviation", [2.5e-300, 1e-300]),
    ("standard_deviation", [3e200, 1e200, -2e200]),
    ("standard_deviation", [1e-160, 3e-160, 2e-160, 2e-160]),
    ("standard_deviation", [1e300, -1e300, 5.0]),
    ("standard_deviation", [1.0, 1.0 + 2**-52]),
    ("variance", [1e-150, 3e-150]),
    ("variance", [1e150, -1e150, 0.5]),
    ("sample_variance", [4e153, -4e153]),
    # a variance at the top of the doubles, its scatter beyond them
    ("variance", [1e154, -1e154]),
    ("variance", [1.2e154, -1e154, 3e153]),
    ("sample_variance", [7e153, -7e153]),
    ("sample_variance", [9e153, -9e153, 1e153, 2.0]),
    ("norm2", [3e-200, 4e-200]),
    ("norm2", [3e200, 4e200]),
    ("norm2", [1e300, 1e300, -1e300]),
    ("norm2", [7.0, 1e200]),
    ("norm2", [1e-170, 1.0]),
    ("norm2", [5e-324, 1e-160]),
    ("rmsv", [3e200, 4e200, 0.0]),
    ("rmsv", [1e-310, 3e-160]),
    ("rmsv", [2e-155, 2e-155, 2e-155]),
]
HUGE = 8e307  # the difference of the bounds must be finite


def assert_near(value, exact):
    assert value == pytest.approx(exact, rel=1e-12, abs=0)


@pytest.mark.parametrize("statistic, values", EXTREME_MEMBERS, ids=[f"{r[0]}{r[1]}" for r in EXTREME_MEMBERS])
def test_a_statistic_of_tiny_or_huge_members_reads_the_exact_one(env, statistic, values):
    exact = exact_spread(statistic, values)
    built = getattr(env, statistic)([env.convert(v) for v in values])
    xs = [env.continuous(-HUGE, HUGE, 1.0 + i) for i in range(len(values))]
    moved = getattr(env, statistic)(xs)
    env.evaluate()
    for x, v in zip(xs, values):  # one at a time, each taken by the running sums
        x.set_value(v)
        env.evaluate()
    assert_near(built.get_value(), exact)
    assert_near(moved.get_value(), exact)
    for x in xs:  # and back to ordinary values
        x.set_value(2.0)
        env.evaluate()
    assert moved.get_value() == (0.0 if statistic not in ("norm2", "rmsv") else
                                 pytest.approx(exact_spread(statistic, [2.0] * len(xs)), rel=1e-15))


# Over the 500 scenarios of a normal draw times a tiny or huge factor (statistic, factor): the
# variances' factors make their scatter overflow while they are normal doubles.
SCENARIO_SPREADS = ([(s, f) for s in ("aggregate_stdev", "aggregate_rmsv") for f in (1e-300, 3e-160, 1e200)] +
                    [(s, f) for s in ("aggregate_variance", "aggregate_sample_variance") for f in (1.3e153, 5e153)])
SPREAD_OF = {"aggregate_stdev": "standard_deviation", "aggregate_rmsv": "rmsv", "aggregate_variance": "variance",
             "aggregate_sample_variance": "sample_variance"}


@pytest.mark.parametrize("statistic, factor", SCENARIO_SPREADS, ids=[f"{s}-{f}" for s, f in SCENARIO_SPREADS])
def test_a_scenario_statistic_of_tiny_or_huge_values_reads_the_exact_one(statistic, factor):
    e = tv.Env(True)
    term = e.normal(0.0, 1.0) * factor
    aggregate = getattr(e, statistic)(term)
    e.evaluate()
    exact = exact_spread(SPREAD_OF[statistic], term.get_values())
    assert_near(aggregate.get_value(), exact)
    e.end()


# One evaluate() of an aggregate over 100,000 decisions and one more term, a normal draw (whose
# change is the only one in each of the 500 scenarios) or a constant; in a child, whose trace is
# dropped, since a trace that lists every member costs a pass over them at each update. The
# integer sum adds integer decisions, a Bernoulli draw and their negated count: it reads 0 or 1.
EVALUATE_COST = COST_IN_TURN + """
import sys
import tarvexdemo as tv
build = {
    "sum": lambda e, ts: e.sum(ts), "norm2": lambda e, ts: e.norm2(ts), "max": lambda e, ts: e.max(ts),
    "scalar_product": lambda e, ts: e.scalar_product(ts, e.convert([1.0 + i % 3 for i in range(len(ts))])),
    "integer_sum": lambda e, ts: e.sum(ts + [e.convert(1 - len(ts))]),
}[sys.argv[1]]
integers = sys.argv[1] == "integer_sum"

def model(stochastic):
    e = tv.Env(stochastic)
    xs = [e.categorical(0, 3, 1) if integers else e.continuous(0, 2, 1.0 + (i % 7) * 1e-3)
          for i in range(100_000)]
    if stochastic:
        other = e.bernoulli(0.5) if integers else e.normal(0.0, 1.0)
    else:
        other = e.convert(0 if integers else 0.5)
    term = build(e, xs + [other])
    if stochastic:
        e.aggregate_mean(term)
    return e

stochastic, deterministic = model(True), model(False)
# (where three pairs were always taken, one loaded run read 92 times)
print("RESULT", in_turn(timed(stochastic.evaluate), timed(deterministic.evaluate), *BOUND), file=sys.stderr)
"""


# The scenarios of an exact evaluation take one member's change without a pass over all members:
# 500 of them cost 40-170 one-scenario evaluations (whose evaluate() recounts the running sums
# but spares the look over every term, as nothing drifted), not 500 passes over the members (360
# to 820 times one evaluation).
@pytest.mark.parametrize("aggregate", ["sum", "norm2", "max", "scalar_product", "integer_sum"])
def test_the_scenarios_of_an_exact_evaluation_take_one_change_in_constant_time(aggregate):
    bound = (250, 0.05)
    stochastic, deterministic = child_result(f"import sys; sys.argv[1:] = [{aggregate!r}]; BOUND = {bound!r}\n"
                                             + EVALUATE_COST)
    assert stochastic < bound[0] * deterministic + bound[1], (stochastic, deterministic)


# evaluate() after one decision's change looks over every term only where something can have
# drifted since the terms were last brought up to date: 100 pairs of set_value and evaluate on a
# model of 50,000 terms cost what they cost on one of 100, not a look over every term at each
# evaluation (a thousand times as much). Runs taken in turn, in a child whose trace is dropped.
PAIRS_COST = COST_IN_TURN + """
import sys
import tarvexdemo as tv

def model(n):
    e = tv.Env()
    xs = [e.continuous(0, 10, 1.0) for _ in range(n)]
    squares = [e.sqr(x - 1) for x in xs]
    e.evaluate()
    def pairs():
        for i in range(100):
            xs[i % 50].set_value(float(i % 7))
            e.evaluate()
        return squares
    return pairs

print("RESULT", in_turn(timed(model(50_000)), timed(model(100)), *BOUND), file=sys.stderr)
"""


def test_an_evaluation_after_a_change_costs_the_same_however_large_the_model():
    bound = (20, 0.02)
    large, small = child_result(f"BOUND = {bound!r}\n" + PAIRS_COST)
    assert large < bound[0] * small + bound[1], (large, small)


# The least or largest scenario value, read exactly: values closer than the tolerance of 1e-7
# (or far below it) still tell which is smaller. Rows: case, the extreme, the random term over
# the model's decision x.
SCENARIO_EXTREMES = [
    ("min of bernoulli * x at -5.26e-8", "aggregate_min", -5.26e-8, lambda e, x: e.bernoulli(0.5) * x),
    ("max of poisson * 1e-300", "aggregate_max", 0.5, lambda e, x: e.poisson(3.0, 10) * 1e-300),
    ("min of 2 * (123.456 + 1e-9 * normal + x)", "aggregate_min", 0.1,
     lambda e, x: 2 * (123.456 + 1e-9 * e.normal(0.0, 1.0) + x)),
    ("max of 1e-9 * normal + x", "aggregate_max", 3.0, lambda e, x: 1e-9 * e.normal(0.0, 1.0) + x),
    ("min of x * uniform", "aggregate_min", 1e-8, lambda e, x: x * e.continuous_uniform(0.0, 1.0)),
]


def scenario_extreme(statistic, at, random_term):
    """The model at x = at, moved away and back; its extreme's reading and the least (largest)
    scenario value."""
    e = tv.Env(True)
    x = e.continuous(-1, 10, at)
    term = random_term(e, x)
    extreme = getattr(e, statistic)(term)
    e.evaluate()
    best = min if statistic == "aggregate_min" else max
    readings = [(extreme.get_value(), best(term.get_values()))]
    for v in (at + 1.5, at):
        x.set_value(v)
        e.evaluate()
    readings.append((extreme.get_value(), best(term.get_values())))
    e.end()
    return readings


@pytest.mark.parametrize("case, statistic, at, random_term", SCENARIO_EXTREMES, ids=[r[0] for r in SCENARIO_EXTREMES])
def test_a_scenario_extreme_is_the_exact_least_or_largest_scenario_value(case, statistic, at, random_term):
    readings = scenario_extreme(statistic, at, random_term)
    assert [read == exact for read, exact in readings] == [True, True], readings
    assert readings[0] == readings[1]
    assert scenario_extreme(statistic, at, random_term) == readings  # a fresh build


# Solves over scenarios whose objective takes its scenario values through running aggregates,
# also on a second layer (an aggregate over terms built from an aggregate): the solve returns
# what its target then reads, evaluate() with nothing changed reads the same again, and a model
# built fresh at the solve's values reads the same.
def layered_model(e, values, inner, outer):
    xs = [e.continuous(-10, 10, v) for v in values]
    rs = [e.normal(0.0, 1.0) for _ in range(3)] + [e.bernoulli(0.5)]
    terms = [xs[i] * rs[i % 4] + 0.1 * xs[(i + 1) % 6] for i in range(6)]
    first = getattr(e, inner)(terms + [e.convert(1e3)])
    mean = e.aggregate_mean(first)
    second = getattr(e, outer)([mean * rs[0] + xs[0], first * rs[1], e.sum(xs) * rs[2] + mean,
                                e.aggregate_stdev(first)])
    readings = [mean, e.aggregate_mean(e.sqr(second - 3.7)), e.aggregate_stdev(second), e.aggregate_min(second),
                e.aggregate_rmsv(second), e.aggregate_max(first)]
    return xs, readings, readings[1] + readings[2]


# inner and outer aggregate, seed
LAYERED_SOLVES = [("sum", "variance", 0), ("norm2", "rmsv", 1), ("average_absolute_value", "norm2", 6),
                  ("norm1", "sum", 21), ("norm2", "rmsv", 33), ("mean", "norm1", 34)]


@pytest.mark.parametrize("inner, outer, seed", LAYERED_SOLVES, ids=[f"{r[0]} then {r[1]}, seed {r[2]}" for r in LAYERED_SOLVES])
def test_a_solve_over_scenarios_returns_what_its_target_reads_and_evaluate_reads_the_same(inner, outer, seed):
    """Evaluated, solved, then moved twice at random; at each point evaluate() twice."""
    rng = random.Random(seed)
    e = tv.Env(True)
    xs, readings, target = layered_model(e, [rng.uniform(-5, 5) for _ in range(6)], inner, outer)
    for step in range(4):
        if step == 1:
            e.seed(seed)
            returned = e.minimize_det(target, 50)
            assert returned == target.get_value()
        for x in xs if step > 1 else []:
            if rng.random() < 0.5:
                x.set_value(rng.uniform(-5, 5))
        e.evaluate()
        first = [t.get_value() for t in readings]
        e.evaluate()
        assert [t.get_value() for t in readings] == first, f"step {step}"
    fresh = tv.Env(True)
    _, fresh_readings, _ = layered_model(fresh, [x.get_value() for x in xs], inner, outer)
    fresh.evaluate()
    assert [t.get_value() for t in fresh_readings] == first
    fresh.end()
    e.end()


# The scenarios of an exact evaluation over members near 1e22 or larger (squares beyond 1e19 for
# the norm): a change no 64-bit integer holds is taken into a running sum held as a double like
# any other, not by a pass over all members; what evaluate() costs is what it costs over
# members near 1 (runs taken in turn, in a child).
HUGE_MEMBERS_COST = COST_IN_TURN + """
import sys
import tarvexdemo as tv
aggregate, scale = sys.argv[1], float(sys.argv[2])

def model(scale):
    e = tv.Env(True)
    xs = [e.continuous(0, 2 * scale, scale * (1 + (i % 7) * 1e-3)) for i in range(100_000)]
    members = xs + [e.normal(0.0, 1.0) * scale]
    if aggregate == "scalar_product":
        term = e.scalar_product(members, e.convert([1.0 + i % 3 for i in range(len(members))]))
    else:
        term = getattr(e, aggregate)(members)
    e.aggregate_mean(term)
    return e

print("RESULT", in_turn(timed(model(scale).evaluate), timed(model(1.0).evaluate), *BOUND), file=sys.stderr)
"""


@pytest.mark.parametrize("aggregate, scale", [("sum", 1e22), ("sum", 1e30), ("mean", 1e22), ("norm2", 1e11),
                                              ("rmsv", 1e22), ("scalar_product", 1e22)])
def test_huge_members_cost_what_ordinary_ones_cost_in_the_scenarios(aggregate, scale):
    bound = (2, 0.02)
    huge, ordinary = child_result(f"import sys; sys.argv[1:] = [{aggregate!r}, {scale!r}]; BOUND = {bound!r}\n"
                                  + HUGE_MEMBERS_COST)
    assert huge < bound[0] * ordinary + bound[1], (huge, ordinary)



# A search over 10,000 members: the variance family over members whose squares overflow keeps
# its sums (scaled) at what ordinary members cost, and the variance costs what the sample
# variance costs where its trace goes nowhere (the child's standard output is the null device).
# Runs taken in turn, in a child.
SEARCH_COST = COST_IN_TURN + """
import sys
import tarvexdemo as tv
aggregate, scale, sibling = sys.argv[1], float(sys.argv[2]), sys.argv[3]

def cost(name, scale):
    e = tv.Env()
    xs = [e.continuous(scale, 2 * scale, scale * (1 + (i % 7) / 10)) for i in range(10_000)]
    term = getattr(e, name)(xs)
    e.seed(3)
    start = user_time()
    e.minimize_det(term, 200)
    used = user_time() - start
    e.end()
    return used

print("RESULT", in_turn(lambda: cost(aggregate, scale), lambda: cost(sibling, 1.0), *BOUND), file=sys.stderr)
"""


@pytest.mark.parametrize("aggregate, scale, sibling", [
    ("standard_deviation", 1e160, "standard_deviation"), ("standard_deviation", 1e153, "standard_deviation"),
    ("variance", 1e153, "variance"), ("sample_variance", 1e153, "sample_variance"),
    ("variance", 1.0, "sample_variance"), ("variance", 1.0, "standard_deviation")])
def test_the_variance_family_costs_in_a_search_what_its_ordinary_members_cost(aggregate, scale, sibling):
    # a pass over the members at every change costs 6 to 13 times as much
    bound = (3, 0.05)
    cost, ordinary = child_result(f"import sys; sys.argv[1:] = [{aggregate!r}, {scale!r}, {sibling!r}]; "
                                  f"BOUND = {bound!r}\n" + SEARCH_COST)
    assert cost < bound[0] * ordinary + bound[1], (cost, ordinary)


# The variance's self-check writes a line where a running sum is off beyond the rounding it took
# in; a search over members whose sums round at every change writes none (members, form).
ROUNDING_MEMBERS = [
    ("near 1e12", lambda e, i: e.continuous(1e12, 2e12, 1e12 + 12345.678 * i)),
    ("mixed magnitudes", lambda e, i: e.continuous(-1e9, 1e9, (-1) ** i * 10.0 ** (i % 12 - 3))),
    ("large integers", lambda e, i: e.ordinal(2**40, 2**40 + 9_000_000, 2**40 + 977 * i)),
]
VARIANCE_FORMS = [
    ("over all", lambda e, xs: e.variance(xs)),
    ("over a partition's set", lambda e, xs: e.variance_if(xs, e.partition(2, len(xs)), 1)),
]


@pytest.mark.parametrize("form", [f for _, f in VARIANCE_FORMS], ids=[c for c, _ in VARIANCE_FORMS])
@pytest.mark.parametrize("member", [m for _, m in ROUNDING_MEMBERS], ids=[c for c, _ in ROUNDING_MEMBERS])
def test_the_variance_self_check_takes_rounding_within_the_sums_bound_for_none_of_its_faults(tmp_path, member,
                                                                                            form):
    path = tmp_path / "trace.txt"
    with trace_to(str(path)):
        e = tv.Env()
        xs = [member(e, i) for i in range(200)]
        variance = form(e, xs)
        e.seed(4)
        e.minimize_det(variance, 50)
        e.end()
    trace = path.read_text()
    assert (trace.count("VAR UPDATE VALUE IS") > 50, trace.count("is off")) == (True, 0)
