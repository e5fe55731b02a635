"""An operand that is undefined, or reads NaN, makes every term whose result depends on it
undefined: arithmetic, comparisons, the condition of if_, every aggregate, order statistic and
sorting, and every aggregate over the scenarios. The kinds come from the module (the aggregator
types, the _if forms, the sortings, the scenario aggregates), so that a kind the rule misses fails.
What takes no part keeps its value: an if_'s branch not taken, a member a condition switches off,
and what the README names (a zero factor, a deciding truth value of and_/or_)."""
import math
import operator

import pytest

import tarvexdemo as tv
from support import raises_pyexp, reading

# Operands over x (a continuous decision) that are undefined or read NaN at x = 0 and read a number
# at x = 1: the logarithm's undefined -1e8, a zero divisor's undefined 1e8, and inf - inf.
BAD_OPERANDS = {
    "log(x) (undefined -1e8)": lambda e, x: e.log(x),
    "1 / x (undefined 1e8)": lambda e, x: 1 / x,
    "NaN": lambda e, x: e.if_(x < 0.5, e.convert(math.inf) - e.convert(math.inf), x),
}

# The method of each aggregator type: a type the table lacks fails the test of the table.
AGGREGATE_METHODS = {
    "And": "and_", "Max": "max", "Mean": "mean", "Min": "min", "Norm_1": "norm1",
    "Average_Absolute_Value": "average_absolute_value", "Norm_2": "norm2", "RMSV": "rmsv", "Or": "or_",
    "Product": "prod", "Sample_Variance": "sample_variance", "Geometric_Mean": "geometric_mean",
    "STDEV": "standard_deviation", "Sum": "sum", "Variance": "variance", "ArgMax": "argmax", "ArgMin": "argmin",
}
AGGREGATES = [AGGREGATE_METHODS.get(name, name) for name in tv.AggregatorType.__members__]
# The other members beside the bad one: none that decides the result alone (or_ takes a true one).
OTHERS = {"or_": [0, 0]}
COMPARISONS = [("<", operator.lt), ("<=", operator.le), (">", operator.gt), (">=", operator.ge),
               ("==", operator.eq), ("!=", operator.ne)]
SORTINGS = sorted(n for n in dir(tv.Env) if n.endswith("_sorting"))
RANKS = sorted(n for n in dir(tv.Env) if n.startswith("ith_"))


def if_form(name):
    return name.rstrip("_") + "_if"


def test_the_table_has_every_aggregator_type():
    assert set(tv.AggregatorType.__members__) <= set(AGGREGATE_METHODS)
    assert all(hasattr(tv.Env, name) and hasattr(tv.Env, if_form(name)) for name in AGGREGATES)
    assert SORTINGS == ["float_sorting", "int_sorting", "partial_sorting"]
    assert RANKS == ["ith_largest_value", "ith_smallest_value"]


def sorting_outputs(e, name, terms):
    s = getattr(e, name)(terms, 1, False) if name == "partial_sorting" else getattr(e, name)(terms)
    n = len(terms) if name != "partial_sorting" else 1
    return ([s.get(j) for j in range(n)] + [s.get_original_position(j) for j in range(n)]
            + [s.get_position(j) for j in range(len(terms))])


def terms_over(e, u):
    """(kind, term) for every kind over the operand u, with other members that do not decide alone."""
    def members(name):
        return [u] + [e.convert(c) for c in OTHERS.get(name, [5, 2])]
    built = [(name, getattr(e, name)(members(name))) for name in AGGREGATES]
    on = e.switch_condition(e.convert(1), 2)
    built += [(name + "_if", getattr(e, if_form(name))(members(name), [on] * 3, 1)) for name in AGGREGATES]
    built += [(f"u {s} 3", compare(u, 3)) for s, compare in COMPARISONS]
    built += [(f"x {s} u", compare(e.convert(3), u)) for s, compare in COMPARISONS]
    built += [(f"{name}, rank 0", getattr(e, name)(0, [u, e.convert(5)])[k]) for name in RANKS for k in (0, 1)]
    built += [(f"{name}, rank u", getattr(e, name)(u, [e.convert(2), e.convert(5)])[0]) for name in RANKS]
    built += [(f"{name} output {j}", t) for name in SORTINGS
              for j, t in enumerate(sorting_outputs(e, name, [u, e.convert(5), e.convert(2)]))]
    built += [("if_ over u as condition", e.if_(u, 1, 2)), ("if_(u < -30, 100, 0)", e.if_(u < -30, 100, 0)),
              ("power(u, 0.5)", e.power(u, 0.5)), ("u ^ 0", u ^ 0), ("scalar_product", e.scalar_product([u], [e.convert(2)]))]
    return built


