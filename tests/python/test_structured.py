"""Permutations, convex combinations, sortings, LP sub-models and equation systems from Python:
what they hold before and after changes and solves, their refusals, and two small models solved
end to end."""
import math
import random

import pytest

import tarvexdemo as tv
from support import child_process, child_result, raises_pyexp

INF = float("inf")
NAN = float("nan")
NEGATIVE_PERMUTATION = "Permutation initialization fails!\nThe number of positions must not be negative\n"
RANGE_TEXT = ("Initialization of convex combination fails as initialization vector contains values outisde of "
              "[0,1]!\n")


def values(terms):
    return [t.get_value() for t in terms]


def assert_permutation(perm):
    order = values(perm.get_permutation())
    inverse = values(perm.get_permutation_inverse())
    assert sorted(order) == list(range(len(order)))
    assert [inverse[int(element)] for element in order] == list(range(len(order)))
    return order


@pytest.mark.parametrize("cls", [tv.Permutation, tv.ConvexCombination, tv.LP, tv.EQSystem, tv.Sorting])
def test_handles_come_only_from_the_environment(cls):
    with pytest.raises(TypeError):
        cls()


def test_permutation_from_a_start_and_its_inverse(env):
    p = env.permutation(init=[2, 0, 1])
    assert values(p.get_permutation()) == [2, 0, 1]
    assert values(p.get_permutation_inverse()) == [1, 2, 0]
    assert p.get_permutation(0).get_value() == 2
    assert p.get_permutation_inverse(2).get_value() == 0
    assert values(p.get_variables()) == [2, 0, 1]
    assert p.get_variable(1).get_value() == 0
    assert env.get_number_variables() == 3
    assert values(env.permutation(numberOfPositions=4).get_permutation()) == [0, 1, 2, 3]


def test_permutations_of_one_and_of_no_position(env):
    one = env.permutation(1)
    assert values(one.get_permutation()) == [0]
    assert values(one.get_permutation_inverse()) == [0]
    assert one.get_variables() == []
    none = env.permutation(0)
    assert none.get_permutation() == [] and none.get_permutation_inverse() == [] and none.get_variables() == []
    assert env.get_number_variables() == 0


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda e: e.permutation([0, 0, 1]),
         "Permutation initialization fails!\nInitialization does nor define a permutation\n"),
        (lambda e: e.permutation([0, 3, 1]), "Permutation initialization fails!\nAll values must be between 0 and n-1\n"),
        (lambda e: e.permutation(3).get_permutation(3), "Error in Permutation! Index 3 is out of range\n"),
        (lambda e: e.permutation(3).get_permutation_inverse(-1), "Error in Permutation! Index -1 is out of range\n"),
        (lambda e: e.permutation(1).get_variable(0), "Error in Permutation! Index 0 is out of range\n"),
        (lambda e: e.permutation(-1), NEGATIVE_PERMUTATION),
        (lambda e: e.permutation(-2**31), NEGATIVE_PERMUTATION),
    ],
    ids=["repeated", "outside", "position", "inverse", "variable of one", "negative size", "most negative size"],
)
def test_refused_permutations_and_indices(env, call, text):
    raises_pyexp(text, lambda: call(env))


# Each row: the calls made one after another on a permutation of 4 starting at [0, 1, 2, 3]
# (a position given an item, or an item given a position) and the arrangement they leave.
SETTINGS = {
    "a swap by two calls": ([("position", 0, 1), ("position", 1, 0)], [1, 0, 2, 3]),
    "one call": ([("position", 2, 0)], [2, 1, 0, 3]),
    "a whole arrangement, position by position": (
        [("position", i, item) for i, item in enumerate([3, 0, 2, 1])], [3, 0, 2, 1]),
    "an item's position": ([("item", 3, 0)], [3, 1, 2, 0]),
    "the item it holds": ([("position", 1, 1.0)], [0, 1, 2, 3]),
    "True": ([("position", 0, True)], [1, 0, 2, 3]),
}


@pytest.mark.parametrize("calls, arrangement", SETTINGS.values(), ids=list(SETTINGS))
@pytest.mark.parametrize("stochastic", [False, True], ids=["deterministic", "stochastic"])
def test_setting_a_permutation_moves_an_item_there_by_a_swap(calls, arrangement, stochastic):
    e = tv.Env(stochastic)
    p = e.permutation(4)
    handles = {"position": p.get_permutation(), "item": p.get_permutation_inverse()}
    where = e.sum([handles["item"][i] * 10 ** i for i in range(4)])
    e.evaluate()
    for kind, at, value in calls:
        handles[kind][at].set_value(value)
    e.evaluate()
    assert assert_permutation(p) == arrangement
    assert where.get_value() == sum(arrangement.index(i) * 10 ** i for i in range(4))
    e.minimize_det(where, 20)  # the search starts from a consistent permutation
    assert_permutation(p)
    e.end()


