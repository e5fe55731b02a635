"""The values a model holds, and the values Python may hand to it."""
import math
import random
import re
from fractions import Fraction

import pytest

import exact_evaluator
import tarvexdemo as tv
from support import SearchReadings, reading, run_child


# At x = 0.04 the index log(round(x)) is undefined and selects coordinate 0 again: the element keeps
# the number it had at x = 1 and only its flag changes.
CONTAINERS = {
    "data tensor": lambda e: e.tensor([0.98, 3.27]),
    "tensor of terms": lambda e: e.tensor(e.convert([0.98, 3.27])),
    "canvas": lambda e: e.canvas([0.98, 3.27]),
}
PARENTS = {
    "-t": lambda e, t: -t,
    "t / 3": lambda e, t: t / 3,
    "abs(t)": lambda e, t: e.abs(t),
    "exp(t)": lambda e, t: e.exp(t),
    "floor(t)": lambda e, t: e.floor(t),
    "min_0(t)": lambda e, t: e.min_0(t),
    "max([t, t])": lambda e, t: e.max([t, t]),
    "t ^ 2": lambda e, t: t ^ 2,
}


def parent_of_element(e, container, parent, x):
    return PARENTS[parent](e, CONTAINERS[container](e)[[e.log(e.round(x))]])


def fresh_reading(container, parent, point):
    e = tv.Env()
    x = e.continuous(0, 5)
    x.set_value(point)
    q = parent_of_element(e, container, parent, x)
    e.evaluate()
    got = reading(q)
    e.end()
    return got


@pytest.mark.parametrize("container", CONTAINERS)
@pytest.mark.parametrize("parent", PARENTS)
def test_parents_follow_a_change_of_the_undefined_flag_alone(env, container, parent):
    x = env.continuous(0, 5)
    x.set_value(1.0)
    q = parent_of_element(env, container, parent, x)
    env.evaluate()
    for point in (0.04, 1.0, 0.04):
        x.set_value(point)
        env.evaluate()
        assert reading(q) == fresh_reading(container, parent, point), point


# Constraints whose operand is undefined at x = 0 while its number alone would satisfy them.
UNDEFINED_AT_ZERO = {
    "x / x <= 2": lambda e, x: e.enforce_leq(x / x, 2.0),
    "log(abs(x)) <= 2": lambda e, x: e.enforce_leq(e.log(e.abs(x)), 2.0),
    "x / x >= 0": lambda e, x: e.enforce_geq(x / x, 0.0),
    "x / x == 0 * x": lambda e, x: e.enforce_eq(x / x, x * 0),
    "x / x != 5": lambda e, x: e.enforce_neq(x / x, 5.0),
}


@pytest.mark.parametrize("constraint", UNDEFINED_AT_ZERO)
def test_a_constraint_over_an_undefined_value_is_violated(env, constraint):
    x = env.categorical(-5, 5, 1)
    UNDEFINED_AT_ZERO[constraint](env, x)
    feasible = env.fulfills_all_constraints_posted_so_far()
    infeasibility = env.infeasbility()
    x.set_value(0)
    env.evaluate()
    assert (feasible.get_value(), infeasibility.get_value() > 0) == (0, True)
    best = env.minimize_det(env.abs(x), 300)
    if constraint == "x / x == 0 * x":
        # holds nowhere: the search reports no feasible point instead of x = 0
        assert env.get_status() == tv.infeasibleSolution
        return
    assert (env.get_status(), feasible.get_value()) == (tv.timeout, 1)
    assert best == abs(x.get_value()) == 1


# Products at x = 0 with an undefined factor: u = 2 / x, z = u - u (the number 0, undefined).
UNDEFINED_FACTOR = {
    "z + 1": lambda e, x, y: undefined_zero(x) + 1,
    "z * 2": lambda e, x, y: undefined_zero(x) * 2,
    "2 * z": lambda e, x, y: 2 * undefined_zero(x),
    "z * y": lambda e, x, y: undefined_zero(x) * y,
    "z * 2.5": lambda e, x, y: undefined_zero(x) * 2.5,
    "u * 0": lambda e, x, y: (2 / x) * 0,
    "0 * u": lambda e, x, y: 0 * (2 / x),
    "x * u": lambda e, x, y: x * (2 / x),
}


def undefined_zero(x):
    u = 2 / x
    return u - u


@pytest.mark.parametrize("product", UNDEFINED_FACTOR)
@pytest.mark.parametrize("path", ["fresh", "moved"])
def test_a_product_with_an_undefined_factor_is_undefined_though_the_other_is_zero(env, product, path):
    x = env.continuous(0, 1, 0 if path == "fresh" else 1)
    y = env.continuous(0, 5, 2)
    t = UNDEFINED_FACTOR[product](env, x, y)
    if path == "moved":
        x.set_value(0)
    env.evaluate()
    assert reading(t) == (False, None)
    x.set_value(0.5)
    env.evaluate()
    assert t.status_ok()


def test_the_product_of_a_list_takes_a_zero_factor_as_zero_whatever_the_others_are(env):
    x = env.continuous(0, 1, 0)
    u = 2 / x
    assert [reading(env.prod(terms)) for terms in ([u, env.convert(0)], [env.convert(0), u])] == [(True, 0)] * 2


