import math
from fractions import Fraction
import operator

import pytest

import tarvexdemo as tv
from support import child_result, raises_pyexp


@pytest.fixture
def env():
    e = tv.Env(True)
    yield e
    e.end()


# (case, draw, kind of the values)
DISTRIBUTIONS = [
    ("discrete_uniform", lambda e: e.discrete_uniform(-3, 12), int),
    ("continuous_uniform", lambda e: e.continuous_uniform(0.5, 2.5), float),
    ("continuous_exponential", lambda e: e.continuous_exponential(0.7, 0, 50), float),
    ("discrete_exponential", lambda e: e.discrete_exponential(0.4, 0, 20), int),
    ("bernoulli", lambda e: e.bernoulli(0.3), int),
    ("binomial", lambda e: e.binomial(0.4, 10), int),
    ("poisson", lambda e: e.poisson(2.5, 30), float),
    ("normal", lambda e: e.normal(1.0, 0.5), float),
    ("clamped normal", lambda e: e.normal(1.0, 0.5, 0.0, 1.5), float),
    ("gamma", lambda e: e.gamma(2.0, 0.5, 40), float),
    ("categorical", lambda e: e.categorical_distribution([1.0, 2.0, 3.0], [4.0, 5.5, 7.0]), float),
]


def integral(values):
    return all(float(v).is_integer() for v in values)


@pytest.mark.parametrize("case,draw,kind", DISTRIBUTIONS, ids=[d[0] for d in DISTRIBUTIONS])
def test_distributions_are_reproducible_from_the_seed(case, draw, kind):
    def values(seed):
        e = tv.Env(True)
        e.seed(seed)
        v = draw(e).get_values()
        e.end()
        return v

    first, again, other = values(42), values(42), values(43)
    assert len(first) == 500
    assert first == again
    assert first != other
    if kind is int:
        assert integral(first)


@pytest.mark.parametrize("case,draw,allowed", [
    ("uniform 3..3", lambda e: e.discrete_uniform(3, 3), lambda v: v == 3),
    ("uniform 5..2", lambda e: e.discrete_uniform(5, 2), lambda v: v == 5),
    ("uniform [0,1)", lambda e: e.continuous_uniform(0, 1), lambda v: 0 <= v < 1),
    ("bernoulli 0", lambda e: e.bernoulli(0), lambda v: v == 0),
    ("bernoulli 1", lambda e: e.bernoulli(1), lambda v: v == 1),
    ("poisson capped", lambda e: e.poisson(2, 2.7), lambda v: v in (0, 1, 2)),
    ("poisson capped at 0", lambda e: e.poisson(80, 0), lambda v: v == 0),
    ("discrete exponential", lambda e: e.discrete_exponential(1, 0.5, 3.5), lambda v: v in (1, 2, 3)),
    ("normal clamped", lambda e: e.normal(mean=0, stdev=1, low=-1, high=1), lambda v: -1 <= v <= 1),
    ("boolean categorical", lambda e: e.categorical_distribution(weights=[1, 3], values=[True, False]),
     lambda v: v in (0, 1)),
])
def test_values_stay_in_range(env, case, draw, allowed):
    values = draw(env).get_values()
    assert len(values) == 500
    assert all(allowed(v) for v in values)


# Each random constructor called with its numbers in order and by the names help() shows.
BY_NAME = [
    ("discrete_uniform", (-3, 12), dict(low=-3, high=12)),
    ("continuous_uniform", (0.5, 2.5), dict(low=0.5, high=2.5)),
    ("continuous_exponential", (0.7, 0, 50), dict(rate=0.7, low=0, high=50)),
    ("discrete_exponential", (0.4, 0, 20), dict(rate=0.4, low=0, high=20)),
    ("bernoulli", (0.3,), dict(prob=0.3)),
    ("binomial", (0.4, 10), dict(prob=0.4, trials=10)),
    ("poisson", (80, 0), dict(mean=80, high=0)),
    ("poisson", (2.5, 30), dict(high=30, mean=2.5)),
    ("normal", (1.0, 0.5, 0.0, 1.5), dict(mean=1.0, stdev=0.5, low=0.0, high=1.5)),
    ("gamma", (2.0, 0.5, 40), dict(shape=2.0, scale=0.5, high=40)),
]