@pytest.mark.parametrize("kind, value", [("position", 1.5), ("position", 4), ("position", -1), ("item", 7),
                                         ("item", NAN)])
def test_a_permutation_refuses_what_is_no_item_or_position(env, kind, value):
    p = env.permutation([2, 0, 3, 1])
    handle = {"position": p.get_permutation(1), "item": p.get_permutation_inverse(1)}[kind]
    text = {"position": "A position of a permutation holds one of its items",
            "item": "An item of a permutation sits at one of its positions"}[kind]
    raises_pyexp("%s, a whole number from 0 to 3, not %g\n" % (text, value), lambda: handle.set_value(value))
    env.evaluate()
    assert assert_permutation(p) == [2, 0, 3, 1]


def test_convex_combinations_of_two_and_more_weights(env):
    pair = env.convex_combination(init=[0.5, 0.5])
    assert len(pair.get_variables()) == 1
    assert values(pair.get_combination()) == [0.5, 0.5]
    three = env.convex_combination([0.2, 0.3, 0.5])
    assert len(three.get_variables()) == 3
    assert values(three.get_combination()) == pytest.approx([0.2, 0.3, 0.5])
    assert three.get_combination(2).get_value() == pytest.approx(0.5)
    assert three.get_variable(0).get_value() == pytest.approx(0.2)
    drawn = values(env.convex_combination(size=4).get_combination())
    assert len(drawn) == 4 and min(drawn) >= 0 and sum(drawn) == pytest.approx(1, abs=1e-12)


NAN_WEIGHT = "The initial weight %d is NaN: a decision's initial value must be a number.\n"


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda e: e.convex_combination([0.6, 0.6]),
         "Initialization of convex combination fails as initialization vector does not sum to 1!\n"),
        (lambda e: e.convex_combination([1.2, -0.2]), RANGE_TEXT),
        (lambda e: e.convex_combination([NAN, 1.0]), RANGE_TEXT + NAN_WEIGHT % 0),
        (lambda e: e.convex_combination([0.5, NAN, 0.5]), RANGE_TEXT + NAN_WEIGHT % 1),
        (lambda e: e.convex_combination(1), "Error in ConvexCombination! A convex combination needs at least two weights\n"),
        (lambda e: e.convex_combination([1.0]),
         "Error in ConvexCombination! A convex combination needs at least two weights\n"),
        (lambda e: e.convex_combination(3).get_combination(3), "Error in ConvexCombination! Index 3 is out of range\n"),
    ],
    ids=["sum", "outside", "nan of two", "nan of three", "one weight", "one start", "index"],
)
def test_refused_convex_combinations(env, call, text):
    raises_pyexp(text, lambda: call(env))


def test_convex_combination_stays_on_the_simplex_in_a_solve(env):
    target = [0.1, 0.2, 0.7]
    mix = env.convex_combination(3)
    weights = mix.get_combination()
    loss = env.sum([env.sqr(w - t) for w, t in zip(weights, target)])
    start = loss.get_value()
    best = env.minimize_det(loss, 30)
    got = values(weights)
    assert min(got) >= 0 and sum(got) == pytest.approx(1, abs=1e-12)
    assert best == pytest.approx(loss.get_value())
    assert best <= start


def test_sortings_equal_sorted_after_random_changes(env):
    rng = random.Random(11)
    grid = [k + f for k in range(-20, 20) for f in (0, 0.2, 0.7)]  # no value halfway between integers
    n = 9
    terms = [env.continuous(-30, 30, rng.choice(grid)) for _ in range(n)]
    ints, reals = env.int_sorting(terms), env.float_sorting(terms)
    top, bottom = env.partial_sorting(terms, 3, True), env.partial_sorting(terms=terms, topNumber=2, maximize=False)
    for _ in range(40):
        for i in rng.sample(range(n), rng.randint(1, n)):
            terms[i].set_value(rng.choice(grid))
        env.evaluate()
        now = values(terms)
        assert values(reals.get()) == sorted(now)
        assert values(ints.get()) == sorted(round(v) for v in now)
        order = [int(i) for i in values(reals.get_permutation())]
        assert [now[i] for i in order] == sorted(now)
        inverse = values(reals.get_permutation_inverse())
        assert [inverse[i] for i in order] == list(range(n))
        assert [reals.get_position(i).get_value() for i in range(n)] == inverse
        assert [reals.get_original_position(t).get_value() for t in range(n)] == order
        for sorting, k, reverse in ((top, 3, True), (bottom, 2, False)):
            got = values(sorting.get())
            assert got[:k] == sorted(now, reverse=reverse)[:k]
            assert sorted(got) == sorted(now)