def test_a_constraint_over_zero_times_an_undefined_value_is_violated(env):
    c = env.categorical(0, 1, [0], 0)
    y = env.continuous(-2, -1, -1.5)
    env.enforce_neq(c * env.sqrt(y), 1, "c")
    env.minimize_det(y, 30)
    assert env.get_status() == tv.infeasibleSolution


class Truthy:
    """An object that is no number but has a truth value."""

    def __bool__(self):
        return True


def condition(e):
    return e.continuous(0, 1) <= 0.5


# Every place where a bool is taken, as a value of the model or as a yes/no parameter (e deterministic,
# s stochastic).
TAKES_BOOL = {
    "set_value": lambda e, s, v: e.continuous(0, 1).set_value(v),
    "convert": lambda e, s, v: e.convert(v),
    "convert a list": lambda e, s, v: e.convert([v, v]),
    "if_ then": lambda e, s, v: e.if_(condition(e), v, 5),
    "if_ otherwise": lambda e, s, v: e.if_(condition(e), 5, v),
    "if_ both": lambda e, s, v: e.if_(condition(e), v, v),
    "tensor": lambda e, s, v: e.tensor([v, v]),
    "tensor of rows": lambda e, s, v: e.tensor([[v], [v]]),
    "canvas": lambda e, s, v: e.canvas([v, v]),
    "categorical_distribution": lambda e, s, v: s.categorical_distribution([1.0, 1.0], [v, v]),
    "Env(stochastic)": lambda e, s, v: tv.Env(v),
    "partial_sorting maximize": lambda e, s, v: e.partial_sorting([e.continuous(0, 1), e.continuous(0, 1)], 1, v),
    "lp maximize": lambda e, s, v: e.lp([e.convert(1.0)], [e.convert(0.0), e.convert(1.0)],
                                     [e.convert(0.0), e.convert(1.0)], [[e.convert(1.0)]], v),
    "aggregate_quantile maxi": lambda e, s, v: s.aggregate_quantile(s.continuous_uniform(0, 1), 0.5, v),
    "aggregate_cvar maxi": lambda e, s, v: s.aggregate_cvar(s.continuous_uniform(0, 1), 0.5, v),
    "multi_objective directionMax": lambda e, s, v: e.multi_objective([e.continuous(0, 1)], [1.0], [0.0], [v], 0.01),
}


@pytest.mark.parametrize("place", TAKES_BOOL)
@pytest.mark.parametrize("value", [None, Truthy(), 1j], ids=["None", "object with __bool__", "complex"])
def test_values_that_are_no_numbers_or_booleans_are_refused(env, place, value):
    stochastic = tv.Env(True)
    with pytest.raises(TypeError):
        TAKES_BOOL[place](env, stochastic, value)
    stochastic.end()


@pytest.mark.parametrize("value, expected", [(True, 1), (False, 0), (1, 1), (0.5, 0.5)])
def test_booleans_and_numbers_stay_values(env, value, expected):
    x = env.continuous(-1, 1)
    x.set_value(value)
    env.evaluate()
    cells = env.tensor([value, value])[env.convert(1)]
    env.evaluate()
    assert (x.get_value(), env.convert(value).get_value(), cells.get_value()) == (expected,) * 3


def test_numbers_stay_yes_no_parameters():
    e = tv.Env(1)
    terms = [e.continuous(0, 1, 0.25), e.continuous(0, 1, 0.75)]
    top = e.partial_sorting(terms, 1, 1).get(0)
    e.evaluate()
    assert top.get_value() == 0.75
    e.end()


def test_numpy_scalars_are_taken_and_numpy_strings_refused(env):
    np = pytest.importorskip("numpy")
    x = env.continuous(-5, 5)
    for value, expected in ((np.float64(2.5), 2.5), (np.int64(3), 3), (np.bool_(True), 1)):
        x.set_value(value)
        env.evaluate()
        assert x.get_value() == expected
    assert env.tensor(np.array([True, False]))[env.convert(0)].get_value() == 1
    # an array of one string has a truth value, which pybind11 alone would take for a bool
    for strings in (np.array(["a"]), np.array([["a"]])):
        for call in (x.set_value, env.convert, env.tensor, tv.Env):
            with pytest.raises(TypeError):
                call(strings)