@pytest.mark.parametrize("name,args,names", BY_NAME, ids=[f"{d[0]}{d[1]}" for d in BY_NAME])
def test_random_data_by_position_and_by_name_are_the_same(name, args, names):
    def values(**call):
        e = tv.Env(True)
        e.seed(7)
        v = getattr(e, name)(*call.get("args", ()), **call.get("names", {})).get_values()
        e.end()
        return v

    assert values(args=args) == values(names=names)


def test_refused_parameters(env):
    raises_pyexp("Creating Bernoulli distribution: Probability must be in [0,1]!\n", lambda: env.bernoulli(1.5))
    raises_pyexp("Creating continuous expnential distribution: Parameter lamba is too small\n",
                 lambda: env.continuous_exponential(0, 0, 1))
    raises_pyexp("Creating binomial distribution: Probability must be in [0,1]!\n", lambda: env.binomial(2.0, 3))
    raises_pyexp("Creating Poisson distribution: Parameter lambda must be positive!\n", lambda: env.poisson(-1, 3))
    raises_pyexp("Creating normal distribution: Standard deviation must not be negative!\n",
                 lambda: env.normal(0, -1))
    raises_pyexp("Creating normal distribution: Parameters must be numbers!\n", lambda: env.normal(math.nan, 1))
    raises_pyexp("Weights too small when creating categorical distribution!\n",
                 lambda: env.categorical_distribution([0.0, 0.0], [1.0, 2.0]))
    plain = tv.Env()
    raises_pyexp("Creating random data for non-stochastic environment!\n", lambda: plain.normal(0, 1))
    plain.end()


def test_uniform_over_an_infinite_bound_is_refused_before_drawing():
    """The uniform generator never ends over an infinite bound (the stack overflowed); a refused call
    draws nothing, so the values after it are those of the same seed without it."""
    texts, after, fresh = child_result(
        """
        import sys
        import tarvexdemo as tv
        inf = float("inf")
        e = tv.Env(True)
        e.seed(5)
        texts = []
        for low, high in ((-inf, 0.0), (0.0, inf), (inf, 1.0), (-inf, inf)):
            try:
                e.continuous_uniform(low, high)
                texts.append("made")
            except tv.PyExp as err:
                texts.append(str(err))
        after = e.continuous_uniform(0.0, 1.0).get_values()
        other = tv.Env(True)
        other.seed(5)
        fresh = other.continuous_uniform(0.0, 1.0).get_values()
        sys.stderr.write("RESULT " + repr((texts, after, fresh)) + "\\n")
        """)
    assert texts == ["Creating uniform distribution: Bounds must be finite!\n"] * 4
    assert after == fresh


def test_poisson_means_beyond_the_int_range():
    e = tv.Env(True)
    e.seed(8)
    values = e.poisson(3e9, math.inf).get_values()
    assert min(values) > 3e9 - 5e5 and max(values) < 3e9 + 5e5
    assert mean(values) == pytest.approx(3e9, abs=1e4)
    raises_pyexp("Creating Poisson distribution: Parameter lambda must not exceed 1e18!\n",
                 lambda: e.poisson(2e18, math.inf))
    e.end()


def test_binomial_with_the_largest_count_returns():
    values = child_result(
        """
        import sys
        import tarvexdemo as tv
        e = tv.Env(True)
        values = e.binomial(0.5, 2147483647).get_values()
        sys.stderr.write("RESULT " + repr(values) + "\\n")
        """)
    assert len(values) == 500 and all(0 <= v <= 2147483647 for v in values)
    assert mean(values) == pytest.approx(2147483647 / 2, abs=1e4)