@pytest.mark.parametrize("path", ["built there", "moved there"])
@pytest.mark.parametrize("bad", BAD_OPERANDS, ids=list(BAD_OPERANDS))
def test_every_term_over_an_undefined_or_nan_operand_is_undefined(bad, path):
    e = tv.Env()
    x = e.continuous(0, 1, 0 if path == "built there" else 1)
    u = BAD_OPERANDS[bad](e, x)
    built = terms_over(e, u)
    x.set_value(0)
    e.evaluate()
    assert u.status_ok() is False or math.isnan(u.get_value())
    defined = [kind for kind, t in built if t.status_ok()]
    # and once the operand is a number again, every term is defined
    x.set_value(1)
    e.evaluate()
    undefined = [kind for kind, t in built if not t.status_ok()]
    e.end()
    assert defined == [] and undefined == [], f"defined over {bad}: {defined}; undefined over 1: {undefined}"


# What takes no part, or what the README names as deciding alone, stays defined (term, reading).
NO_PART = [
    ("if_ whose branch not taken is bad", lambda e, u: e.if_(e.convert(1), 7, u), 7),
    ("sum_if with the bad member switched off", lambda e, u: e.sum_if([u, e.convert(3)], [e.switch_condition(e.convert(0), 2)] * 2, [1, 0]), 3),
    ("min_if with the bad member switched off", lambda e, u: e.min_if([u, e.convert(3)], [e.switch_condition(e.convert(0), 2)] * 2, [1, 0]), 3),
    ("prod with a zero factor", lambda e, u: e.prod([u, e.convert(0)]), 0),
    ("and_ with a defined false member", lambda e, u: e.and_([u, e.convert(0)]), 0),
    ("or_ with a defined true member", lambda e, u: e.or_([u, e.convert(1)]), 1),
    ("geometric_mean with a zero member", lambda e, u: e.geometric_mean([u, e.convert(0)]), 0),
]


@pytest.mark.parametrize("bad", BAD_OPERANDS, ids=list(BAD_OPERANDS))
@pytest.mark.parametrize("case, build, reads", NO_PART, ids=[c[0] for c in NO_PART])
def test_what_takes_no_part_or_decides_alone_stays_defined(env, case, build, reads, bad):
    x = env.continuous(0, 1, 0)
    t = build(env, BAD_OPERANDS[bad](env, x))
    env.evaluate()
    assert reading(t) == (True, reads)


# A base of about 0 to a negative real exponent is undefined, as to a negative integer one; a
# positive exponent, or 0, is defined there.
POWERS = [
    ("power(x, -0.5)", lambda e, x: e.power(x, -0.5), False),
    ("x ^ -1.0", lambda e, x: x ^ -1.0, False),
    ("x ^ -1", lambda e, x: x ^ -1, False),
    ("x ^ y, y at -2.5", lambda e, x: x ^ e.continuous(-3, 3, -2.5), False),
    ("0.0 ^ x - 1", lambda e, x: e.convert(0.0) ^ (x - 1.0), False),
    ("power(x, 0.5)", lambda e, x: e.power(x, 0.5), True),
    ("x ^ 0.0", lambda e, x: x ^ 0.0, True),
]


@pytest.mark.parametrize("at", [0.0, 5e-9])
@pytest.mark.parametrize("case, build, defined", POWERS, ids=[p[0] for p in POWERS])
def test_a_power_of_about_zero_to_a_negative_exponent_is_undefined(env, case, build, defined, at):
    x = env.continuous(0, 1, 0.5)
    t = build(env, x)
    x.set_value(at)
    env.evaluate()
    assert t.status_ok() is defined


# Members of geometric_mean (with their reading, None: undefined); a negative member has no real
# root to take part with, unless a zero member makes the mean 0.
GEOMETRIC = [([-1, 4], None), ([-1, -4], None), ([-1, 0], 0), ([2, -3, -5, 1], None),
             ([1, 4], 2.0), ([0, 4], 0), ([2.0, 8.0], 4.0)]


