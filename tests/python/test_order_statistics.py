"""Order statistics, sortings and scalar products over lists that hold terms more than once;
sortings after an operand was NaN."""
import math
import re
import time

import numpy as np
import pytest

import tarvexdemo as tv


def _sorting(e, terms):
    s = e.float_sorting(terms)
    return s.get() + s.get_permutation() + s.get_permutation_inverse()


def _partial(e, terms):
    s = e.partial_sorting(terms, 12, True)
    return s.get()[:12] + s.get_permutation()[:12]


ORDERED = [
    ("float_sorting", _sorting),
    ("partial_sorting", _partial),
    ("ith_smallest_value", lambda e, terms: e.ith_smallest_value(17, terms)),
    ("ith_largest_value", lambda e, terms: e.ith_largest_value(e.convert(3), terms)),
]


@pytest.mark.parametrize("name, build", ORDERED, ids=[c[0] for c in ORDERED])
def test_one_term_n_times_gives_what_n_equal_terms_give(name, build):
    """Values and positions, ties included, are those of a list of distinct terms that hold the
    same values, the random stream started alike."""
    n = 40
    repeated, distinct = tv.Env(), tv.Env()
    x = repeated.continuous(0, 10, 2.0)
    ys = [distinct.continuous(0, 10, 2.0) for _ in range(n)]
    repeated.seed(3)
    a = build(repeated, [x] * n)
    distinct.seed(3)
    b = build(distinct, ys)
    for step, v in enumerate([2.0, 7.5, 7.5 + 1e-9, 0.0, 3.25]):
        x.set_value(v)
        repeated.seed(10 + step)
        repeated.evaluate()
        for y in ys:
            y.set_value(v)
        distinct.seed(10 + step)
        distinct.evaluate()
        assert [t.get_value() for t in a] == [t.get_value() for t in b], f"step {step}"
    repeated.end()
    distinct.end()


def test_the_value_of_a_rank_follows_a_tie_broken_below_the_tolerance(env):
    """u0 and u1 tie at the rank; u1 moves by less than the tolerance and tells nobody, u0 leaves
    the tie; u3 stands twice in the list."""
    d0 = env.categorical(-3, 3, 1)
    d1 = env.categorical(-3, 3, 0)
    u0 = env.rmsv([d1, d0])
    u1 = u0 / d0
    u3 = env.rmsv([d0, u1])
    operands = [u1, u3, u3, u0]
    h, position = env.ith_largest_value(2, operands)
    d0.set_value(3)
    env.evaluate()
    values = [t.get_value() for t in operands]
    assert h.get_value() == sorted(values, reverse=True)[2] == pytest.approx(2.1213203435596424)
    assert values[int(position.get_value())] == h.get_value()


def _change_cost(e, x, term, steps=3):
    """CPU seconds per set_value + evaluate() of x, and the term's values."""
    e.evaluate()
    values = []
    start = time.process_time()
    for k in range(steps):
        x.set_value(2.0 + k)
        e.evaluate()
        values.append(term.get_value())
    return (time.process_time() - start) / steps, values


def test_a_scalar_product_over_one_term_n_times_costs_what_a_sum_does():
    """Each change of x reaches the product n times; recording them costs linear time. The two
    are timed in turn, the best of three each: a moment of load slows one run, not all."""
    n = 100_000
    weights = [float(1 + i % 7) for i in range(n)]
    builds = (lambda e, x: e.sum([x] * n), lambda e, x: e.scalar_product([x] * n, e.convert(weights)))
    costs, readings = [float("inf")] * 2, [None] * 2
    for _ in range(3):
        for side, build in enumerate(builds):
            e = tv.Env()
            x = e.continuous(0, 10, 1.0)
            cost, readings[side] = _change_cost(e, x, build(e, x))
            costs[side] = min(costs[side], cost)
            e.end()
    total = sum(weights)
    assert readings[1] == [total * (2.0 + k) for k in range(3)]
    assert readings[0] == [n * (2.0 + k) for k in range(3)]
    assert costs[1] < 5 * costs[0] + 0.3, costs


# (case, steps: each a list of (operand, value) set before one evaluate(); operands a, y, c are
# continuous, flag turns b = if_(flag, NaN, y) into NaN)
NAN_PATHS = [
    ("NaN among three changes, then gone", [[("a", 7), ("flag", 1), ("c", -3)], [("flag", 0)]]),
    ("NaN alone, then gone", [[("flag", 1)], [("flag", 0)]]),
    ("NaN, another moves, then gone", [[("flag", 1)], [("a", 9)], [("c", -5)], [("flag", 0)]]),
    ("NaN, gone with a move", [[("a", 7), ("flag", 1), ("c", -3)], [("flag", 0), ("y", 8)]]),
    ("NaN twice", [[("flag", 1), ("a", 3)], [("flag", 0)], [("c", -1), ("flag", 1)], [("flag", 0)]]),
]