# Draws recorded before the binomial and Poisson variates were widened: a valid argument draws what
# it drew before. (distribution, arguments, first four values, sum of the 500 values), seed 42.
RECORDED_DRAWS = [
    ("poisson", (2.5, 30), [2, 4, 1, 1], 1179),
    ("poisson", (50.0, 1e9), [50, 59, 44, 45], 24866),
    ("poisson", (1e6, math.inf), [999970, 1001058, 999254, 999432], 499972256),
    ("poisson", (2e9, math.inf), [1999999488, 2000047488, 1999966650, 1999974854], 999998972102),
    ("binomial", (0.4, 10), [4, 6, 3, 3], 1915),
    ("binomial", (0.3, 1000000), [299988, 300490, 299661, 299743], 149987774),
    ("binomial", (0.97, 2147483646), [2083059020, 2083069364, 2083053961, 2083055194], 1041529708324),
    ("binomial", (1e-9, 2000), [0, 0, 0, 0], 0),
]


@pytest.mark.parametrize("name,args,first,total", RECORDED_DRAWS, ids=[f"{d[0]}{d[1]}" for d in RECORDED_DRAWS])
def test_valid_arguments_draw_as_recorded(name, args, first, total):
    e = tv.Env(True)
    e.seed(42)
    values = getattr(e, name)(*args).get_values()
    e.end()
    assert values[:4] == first
    assert sum(values) == total


def test_normal_forms():
    e = tv.Env(True)
    with pytest.raises(TypeError):
        e.normal(mean=0, stdev=1)
    assert len(e.normal(0, 1, -2, 2).get_values()) == 500
    e.end()


def mean(v):
    return sum(v) / len(v)


def variance(v, shift=0):
    m = mean(v)
    return sum((x - m) ** 2 for x in v) / (len(v) - shift)


def ranked(v, k, maxi):
    s = sorted(v, reverse=maxi)
    return s[min(k, len(s) - 1)]


def tail_mean(v, k, maxi):
    s = sorted(v, reverse=maxi)
    k = min(max(k, 1), len(s) - 1)
    return mean(s[:k + 1])


STATISTICS = [
    ("aggregate_mean", mean),
    ("aggregate_min", min),
    ("aggregate_max", max),
    ("aggregate_variance", variance),
    ("aggregate_sample_variance", lambda v: variance(v, 1)),
    ("aggregate_stdev", lambda v: math.sqrt(variance(v))),
    ("aggregate_rmsv", lambda v: math.sqrt(mean([x * x for x in v]))),
    ("aggregate_aav", lambda v: mean([abs(x) for x in v])),
    ("aggregate_geometric_mean", lambda v: math.exp(mean([math.log(x) for x in v]))),
]


def test_scenario_aggregates_against_their_recomputation(env):
    env.seed(9)
    x = env.gamma(3.0, 1.0, 100) + 0.1
    aggregates = [(name, getattr(env, name)(x), f) for name, f in STATISTICS]
    quantiles = [(r, m, env.aggregate_quantile(x, r, m), env.aggregate_cvar(x, r, m))
                 for r in (0.0, 0.25, 0.5, 1.0) for m in (False, True)]
    threshold = env.aggregate_mean(x)
    frequencies = [(env.aggregate_relative_frequency_geq(x, 3), lambda v, t: v >= t, 3),
                   (env.aggregate_relative_frequency_leq(x, 2.5), lambda v, t: v <= t, 2.5),
                   (env.aggregate_relative_frequency_eq(x, 1), lambda v, t: abs(v - t) < 1e-8, 1)]
    above_mean = env.aggregate_relative_frequency_geq(x, threshold)
    env.evaluate()
    values = x.get_values()
    assert len(values) == 500
    for name, term, f in aggregates:
        assert term.is_deterministic(), name
        assert term.get_value() == pytest.approx(f(values), rel=1e-9), name
    for r, m, q, c in quantiles:
        k = math.floor(500 * r)
        assert q.get_value() == pytest.approx(ranked(values, k, m)), (r, m)
        assert c.get_value() == pytest.approx(tail_mean(values, k, m)), (r, m)
    for term, hit, t in frequencies:
        assert term.get_value() == pytest.approx(sum(1 for v in values if hit(v, t)) / 500)
    m = mean(values)
    assert above_mean.get_value() == pytest.approx(sum(1 for v in values if v >= m) / 500)