def test_int_sorting_beyond_the_smallest_integer():
    """Numbers at or below -2^63 round to no integer of the range: published undefined, sorted first,
    in an ordinary solve too (x^3 reaches -1e21)."""
    flags, order, solved_flag, outcome = child_result(
        """
        import sys
        import tarvexdemo as tv
        e = tv.Env()
        s = e.int_sorting(e.convert([-2.0 ** 63, -1e30, float("-inf"), -2.0 ** 63 + 2048, 5.0]))
        flags = [t.status_ok() for t in s.get()]
        order = [t.get_value() for t in s.get_permutation()]
        x, y = e.continuous(-1e7, 1e7, 3), e.continuous(-1, 1, 0)
        smallest = e.int_sorting([x * x * x, y]).get(0)
        x.set_value(-1e7)
        e.evaluate()
        solved_flag = smallest.status_ok()
        x.set_value(3.0)
        e.evaluate()
        try:
            e.minimize_det(smallest, 200)
            outcome = "solved"
        except tv.PyExp as err:  # the engine met the undefined objective
            outcome = str(err)[:3]
        sys.stderr.write("RESULT " + repr((flags, order, solved_flag, outcome)) + "\\n")
        """)
    assert flags == [False, False, False, True, True]
    assert order == [2, 1, 0, 3, 4]  # equal negatives in reverse input order
    assert solved_flag is False
    assert outcome in ("solved", "S4:")


def test_a_sorting_over_an_undefined_input_is_undefined_until_it_is_defined(env):
    """x / y at y = 0 is flagged undefined: every output of both sortings depends on it, and is
    undefined; at y = 2 they sort again as numbers."""
    x, y = env.continuous(0, 10, 1), env.continuous(0, 10, 0)
    q = x / y
    terms = [q, env.convert(2.5), env.convert(-7.0)]
    ints, reals = env.int_sorting(terms), env.float_sorting(terms)
    outputs = [s.get() + s.get_permutation() + s.get_permutation_inverse() for s in (ints, reals)]
    assert not q.status_ok()
    assert not any(t.status_ok() for t in outputs[0] + outputs[1])
    y.set_value(2)
    env.evaluate()
    assert values(reals.get()) == [-7, 0.5, 2.5] and values(ints.get()) == [-7, 1, 3]
    assert values(ints.get_permutation()) == values(reals.get_permutation()) == [2, 0, 1]


def test_partial_sorting_of_four_values(env):
    s = env.partial_sorting(env.convert([4, 9, 1, 7]), 2, True)
    got = values(s.get())
    assert got[:2] == [9, 7] and len(got) == 4
    assert s.get(0).get_value() == 9


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda e: e.int_sorting([e.convert(1)]), "Error when creating Sorting!\nA sorting needs at least two terms\n"),
        (lambda e: e.float_sorting([]), "Error when creating Sorting!\nA sorting needs at least two terms\n"),
        (lambda e: e.partial_sorting(e.convert([1, 2]), 3, True),
         "Error when creating Sorting!\nThe number of sorted extremes must lie between 1 and the number of terms\n"),
        (lambda e: e.float_sorting(e.convert([1, 2])).get(2), "Error in Sorting! Index 2 is out of range\n"),
        (lambda e: e.float_sorting(e.convert([1, 2])).get_position(-1), "Error in Sorting! Index -1 is out of range\n"),
    ],
    ids=["one term", "no term", "too many extremes", "position", "original"],
)
def test_refused_sortings(env, call, text):
    raises_pyexp(text, lambda: call(env))


def programme(env, obj, var_bounds, row_bounds, matrix, maximize, condition=None):
    args = [env.convert([float(x) for x in obj]), env.convert([float(x) for x in var_bounds]),
            env.convert([float(x) for x in row_bounds]), env.convert([[float(x) for x in r] for r in matrix]), maximize]
    return env.lp(*args) if condition is None else env.lp(*args, condition)


# max x + y  s.t.  x + 2y <= 4,  3x + y <= 6,  x, y >= 0:  x = 1.6, y = 1.2, duals 0.4, 0.2.
TWO_BY_TWO = ([1, 1], [0, INF, 0, INF], [-INF, 4, -INF, 6], [[1, 2], [3, 1]], True)


@pytest.mark.parametrize(
    "lp, status",
    [
        (TWO_BY_TWO, 1),
        (([1], [0, 1], [2, INF], [[1]], False), 0),  # x in [0, 1] with x >= 2
        (([1, 1], [0, INF, 0, INF], [-INF, 1], [[1, -1]], True), 2),  # max x + y with x - y <= 1
    ],
    ids=["optimal", "infeasible", "unbounded"],
)
def test_lp_statuses(env, lp, status):
    assert programme(env, *lp).get_solution_status().get_value() == status