# Three operands are sorted in full at every change; among nine, three changes are merged into the
# order the others keep, and c read three levels up reaches the sorting after the NaN did.
@pytest.mark.parametrize("wide", [False, True], ids=["3 operands", "9 operands"])
@pytest.mark.parametrize("steps", [p[1] for p in NAN_PATHS], ids=[p[0] for p in NAN_PATHS])
def test_a_sorting_is_in_order_once_no_operand_is_nan(env, steps, wide):
    ops = {"a": env.continuous(-10, 10, 0), "y": env.continuous(-10, 10, 1), "c": env.continuous(-10, 10, 7),
           "flag": env.categorical(0, 1, 0)}
    big = env.convert(1e308)
    operands = [ops["a"], env.if_(ops["flag"], big * 10 - big * 10, ops["y"]), ops["c"]]
    if wide:
        operands[2] = ops["c"] + 0 + 0 + 0
        operands += [env.convert(v) for v in (3, 4, 4.5, 5, 6, 7)]
    sorting = env.float_sorting(operands)
    for k, step in enumerate(steps):
        for name, v in step:
            ops[name].set_value(v)
        env.evaluate()
        values = [t.get_value() for t in operands]
        if not any(math.isnan(v) for v in values):
            assert [t.get_value() for t in sorting.get()] == sorted(values), f"step {k}"


# a reads x / 1000, NaN from x = 710 on (exp overflows); at x = 100 it ties with the second operand.
AFTER_NAN = [
    ("ith_smallest_value", lambda e, x: x / 1000 + (e.exp(x) - e.exp(x)), [0.1, 0.2, 0.3], 0.2),
    ("ith_largest_value", lambda e, x: 1 - x / 1000 + (e.exp(x) - e.exp(x)), [0.9, 0.8, 0.7], 0.8),
]


@pytest.mark.parametrize("name, operand, others, expected", AFTER_NAN, ids=[c[0] for c in AFTER_NAN])
def test_the_value_of_a_rank_is_right_again_once_a_nan_operand_is_a_number(name, operand, others, expected):
    """Rank 1 of [a, ...] with a tied, then NaN, then a number beyond the others: which tied
    element the selection keeps depends on the draws, so over many seeds."""
    wrong = []
    for seed in range(40):
        e = tv.Env()
        e.seed(seed)
        x = e.continuous(0, 1000, 100)
        value, _ = getattr(e, name)(1, [operand(e, x)] + [e.convert(v) for v in others])
        for v in (800, 500):
            x.set_value(v)
            e.evaluate()
        if value.get_value() != expected:
            wrong.append((seed, value.get_value()))
        e.end()
    assert wrong == []


# A rank is rounded to the nearest whole number and one outside 0 .. n-1 takes the nearest end;
# sortings order ascending (a partial sorting with maximize descending), on a build and after a move
# (case, rank, value of ith_smallest_value, value of ith_largest_value) over operands 3, 1, 2.
RANKS = [
    ("rank -1 is rank 0", -1, 1.0, 3.0),
    ("rank n is rank n - 1", 3, 3.0, 1.0),
    ("rank far beyond", 40, 3.0, 1.0),
    ("rank 1.6 is rank 2", 1.6, 3.0, 1.0),
    ("rank 0.5 is rank 1", 0.5, 2.0, 2.0),
]


@pytest.mark.parametrize("case, rank, smallest, largest", RANKS, ids=[r[0] for r in RANKS])
def test_a_rank_outside_the_list_takes_the_nearest_end(env, case, rank, smallest, largest):
    k = env.continuous(-50, 50, 0)
    terms = env.convert([3.0, 1.0, 2.0])
    values = [env.ith_smallest_value(k, terms)[0], env.ith_largest_value(k, terms)[0]]
    k.set_value(rank)
    env.evaluate()
    assert [v.get_value() for v in values] == [smallest, largest]


# A rank given as a number (of any type NumPy has) is rounded as the same rank given as a term.
@pytest.mark.parametrize("kind", [lambda r: r, np.float64, np.float32, np.int64],
                         ids=["as given", "NumPy float64", "NumPy float32", "NumPy int64"])
@pytest.mark.parametrize("case, rank, smallest, largest", RANKS, ids=[r[0] for r in RANKS])
def test_a_rank_given_as_a_number_is_rounded_as_a_term_rank_is(env, case, rank, smallest, largest, kind):
    if kind is np.int64 and rank != int(rank):
        pytest.skip("no integer type holds the rank")
    terms = env.convert([3.0, 1.0, 2.0])
    values = env.ith_smallest_value(kind(rank), terms) + env.ith_largest_value(kind(rank), terms)
    env.evaluate()
    operands = [3.0, 1.0, 2.0]
    assert [v.get_value() for v in values] == [smallest, operands.index(smallest), largest, operands.index(largest)]


def test_a_rank_of_another_type_is_refused_listing_each_form_once(env):
    with pytest.raises(TypeError) as info:
        env.ith_smallest_value("1", env.convert([3.0, 1.0]))
    forms = re.findall(r"^\s*\d+\. (.*)$", str(info.value), re.MULTILINE)
    assert len(forms) == len(set(forms)) == 3


def test_sortings_order_ascending_and_a_maximizing_partial_sorting_descending(env):
    x = env.continuous(0, 10, 3)
    terms = [x, env.convert(1.0), env.convert(2.0), env.convert(5.0)]
    sortings = [env.float_sorting(terms), env.int_sorting(terms), env.partial_sorting(terms, 2, False),
                env.partial_sorting(terms, 2, True)]
    read = []
    for v in (3, 9):
        x.set_value(v)
        env.evaluate()
        read.append([[t.get_value() for t in s.get()[:k]] for s, k in zip(sortings, (4, 4, 2, 2))])
    assert read == [[[1, 2, 3, 5], [1, 2, 3, 5], [1, 2], [5, 3]], [[1, 2, 5, 9], [1, 2, 5, 9], [1, 2], [9, 5]]]