def test_relative_frequencies_with_term_thresholds_against_their_recomputation(env):
    env.seed(3)
    x = env.discrete_uniform(0, 5)
    threshold = env.continuous(-1, 7, 2)
    frequencies = [(env.aggregate_relative_frequency_geq(x, threshold), operator.ge),
                   (env.aggregate_relative_frequency_leq(x, threshold), operator.le),
                   (env.aggregate_relative_frequency_eq(x, threshold), operator.eq)]
    for t in (2, 3, -1, 5, 2.5, 0):
        threshold.set_value(float(t))
        env.evaluate()
        values = x.get_values()
        for term, hit in frequencies:
            assert term.get_value() == pytest.approx(sum(1 for v in values if hit(v, t)) / 500), (t, hit)


def test_aggregation_refusals(env):
    c = env.continuous(0, 1, 0.5)
    x = env.normal(0, 1)
    raises_pyexp("Creating a Scenario Aggregator for a deterministic term!\n", lambda: env.aggregate_mean(c))
    raises_pyexp("Creating Scenario Aggregator for a term that is identical for all futures\n",
                 lambda: env.aggregate_quantile(c, 2, False))
    raises_pyexp("Aggregation ratio must be in [0,1]!\n", lambda: env.aggregate_cvar(x, 1.01, False))
    raises_pyexp("Relative frequency for probabilistic variable cannot be assessed using a probabilistic "
                 "threshold!\n", lambda: env.aggregate_relative_frequency_eq(x, x))


def test_user_vector_distribution_keeps_rows_together(env):
    class Rows(tv.UserVectorDistribution):
        def sample_n(self, n):
            return [(i, i % 5, -i) for i in range(n)]

    terms = env.user_vector_distribution(Rows())
    assert len(terms) == 3
    a, b, c = (t.get_values() for t in terms)
    assert all(bv == av % 5 and cv == -av for av, bv, cv in zip(a, b, c))
    assert sorted(a) == list(range(500))


class AlongIAndScattered(tv.UserVectorDistribution):
    """Three columns along i and one that scatters the rows: standardised, the component along i
    holds about three quarters of the variance."""
    def sample_n(self, n):
        return [(i, 2 * i, 3 * i, 7919 * i % 500) for i in range(n)]