def test_lp_values_and_duals(env):
    lp = programme(env, *TWO_BY_TWO)
    assert lp.get_dual_status().get_value() == 1
    assert lp.get_objective().get_value() == pytest.approx(2.8)
    assert values(lp.get_solution()) == pytest.approx([1.6, 1.2])
    assert values(lp.get_row_sums()) == pytest.approx([4, 6])
    assert values(lp.get_row_duals()) == pytest.approx([0.4, 0.2])
    assert values(lp.get_column_duals()) == pytest.approx([0, 0], abs=1e-9)


def test_lp_changes_equal_a_fresh_solve(env):
    rng = random.Random(5)
    cost = [env.continuous(-5, 5, 1) for _ in range(3)]
    cap = env.continuous(0, 20, 10)
    var_bounds = env.convert([0.0, 4.0, 0.0, 5.0, 0.0, 6.0])
    lp = env.lp(cost, var_bounds, [env.convert(-INF), cap], env.convert([[1.0, 2.0, 1.0]]), True)
    for _ in range(6):
        new_cost = [rng.choice([-2, 0.5, 1, 3]) for _ in cost]
        new_cap = rng.choice([2, 7, 11])
        for c, v in zip(cost, new_cost):
            c.set_value(float(v))
        cap.set_value(float(new_cap))
        env.evaluate()
        fresh = programme(env, new_cost, [0, 4, 0, 5, 0, 6], [-INF, new_cap], [[1, 2, 1]], True)
        assert lp.get_solution_status().get_value() == 1
        assert lp.get_objective().get_value() == pytest.approx(fresh.get_objective().get_value())


def test_lp_condition_gates_the_solve(env):
    on = env.continuous(0, 1, 0)
    lp = programme(env, *TWO_BY_TWO, condition=on >= 0.5)
    assert lp.get_solution_status().get_value() == 3
    on.set_value(1.0)
    env.evaluate()
    assert lp.get_solution_status().get_value() == 1
    assert lp.get_objective().get_value() == pytest.approx(2.8)


@pytest.mark.parametrize(
    "obj, var_bounds, row_bounds, matrix",
    [
        ([NAN, 1], [0, 1, 0, 1], [-INF, 4], [[1, 1]]),
        ([INF, 1], [0, 1, 0, 1], [-INF, 4], [[1, 1]]),
        ([1, 1], [0, 1, 0, 1], [-INF, 0.5], [[1, NAN]]),
        ([1, 1], [0, 1, 0, 1], [-INF, 0.5], [[-INF, 1]]),
        ([1, 1], [0, NAN, 0, 1], [-INF, 4], [[1, 1]]),
        ([1, 1], [0, 1, 0, 1], [NAN, 4], [[1, 1]]),
        ([1, 1], [INF, INF, 0, 1], [-INF, 4], [[1, 1]]),
        ([1, 1], [0, -INF, 0, 1], [-INF, 4], [[1, 1]]),
        ([1, 1], [0, 1, 0, 1], [INF, INF], [[1, 1]]),
    ],
    ids=["nan cost", "infinite cost", "nan coefficient", "infinite coefficient", "nan column bound", "nan row bound",
         "lower bound +inf", "upper bound -inf", "row lower bound +inf"],
)
def test_lp_over_data_that_are_no_valid_numbers_is_not_solved(env, obj, var_bounds, row_bounds, matrix):
    assert programme(env, obj, var_bounds, row_bounds, matrix, True).get_solution_status().get_value() == -1


def test_lp_leaves_invalid_data_unsolved_and_solves_them_once_valid(env):
    scale = env.continuous(0, 10, 0)
    cost = env.convert(1.0) + scale * 1e308 * 10 - scale * 1e308 * 10  # not a number while scale is not 0
    lp = env.lp([cost, env.convert(1.0)], env.convert([0.0, INF, 0.0, INF]), env.convert([-INF, 4.0, -INF, 6.0]),
                env.convert([[1.0, 2.0], [3.0, 1.0]]), True)
    assert lp.get_solution_status().get_value() == 1
    for s, status in ((1.0, -1), (0.0, 1), (2.0, -1), (0.0, 1)):
        scale.set_value(s)
        env.evaluate()
        assert lp.get_solution_status().get_value() == status, s
    assert lp.get_objective().get_value() == pytest.approx(2.8)


# TWO_BY_TWO over decisions (1e30 stands for an infinite bound), with a condition (on >= 0.5)
# read from the last decision.
DECIDED_TWO_BY_TWO = [1, 1, 0, 10, 0, 10, -1e30, 4, -1e30, 6, 1, 2, 3, 1, 1]