# Objects made by Cls.__new__(Cls), whose __init__ never ran, used in every way the module offers.
UNINITIALISED = {
    "Tensor.get": "blank(tv.Tensor).get([x])",
    "Tensor[index]": "blank(tv.Tensor)[x]",
    "Canvas.to_1d": "blank(tv.Canvas).to_1d()",
    "Canvas.get": "blank(tv.Canvas).get([x])",
    "Term.get_value": "blank(tv.Term).get_value()",
    "Term + 1": "blank(tv.Term) + 1",
    "Term in a sum": "e.sum([x, blank(tv.Term)])",
    "Env.continuous": "blank(tv.Env).continuous(0, 1)",
    "Env.version": "blank(tv.Env).version()",
    "Env.end": "blank(tv.Env).end()",
    "UserEvalTerm.evaluate": "blank(tv.UserEvalTerm).evaluate([1.0])",
    "UserEvalTerm.incremental": "blank(tv.UserEvalTerm).incremental()",
    "UserEvalVector.recompute": "blank(tv.UserEvalVector).recompute([1.0])",
    "UserDistribution.sample_n": "blank(tv.UserDistribution).sample_n(2)",
    "UserVectorDistribution.sample_n": "blank(tv.UserVectorDistribution).sample_n(2)",
    "UserStochTerm.sample_n": "blank(tv.UserStochTerm).sample_n([1.0], 2)",
    "UserStochVector.sample_n": "blank(tv.UserStochVector).sample_n([1.0], 2)",
    "UserTermFactory.create_user_evaluator": "blank(tv.UserTermFactory).create_user_evaluator()",
    "UserVectorFactory.create_user_evaluator": "blank(tv.UserVectorFactory).create_user_evaluator()",
    "user_defined_term(evaluator)": "e.user_defined_term([x], blank(tv.UserEvalTerm))",
    "user_defined_vector(evaluator)": "e.user_defined_vector([x], blank(tv.UserEvalVector), 2)",
    "a factory's evaluator": "e.user_defined_term([x], HandsOutBlanks())",
    "index(tensor)": "e.index([x], blank(tv.Tensor))",
    "Permutation.get_variables": "blank(tv.Permutation).get_variables()",
    "ConvexCombination.get_variables": "blank(tv.ConvexCombination).get_variables()",
    "Partition.get_variables": "blank(tv.Partition).get_variables()",
    "LP.get_solution": "blank(tv.LP).get_solution()",
    "EQSystem.get_solutions": "blank(tv.EQSystem).get_solutions()",
    "Sorting.get": "blank(tv.Sorting).get()",
    "bool(switch condition)": "e.bool(blank(tv.SwitchCondition), 0)",
    "bool(interval condition)": "e.bool(blank(tv.IntervalCondition), 0.0, 1.0)",
    "enforce(constraint)": "e.enforce(blank(tv.Constraint), 'c')",
    "int(StatusType)": "int(blank(tv.StatusType))",
    "AggregatorType ==": "blank(tv.AggregatorType) == tv.Sum",
    "OutputBlock.__enter__": "blank(tv.OutputBlock).__enter__()",
    "OutputBlock.__exit__": "blank(tv.OutputBlock).__exit__(None, None, None)",
    # a Python subclass of a callback class, as a model is given one
    "subclass of UserEvalTerm": "e.user_defined_term([x], blank(sub(tv.UserEvalTerm)))",
    "subclass of UserEvalVector": "e.user_defined_vector([x], blank(sub(tv.UserEvalVector)), 2)",
    "subclass of UserTermFactory": "e.user_defined_term([x], blank(sub(tv.UserTermFactory)))",
    "subclass of UserVectorFactory": "e.user_defined_vector([x], blank(sub(tv.UserVectorFactory)), 2)",
    "subclass of UserDistribution": "s.user_distribution(blank(sub(tv.UserDistribution)))",
    "subclass of UserVectorDistribution": "s.user_vector_distribution(blank(sub(tv.UserVectorDistribution)))",
    "subclass of UserStochTerm": "s.user_defined_stochastic_term([y], blank(sub(tv.UserStochTerm)))",
    "subclass of UserStochVector": "s.user_defined_stochastic_vector([y], blank(sub(tv.UserStochVector)), 2)",
}


@pytest.mark.parametrize("use", UNINITIALISED)
def test_an_object_whose_init_never_ran_is_refused(use):
    code, results = run_child(f"""
        import sys
        import tarvexdemo as tv

        def blank(cls):
            return cls.__new__(cls)

        def sub(cls):
            return type("Sub", (cls,), {{}})

        class HandsOutBlanks(tv.UserTermFactory):
            def create_user_evaluator(self):
                return blank(tv.UserEvalTerm)

        e = tv.Env()
        x = e.continuous(0, 1)
        s = tv.Env(True)
        y = s.continuous(0, 1)
        try:
            {UNINITIALISED[use]}
            print("RESULT accepted", file=sys.stderr)
        except Exception as err:
            print("RESULT", type(err).__name__, file=sys.stderr)
        """)
    assert (code, results) == (0, ["TypeError"])


def test_every_class_the_module_exposes_has_a_blank_object_case():
    exposed = {name for name, cls in vars(tv).items()
               if isinstance(cls, type) and not issubclass(cls, BaseException)}
    uses = " ".join(UNINITIALISED.values())
    assert exposed - set(re.findall(r"blank\(tv\.(\w+)\)", uses)) == set()
    callbacks = {name for name in exposed if name.startswith("User")}
    assert callbacks - set(re.findall(r"blank\(sub\(tv\.(\w+)\)\)", uses)) == set()


