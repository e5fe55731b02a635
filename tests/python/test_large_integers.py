"""Integers beyond 2^53, where neighbouring integers share one double: every operator,
comparison, rounding, condition, constraint, sorting and aggregate over them decides as Python's
exact integer arithmetic does, after a build, after set_value + evaluate() and through a solve;
and every integer distribution, user distribution and user stochastic term holds integers,
scenario by scenario. The kinds come from the module: a method of Env that the tables neither
cover nor set aside fails the test."""
import functools
import math
import re
from fractions import Fraction

import numpy as np
import pytest

import tarvexdemo as tv
from support import reading
from test_registrations import split_top_level

# The offsets K of s = x + K (x an ordinal in 0..10): around 2^53, beyond it, and near 2^63.
OFFSETS = [2**53 - 1, 2**53, 2**53 + 1, 2**60 + 3, 2**63 - 20]
INT64 = 2**63


def c(e, n):
    return e.convert(n)


def near_double(n):
    """The integer the double nearest to n holds (an interval's bounds are doubles)."""
    return int(float(n))


def sorted_minus(values, k):
    return sorted(v - k for v in values)


# name, the Env methods or Term operators it covers, build(e, s, x, K) -> term, exact(v, K) -> the
# reading by exact arithmetic at s = v. A reading beyond the 64-bit integers is the double result
# (squares); every other reading is small, so that a reading held as a double shows.
ROWS = [
    # comparisons, either side and both forms
    ("s == K+4", {"__eq__"}, lambda e, s, x, K: s == K + 4, lambda v, K: int(v == K + 4)),
    ("K+4 == s", {"__eq__"}, lambda e, s, x, K: K + 4 == s, lambda v, K: int(v == K + 4)),
    ("s == term K+4", {"__eq__"}, lambda e, s, x, K: s == c(e, K + 4), lambda v, K: int(v == K + 4)),
    ("s != K+4", {"__ne__"}, lambda e, s, x, K: s != K + 4, lambda v, K: int(v != K + 4)),
    ("s != term K+4", {"__ne__"}, lambda e, s, x, K: s != c(e, K + 4), lambda v, K: int(v != K + 4)),
    ("not_(s == K+4)", {"not_"}, lambda e, s, x, K: (s == K + 4).not_(), lambda v, K: int(v != K + 4)),
    ("s < K+4", {"__lt__"}, lambda e, s, x, K: s < K + 4, lambda v, K: int(v < K + 4)),
    ("s <= term K+4", {"__le__"}, lambda e, s, x, K: s <= c(e, K + 4), lambda v, K: int(v <= K + 4)),
    ("s > K+4", {"__gt__"}, lambda e, s, x, K: s > K + 4, lambda v, K: int(v > K + 4)),
    ("s >= term K+4", {"__ge__"}, lambda e, s, x, K: s >= c(e, K + 4), lambda v, K: int(v >= K + 4)),
    # arithmetic
    ("s + 1 - K", {"__add__", "__sub__"}, lambda e, s, x, K: s + 1 - K, lambda v, K: v + 1 - K),
    ("K - s", {"__neg__"}, lambda e, s, x, K: -s + K, lambda v, K: K - v),
    ("s * 1 - K", {"__mul__"}, lambda e, s, x, K: s * 1 - K, lambda v, K: v - K),
    ("s * s", {"__mul__"}, lambda e, s, x, K: s * s, lambda v, K: v * v),
    ("s / 1 - K", {"__truediv__"}, lambda e, s, x, K: s / 1 - K, lambda v, K: v - K),
    ("s % (K - 1)", {"__mod__"}, lambda e, s, x, K: s % c(e, K - 1), lambda v, K: v % (K - 1)),
    ("s ^ 1 - K", {"__xor__"}, lambda e, s, x, K: (s ^ 1) - K, lambda v, K: v - K),
    ("power(s, 1) - K", {"power"}, lambda e, s, x, K: e.power(s, 1) - K, lambda v, K: v - K),
    ("power_round_exp(s, 1.2) - K", {"power_round_exp"}, lambda e, s, x, K: e.power_round_exp(s, c(e, 1.2)) - K,
     lambda v, K: v - K),
    ("sqr(s)", {"sqr"}, lambda e, s, x, K: e.sqr(s), lambda v, K: v * v),
    ("abs(s) - K", {"abs"}, lambda e, s, x, K: e.abs(s) - K, lambda v, K: v - K),
    ("abs(s, K+4)", {"abs"}, lambda e, s, x, K: e.abs(s, c(e, K + 4)), lambda v, K: abs(v - K - 4)),
    ("eucl(s, K+4)", {"eucl"}, lambda e, s, x, K: e.eucl(s, c(e, K + 4)), lambda v, K: (v - K - 4) ** 2),
    ("div(s, K-1)", {"div"}, lambda e, s, x, K: e.div(s, c(e, K - 1)), lambda v, K: v // (K - 1)),
    ("max_0(s) - K", {"max_0"}, lambda e, s, x, K: e.max_0(s) - K, lambda v, K: v - K),
    ("min_0(-s) + K", {"min_0"}, lambda e, s, x, K: e.min_0(-s) + K, lambda v, K: K - v),
    ("1 + s - K", {"__radd__"}, lambda e, s, x, K: 1 + s - K, lambda v, K: v + 1 - K),
    ("K + 4 - s", {"__rsub__"}, lambda e, s, x, K: K + 4 - s, lambda v, K: K + 4 - v),
    ("1 * s - K", {"__rmul__"}, lambda e, s, x, K: 1 * s - K, lambda v, K: v - K),
    ("(K + 4) / s", {"__rtruediv__"}, lambda e, s, x, K: (K + 4) / s, lambda v, K: Fraction(K + 4, v)),
    ("((K + 4) % s) % 1000", {"__rmod__"}, lambda e, s, x, K: ((K + 4) % s) % 1000,
     lambda v, K: (K + 4) % v % 1000),
    ("(-1) ^ s", {"__rxor__"}, lambda e, s, x, K: (-1) ^ s, lambda v, K: (-1) ** v),
    # roundings: an integer is its own rounding
    ("round(s) - K", {"round"}, lambda e, s, x, K: e.round(s) - K, lambda v, K: v - K),
    ("floor(s) - K", {"floor"}, lambda e, s, x, K: e.floor(s) - K, lambda v, K: v - K),
    ("ceil(s) - K", {"ceil"}, lambda e, s, x, K: e.ceil(s) - K, lambda v, K: v - K),
    ("trunc(s) - K", {"trunc"}, lambda e, s, x, K: e.trunc(s) - K, lambda v, K: v - K),
    ("round_div(s, 2) - K // 2", {"round_div"}, lambda e, s, x, K: e.round_div(s, c(e, 2)) - K // 2,
     lambda v, K: v // 2 - K // 2),
    ("round_div(s, K+4)", {"round_div"}, lambda e, s, x, K: e.round_div(s, c(e, K + 4)),
     lambda v, K: v // (K + 4)),
    ("round_mod(s, 10)", {"round_mod"}, lambda e, s, x, K: e.round_mod(s, c(e, 10)), lambda v, K: v % 10),
    ("round_mod(s, K-1)", {"round_mod"}, lambda e, s, x, K: e.round_mod(s, c(e, K - 1)),
     lambda v, K: v % (K - 1)),
    # conditions
    ("if_(s == K+4, s, K) - K", {"if_"}, lambda e, s, x, K: e.if_(s == K + 4, s, c(e, K)) - K,
     lambda v, K: v - K if v == K + 4 else 0),
    ("bool(switch_condition(s, [K+4, K+3]), 0)", {"switch_condition", "bool"},
     lambda e, s, x, K: e.bool(e.switch_condition(s, [c(e, K + 4), c(e, K + 3)]), 0), lambda v, K: int(v == K + 4)),
    ("bool(switch_condition(s, [K+4, K+3]), 1)", {"switch_condition", "bool"},
     lambda e, s, x, K: e.bool(e.switch_condition(s, [c(e, K + 4), c(e, K + 3)]), 1), lambda v, K: int(v == K + 3)),
    ("bool(switch_condition(s, [K+4, s - x + 3]), 1)", {"switch_condition"},
     lambda e, s, x, K: e.bool(e.switch_condition(s, [c(e, K + 4), s - x + 3]), 1), lambda v, K: int(v == K + 3)),
    ("bool(switch_condition(round(s), [K+4, K+3]), 0)", {"switch_condition"},
     lambda e, s, x, K: e.bool(e.switch_condition(e.round(s), [c(e, K + 4), c(e, K + 3)]), 0),
     lambda v, K: int(v == K + 4)),
    ("sum_if([1, 2], switch conditions, 0)", {"sum_if"},
     lambda e, s, x, K: e.sum_if([c(e, 1), c(e, 2)], [e.switch_condition(s, [c(e, K + 4)]),
                                                      e.switch_condition(s, [c(e, K + 5)])], 0),
     lambda v, K: (v == K + 4) + 2 * (v == K + 5)),
    ("bool(interval_condition(s), N, N)", {"interval_condition"},
     lambda e, s, x, K: e.bool(e.interval_condition(s), float(near_double(K + 4)), float(near_double(K + 4))),
     lambda v, K: int(v == near_double(K + 4))),
    ("sum_if([1], interval conditions, N, inf)", {"sum_if"},
     lambda e, s, x, K: e.sum_if([c(e, 1)], [e.interval_condition(s)], float(near_double(K + 4)), math.inf),
     lambda v, K: int(v >= near_double(K + 4))),
    ("and_([s == K+4, s >= K])", {"and_"}, lambda e, s, x, K: e.and_([s == K + 4, s >= K]),
     lambda v, K: int(v == K + 4)),
    ("or_([s == K+4, s == K+6])", {"or_"}, lambda e, s, x, K: e.or_([s == K + 4, s == K + 6]),
     lambda v, K: int(v in (K + 4, K + 6))),
    # aggregates, order statistics and sortings
    ("sum([s, -K])", {"sum"}, lambda e, s, x, K: e.sum([s, c(e, -K)]), lambda v, K: v - K),
    ("prod([s, 1]) - K", {"prod"}, lambda e, s, x, K: e.prod([s, c(e, 1)]) - K, lambda v, K: v - K),
    ("min([s, K+4]) - K", {"min"}, lambda e, s, x, K: e.min([s, c(e, K + 4)]) - K, lambda v, K: min(v, K + 4) - K),
    ("max([s, K+4]) - K", {"max"}, lambda e, s, x, K: e.max([s, c(e, K + 4)]) - K, lambda v, K: max(v, K + 4) - K),
    ("argmin([K+4, s])", {"argmin"}, lambda e, s, x, K: e.argmin([c(e, K + 4), s]), lambda v, K: int(v < K + 4)),
    ("argmax([K+4, s])", {"argmax"}, lambda e, s, x, K: e.argmax([c(e, K + 4), s]), lambda v, K: int(v > K + 4)),
    ("norm1([s]) - K", {"norm1"}, lambda e, s, x, K: e.norm1([s]) - K, lambda v, K: v - K),
    ("scalar_product([s], [1]) - K", {"scalar_product"},
     lambda e, s, x, K: e.scalar_product([s], [c(e, 1)]) - K, lambda v, K: v - K),
    ("ith_smallest_value(0, [s, K+4]) - K", {"ith_smallest_value"},
     lambda e, s, x, K: e.ith_smallest_value(0, [s, c(e, K + 4)])[0] - K, lambda v, K: min(v, K + 4) - K),
    ("ith_largest_value(0, [s, K+4]) - K", {"ith_largest_value"},
     lambda e, s, x, K: e.ith_largest_value(0, [s, c(e, K + 4)])[0] - K, lambda v, K: max(v, K + 4) - K),
]


def sorted_row(name, method, make):
    """Position p of the sorting of [s, K+2, K+5, K+4] (made by make(e, terms)), minus K."""
    return [(f"{name}[{p}] - K", {method}, lambda e, s, x, K, p=p: make(e, [s, c(e, K + 2), c(e, K + 5), c(e, K + 4)]).get(p) - K,
             lambda v, K, p=p: sorted_minus([v, K + 2, K + 5, K + 4], K)[p]) for p in range(4)]


ROWS += sorted_row("int_sorting", "int_sorting", lambda e, ts: e.int_sorting(ts))
ROWS += sorted_row("float_sorting", "float_sorting", lambda e, ts: e.float_sorting(ts))
ROWS += sorted_row("partial_sorting", "partial_sorting", lambda e, ts: e.partial_sorting(ts, 4, False))

def strictly_below(d):
    """s < K + d as posted: s - (K + d) <= -3e-7 within the tolerance of 1e-5, which an integer
    meets up to s = K + d itself (as a small one does)."""
    return lambda v, K: v - (K + d) + 3e-7 < 1e-5


def strictly_above(d):
    return lambda v, K: (K + d) - v + 3e-7 < 1e-5


# Constraints: post(e, s, K) posts one; the solve minimises sqr(x - preferred) under it, and
# holds(v, K) is the constraint by exact arithmetic.
CONSTRAINTS = [
    ("enforce_eq(s, K+4)", {"enforce_eq"}, lambda e, s, K: e.enforce_eq(s, K + 4, "c"), lambda v, K: v == K + 4, 3),
    ("enforce_eq(K+4 term, s)", {"enforce_eq"}, lambda e, s, K: e.enforce_eq(c(e, K + 4), s, "c"),
     lambda v, K: v == K + 4, 3),
    ("enforce_neq(s, K+4)", {"enforce_neq"}, lambda e, s, K: e.enforce_neq(s, K + 4, "c"),
     lambda v, K: v != K + 4, 4.1),
    ("enforce_leq(s, K+2)", {"enforce_leq"}, lambda e, s, K: e.enforce_leq(s, K + 2, "c"), lambda v, K: v <= K + 2, 4),
    ("enforce_geq(s, K+6)", {"enforce_geq"}, lambda e, s, K: e.enforce_geq(s, K + 6, "c"), lambda v, K: v >= K + 6, 4),
    ("enforce_lt(s, K+4)", {"enforce_lt"}, lambda e, s, K: e.enforce_lt(s, K + 4, "c"), strictly_below(4), 6),
    ("enforce_gt(s, K+4)", {"enforce_gt"}, lambda e, s, K: e.enforce_gt(s, K + 4, "c"), strictly_above(4), 2),
    ("enforce(eq(s, K+4))", {"enforce", "eq"}, lambda e, s, K: e.enforce(e.eq(s, K + 4), "c"),
     lambda v, K: v == K + 4, 3),
    ("enforce(neq(s, K+4))", {"neq"}, lambda e, s, K: e.enforce(e.neq(s, K + 4), "c"), lambda v, K: v != K + 4, 4.1),
    ("enforce(leq(s, K+2))", {"leq"}, lambda e, s, K: e.enforce(e.leq(s, K + 2), "c"), lambda v, K: v <= K + 2, 4),
    ("enforce(geq(s, K+6))", {"geq"}, lambda e, s, K: e.enforce(e.geq(s, K + 6), "c"), lambda v, K: v >= K + 6, 4),
    ("enforce(lt(s, K+4))", {"lt"}, lambda e, s, K: e.enforce(e.lt(s, K + 4), "c"), strictly_below(4), 6),
    ("enforce(gt(s, K+4))", {"gt"}, lambda e, s, K: e.enforce(e.gt(s, K + 4), "c"), strictly_above(4), 2),
    ("enforce(and_([eq(s, K+4)]))", {"and_"}, lambda e, s, K: e.enforce(e.and_([e.eq(s, K + 4)]), "c"),
     lambda v, K: v == K + 4, 3),
    ("enforce(or_([eq(s, K+4), eq(s, K+6)]))", {"or_"},
     lambda e, s, K: e.enforce(e.or_([e.eq(s, K + 4), e.eq(s, K + 6)]), "c"), lambda v, K: v in (K + 4, K + 6), 5.2),
]


def model(K, at=3):
    e = tv.Env()
    x = e.ordinal(0, 10, at)
    return e, x, x + K


def assert_reads(term, exact, where):
    assert term.status_ok(), where
    if isinstance(exact, Fraction):  # a quotient: the double result
        assert term.get_value() == pytest.approx(float(exact), rel=1e-15), where
    elif abs(exact) < 2**53:
        assert term.get_value() == exact, where
    else:  # beyond the 64-bit integers the double result; within them no row reads so large
        assert abs(exact) >= INT64 and term.get_value() == pytest.approx(float(exact), rel=1e-15), where


def case(row, K):
    return pytest.param(row, K, id=f"{row[0]}, K={K}")


CASES = [case(row, K) for row in ROWS for K in OFFSETS]


@pytest.mark.parametrize("row, K", CASES)
def test_a_term_over_integers_beyond_2_53_reads_the_exact_result_built_and_moved(row, K):
    name, _, build, exact = row
    e, x, s = model(K)
    term = build(e, s, x, K)
    e.evaluate()
    assert_reads(term, exact(K + 3, K), "built at x = 3")
    for at in (4, 5, 2, 4):
        x.set_value(at)
        e.evaluate()
        assert_reads(term, exact(K + at, K), f"moved to x = {at}")
    e.end()


SOLVED = [case(row, K) for row in ROWS for K in (2**53, 2**60 + 3)]


@pytest.mark.parametrize("row, K", SOLVED)
def test_a_solve_over_integers_beyond_2_53_finds_the_exact_optimum_and_returns_its_value(row, K):
    """Minimises |term - its value at x = 4| from x = 3: the value returned is the exact one at
    the point the solve leaves, and that is the exact minimum, 0."""
    name, _, build, exact = row
    goal = exact(K + 4, K)
    if isinstance(goal, Fraction) or abs(goal) >= 2**53:
        pytest.skip("a reading beyond the 64-bit integers is a double: no exact goal")
    e, x, s = model(K)
    e.seed(1)
    found = e.minimize_det(e.abs(build(e, s, x, K) - goal), 300)
    at = int(x.get_value())
    assert (found, abs(exact(K + at, K) - goal)) == (0, 0), f"left at x = {at}"
    e.end()


CONSTRAINT_CASES = [(row, K) for row in CONSTRAINTS for K in OFFSETS]


@pytest.mark.parametrize("row, K", CONSTRAINT_CASES, ids=[f"{row[0]}, K={K}" for row, K in CONSTRAINT_CASES])
def test_a_constraint_over_integers_beyond_2_53_holds_exactly_where_exact_arithmetic_says(row, K):
    name, _, post, holds, preferred = row
    e, x, s = model(K)
    post(e, s, K)
    feasible = e.fulfills_all_constraints_posted_so_far()
    fulfilled = []
    for at in range(11):
        x.set_value(at)
        e.evaluate()
        fulfilled.append(feasible.get_value() == 1)
    assert fulfilled == [holds(K + at, K) for at in range(11)]
    x.set_value(3)
    e.seed(2)
    e.minimize_det(e.sqr(x - preferred), 300)
    at = int(x.get_value())
    best = min((at for at in range(11) if holds(K + at, K)), key=lambda a: (a - preferred) ** 2)
    assert (at, e.get_status().name) == (best, "timeout")
    e.end()


# Distributions: an integer distribution's draws, shifted by K and back, are the draws themselves
# in every scenario, and the mean over the scenarios of that is their mean.
DISTRIBUTIONS = [
    ("discrete_uniform", lambda e: e.discrete_uniform(0, 9)),
    ("bernoulli", lambda e: e.bernoulli(0.4)),
    ("binomial", lambda e: e.binomial(0.3, 12)),
    ("poisson", lambda e: e.poisson(3.0, 50)),
    ("discrete_exponential", lambda e: e.discrete_exponential(0.5, 0, 40)),
    ("categorical_distribution", lambda e: e.categorical_distribution([1, 2, 3], [2, 5, 7])),
]
# The distributions of real numbers: not integers.
REAL_DISTRIBUTIONS = {"normal", "continuous_uniform", "continuous_exponential", "gamma"}


class IntegerDistribution(tv.UserDistribution):
    def sample_n(self, n):
        return [i % 7 for i in range(n)]


class IntegerStochTerm(tv.UserStochTerm):
    def sample_n(self, values, n):
        return [(i + int(values[0])) % 5 for i in range(n)]


class IntegerVectorDistribution(tv.UserVectorDistribution):
    def sample_n(self, n):
        return [[i % 3, i % 4] for i in range(n)]


class IntegerStochVector(tv.UserStochVector):
    def sample_n(self, values, n):
        return [[i % 3, (i + int(values[0])) % 4] for i in range(n)]


USER_RANDOM = [
    ("user_distribution", lambda e: e.user_distribution(IntegerDistribution())),
    ("user_vector_distribution", lambda e: e.user_vector_distribution(IntegerVectorDistribution())[1]),
    ("user_defined_stochastic_term", lambda e: e.user_defined_stochastic_term([e.ordinal(0, 3, 2)], IntegerStochTerm())),
    ("user_defined_stochastic_vector",
     lambda e: e.user_defined_stochastic_vector([e.ordinal(0, 3, 2)], IntegerStochVector(), 2)[1]),
]
RANDOM_CASES = [pytest.param(name, make, id=name) for name, make in DISTRIBUTIONS + USER_RANDOM]


@pytest.mark.parametrize("K", [2**53 + 1, 2**60 + 3])
@pytest.mark.parametrize("name, make", RANDOM_CASES)
def test_integer_random_data_beside_an_integer_beyond_2_53_stays_integers(name, make, K):
    e = tv.Env(True)
    draws = make(e)
    back = (draws + K) - K
    mean = e.aggregate_mean(back)
    e.evaluate()
    values = draws.get_values()
    assert all(v == int(v) for v in values)
    wrong = [i for i, (v, b) in enumerate(zip(values, back.get_values())) if v != b]
    assert wrong == [], f"{len(wrong)} of {len(values)} scenarios"
    assert mean.get_value() == pytest.approx(sum(values) / len(values), rel=1e-12)
    e.end()


# The type of a user's sample. draw(i, call) gives scenario i's value at the sampler's call number `call` (the
# first two build the model, the third follows a change of the feature); a vector's rows repeat it for both
# outputs. All ints (bools and NumPy integers too) make integer data, a float anywhere makes real data, and a
# stochastic term keeps the type it was built with. Integers show as (draws + K) - K reading the draws exactly.
SAMPLER_CLASSES = {"user_distribution": tv.UserDistribution, "user_vector_distribution": tv.UserVectorDistribution,
                   "user_defined_stochastic_term": tv.UserStochTerm,
                   "user_defined_stochastic_vector": tv.UserStochVector}


def sampler_of(kind, draw):
    vector = "vector" in kind
    calls = []

    def sample_n(self, *args):
        n = args[-1]
        values = [draw(i, len(calls)) for i in range(n)]
        calls.append(n)
        return [[v, v] for v in values] if vector else values

    return type("Sampler", (SAMPLER_CLASSES[kind],), {"sample_n": sample_n})()


def user_random(e, kind, sampler, x):
    make = {"user_distribution": lambda: e.user_distribution(sampler),
            "user_vector_distribution": lambda: e.user_vector_distribution(sampler)[1],
            "user_defined_stochastic_term": lambda: e.user_defined_stochastic_term([x], sampler),
            "user_defined_stochastic_vector": lambda: e.user_defined_stochastic_vector([x], sampler, 2)[1]}
    return make[kind]()


BEYOND_64_BITS = "OverflowError"
LATER_REAL = "sample_n must return integers"
SAMPLE_TYPES = [
    ("ints", "user_distribution", lambda i, call: i % 7, "integers"),
    ("ints", "user_defined_stochastic_vector", lambda i, call: i % 7 + call, "integers"),
    ("bools and NumPy integers", "user_vector_distribution",
     lambda i, call: [True, False, np.int64(i % 5), np.uint8(i % 3)][i % 4], "integers"),
    ("NumPy integers", "user_defined_stochastic_term", lambda i, call: np.int32(i % 6 + call), "integers"),
    ("whole floats", "user_distribution", lambda i, call: float(i % 7), "reals"),
    ("ints and one float", "user_vector_distribution", lambda i, call: 2.5 if i == 9 else i % 7, "reals"),
    ("NumPy floats", "user_defined_stochastic_term", lambda i, call: np.float64(i % 6 + call), "reals"),
    ("reals, later ints", "user_defined_stochastic_vector", lambda i, call: i % 6 if call > 1 else i % 6 + .5,
     "reals"),
    ("ints, later whole floats", "user_defined_stochastic_term", lambda i, call: float(i % 6) if call > 1 else i % 6,
     "integers"),
    ("ints, later a non-whole float", "user_defined_stochastic_term",
     lambda i, call: 1.5 if call > 1 and i == 7 else i % 6, LATER_REAL),
    ("ints, later a float beyond 64 bits", "user_defined_stochastic_vector",
     lambda i, call: 2.0**63 if call > 1 and i == 7 else i % 6, LATER_REAL),
    ("an int beyond 64 bits", "user_distribution", lambda i, call: 2**63 if i == 3 else i, BEYOND_64_BITS),
    ("an int beyond 64 bits among floats", "user_vector_distribution",
     lambda i, call: -2**63 - 1 if i == 3 else i + .5, BEYOND_64_BITS),
    ("ints, later one beyond 64 bits", "user_defined_stochastic_term",
     lambda i, call: np.uint64(2**64 - 1) if call > 1 and i == 0 else i % 6, BEYOND_64_BITS),
]


@pytest.mark.parametrize("case, kind, draw, outcome", SAMPLE_TYPES, ids=[f"{r[0]}: {r[1]}" for r in SAMPLE_TYPES])
def test_a_sample_of_integers_makes_integer_data_and_any_real_real_data(case, kind, draw, outcome):
    K = 2**60 + 3
    e = tv.Env(True)
    x = e.ordinal(0, 3, 2)
    sampler = sampler_of(kind, draw)
    try:
        draws = user_random(e, kind, sampler, x)
        back = (draws + K) - K
        e.evaluate()
        x.set_value(1)
        e.evaluate()
        exact = [v == b for v, b in zip(draws.get_values(), back.get_values())]
    except tv.PyExp as error:
        assert outcome in str(error)
        return
    except OverflowError as error:
        assert outcome == BEYOND_64_BITS
        assert re.match(r"The integer -?\d+ \(returned by Sampler\.sample_n\) lies beyond the 64-bit integers",
                        str(error))
        return
    finally:
        e.end()
    assert outcome in {"integers", "reals"}
    assert all(exact) == (outcome == "integers")


# The scenarios' values of a sample of integers are those the same sample as floats gets: the sampling's
# choices (and draws) do not depend on the type.
@pytest.mark.parametrize("kind", ["user_distribution", "user_vector_distribution"])
def test_a_sample_of_integers_takes_the_scenario_values_the_same_floats_take(kind):
    taken = []
    for convert in (int, float):
        e = tv.Env(True)
        e.seed(11)
        draws = user_random(e, kind, sampler_of(kind, lambda i, call: convert((i * 37) % 101)), None)
        e.evaluate()
        taken.append(draws.get_values())
        e.end()
    assert taken[0] == taken[1]


# What the tables set aside: methods that make no term over integers (decisions, settings, solves,
# the model's state, structures) and real-valued functions and statistics, whose results are no
# integers.
SET_ASIDE = {
    # decisions, structures, data and settings
    "assignment", "canvas", "categorical", "continuous", "convert", "convex_combination", "ordinal", "packing",
    "partition", "permutation", "remove_categorical", "tensor", "index", "matrix_multiplication",
    "matrix_transpose", "lp", "equation_system", "variable_assignment_preference", "variable_block",
    "variable_priority", "freeze_term", "freeze_terms", "unfreeze_term", "unfreeze_terms",
    "do_not_prune_seeds", "prune_seeds", "seed", "set_exploration_size", "set_global_improvement_size",
    "set_local_improvement_size", "set_parallel_coordination_parameters", "set_report",
    "set_restart_likelihood", "set_restart_size", "version", "end", "evaluate", "initialize_solution",
    "write_solution", "clean_solution", "get_number_constraints", "get_number_evaluations",
    "get_number_variables", "get_status", "fulfills_all_constraints_posted_so_far", "infeasbility",
    "unenforce", "maximize", "minimize", "minimize_det", "multi_objective", "user_defined_term",
    "user_defined_vector",
    # real-valued functions and statistics
    "sqrt", "exp", "log", "sin", "cos", "norm_cdf", "probit", "mean", "geometric_mean", "norm2", "rmsv",
    "variance", "sample_variance", "standard_deviation", "average_absolute_value",
    # the conditional forms follow their aggregate: sum_if stands for them all
    "and_if", "or_if", "argmax_if", "argmin_if", "max_if", "min_if", "mean_if", "prod_if", "norm1_if",
    "norm2_if", "rmsv_if", "variance_if", "sample_variance_if", "standard_deviation_if",
    "average_absolute_value_if", "geometric_mean_if",
    # statistics over the scenarios: aggregate_mean stands for them
    "aggregate_aav", "aggregate_cvar", "aggregate_geometric_mean", "aggregate_max", "aggregate_min",
    "aggregate_quantile", "aggregate_relative_frequency_eq", "aggregate_relative_frequency_geq",
    "aggregate_relative_frequency_leq", "aggregate_rmsv", "aggregate_sample_variance", "aggregate_stdev",
    "aggregate_variance", "aggregate_mean",
} | REAL_DISTRIBUTIONS

def test_every_method_and_operator_of_the_module_is_in_a_table_or_set_aside():
    covered = set().union(*(row[1] for row in ROWS), *(row[1] for row in CONSTRAINTS))
    covered |= {name for name, _ in DISTRIBUTIONS + USER_RANDOM}
    env_methods = {m for m in dir(tv.Env) if not m.startswith("_")}
    # every arithmetic or comparison dunder the terms define, reflected ones included
    arithmetic = {"add", "sub", "mul", "truediv", "floordiv", "mod", "pow", "xor", "and", "or", "lshift",
                  "rshift", "matmul", "divmod", "neg", "pos", "abs", "invert", "eq", "ne", "lt", "le", "gt", "ge"}
    operators = {m for m in dir(tv.Term) if m.startswith("__") and m.endswith("__") and
                 (m[2:-2] in arithmetic or (m[2] == "r" and m[3:-2] in arithmetic) or
                  (m[2] == "i" and m[3:-2] in arithmetic))}
    operators |= {m for m in dir(tv.Term) if not m.startswith("_") and m not in
                  {"get_value", "get_values", "set_value", "status_ok", "is_deterministic"}}
    assert env_methods - covered - SET_ASIDE == set()
    assert operators - covered == set()
    assert covered - env_methods - operators == set()


# Every number given where a term may stand (an operand of a method of Env) takes the path a constant
# takes through convert: an integer stays the exact integer it is, whatever the method and its other
# overloads. The places come from the module's signatures: a parameter that is a Term in one overload
# and an int or float in another, the other parameters alike.
def signatures(name):
    """The parameter types of each overload of Env.name (self left out)."""
    found = []
    for line in (getattr(tv.Env, name).__doc__ or "").splitlines():
        match = re.match(r"^(?:\d+\. )?" + re.escape(name) + r"\((.*)\) -> ", line)
        if match:
            params = split_top_level(match.group(1))[1:]
            found.append([p.split(": ", 1)[-1].split(" = ")[0].replace("tarvexdemo.", "") for p in params])
    return found


def paired_places(paired):
    """(name, i) of every method of Env whose parameter i is of a kind in one overload and of a kind
    paired with it in another, the other parameters alike."""
    places = set()
    for name in (m for m in dir(tv.Env) if not m.startswith("_")):
        forms = signatures(name)
        for form in forms:
            for i, kind in enumerate(form):
                if any(len(o) == len(form) and paired(kind, o[i]) and o[:i] + o[i + 1:] == form[:i] + form[i + 1:]
                       for o in forms):
                    places.add((name, i))
    return places


def operand_places():
    return paired_places(lambda kind, other: kind == "Term" and other in ("int", "float"))


def feasibility(e, constraint=None):
    if constraint is not None:
        e.enforce(constraint, "c")
    return e.fulfills_all_constraints_posted_so_far()


def random_near(e, near):
    return e.discrete_uniform(0, 3) + near


# name -> make(e, a, b, x): the term to read with operands a and b (numbers or terms) over the decision x.
OPERAND_METHODS = {
    **{name: (lambda name: lambda e, a, b, x: getattr(e, name)(a, b))(name)
       for name in ("abs", "div", "round_div", "round_mod", "eucl", "power", "power_round_exp")},
    **{name: (lambda name: lambda e, a, b, x: feasibility(e, getattr(e, name)(a, b)))(name)
       for name in ("eq", "neq", "leq", "lt", "geq", "gt")},
    **{"enforce_" + name: (lambda name: lambda e, a, b, x: (getattr(e, "enforce_" + name)(a, b, "c"), feasibility(e))[1])(name)
       for name in ("eq", "neq", "leq", "lt", "geq", "gt")},
    "if_": lambda e, a, b, x: e.if_(x >= 2, a, b),
    "ith_smallest_value": lambda e, a, b, x: e.ith_smallest_value(a, [b, e.convert(1), e.convert(5)])[0],
    "ith_largest_value": lambda e, a, b, x: e.ith_largest_value(a, [b, e.convert(1), e.convert(5)])[1],
    **{"aggregate_relative_frequency_" + c: (lambda c: lambda e, a, b, x: getattr(e, "aggregate_relative_frequency_" + c)(a, b))(c)
       for c in ("eq", "geq", "leq")},
}
# Methods whose other operand must be random (the rest take a decision).
STOCHASTIC_OPERANDS = {"aggregate_relative_frequency_eq", "aggregate_relative_frequency_geq",
                       "aggregate_relative_frequency_leq"}
# An index is a position: only small integers are its numbers.
INDEX_PLACES = {("ith_smallest_value", 0), ("ith_largest_value", 0)}

EDGE_NUMBERS = {
    "2^53 - 1": 2**53 - 1, "2^53": 2**53, "2^53 + 1": 2**53 + 1, "2^60 + 3": 2**60 + 3,
    "2^63 - 1": 2**63 - 1, "-(2^63 - 1)": -(2**63 - 1), "-2^63": -2**63, "2^64 + 1 (beyond 64 bits)": 2**64 + 1,
    "2^63 (beyond 64 bits)": 2**63, "-2^63 - 1 (beyond 64 bits)": -2**63 - 1, "uint64 2^64 - 1": np.uint64(2**64 - 1),
    "2.0^63": 2.0**63, "-2.0^64": -2.0**64, "1e19": 1e19, "0.0": 0.0, "-0.0": -0.0, "nan": math.nan,
    "inf": math.inf, "-inf": -math.inf, "0.5": 0.5, "True": True,
    "int64 2^60 + 3": np.int64(2**60 + 3), "uint64 2^63 + 5": np.uint64(2**63 + 5),
    "int32 -7": np.int32(-7), "float32 0.5": np.float32(0.5), "float64 2^64": np.float64(2.0**64),
    "0-d int64 2^53 + 1": np.array(2**53 + 1), "0-d float64 1e300": np.array(1e300),
}
INDEX_NUMBERS = {"0": 0, "1": 1, "int64 1": np.int64(1), "True": True, "2^60": 2**60, "-1": -1}


def beyond_64_bits(number):
    value = number.item() if isinstance(number, np.ndarray | np.generic) else number
    return isinstance(value, int) and not -2**63 <= value < 2**63


def beyond_64_bits_refusal(number):
    """The OverflowError of an integer beyond 64 bits, as NumPy refuses it for int64: named."""
    return (f"OverflowError: The integer {int(number)} lies beyond the 64-bit integers (-9223372036854775808 to "
            "9223372036854775807) that the library holds exactly.\nWhere a real serves, float() of it gives the "
            "double nearest to it.")


def shift_of(number):
    """An integer about the number (0 for a real): the readings are taken less it too, so that a
    reading about a large integer shows its last digits."""
    value = number.item() if isinstance(number, np.ndarray | np.generic) else number
    return int(value) - 2 if isinstance(value, int) and abs(value) < 2**63 - 8 else 0


def readings(name, place, number, as_term):
    """The readings of the method's term with the number at the place (given as it is, or converted
    first), its other operand moved over four values about the number; the text of a refusal."""
    e = tv.Env(name in STOCHASTIC_OPERANDS)
    shift = shift_of(number)
    x = e.ordinal(0, 3, 0)
    near = random_near(e, shift) if name in STOCHASTIC_OPERANDS else x + shift
    try:
        given = e.convert(number) if as_term else number
        a, b = (given, near) if place == 0 else (near, given)
        if name == "if_":
            a, b = (given, near) if place == 1 else (near, given)
        term = OPERAND_METHODS[name](e, a, b, x)
    except (tv.PyExp, OverflowError) as error:
        e.end()
        return f"{type(error).__name__}: {error}"
    less = term - e.convert(shift)
    read = []
    for at in range(4):
        x.set_value(at)
        e.evaluate()
        read.append([repr(reading(t)) for t in (term, less)])
    e.end()
    return read


def operand_case_list():
    for name, place in sorted(operand_places()):
        numbers = INDEX_NUMBERS if (name, place) in INDEX_PLACES else EDGE_NUMBERS
        for label, number in numbers.items():
            yield pytest.param(name, place, number, id=f"{name} operand {place}: {label}")


def test_the_operand_table_covers_every_place_of_the_module_that_takes_a_term_or_a_number():
    assert {name for name, _ in operand_places()} == set(OPERAND_METHODS)
    assert operand_places() >= INDEX_PLACES


@pytest.mark.parametrize("name, place, number", list(operand_case_list()))
def test_a_number_as_an_operand_reads_as_the_same_number_converted(name, place, number):
    given = readings(name, place, number, False)
    if isinstance(given, str) and "is NaN" in given:  # a bound of a comparison: no number but NaN refused
        assert math.isnan(number)
        return
    if beyond_64_bits(number):
        assert given == beyond_64_bits_refusal(number)
    assert given == readings(name, place, number, True)


# Numbers in a container (a list, a tuple, nested lists, a NumPy object array) keep each its own kind
# when the container mixes integers and reals: an integer among reals is the exact integer it is, as
# convert makes it alone. The methods come from the module: a parameter that is a list of ints in one
# overload and of floats in another.
def number_list_places():
    return paired_places(lambda kind, other: kind.startswith("list[") and kind.endswith("int" + "]" * kind.count("["))
                         and other == kind.replace("int", "float"))


# The random values of a categorical distribution are data of one kind, as a user distribution's sample:
# integers only while every value is one; its weights are weights.
ONE_KIND_LISTS = {("categorical_distribution", 0), ("categorical_distribution", 1)}


def cells(e, made, positions):
    return [made.get([e.convert(i) for i in p]) for p in positions]


# name -> read(e, data, positions): the terms the method makes of the data at these positions.
NUMBER_LIST_METHODS = {
    "convert": lambda e, data, positions: [functools.reduce(lambda t, i: t[i], p, e.convert(data))
                                           for p in positions],
    "tensor": lambda e, data, positions: cells(e, e.tensor(data), positions),
    "canvas": lambda e, data, positions: cells(e, e.canvas(data), positions),
}

MIXED_LISTS = {
    "2^60 + 1, 0.5": [2**60 + 1, 0.5],
    "0.5, 2^60 + 1": [0.5, 2**60 + 1],
    "int64 2^60 + 1, float32 0.5": [np.int64(2**60 + 1), np.float32(0.5)],
    "±(2^63 - 1), 1e19": [2**63 - 1, -(2**63 - 1), 1e19],
    "True, 2^53 + 1, 0.25": [True, 2**53 + 1, 0.25],
    "2^53 + 1, inf, -0.0, nan": [2**53 + 1, math.inf, -0.0, math.nan],
    "2^64 + 1 (beyond 64 bits), 2^60 + 1": [2**64 + 1, 2**60 + 1],
    "0-d int64 2^60 + 1, 0.5": [np.array(2**60 + 1), 0.5],
    "3, 0.5": [3, 0.5],
    "-2^53 - 1, 2.0^64": [-2**53 - 1, 2.0**64],
}


def object_array(rows):
    array = np.empty((len(rows), len(rows[0])), dtype=object)
    for i, row in enumerate(rows):
        for j, v in enumerate(row):
            array[i, j] = v
    return array


# form -> (the container of the numbers, the positions of the numbers in it)
CONTAINERS = {
    "list": lambda ns: (list(ns), [(i,) for i in range(len(ns))]),
    "tuple": lambda ns: (tuple(ns), [(i,) for i in range(len(ns))]),
    "nested list": lambda ns: ([[1] * len(ns), list(ns)], [(1, i) for i in range(len(ns))]),
    "NumPy object array": lambda ns: (object_array([ns])[0], [(i,) for i in range(len(ns))]),
    "2-d NumPy object array": lambda ns: (object_array([ns, ns]), [(1, i) for i in range(len(ns))]),
}


def test_the_number_list_table_covers_every_list_of_numbers_the_module_takes():
    assert {name for name, _ in number_list_places() - ONE_KIND_LISTS} == set(NUMBER_LIST_METHODS)


@pytest.mark.parametrize("form", CONTAINERS)
@pytest.mark.parametrize("numbers", MIXED_LISTS)
@pytest.mark.parametrize("name", NUMBER_LIST_METHODS)
def test_each_number_of_a_mixed_list_keeps_its_own_kind(name, numbers, form):
    values = MIXED_LISTS[numbers]
    data, positions = CONTAINERS[form](values)
    e = tv.Env()
    beyond = [v for v in values if beyond_64_bits(v)]
    if beyond:
        with pytest.raises(OverflowError) as info:
            NUMBER_LIST_METHODS[name](e, data, positions)
        e.end()
        assert "OverflowError: " + str(info.value) == beyond_64_bits_refusal(beyond[0])
        return
    made = NUMBER_LIST_METHODS[name](e, data, positions)
    alone = [e.convert(v) for v in values]
    shifts = [e.convert(shift_of(v)) for v in values]
    less = [t - s for t, s in zip(made + alone, shifts + shifts)]
    e.evaluate()
    read = [(repr(reading(t)), repr(reading(d))) for t, d in zip(made + alone, less)]
    e.end()
    assert read[:len(values)] == read[len(values):]


# An integer beyond 64 bits is refused wherever the module takes a number, as NumPy refuses it for int64:
# OverflowError naming it, never the double nearest to it (which would read as another integer). The
# operand places are the table above; these are the places of data, settings and decisions.
class Beyond(tv.UserDistribution):
    def __init__(self, number):
        super().__init__()
        self.number = number

    def sample_n(self, n):
        return [self.number if i == 3 else i for i in range(n)]


BEYOND_PLACES = {
    "convert": lambda e, n: e.convert(n),
    "convert of a list": lambda e, n: e.convert([1, n]),
    "convert of rows": lambda e, n: e.convert([[0.5], [n]]),
    "tensor data": lambda e, n: e.tensor([[1], [n]]),
    "canvas data": lambda e, n: e.canvas([n, 2]),
    "set_value": lambda e, n: e.ordinal(0, 5).set_value(n),
    "a decision's bound": lambda e, n: e.continuous(0, n),
    "an allowed value": lambda e, n: e.categorical(0, 5, [1, n]),
    "a rank": lambda e, n: e.ith_smallest_value(n, [e.convert(1)]),
    "a seed": lambda e, n: e.seed(n),
    "a setting": lambda e, n: e.set_restart_likelihood(n),
    "a categorical distribution's value": lambda e, n: e.categorical_distribution([0.5, 0.5], [1, n]),
}
BEYOND_NUMBERS = {"2^63": 2**63, "-2^63 - 1": -2**63 - 1, "2^64 + 1": 2**64 + 1,
                  "uint64 2^64 - 1": np.uint64(2**64 - 1),
                  "0-d uint64 2^63": np.array(2**63, dtype=np.uint64), "10^400": 10**400}


@pytest.mark.parametrize("number", BEYOND_NUMBERS)
@pytest.mark.parametrize("place", BEYOND_PLACES)
def test_an_integer_beyond_64_bits_is_refused_naming_it_wherever_a_number_is_taken(place, number):
    e = tv.Env(True)
    with pytest.raises(OverflowError) as info:
        BEYOND_PLACES[place](e, BEYOND_NUMBERS[number])
    e.end()
    assert "OverflowError: " + str(info.value) == beyond_64_bits_refusal(int(BEYOND_NUMBERS[number]))


@pytest.mark.parametrize("number", BEYOND_NUMBERS)
def test_an_integer_beyond_64_bits_that_a_sampler_returns_is_refused_naming_it_and_the_sampler(number):
    e = tv.Env(True)
    with pytest.raises(OverflowError) as info:
        e.user_distribution(Beyond(BEYOND_NUMBERS[number]))
    e.end()
    refusal = beyond_64_bits_refusal(int(BEYOND_NUMBERS[number]))
    named = refusal.replace(" lies beyond", " (returned by Beyond.sample_n) lies beyond")
    assert "OverflowError: " + str(info.value) == named


def test_an_integer_too_long_to_print_is_named_by_its_size():
    e = tv.Env()
    with pytest.raises(OverflowError, match=r"^The integer of 20001 bits lies beyond the 64-bit integers"):
        e.convert(2**20000)
    e.end()


# Rounding a real beyond +-2^63 to an integer is undefined (no 64-bit integer holds it), and a solve
# whose target that makes undefined ends malformed saying so.
ROUNDINGS = {
    "round": lambda e, t: e.round(t), "floor": lambda e, t: e.floor(t), "ceil": lambda e, t: e.ceil(t),
    "trunc": lambda e, t: e.trunc(t), "div": lambda e, t: e.div(t, 1), "round_div": lambda e, t: e.round_div(t, 1),
    "round_mod": lambda e, t: e.round_mod(t, 7),
}
BEYOND_INT64 = {"1e19": 1e19, "-1e19": -1e19, "1e300": 1e300, "-1e300": -1e300, "2.0^63": 2.0**63,
                "-2.0^64": -2.0**64}
UNDEFINED_BY_ROUNDING = "It became undefined where a real beyond +-2^63"


def test_the_roundings_are_methods_of_the_module():
    assert set(ROUNDINGS) <= set(dir(tv.Env))


@pytest.mark.parametrize("real", BEYOND_INT64)
@pytest.mark.parametrize("kind", ROUNDINGS)
def test_rounding_a_real_beyond_2_63_is_undefined_and_an_integer_is_its_own_rounding(kind, real):
    e = tv.Env()
    rounded = ROUNDINGS[kind](e, e.convert(BEYOND_INT64[real]))
    exact = (2**63 - 1) % 7 if kind == "round_mod" else 2**63 - 1
    whole = ROUNDINGS[kind](e, e.convert(2**63 - 1)) - e.convert(exact - 7)
    e.evaluate()
    assert (rounded.status_ok(), reading(whole)) == (False, (True, 7))
    e.end()


@pytest.mark.parametrize("kind", ROUNDINGS)
def test_a_solve_ended_malformed_by_a_rounding_beyond_2_63_says_so(kind):
    e = tv.Env()
    x = e.continuous(0, 1e300, 1e300)
    with pytest.raises(tv.PyExp, match="malformed") as info:
        e.minimize_det(ROUNDINGS[kind](e, x), 50)
    assert (e.get_status().name, UNDEFINED_BY_ROUNDING in str(info.value)) == ("malformed", True)
    e.end()


def test_a_solve_ended_malformed_otherwise_does_not_name_a_rounding():
    e = tv.Env()
    x = e.continuous(0, 1, 0)
    with pytest.raises(tv.PyExp, match="malformed") as info:
        e.minimize_det(e.log(x), 50)
    assert UNDEFINED_BY_ROUNDING not in str(info.value)
    e.end()