def lp_over(env, data):
    return env.lp(data[0:2], data[2:6], data[6:10], [data[10:12], data[12:14]], True, data[14] >= 0.5)


def lp_outputs(lp):
    terms = ([lp.get_solution_status(), lp.get_objective(), lp.get_dual_status()] + lp.get_solution() +
             lp.get_row_sums() + lp.get_row_duals() + lp.get_column_duals())
    return values(terms)


# Each row: the changes (decision, value) of each evaluation and the status they lead to.
LP_PATHS = {
    "row lower bound out of reach": ([[(6, 50)]], 0),
    "row upper bound below zero": ([[(7, -5)]], 0),
    "crossed column bounds": ([[(2, 7), (3, 5)]], 0),
    "no upper bounds": ([[(3, 1e30), (5, 1e30), (7, 1e30), (9, 1e30)]], 2),
    "infeasible, then unbounded": ([[(6, 50)], [(6, -1e30), (3, 1e30), (5, 1e30), (7, 1e30), (9, 1e30)]], 2),
    "row upper bound -1e20": ([[(7, -1e20)]], -1),
    "row upper bound -1e25": ([[(9, -1e25)]], -1),
    "row lower bound 1e20": ([[(6, 1e20)]], -1),
    "column lower bound 1e25": ([[(2, 1e25)]], -1),
    "coefficient 1e16": ([[(12, 1e16)]], -1),
    "switched off": ([[(14, 0)]], 3),
}


@pytest.mark.parametrize("steps, status", LP_PATHS.values(), ids=list(LP_PATHS))
@pytest.mark.parametrize("idle", [0, 2])
def test_lp_reached_by_changes_reads_as_one_built_on_its_data(env, steps, status, idle):
    data = [env.continuous(-1e30, 1e30, v) for v in DECIDED_TWO_BY_TWO]
    lp = lp_over(env, data)
    for _ in range(idle):
        env.evaluate()
    for changes in steps:
        for at, value in changes:
            data[at].set_value(value)
        env.evaluate()
    fresh = lp_over(env, data)
    assert lp_outputs(lp) == lp_outputs(fresh) == [status] + [0] * 10
    for at, value in enumerate(DECIDED_TWO_BY_TWO):
        data[at].set_value(value)
    env.evaluate()
    assert lp_outputs(lp) == pytest.approx(lp_outputs(fresh), abs=1e-9)
    assert lp.get_objective().get_value() == pytest.approx(2.8)


def test_refused_lp_shape(env):
    raises_pyexp("Error when creating LP Term\nYou must specify lower and upper bound for each variable!\n",
                 lambda: programme(env, [1, 1, 1], [0, 1, 0, 1, 0], [], [], False))


def test_dense_equation_system_against_a_hand_solution(env):
    # 2a + b = 3, a + 3b = 5 gives (0.8, 1.4); the right-hand side (1, 0) gives (0.6, -0.2).
    a = env.continuous(-10, 10, 2)
    system = env.equation_system(matrix=[[a, env.convert(1)], env.convert([1, 3])], rhs=env.convert([[3, 5], [1, 0]]))
    assert system.get_solution_status().get_value() == 1
    assert values(system.get_solution(0)) == pytest.approx([0.8, 1.4])
    assert [values(x) for x in system.get_solutions()] == [pytest.approx([0.8, 1.4]), pytest.approx([0.6, -0.2])]
    a.set_value(4.0)  # 4a + b = 3, a + 3b = 5: (4/11, 17/11)
    env.evaluate()
    assert values(system.get_solution(0)) == pytest.approx([4 / 11, 17 / 11])
    a.set_value(1 / 3)  # rows proportional: singular
    env.evaluate()
    assert system.get_solution_status().get_value() == 0
    raises_pyexp("Error in EQSystem! Index 2 is out of range\n", lambda: system.get_solution(2))


def test_sparse_equation_system_against_a_hand_solution(env):
    # 2a + c = 3, 4b = 8, 5c = 10: (0.5, 2, 2).
    entries = env.convert([2.0, 4.0, 5.0, 1.0])
    system = env.equation_system(nonzeros=entries, rows=[0, 1, 2, 0], columns=[0, 1, 2, 2],
                                 rhs=env.convert([[3.0, 8.0, 10.0]]))
    assert system.get_solution_status().get_value() == 1
    assert values(system.get_solution(0)) == pytest.approx([0.5, 2, 2])
    on = env.continuous(0, 1, 0)
    gated = env.equation_system(nonzeros=entries, row=[0, 1, 2, 0], columns=[0, 1, 2, 2],
                                rhs=env.convert([[3.0, 8.0, 10.0]]), condition=on)
    assert gated.get_solution_status().get_value() == -1
    on.set_value(1.0)
    env.evaluate()
    assert values(gated.get_solution(0)) == pytest.approx([0.5, 2, 2])