# Terms over x = 0.5 whose value moves with every step of x.
CREEPING_READERS = {
    "sqr(x)": lambda e, x: e.sqr(x),
    "abs(x)": lambda e, x: e.abs(x),
    "sqrt(x)": lambda e, x: e.sqrt(x),
    "exp(x)": lambda e, x: e.exp(x),
    "log(x)": lambda e, x: e.log(x),
    "sin(x)": lambda e, x: e.sin(x),
    "max_0(x)": lambda e, x: e.max_0(x),
    "norm_cdf(x)": lambda e, x: e.norm_cdf(x),
    "-x": lambda e, x: -x,
    "x / 1": lambda e, x: x / 1,
    "x ^ 1": lambda e, x: x ^ 1,
    "power(x, 2)": lambda e, x: e.power(x, 2),
    "if_(1, x, 0)": lambda e, x: e.if_(e.convert(1), x, e.convert(0)),
    "tensor of terms [0]": lambda e, x: e.tensor([x, e.convert(2.0)])[e.convert(0)],
    "max([x, x])": lambda e, x: e.max([x, x]),
    "sum([x * 1])": lambda e, x: e.sum([x * 1]),
}


def fresh_value(build, point):
    e = tv.Env()
    t = build(e, e.continuous(0, 1, point))
    v = t.get_value()
    e.end()
    return v


@pytest.mark.parametrize("reader", CREEPING_READERS)
def test_steps_below_the_tolerance_add_up_in_the_parents(env, reader):
    # Each step is below the notification tolerance; a term compared each step with its previous
    # value never told its parents, and 300 steps left them 2.7e-6 behind.
    x = env.continuous(0, 1, 0.5)
    t = CREEPING_READERS[reader](env, x)
    for _ in range(300):
        x.set_value(x.get_value() + 0.9e-8)
        env.evaluate()
    assert t.get_value() == pytest.approx(fresh_value(CREEPING_READERS[reader], x.get_value()), rel=1e-12, abs=1e-15)


def test_a_scalar_product_is_recomputed_after_a_huge_pair_came_and_went(env):
    y = env.continuous(-1e40, 1e40, 1.0)
    sp = env.scalar_product([env.convert(10.5), y], [env.convert(1.0), env.convert(1.0)])
    for v in (1e40, 1.0):
        y.set_value(v)
        env.evaluate()
    assert sp.get_value() == 11.5


# Running aggregates over y * y (or y in a pair) and z = 0.25: a huge y that came and went leaves
# their running values off, and evaluate() counts them again.
RECOUNTED = {
    "scalar_product": lambda e, y, z: e.scalar_product([y, z, z], [y, z, e.convert(1)]),
    "sum": lambda e, y, z: e.sum([y * y, z * z, z]),
    "average_absolute_value": lambda e, y, z: e.average_absolute_value([y * y, z * z, z]),
}


@pytest.mark.parametrize("aggregate", RECOUNTED)
def test_the_terms_above_a_recounted_aggregate_read_its_recounted_value(aggregate):
    def model(point):
        e = tv.Env()
        y = e.continuous(-1e10, 1e10, point)
        t = RECOUNTED[aggregate](e, y, e.continuous(-1, 1, 0.25))
        return e, y, [t, t - 1]

    e, y, terms = model(0.5)
    for v in (1e9, 0.5):
        y.set_value(v)
        e.evaluate()
    fresh, _, fresh_terms = model(0.5)
    assert [t.get_value() for t in terms] == [t.get_value() for t in fresh_terms]
    e.end()
    fresh.end()


def population(values):
    return math.fsum(values) / len(values) if values else 0.0


def variance(values):
    m = population(values)
    return population([(v - m) ** 2 for v in values])


# What a running aggregate reads over a set of values (0 over none).
OVER_A_SET = {
    "sum": math.fsum,
    "mean": population,
    "average_absolute_value": lambda vs: population([abs(v) for v in vs]),
    "norm1": lambda vs: math.fsum(abs(v) for v in vs),
    "norm2": lambda vs: math.sqrt(math.fsum(v * v for v in vs)),
    "rmsv": lambda vs: math.sqrt(population([v * v for v in vs])),
    "variance": variance,
    "sample_variance": lambda vs: variance(vs) * len(vs) / (len(vs) - 1) if len(vs) > 1 else 0.0,
    "standard_deviation": lambda vs: math.sqrt(variance(vs)),
}
# The values of a partition's items; item 0, beyond the 64-bit range, goes in and out of set 1.
SWITCHED = [1e19, 0.3, 0.25, -0.5, 0.125, 0.875]


# Item 0 within the 64-bit range, beside more items.
SWITCHED_WITHIN = [1e18, 0.3, 0.25, 0.5, 1.0, 0.125, 2.0, 0.75, 1.5, 3.5]
WEIGHTS = [3.0, 1.0, 2.0, 4.0, 0.5, 1.5, 2.5, 1.0, 0.5, 3.0]