def test_user_vector_distribution_chooses_a_component_with_the_probability_of_its_share():
    # The reduced scenarios (the first 35) take one row from each stratum of the chosen
    # component's order: along i, their i values fall into more of 35 equal bins than the
    # scattered column's do.
    def bins(values):
        return len({int(v * 35 // 500) for v in values[:35]})

    along_i = 0
    for seed in range(40):
        e = tv.Env(True)
        e.seed(seed)
        i, _, _, scattered = (t.get_values() for t in e.user_vector_distribution(AlongIAndScattered()))
        along_i += bins(i) > bins(scattered)
        e.end()
    assert 25 <= along_i <= 35  # 30 expected; always the largest gives 40, an even choice 20


# Rows far wider than the scenario count: the work grows linearly with the width (it grew with
# its cube, and 10,000 columns took minutes).
WIDE_ROWS = """
import sys, tarvexdemo as tv
class Wide(tv.UserVectorDistribution):
    def sample_n(self, n):
        return [[float(i + c) for c in range(12000)] for i in range(n)]
e = tv.Env(True)
terms = e.user_vector_distribution(Wide())
first, last = terms[0].get_values(), terms[-1].get_values()
print("RESULT", (len(terms), sorted(first) == list(range(500)),
                 all(b == a + 11999 for a, b in zip(first, last))), file=sys.stderr)
"""


def test_user_vector_distribution_of_wide_rows_keeps_them_together_in_linear_time():
    assert child_result(WIDE_ROWS) == (12000, True, True)


def test_user_distribution_sample_sizes(env):
    class Short(tv.UserDistribution):
        def sample_n(self, n):
            return [1.0] * (n - 1)

    class Tuple(tv.UserDistribution):
        def sample_n(self, n):
            return tuple(float(i) for i in range(n))

    raises_pyexp("Creating random data from a user distribution: sample_n must return at least one value per "
                 "scenario!\nsample_n returned 499 values for 500 scenarios\n", lambda: env.user_distribution(Short()))
    assert sorted(env.user_distribution(Tuple()).get_values()) == [float(i) for i in range(500)]


class TwoHundredValues(tv.UserDistribution):
    def sample_n(self, n):
        return [float(i) for i in range(200)]


class TwoHundredRows(tv.UserVectorDistribution):
    def sample_n(self, n):
        return [[float(i), 1.0] for i in range(200)]


class TwoHundredDraws(tv.UserStochTerm):
    def sample_n(self, values, n):
        return [float(i) for i in range(200)]


class TwoHundredDrawnRows(tv.UserStochVector):
    def sample_n(self, values, n):
        return [[float(i), 1.0] for i in range(200)]


# A sample holds one value or row per scenario (500); a refusal says how many it got.
@pytest.mark.parametrize("build, text", [
    (lambda e, f: e.user_distribution(TwoHundredValues()),
     "Creating random data from a user distribution: sample_n must return at least one value per scenario!\n"
     "sample_n returned 200 values for 500 scenarios\n"),
    (lambda e, f: e.user_vector_distribution(TwoHundredRows()),
     "Creating random data from a user vector distribution: sample_n must return at least one row per scenario!\n"
     "sample_n returned 200 rows for 500 scenarios\n"),
    (lambda e, f: e.user_defined_stochastic_term([f], TwoHundredDraws()),
     "Error in user defined stochastic term!\nsample_n must return exactly one finite value per scenario\n"
     "sample_n returned 200 values for 500 scenarios\n"),
    (lambda e, f: e.user_defined_stochastic_vector([f], TwoHundredDrawnRows(), 2),
     "Error in user defined stochastic vector!\nsample_n must return exactly one row per scenario, each with one "
     "finite value per output\nsample_n returned 200 rows for 500 scenarios\n"),
])
def test_a_sample_short_of_the_scenarios_is_refused_with_the_count_expected(env, build, text):
    f = env.continuous(0, 10, 2)
    raises_pyexp(text, lambda: build(env, f))


# Ways of changing the model after a first get_values of x * r, each with the term read
# afterwards and what its values must be.
def new_aggregated_random_term(e, x, r, product):
    b = e.bernoulli(0.3)
    e.aggregate_mean(b)
    return b, lambda v: len(v) == 500 and set(v) == {0.0, 1.0}


def decision_written(e, x, r, product):
    x.set_value(5)
    return product, lambda v: v == [5 * w for w in r.get_values()]


def decision_written_then_values_of_another_term_read(e, x, r, product):
    x.set_value(4)
    (x + r).get_values()
    x.set_value(2)
    return product, lambda v: v == [2 * w for w in r.get_values()]


MODEL_CHANGES = [new_aggregated_random_term, decision_written, decision_written_then_values_of_another_term_read]


@pytest.mark.parametrize("change", MODEL_CHANGES, ids=[c.__name__ for c in MODEL_CHANGES])
def test_get_values_follows_the_model_as_it_stands(env, change):
    x = env.continuous(0, 10, 1)
    r = env.discrete_uniform(1, 6)
    product = x * r
    assert product.get_values() == r.get_values()
    term, holds = change(env, x, r, product)
    assert holds(term.get_values())
    assert holds(term.get_values())


# Scenario data whose values the statistics below read: (case, draw). Each term mixes a decision
# with the draw, so that its 500 values are neither sorted nor small integers.
SCENARIO_DATA = [
    ("uniform", lambda e: e.continuous_uniform(0, 10)),
    ("normal", lambda e: e.normal(0.0, 1000.0)),
    ("poisson", lambda e: e.poisson(4.0, 30)),
    ("mixed magnitudes", lambda e: e.normal(0.0, 1.0) * e.continuous_exponential(0.01, 0, 1e9)),
]

# (case, aggregate of a term): every statistic over the scenarios.
SCENARIO_STATISTICS = (
    [(name, lambda e, t, name=name: getattr(e, name)(t)) for name, _ in STATISTICS
     if name != "aggregate_geometric_mean"]
    + [(f"{kind} {r} {m}", lambda e, t, kind=kind, r=r, m=m: getattr(e, kind)(t, r, m))
       for kind in ("aggregate_quantile", "aggregate_cvar")
       for r in (0.0, 0.1, 0.5, 0.9, 1.0) for m in (False, True)])


def _scenario_model(draw, statistic):
    e = tv.Env(True)
    e.seed(31)
    x = e.continuous(0, 10, 3.7)
    w = draw(e)
    t = e.sqr(x - w) + x * w
    return e, t, statistic(e, t)


@pytest.mark.parametrize("statistic", [s for _, s in SCENARIO_STATISTICS],
                         ids=[c for c, _ in SCENARIO_STATISTICS])
@pytest.mark.parametrize("draw", [d for _, d in SCENARIO_DATA], ids=[c for c, _ in SCENARIO_DATA])
def test_a_scenario_statistic_is_a_function_of_the_scenario_values_alone(draw, statistic):
    e, t, s = _scenario_model(draw, statistic)
    readings = []
    for _ in range(6):
        e.evaluate()
        readings.append(s.get_value())
    values = t.get_values()
    fresh, _, again = _scenario_model(draw, statistic)
    fresh.evaluate()
    assert readings == [readings[0]] * 6
    assert again.get_value() == readings[0]
    # a step-limited solve returns what its target reads when it ends, and reads again after
    solved = e.minimize_det(s, 10)
    assert (solved, solved) == (s.get_value(), e.evaluate() or s.get_value())
    e.end()
    fresh.end()
    assert len(values) == 500


@pytest.mark.parametrize("r,m", [(r, m) for r in (0.0, 0.1, 0.5, 1.0) for m in (False, True)])
@pytest.mark.parametrize("draw", [d for _, d in SCENARIO_DATA], ids=[c for c, _ in SCENARIO_DATA])
def test_a_tail_mean_over_the_scenarios_is_the_mean_of_the_tail_in_exact_arithmetic(draw, r, m):
    e, t, c = _scenario_model(draw, lambda e, t: e.aggregate_cvar(t, r, m))
    e.evaluate()
    tail = sorted(t.get_values(), reverse=m)[:min(max(math.floor(500 * r), 1), 499) + 1]
    exact = sum(Fraction(v) for v in tail) / len(tail)
    assert abs(Fraction(c.get_value()) - exact) <= Fraction(1e-12) * max(abs(v) for v in tail)
    e.end()


# Terms that order their operands: the pivots they draw, as many as the order of the values asks.
ORDERINGS = [("ith_smallest_value", lambda e, xs: e.ith_smallest_value(2, xs)),
             ("float_sorting", lambda e, xs: e.float_sorting(xs)),
             ("partial_sorting", lambda e, xs: e.partial_sorting(xs, 2, True))]


@pytest.mark.parametrize("order", [o for _, o in ORDERINGS], ids=[c for c, _ in ORDERINGS])
def test_random_data_drawn_after_an_ordering_do_not_depend_on_the_values_it_orders(order):
    """The search and the random data draw from the seeded stream; the pivots of a sort or selection,
    as many as the values ask, come from their own."""
    def draws(starts):
        e = tv.Env(True)
        e.seed(7)
        order(e, [e.ordinal(0, 9, s) for s in starts])
        values = e.normal(0.0, 1.0).get_values()
        e.end()
        return values
    first = draws([1, 2, 3, 4, 5, 6])
    assert [draws(starts) == first for starts in ([6, 5, 4, 3, 2, 1], [3, 3, 3, 1, 9, 0])] == [True, True]