@pytest.mark.parametrize("sparse", [False, True], ids=["dense", "sparse"])
def test_equation_system_over_data_that_are_no_numbers_is_not_solved(env, sparse):
    """c x0 = 2 + huge(b), 4 x1 = 8, with c + huge(a) - huge(a) as the entry: status -1 while an entry or a
    right-hand side is not a finite number, the changes made meanwhile solved once they are again."""
    def huge(t):
        return t * 1e308 * 10  # infinite unless t is 0

    a, b, c = env.continuous(-1, 1, 0), env.continuous(-1, 1, 1), env.continuous(1, 4, 2)
    entry, right = c + huge(a) - huge(a), env.convert(2.0) + huge(b)
    rhs = [[right, env.convert(8.0)]]
    if sparse:
        system = env.equation_system(nonzeros=[entry, env.convert(4.0)], rows=[0, 1], columns=[0, 1], rhs=rhs)
    else:
        system = env.equation_system([[entry, env.convert(0.0)], env.convert([0.0, 4.0])], rhs)
    status = system.get_solution_status()
    assert status.get_value() == -1
    for av, bv, cv, expected in ((0, 0, 2, [1, 2]), (1, 0, 4, None), (0, 0, 4, [0.5, 2]), (0, -1, 4, None),
                                 (0, 0, 2, [1, 2])):
        for term, v in ((a, av), (b, bv), (c, cv)):
            term.set_value(float(v))
        env.evaluate()
        if expected is None:
            assert status.get_value() == -1, (av, bv, cv)
        else:
            assert status.get_value() == 1, (av, bv, cv)
            assert values(system.get_solution(0)) == pytest.approx(expected)


@pytest.mark.parametrize("changes, status", [
    ([(2, 4), (3, 2)], 0),  # the second row twice the first
    ([(4, 0)], -1),  # switched off
], ids=["singular", "switched off"])
@pytest.mark.parametrize("sparse", [False, True], ids=["dense", "sparse"])
def test_equation_system_reached_by_changes_reads_as_one_built_on_its_data(env, changes, status, sparse):
    data = [env.continuous(-10, 10, v) for v in (2, 1, 1, 3, 1)]  # [[2, 1], [1, 3]], condition

    def system():
        rhs, on = env.convert([[3.0, 5.0], [1.0, 0.0]]), data[4] >= 0.5
        if sparse:
            return env.equation_system(data[:4], [0, 0, 1, 1], [0, 1, 0, 1], rhs, on)
        return env.equation_system([data[0:2], data[2:4]], rhs, on)

    def outputs(s):
        return [s.get_solution_status().get_value()] + [values(x) for x in s.get_solutions()]

    changed = system()
    for at, value in changes:
        data[at].set_value(float(value))
    env.evaluate()
    assert outputs(changed) == outputs(system()) == [status, [0, 0], [0, 0]]
    data[2].set_value(0.0)  # [[2, 1], [0, 3]]
    data[3].set_value(3.0)
    data[4].set_value(1.0)
    env.evaluate()
    assert outputs(changed)[0] == 1
    assert outputs(changed)[1:] == [pytest.approx([2 / 3, 5 / 3]), pytest.approx([0.5, 0])]


def test_sparse_forms_name_their_row_indices_apart(env):
    entries, rhs, on = env.convert([1.0]), env.convert([[1.0]]), env.convert(True)
    with pytest.raises(TypeError):
        env.equation_system(nonzeros=entries, rows=[0], columns=[0], rhs=rhs, condition=on)
    with pytest.raises(TypeError):
        env.equation_system(nonzeros=entries, row=[0], columns=[0], rhs=rhs)


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda e: e.equation_system(e.convert([1.0, 1.0]), [0], [0, 1], e.convert([[1.0, 1.0]])),
         "Must specify row and column indices for each non-zero marix entry!\n"),
        (lambda e: e.equation_system(e.convert([1.0]), [0], [0], []), "Must provide at least one right-hand-side vector!\n"),
        (lambda e: e.equation_system(e.convert([1.0, 1.0]), [0, 2], [0, 1], e.convert([[1.0, 1.0]])),
         "Row and column indices of matrix entries must lie between 0 and n-1!\n"),
        (lambda e: e.equation_system(e.convert([1.0, 1.0]), [0, 0], [1, 1], e.convert([[1.0, 1.0]])),
         "Each matrix entry must be specified only once!\n"),
        (lambda e: e.equation_system(e.convert([[1.0, 2.0], [3.0]]), e.convert([[1.0, 1.0]])), "Matrix is not square!\n"),
        (lambda e: e.equation_system(e.convert([[1.0, 2.0], [3.0, 4.0]]), e.convert([[1.0]])),
         "Right hand side vectors must match matrix size!\n"),
    ],
    ids=["indices", "no right-hand side", "outside", "twice", "not square", "right-hand side"],
)
def test_refused_equation_systems(env, call, text):
    raises_pyexp("Error when creating EQSystem Term\n" + text, lambda: call(env))