def over_set_1(name, items=SWITCHED, steps=200):
    """The running aggregate over set 1 of a partition of the items, searched by a target that
    moves the items between the sets: a correction beyond the 64-bit range taken into the running
    sums by += read 0.0 where the set sums to 1.625; within it, the rounding of item 0 switched
    off before the others, or switched in and out around them, stayed (0.0 where it sums to
    1.625)."""
    def build(e):
        p = e.partition(2, len(items))
        target = e.sqr(e.sum_if(e.convert(WEIGHTS[:len(items)]), p, 1) - 5.25)
        return getattr(e, name + "_if")(e.convert(items), p, 1), p.get_variables(), target

    def exact(sets):
        return OVER_A_SET[name]([v for v, s in zip(items, sets) if s == 1])
    return build, exact, 1, steps


def with_huge_pair(huge, aggregate, exact):
    """An aggregate over y = if_(k == 1, huge, 0.5) and z, searched while k and z move: a huge
    summand inside the 64-bit range that came and went swamped the running sum (0.25 where
    y * y + z * z + z is 1.18)."""
    def build(e):
        k, z = e.categorical(0, 2, 0), e.continuous(-1, 1, 0.5)
        y = e.if_(k == 1, e.convert(huge), e.convert(0.5))
        return aggregate(e, y, z), [k, z], e.sqr(z - 0.3) + e.sqr(k - 1.2)
    return build, lambda kz: exact(huge if kz[0] == 1 else 0.5, kz[1]), 2, 100


def switched_with_its_huge_member(name):
    """The running aggregate over [x2, x1, w * c] switched on while w is 0, searched from w = -3:
    the members come in as w * c leaves, in the same pass (c = 1e9 where squares are summed); they
    read 0.0 where the set sums to 3.89. Once they leave, the empty set reads 0, not the rounding
    they left (a norm2 read 1e-7)."""
    c = 1e18 if name in ("sum", "mean", "norm1", "average_absolute_value") else 1e9

    def build(e):
        w = e.categorical(-3, 2, [-3, 0, 2], -3)
        x1, x2 = e.continuous(-3, 3, -0.437), e.continuous(0, 10, 3.592)
        switch = e.switch_condition(w, 3)  # built before w * c: the other order hides the fault
        term = getattr(e, name + "_if")([x2, x1, w * c], [switch] * 3, 0)
        return term, [w, x1, x2], e.sum([e.sqr(d - 0.3) for d in (w, x1, x2)])

    def exact(values):
        w, x1, x2 = values
        return OVER_A_SET[name]([x2, x1, w * c] if w == 0 else [])
    return build, exact, 2014, 30


SMALL_SUMMANDS = [0.3, 0.25, 0.5, 1.0, 0.125, 2.0, 0.75, 1.5]
# name: (build(e) -> (term, decisions, target), exact(decisions' values), seed, steps)
READ_DURING_A_SEARCH = {
    **{name + "_if over a switched 1e19": over_set_1(name) for name in OVER_A_SET},
    "scalar_product with a pair of 1e9": with_huge_pair(
        1e9, lambda e, y, z: e.scalar_product([y, z, z], [y, z, e.convert(1)]),
        lambda y, z: y * y + z * z + z),
    "sum with a summand of 1e18": with_huge_pair(
        1e18, lambda e, y, z: e.sum([y, z] + [e.convert(v) for v in SMALL_SUMMANDS]),
        lambda y, z: math.fsum([y, z] + SMALL_SUMMANDS)),
    # w changes in the same pass as y, after it: the size of y's change must count too (-0.27
    # where the sum is 7.1)
    "sum with a summand of 1e18 and one three levels up": with_huge_pair(
        1e18, lambda e, y, z: e.sum([y, (z * 1.5 + 0.25) * 0.5] + [e.convert(v) for v in SMALL_SUMMANDS]),
        lambda y, z: math.fsum([y, (z * 1.5 + 0.25) * 0.5] + SMALL_SUMMANDS)),
    **{name + "_if over a switched 1e18": over_set_1(name, SWITCHED_WITHIN, 300)
       for name in ("sum", "mean", "average_absolute_value")},
    **{name + "_if switching on as its huge member leaves": switched_with_its_huge_member(name) for name in OVER_A_SET},
}


@pytest.mark.parametrize("case", READ_DURING_A_SEARCH)
def test_a_running_aggregate_reads_its_exact_value_during_a_search_after_a_huge_summand(env, case):
    """Every reading between the moves, not only the recount at the end, within the lag of the
    continuous decision."""
    build, exact, seed, steps = READ_DURING_A_SEARCH[case]
    env.seed(seed)
    term, decisions, target = build(env)
    recorder = SearchReadings(term, decisions)
    env.user_defined_term([term] + decisions, recorder)
    env.minimize_det(target, steps)
    wrong = [(values, got, exact(values)) for values, got in recorder.readings
             if got != (True, pytest.approx(exact(values), rel=1e-9, abs=1e-7))]
    assert len(recorder.readings) > 50
    assert wrong == [], f"{len(wrong)} of {len(recorder.readings)} readings wrong, the first: {wrong[:3]}"