@pytest.mark.parametrize("members, reads", GEOMETRIC, ids=[str(m) for m, _ in GEOMETRIC])
def test_a_geometric_mean_over_a_negative_member_is_undefined(env, members, reads):
    x = env.continuous(-10, 10, 1)
    terms = [env.geometric_mean([x * m for m in members]),
             env.geometric_mean_if([x * m for m in members], [env.switch_condition(env.convert(1), 2)] * len(members), 1)]
    x.set_value(2)
    x.set_value(1)
    env.evaluate()
    for t in terms:
        got = reading(t)
        assert got == ((False, None) if reads is None else (True, pytest.approx(reads)))


def test_a_constraint_over_an_undefined_comparison_is_violated(env):
    """enforce_eq(log(x) < -30, 1) holds nowhere (log(x) is -1e8 only where it is undefined), as
    enforce_leq(log(x), -30) does."""
    x = env.continuous(0, 1, 0)
    env.enforce_eq(env.log(x) < -30, 1)
    env.seed(1)
    env.minimize_det(x, 300)
    assert env.get_status() == tv.infeasibleSolution


# -- over the scenarios ---------------------------------------------------------------------------

def scenario_aggregates(e, source, threshold):
    """Every aggregate over the scenarios of the module, over source."""
    names = sorted(n for n in dir(tv.Env) if n.startswith("aggregate_"))
    built = []
    for name in names:
        method = getattr(e, name)
        if name.startswith("aggregate_relative_frequency"):
            built += [(f"{name}, threshold {k}", method(source, th)) for k, th in threshold.items()]
        elif name in ("aggregate_quantile", "aggregate_cvar"):
            built += [(f"{name}, {ratio} {maxi}", method(source, ratio, maxi)) for ratio in (0.1, 0.9) for maxi in (False, True)]
        else:
            built.append((name, method(source)))
    assert "aggregate_cvar" in names and "aggregate_relative_frequency_geq" in names
    return built


def test_every_aggregate_over_scenarios_with_undefined_ones_is_undefined():
    e = tv.Env(True)
    d = e.continuous_uniform(-1, 1)
    bad = e.log(d)
    ok = e.exp(d)
    built_bad = scenario_aggregates(e, bad, {"number": 0.5, "term": e.convert(0.5)})
    built_ok = scenario_aggregates(e, ok, {"number": 0.5, "term": e.convert(0.5)})
    e.evaluate()
    values = bad.get_values()
    numbers = d.get_values()
    defined = [k for k, t in built_bad if t.status_ok()]
    undefined = [k for k, t in built_ok if not t.status_ok()]
    e.end()
    # get_values gives NaN in the place of an undefined scenario, the number elsewhere
    assert len(values) == len(numbers) == 500
    assert [math.isnan(v) for v in values] == [n < 1e-7 for n in numbers]
    assert all(v == pytest.approx(math.log(n)) for v, n in zip(values, numbers) if n >= 1e-7)
    assert defined == [] and undefined == []


@pytest.mark.parametrize("mode, frequency, compare", [
    ("geq", "aggregate_relative_frequency_geq", operator.ge),
    ("leq", "aggregate_relative_frequency_leq", operator.le),
    ("eq", "aggregate_relative_frequency_eq", operator.eq),
])
def test_a_relative_frequency_gives_what_the_mean_of_its_comparisons_gives(mode, frequency, compare):
    """At a threshold that reads NaN, over scenarios that read NaN, and at numbers: the frequency and
    aggregate_mean of the comparison give the same (undefined where a NaN takes part); a NaN threshold
    given as a number is refused as a NaN compared is."""
    e = tv.Env(True)
    d = e.continuous_uniform(0, 1)
    nan = e.convert(math.inf) - e.convert(math.inf)
    r_nan = e.if_(d < 0.3, nan, d)
    cases = [("number threshold", d, e.convert(0.5)), ("NaN threshold", d, nan), ("NaN scenarios", r_nan, e.convert(0.5))]
    built = [(case, getattr(e, frequency)(r, c), e.aggregate_mean(compare(r, c))) for case, r, c in cases]
    e.evaluate()
    got = [(case, reading(f), reading(m)) for case, f, m in built]
    raises_pyexp("Error in a relative frequency: the threshold is NaN, which no value can be compared with!\n",
                 lambda: getattr(e, frequency)(d, math.nan))
    e.end()
    for case, f, m in got:
        assert f[0] == m[0] and (not f[0] or f[1] == pytest.approx(m[1])), (case, f, m)
        assert f[0] == (case == "number threshold"), (case, f)