def test_terms_of_another_environment_are_refused(env):
    other = tv.Env()
    try:
        mixed = [env.convert(1), other.convert(2)]
        raises_pyexp("Sorting operator on terms that do not share the same environment!\n",
                     lambda: env.float_sorting(mixed))
        raises_pyexp("lp operator on terms that do not share the same environment!\n",
                     lambda: env.lp([other.convert(1)], env.convert([0, 1]), [], [], True))
        raises_pyexp("equation_system operator on terms that do not share the same environment!\n",
                     lambda: env.equation_system([mixed, mixed], [env.convert([1, 1])]))
    finally:
        other.end()


def test_shortest_round_trip_over_a_permutation(env):
    """Five cities on a regular pentagon: the best tour follows its sides. The leg from c to d
    counts when d's position follows c's."""
    n = 5
    points = [(math.cos(2 * math.pi * c / n), math.sin(2 * math.pi * c / n)) for c in range(n)]
    tour = env.permutation([0, 2, 4, 1, 3])
    position = tour.get_permutation_inverse()
    legs = [(position[d] == (position[c] + 1) % n) * math.dist(points[c], points[d])
            for c in range(n) for d in range(n) if c != d]
    length = env.sum(legs)
    perimeter = n * 2 * math.sin(math.pi / n)
    assert length.get_value() > perimeter + 1
    assert env.minimize_det(length, 20) == pytest.approx(perimeter)
    assert length.get_value() == pytest.approx(perimeter)
    order = assert_permutation(tour)
    assert all((order[(i + 1) % n] - order[i]) % n in (1, n - 1) for i in range(n))


def test_capacity_investment_with_an_lp_term(env):
    """Capacity bought at 3 per unit serves two products (demand 3 at price 5, demand 2 at price 2);
    the LP sells the best mix for the capacity, and buying 3 units earns 15 - 9 = 6."""
    capacity = env.categorical(0, 10, 8)
    sales = env.lp(env.convert([5.0, 2.0]), env.convert([0.0, 3.0, 0.0, 2.0]), [env.convert(-INF), capacity],
                   env.convert([[1.0, 1.0]]), True)
    loss = capacity * 3 - sales.get_objective()
    assert loss.get_value() == pytest.approx(24 - 19)
    assert env.minimize_det(loss, 100) == pytest.approx(-6)
    assert capacity.get_value() == 3
    assert values(sales.get_solution()) == pytest.approx([3, 0])
    assert sales.get_solution_status().get_value() == 1


def test_handle_classes_are_registered_in_order():
    classes = ["Permutation", "ConvexCombination", "Partition", "SwitchCondition", "IntervalCondition", "Tensor",
               "Canvas", "LP", "EQSystem", "Sorting"]
    assert [n for n in vars(tv) if n in classes] == classes
    assert list(vars(tv)).index("StatusType") < list(vars(tv)).index("Permutation")
    assert list(vars(tv)).index("Sorting") < list(vars(tv)).index("AggregatorType")


# Two permutations and a convex combination, with the checks the children run.
FREEZING_MODEL = """
import sys
import tarvexdemo as tv
env = tv.Env()
p = env.permutation(4)
q = env.permutation([1, 0, 2])
mix = env.convex_combination([0.2, 0.3, 0.5])
weight = [1.0, 2.0, 3.0, 4.0]
objective = (env.sum([p.get_permutation(i) * weight[i] for i in range(4)]) + q.get_permutation(0)
             + env.sqr(mix.get_combination(0) - 0.6))
def values(terms):
    return [t.get_value() for t in terms]
def say(*words):
    print(*words, file=sys.stderr)
def assert_permutation(perm):
    order = values(perm.get_permutation())
    inverse = values(perm.get_permutation_inverse())
    assert sorted(order) == list(range(len(order)))
    assert [inverse[int(element)] for element in order] == list(range(len(order)))
"""

PART_OF = "a {kind} is frozen and unfrozen as a whole, with all its {n} decisions in one call of {verb}_terms\n"