# Members that pass through 1e15..1e19 and shrink to ordinary sizes while the search pulls the
# exponent p to 0, beside a constant of 1.3e11 or beside tiny members: 1.7 * 10^p, an if_ that
# holds 1e17 while k is 1, and terms of a continuous x. A running sum kept what it rounded while
# they were huge (130609998992.0 where its members add up to 130609998998.795; a norm2 read 6.5e-6
# where its members' norm is 8.5e-9).
SHRINKING_MEMBERS = {
    "beside a large constant": lambda e, p, k, x: [
        e.power(e.convert(10), p) * 1.7, e.convert(130609999999.795), x * 1000,
        e.if_(k > 0.5, e.convert(1e17), x), x],
    "beside tiny members": lambda e, p, k, x: [
        (e.power(e.convert(10), p) - 1) * 1.7, x * 1e-9, e.if_(k > 0.5, e.convert(1e17), x * 1e-9),
        e.convert(3e-9)],
}


def shrinking_member_values(model, p, k, x):
    """The members' values by the library's arithmetic (an integer power of 10, then doubles)."""
    big = float(10 ** int(p))
    if model == "beside a large constant":
        return [big * 1.7, 130609999999.795, x * 1000, 1e17 if k > 0.5 else x, x]
    return [(10 ** int(p) - 1) * 1.7, x * 1e-9, 1e17 if k > 0.5 else x * 1e-9, 3e-9]


# (name, conditional): the running aggregates and their _if forms; a scalar product with ones sums
# its members as a sum does.
RUNNING_FORMS = [(name, conditional) for name in ["sum", "mean", "norm1", "norm2", "rmsv", "average_absolute_value"]
                 for conditional in (False, True)] + [("scalar_product", False)]


@pytest.mark.parametrize("seed", range(3))
@pytest.mark.parametrize("name, conditional", RUNNING_FORMS)
@pytest.mark.parametrize("model", SHRINKING_MEMBERS)
def test_a_running_aggregate_keeps_no_rounding_of_members_that_were_huge_during_a_search(env, model, conditional,
                                                                                         name, seed):
    """Every reading between the moves against exact arithmetic over the members' values, each
    within the lag of 2e-8 its parents may hold (exact_evaluator's bounds: what a full pass over
    them may round). The _if form switches its members with a whole decision w."""
    env.seed(seed)
    p, k, w = env.ordinal(0, 19, 19), env.categorical(0, 1, 1), env.categorical(0, 1, 1)
    x = env.continuous(-3, 3, 1.0)
    members = SHRINKING_MEMBERS[model](env, p, k, x)
    if conditional:
        term = getattr(env, name + "_if")(members, [env.switch_condition(w, 2)] * len(members), 1)
    elif name == "scalar_product":
        term, name = env.scalar_product(members, env.convert([1] * len(members))), "sum"
    else:
        term = getattr(env, name)(members)
    decisions = [p, k, w, x]
    recorder = SearchReadings(term, decisions)
    env.user_defined_term([term] + decisions, recorder)
    env.minimize_det(env.sqr(p - 0.3) + env.sqr(k - 0.2) + env.sqr(w - 0.8) + env.sqr(x - 0.3), 300)
    wrong, checked = [], 0
    for (pv, kv, wv, xv), got in recorder.readings:
        values = shrinking_member_values(model, pv, kv, xv) if wv == 1 or not conditional else []
        if any(abs(v) > 1e12 for v in values):
            continue  # huge members now: their rounding is the full pass's too
        checked += 1
        want = exact_evaluator.aggregate(name, [exact_evaluator.Value(True, Fraction(v), 2e-8) for v in values])
        if not exact_evaluator.agrees(got, want):
            wrong.append(((pv, kv, wv, xv), got[1], exact_evaluator.describe(want)))
    assert checked > 50
    assert wrong == [], f"{len(wrong)} of {checked} readings wrong, the first: {wrong[:3]}"


@pytest.mark.parametrize("aggregate", RECOUNTED)
def test_the_terms_above_a_recounted_aggregate_read_the_fresh_value_after_every_evaluation(aggregate):
    """y or z jumps among values near 1 and near 1e6: the running value picks up roundings that
    the recount of evaluate() mends, and the term above reads the mended value, to the last bit
    (9.985719747289535 where a fresh build reads 9.985719747289536)."""
    def model(y_at, z_at):
        e = tv.Env()
        y, z = e.continuous(-1e7, 1e7, y_at), e.continuous(-1e7, 1e7, z_at)
        return e, y, z, RECOUNTED[aggregate](e, y, z) - 1

    rng = random.Random(7)
    e, y, z, above = model(0.5, 0.25)
    wrong = []
    for _ in range(1000):
        rng.choice([y, z]).set_value(rng.choice([1.0, 1e6]) * rng.uniform(0.999, 1.001))
        e.evaluate()
        at = (y.get_value(), z.get_value())
        fresh, *_, fresh_above = model(*at)
        if above.get_value() != fresh_above.get_value():
            wrong.append((at, above.get_value(), fresh_above.get_value()))
        fresh.end()
    e.end()
    assert wrong == [], f"{len(wrong)} of 1000 differ, the first: {wrong[:3]}"


