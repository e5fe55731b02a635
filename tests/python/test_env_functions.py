import math
import random

import pytest

import tarvexdemo as tv


def value(term):
    return term.get_value()


# (case, expression over the environment e and the constant c(v), expected value)
FUNCTIONS = [
    ("abs", lambda e, c: e.abs(c(-2.5)), 2.5),
    ("abs of two terms", lambda e, c: e.abs(c(2), c(5)), 3),
    ("abs number left", lambda e, c: e.abs(2, c(5)), 3),
    ("abs number right", lambda e, c: e.abs(c(5), 2.0), 3),
    ("sqr", lambda e, c: e.sqr(c(3)), 9),
    ("sqrt", lambda e, c: e.sqrt(c(9)), 3),
    ("norm_cdf", lambda e, c: e.norm_cdf(c(0.0)), 0.5),
    ("probit", lambda e, c: e.probit(c(0.5)), 0),
    ("exp", lambda e, c: e.exp(c(1.0)), math.e),
    ("log", lambda e, c: e.log(c(math.e)), 1),
    ("min_0", lambda e, c: e.min_0(c(3)), 0),
    ("min_0 negative", lambda e, c: e.min_0(c(-2)), -2),
    ("max_0", lambda e, c: e.max_0(c(-2)), 0),
    ("sin", lambda e, c: e.sin(c(0.0)), 0),
    ("cos", lambda e, c: e.cos(c(0.0)), 1),
    ("ceil", lambda e, c: e.ceil(c(1.2)), 2),
    ("floor", lambda e, c: e.floor(c(1.8)), 1),
    ("round", lambda e, c: e.round(c(1.5)), 2),
    ("trunc", lambda e, c: e.trunc(c(-1.8)), -1),
    ("eucl", lambda e, c: e.eucl(c(4), 1), 9),
    ("eucl number left", lambda e, c: e.eucl(1, c(4)), 9),
    ("power number base", lambda e, c: e.power(2, c(3)), 8),
    ("power by keywords", lambda e, c: e.power(base=c(3), exponent=2), 9),
    ("power_round_exp", lambda e, c: e.power_round_exp(2, c(2.6)), 8),
    ("power_round_exp by keywords", lambda e, c: e.power_round_exp(base=c(2), exponent=c(3)), 8),
    ("div", lambda e, c: e.div(7, c(2)), 3),
    ("div negative", lambda e, c: e.div(-7, c(2)), -3),
    ("div by keywords", lambda e, c: e.div(target=c(9), divisor=2), 4),
    ("round_div", lambda e, c: e.round_div(7.6, c(2)), 4),
    ("round_mod", lambda e, c: e.round_mod(7.4, c(3)), 1),
    ("round_mod by keywords", lambda e, c: e.round_mod(target=c(7), modulus=3), 1),
    ("int beyond 32 bits right of the term", lambda e, c: e.power(c(1), 2**33) > 0, 1),
]


@pytest.mark.parametrize("case, build, expected", FUNCTIONS, ids=[f[0] for f in FUNCTIONS])
def test_functions(env, case, build, expected):
    assert value(build(env, env.convert)) == pytest.approx(expected, abs=1e-9)


def test_power_round_exp_has_no_scalar_exponent(env):
    with pytest.raises(TypeError):
        env.power_round_exp(env.convert(2), 3)


def test_undefined_results_are_flagged(env):
    assert env.div(env.convert(1), 0).status_ok() is False
    assert env.log(env.convert(-1.0)).status_ok() is False


AGGREGATES = [
    ("sum", 10), ("prod", 24), ("min", 1), ("argmin", 3), ("max", 4), ("argmax", 2),
    ("mean", 2.5), ("norm1", 10), ("norm2", math.sqrt(30)), ("rmsv", math.sqrt(7.5)),
    ("variance", 1.25), ("standard_deviation", math.sqrt(1.25)), ("sample_variance", 5 / 3),
    ("geometric_mean", 24 ** 0.25), ("average_absolute_value", 2.5),
]


@pytest.mark.parametrize("name, expected", AGGREGATES, ids=[a[0] for a in AGGREGATES])
def test_aggregates(env, name, expected):
    terms = env.convert([2, 3, 4, 1])
    assert value(getattr(env, name)(terms)) == pytest.approx(expected)


def test_logical_aggregates(env):
    assert value(env.and_(env.convert([1, 1, 0]))) == 0
    assert value(env.or_(env.convert([0, 0, 2]))) == 1


def geometric_mean_of(values):
    """0 for a zero; None (undefined) for a negative value; else the mean."""
    if any(v == 0 for v in values):
        return 0.0
    if any(v < 0 for v in values):
        return None
    return math.exp(math.fsum(math.log(v) for v in values) / len(values))


def test_geometric_mean_of_many_children_neither_overflows_nor_underflows(env):
    # Before, the running product of 800 times 2.5 was inf and that of 300 times 0.1 was 0.
    assert value(env.geometric_mean(env.convert([2.5] * 800))) == pytest.approx(2.5, rel=1e-14)
    decisions = [env.continuous(-50, 50, 0.1) for _ in range(300)]
    mean = env.geometric_mean(decisions)
    assert value(mean) == pytest.approx(0.1, rel=1e-14)
    draw = random.Random(3)
    nonzero = 0
    for step in range(40):
        # (a negative value makes the mean undefined: one at a time, and gone again at the next step)
        negative = draw.choice(decisions) if step % 7 == 3 else None
        for x in draw.sample(decisions, draw.randint(1, 40)):
            x.set_value(draw.choice([0.05, 0.3, 2.0, 40.0, draw.uniform(0.01, 50)]))
        decisions[0].set_value(0.0 if step % 5 == 4 else 0.2)
        if negative is not None:
            negative.set_value(-2.0)
        env.evaluate()
        expected = geometric_mean_of([x.get_value() for x in decisions])
        if negative is not None:
            negative.set_value(2.0)
        if expected is None:
            assert not mean.status_ok()
            continue
        assert value(mean) == pytest.approx(expected, rel=1e-12)
        nonzero += expected != 0
    assert nonzero >= 10