@pytest.mark.parametrize(
    "action, text",
    [
        ("env.freeze_term(p.get_variable(1))",
         "Cannot freeze position 1 of permutation 0 alone: " + PART_OF.format(kind="permutation", n=4, verb="freeze")),
        ("env.freeze_terms(q.get_variables()[1:])",
         "Cannot freeze position 1 of permutation 1 alone: " + PART_OF.format(kind="permutation", n=3, verb="freeze")),
        ("env.freeze_term(mix.get_variable(2))",
         "Cannot freeze weight 2 of convex combination 0 alone: "
         + PART_OF.format(kind="convex combination", n=3, verb="freeze")),
        ("env.unfreeze_term(p.get_variable(3))",
         "Cannot unfreeze position 3 of permutation 0 alone: "
         + PART_OF.format(kind="permutation", n=4, verb="unfreeze")),
    ],
    ids=["position", "positions", "weight", "unfreeze position"],
)
def test_a_structure_is_not_frozen_in_part(action, text):
    # Before, the solve after such a freeze aborted, crashed or wrote past the engine's vectors.
    run = child_process(FREEZING_MODEL + f"""
count = env.get_number_variables()
try:
    {action}
except tv.PyExp as refusal:
    say("REFUSED", repr(str(refusal)))
assert env.get_number_variables() == count
env.minimize_det(objective, 30)
assert_permutation(p)
assert_permutation(q)
say("SOLVED")
""")
    assert run.returncode == 0, run.stderr[-2000:]
    assert f"REFUSED {text!r}" in run.stderr
    assert "SOLVED" in run.stderr


def test_a_structure_frozen_as_a_whole_keeps_its_values_through_a_solve():
    # Before, a permutation frozen whole failed the assertion that its positions are decisions.
    run = child_process(FREEZING_MODEL + """
count = env.get_number_variables()
frozen = p.get_variables() + mix.get_variables()
before = values(frozen)
env.freeze_terms(frozen)
assert env.get_number_variables() == count - 7
env.minimize_det(objective, 30)
assert values(frozen) == before
assert_permutation(p)
assert_permutation(q)
assert values(q.get_permutation())[0] == 0
env.unfreeze_terms(list(reversed(frozen)))
assert env.get_number_variables() == count
env.minimize_det(objective, 30)
assert_permutation(p)
assert values(p.get_permutation()) == [3, 2, 1, 0]
assert abs(sum(values(mix.get_combination())) - 1) < 1e-12
say("SOLVED")
""")
    assert run.returncode == 0, run.stderr[-2000:]
    assert "SOLVED" in run.stderr


def _weights_a_solve_leaves(n, seed, stochastic):
    """The weights of an n-way convex combination after a short solve over them."""
    e = tv.Env(stochastic)
    e.seed(seed)
    weights = e.convex_combination(n).get_combination()
    target = e.sum([e.sqr(w - (i + 1) / (n * (n + 1) / 2)) for i, w in enumerate(weights)])
    if stochastic:
        target = e.aggregate_mean(target * e.continuous_uniform(0.5, 1.5))
    e.minimize_det(target, 40)
    left = [w.get_value() for w in weights]
    e.end()
    return left


# (n, seed, stochastic): weights as a solve leaves them, which sum to 1 within rounding only.
LEFT_WEIGHTS = [(n, seed, stochastic) for n in (3, 4, 5, 7, 10) for seed in range(4) for stochastic in (False, True)]


@pytest.mark.parametrize("n, seed, stochastic", LEFT_WEIGHTS,
                         ids=[f"{n} weights, seed {s}{', stochastic' if st else ''}" for n, s, st in LEFT_WEIGHTS])
def test_a_convex_combination_built_at_weights_that_sum_to_1_within_rounding_reads_them(n, seed, stochastic):
    given = _weights_a_solve_leaves(n, seed, stochastic)
    e = tv.Env(stochastic)
    try:
        weights = e.convex_combination(given).get_combination()
        built = [w.get_value() for w in weights]
        e.evaluate()
        assert (built, [w.get_value() for w in weights]) == (given, given)
    finally:
        e.end()


def _normalised_weights(n, seed):
    """n random weights divided by their sum: 1 within a few roundings, rarely exactly."""
    rng = random.Random(seed)
    drawn = [rng.random() for _ in range(n)]
    total = 0.0
    for d in drawn:
        total += d
    return [d / total for d in drawn]


# (n, first seed): 40 weight vectors each, of the sizes a model states by hand.
NORMALISED = [(n, first) for n in (3, 4, 5, 7, 10) for first in range(0, 400, 40)]


@pytest.mark.parametrize("n, first", NORMALISED, ids=[f"{n} weights, seeds {f}-{f + 39}" for n, f in NORMALISED])
def test_a_convex_combination_built_at_normalised_weights_reads_them(n, first):
    e = tv.Env()
    try:
        given = [_normalised_weights(n, seed) for seed in range(first, first + 40)]
        built = [e.convex_combination(g).get_combination() for g in given]
        read = [[w.get_value() for w in weights] for weights in built]
        e.evaluate()
        assert read == given
        assert [[w.get_value() for w in weights] for weights in built] == given
    finally:
        e.end()