def test_an_average_absolute_value_is_never_negative_whatever_the_path(env):
    # The integers' sum of absolute values leaves the long range: it is the double sum, never
    # wrapped around below 0, in the build and in the recount of evaluate() alike.
    x = env.categorical(0, 3, 1)
    a = env.average_absolute_value([env.convert(2 ** 62), env.convert(2 ** 62), x])
    fresh = a.get_value()
    env.evaluate()
    assert a.get_value() == fresh == pytest.approx((2 ** 63 + 1) / 3, rel=1e-15)


def with_undefined_quotient(e, fold):
    """t7 = t2 % t3 becomes undefined with the number 0 once t3 is 0, where another list member
    holds 0 already; fold makes the extreme over [t7-ish, 0, sin(t1)]."""
    t1 = e.categorical(-2, 3, 1)
    t2 = e.continuous(-1, 9, 5.0)
    t3 = e.categorical(-1, 2, -1)
    t4 = e.tensor([0, 0, 0])[t1]
    t7 = t2 % t3
    return (t2, t3), fold(e, t7, t4, e.sin(t1), e.interval_condition(t2))


# Of the extremes tied at 0, the first (undefined) one decides; the path left the defined one.
EXTREMES_OF_A_TIE = {
    "min": lambda e, a, b, c, ic: e.min([a, b, c]),
    "min_if": lambda e, a, b, c, ic: e.min_if([a, b, c], [ic] * 3, -10.0, 10.0),
    "max_if": lambda e, a, b, c, ic: e.max_if([-a, b, -c], [ic] * 3, -10.0, 10.0),
    "max": lambda e, a, b, c, ic: e.max([-a, b, -c]),
}


@pytest.mark.parametrize("fold", EXTREMES_OF_A_TIE)
def test_an_extreme_is_defined_or_not_whatever_the_path(env, fold):
    (t2, t3), t = with_undefined_quotient(env, EXTREMES_OF_A_TIE[fold])
    t2.set_value(8.147725315893178)
    env.evaluate()
    t3.set_value(0)
    env.evaluate()
    fresh = tv.Env()
    (f2, f3), ft = with_undefined_quotient(fresh, EXTREMES_OF_A_TIE[fold])
    f2.set_value(8.147725315893178)
    f3.set_value(0)
    fresh.evaluate()
    assert reading(t) == reading(ft) == (False, None)
    fresh.end()


# Registrations of a sum and an indicator over x, at points just outside the interval [0.5, 5]
# and at its ends: the same membership whether x was built there or moved there from 1.0.
@pytest.mark.parametrize("point", [0.49999995, 0.4999999, 0.5, 5.0, 5.00000005, 5.0000001])
def test_interval_membership_near_a_bound_is_the_same_fresh_and_incrementally(point):
    def model(start):
        e = tv.Env()
        x = e.continuous(0, 10, start)
        ic = e.interval_condition(x)
        return e, x, [e.sum_if([e.convert(1.0)], [ic], 0.5, 5.0), e.bool(ic, 0.5, 5.0)]

    moved, x, terms = model(1.0)
    x.set_value(point)
    moved.evaluate()
    fresh, _, fresh_terms = model(point)
    inside = 0.5 <= point <= 5.0
    assert [t.get_value() for t in terms] == [t.get_value() for t in fresh_terms] == [float(inside)] * 2
    moved.end()
    fresh.end()


def test_scenario_statistics_after_small_steps_are_those_of_a_fresh_build():
    # The scenarios are evaluated layer by layer; a copy of x on the scenarios' layer that moved
    # below the tolerance left every scenario's value behind.
    def model(point):
        e = tv.Env(True)
        e.seed(5)
        x = e.continuous(0, 1, point)
        r = e.normal(0, 1)
        return e, x, [e.aggregate_mean(e.sqr(x + r)), e.aggregate_mean(e.exp(x) * r)]

    e, x, terms = model(0.5)
    for step in [0.9e-8, 0.9e-8, -0.4e-8, 0.1, 0.9e-8, 0.9e-8, 0.9e-8]:
        x.set_value(x.get_value() + step)
        e.evaluate()
        fresh, _, fresh_terms = model(x.get_value())
        fresh.evaluate()
        assert [t.get_value() for t in terms] == [t.get_value() for t in fresh_terms]
        fresh.end()
    e.end()


# (form, build(e, x) -> term over a switch condition on x whose case lies at CASE_AT, reading
# while the case holds, reading while it does not)
CASE_AT = 3.0
SWITCH_FORMS = {
    "bool, 5 cases": (lambda e, x: e.bool(e.switch_condition(x, 5), 3), 1.0, 0.0),
    "sum_if, 5 cases": (lambda e, x: e.sum_if([e.convert(1.0)], [e.switch_condition(x, 5)], 3), 1.0, 0.0),
    "min_if, 5 cases": (lambda e, x: e.min_if([e.convert(2.5)], [e.switch_condition(x, 5)], 3), 2.5, 1e20),
    "bool, 1000 cases": (lambda e, x: e.bool(e.switch_condition(x, 1000), 3), 1.0, 0.0),
    "sum_if, case terms": (lambda e, x: e.sum_if([e.convert(1.0)] * 2, [e.switch_condition(x, e.convert([0.5, 3.0]))] * 2,
                                                 [1, 0]), 1.0, 0.0),
    "bool, case terms": (lambda e, x: e.bool(e.switch_condition(x, [e.convert(4.25), x * 0 + 3.0]), 1), 1.0, 0.0),
}


# x moved from the case to an offset: within 1e-8 the case holds, beyond it does not, whether x
# was built there or moved there.
@pytest.mark.parametrize("offset", [5e-9, -5e-9, 5e-8, -5e-8, 1e-7, -1e-7, 1.4e-7, 1e-6])
@pytest.mark.parametrize("form", SWITCH_FORMS)
def test_switch_membership_near_a_case_is_the_same_fresh_and_incrementally(form, offset):
    build, holds, not_holds = SWITCH_FORMS[form]

    def model(start):
        e = tv.Env()
        x = e.continuous(0, 5, start)
        return e, x, build(e, x)

    moved, x, term = model(2.5)
    x.set_value(CASE_AT)
    moved.evaluate()
    x.set_value(CASE_AT + offset)
    moved.evaluate()
    fresh, _, fresh_term = model(CASE_AT + offset)
    expected = holds if abs(offset) < 1e-8 else not_holds
    assert (term.get_value(), fresh_term.get_value()) == (expected, expected)
    moved.end()
    fresh.end()


def _nan_or(e, flag, y):
    big = e.convert(1e308)
    return e.if_(flag, big * 10 - big * 10, y)


# (case, operands(e, x, flag, y), point x, flag: variance, stdev and average absolute value at the
# point, as "undefined", "nan", "inf" or a number). A variance beyond every double has a root that is a
# double; over an operand that reads NaN every statistic is undefined.
NON_FINITE_STATISTICS = [
    ("an operand overflows", lambda e, x, f, y: [e.exp(x), e.convert(5)], 800, 0, "nan", "nan", "inf"),
    ("an operand is NaN", lambda e, x, f, y: [_nan_or(e, f, y), e.convert(5)], 1, 1, "undefined", "undefined",
     "undefined"),
    ("the variance overflows", lambda e, x, f, y: [x * 1e200, x * -1e200], 1, 0, "inf", 1e200, 1e200),
]


def _kind(read):
    """"undefined", "nan", "inf" or the number of a reading."""
    defined, v = read
    return "undefined" if not defined else "nan" if math.isnan(v) else "inf" if math.isinf(v) else v


# Built at the point or moved there from x = 2, flag = 0: never a finite number that hides the fault.
@pytest.mark.parametrize("case, operands, point, flag, variance, stdev, average",
                         NON_FINITE_STATISTICS, ids=[c[0] for c in NON_FINITE_STATISTICS])
@pytest.mark.parametrize("path", ["fresh", "moved"])
def test_a_standard_deviation_is_not_finite_where_an_operand_is_not(case, operands, point, flag, variance, stdev,
                                                                    average, path):
    e = tv.Env()
    start = (2, 0) if path == "moved" else (point, flag)
    x, f, y = e.continuous(0, 1000, start[0]), e.categorical(0, 1, start[1]), e.continuous(-10, 10, 3)
    ops = operands(e, x, f, y)
    terms = [e.variance(ops), e.standard_deviation(ops), e.average_absolute_value(ops)]
    x.set_value(point)
    f.set_value(flag)
    e.evaluate()
    var, sd, ave = (reading(t) for t in terms)
    assert (_kind(var), _kind(sd), _kind(ave)) == (variance, stdev, average)
    e.end()


def test_a_solve_is_not_drawn_to_a_standard_deviation_that_overflows(env):
    x = env.continuous(0, 1000, 1)
    # (the standard deviation alone: a sum over it is undefined where it reads NaN)
    obj = env.standard_deviation([env.exp(x), env.convert(5)])
    env.seed(1)
    best = env.minimize_det(obj, 2000)
    assert best == pytest.approx(0, abs=1e-4)
    assert x.get_value() == pytest.approx(math.log(5), abs=1e-3)


# A factor of exactly 0 absorbs the others in `*` and prod, on a build and after the factor moved
# back to 0; a scalar product multiplies its pairs as floating point does (case, other factor).
BESIDE_ZERO = [
    ("NaN", lambda e: e.convert(math.inf) - e.convert(math.inf)),
    ("infinity", lambda e: e.convert(math.inf)),
    ("minus infinity", lambda e: e.convert(-math.inf)),
]


@pytest.mark.parametrize("case, other", BESIDE_ZERO, ids=[b[0] for b in BESIDE_ZERO])
def test_a_zero_factor_gives_zero_in_products_and_a_scalar_product_over_a_nan_pair_is_undefined(env, case, other):
    """(the pair 0 * inf is NaN as floating point has it, and the sum over it undefined)"""
    x = env.continuous(0, 1, 0)
    o = other(env)
    terms = [x * o, o * x, env.prod([x, o]), env.scalar_product([x, env.convert(1.0)], [o, env.convert(2.0)])]
    read = []
    for v in (0, 0.5, 0):
        x.set_value(v)
        env.evaluate()
        read.append([reading(t) for t in terms])
    for r in (read[0], read[2]):
        assert r == [(True, 0), (True, 0), (True, 0), (False, None)]
