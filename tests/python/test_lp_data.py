"""LP sub-models over extreme data: what is refused, and that the outputs depend on the data only,
whether the LP was built over them or reached them by changes, after evaluations and solves."""
import math

import pytest

import tarvexdemo as tv
from support import child_result

INF = math.inf

# min c*x1 + 2*x2, x1 in [lb, 4], x2 in [0, 5], a*x1 + x2 in [rl, 2]: at c = -2, lb = -10, a = 1
# the optimum is -4 at (2, 0). Positions: 0 c, 2 lb, 6 rl, 7 ru, 8 a; 1e30 is no bound.
ORDINARY = [-2.0, 2.0, -10.0, 4.0, 0.0, 5.0, -1e30, 2.0, 1.0, 1.0]


def lp_over(env, data, maximize=False):
    return env.lp(data[0:2], data[2:6], data[6:8], [data[8:10]], maximize)


def outputs(lp):
    terms = ([lp.get_solution_status(), lp.get_objective(), lp.get_dual_status()] + lp.get_solution() +
             lp.get_row_sums() + lp.get_row_duals() + lp.get_column_duals())
    return [t.get_value() for t in terms]


def decided(env, values):
    return [env.continuous(-1e30, 1e30, v) for v in values]


# Each case: changes to ORDINARY (position, value), the status and objective every path reads.
EXTREME = {
    "lower bound -1e17": ([(2, -1e17)], 1, -4),
    "lower bound -5e19": ([(2, -5e19)], 1, -4),
    "lower bound -9.9e19": ([(2, -9.9e19)], 1, -4),
    "lower bound -1e20 reads as none": ([(2, -1e20)], 1, -4),
    "cost -1e14": ([(0, -1e14)], 1, -2e14),
    "cost 5e18 refused": ([(0, 5e18)], -1, 0),
    "cost -5e19 refused": ([(0, -5e19)], -1, 0),
    "cost 1e15 refused": ([(0, 1e15)], -1, 0),
    "coefficient -1e14": ([(8, -1e14)], 1, -8),
    "coefficient -1e13": ([(8, -1e13)], 1, -8),
    "coefficient 1e15 refused": ([(8, 1e15)], -1, 0),
    "inverted row, coefficient 1e16 refused": ([(6, 3.0), (8, 1e16)], -1, 0),
    "inverted row": ([(6, 3.0)], 0, 0),
    "coefficient 5e-8 reads as 0": ([(8, 5e-8)], 1, -8),
    "upper bound 1e25 reads as none, cost 2": ([(0, 2.0), (3, 1e25)], 1, -20),
    "row upper bound -1e20 refused": ([(7, -1e20)], -1, 0),
    # unbounded through x2: reached by changes, a warm start from the last optimum ended
    # unbounded (2) where a solve from scratch cannot tell (-1)
    "x1 >= 0 boxed by the row, x2 unbounded below": (
        [(1, 0.5), (2, 0.0), (3, 1e30), (4, -1e30), (6, -3.0), (8, -1.5), (9, 0.0)], -1, 0),
}


@pytest.mark.parametrize("changes, status, objective", EXTREME.values(), ids=list(EXTREME))
def test_extreme_lp_reads_the_same_built_and_reached(env, changes, status, objective):
    values = list(ORDINARY)
    for at, v in changes:
        values[at] = v
    built = lp_over(env, decided(env, values))
    data = decided(env, ORDINARY)
    reached = lp_over(env, data)
    for at, v in changes:
        data[at].set_value(v)
    env.evaluate()
    assert outputs(built)[:2] == [status, pytest.approx(objective, rel=1e-9)]
    assert outputs(reached) == pytest.approx(outputs(built), rel=1e-9, abs=1e-9)
    # and back: the ordinary data read as a build on them, whatever came before
    for at, v in enumerate(ORDINARY):
        data[at].set_value(v)
    env.evaluate()
    assert outputs(reached) == pytest.approx(outputs(lp_over(env, decided(env, ORDINARY))), abs=1e-9)
    assert outputs(reached)[:2] == [1, pytest.approx(-4)]


# max 5.370288563598796 x1 + 2 x2, x1 in [0, 4], x2 in [0, 5], x1 + 0.5 x2 <= r: x1 = r, x2 = 0.
@pytest.mark.parametrize("r", [3.9999, 3.9999999, 3.99999992, 3.999999999])
def test_ordinary_lp_is_solved_built_and_reached(env, r):
    values = [5.370288563598796, 2.0, 0.0, 4.0, 0.0, 5.0, -1e30, r, 1.0, 0.5]
    built = lp_over(env, decided(env, values), maximize=True)
    values[7] = 3.5
    data = decided(env, values)
    reached = lp_over(env, data, maximize=True)
    data[7].set_value(r)
    env.evaluate()
    for lp in (built, reached):
        assert outputs(lp)[:2] == [1, pytest.approx(5.370288563598796 * r)]


def two_row_lp(env, data):
    """Two columns, two rows: costs, column bounds, row bounds, then the rows' coefficients."""
    return env.lp(data[0:2], data[2:6], data[6:10], [data[10:12], data[12:14]], False)


# Programmes of several optima (other solution values or duals), each solved first over other data:
# (data before, data after, the optimum of the data after, worked out by hand).
SEVERAL_OPTIMA = {
    "min x1, x2 free in [0, 4]": ([0, -1, 0, 2, 0, 2, -1e30, 2, -1e30, 2, 0, 2, 0, 2],
                                 [1, 0, 0, 2, 0, 4, -1e30, 4, -1e30, 6, 1, 1, 1, 1], 0),
    "two tight rows, one dual": ([-1, -1, 0, 2, 0, 4, -1e30, 4, -1e30, 6, 1, 2, 0, 2],
                                 [1, -1, 0, 4, 0, 4, -1e30, 4, -1e30, 4, 0, 1, 1, 0], -4),
    "min 2 x2, x1 free in [0, 2]": ([-1, 0, 0, 2, 0, 2, -1e30, 2, -1e30, 6, 1, 1, 0, 0],
                                    [0, 2, 0, 2, 0, 2, -1e30, 6, -1e30, 2, 0, 0, 1, 0], 0),
}


@pytest.mark.parametrize("before, after, optimum", SEVERAL_OPTIMA.values(), ids=list(SEVERAL_OPTIMA))
def test_an_lp_of_several_optima_reads_as_a_build_over_its_data(env, before, after, optimum):
    """The optimum taken depends on the data only, not on the optimum of the data before; and it is
    an optimum: a point within the bounds and rows whose cost is the programme's least."""
    data = decided(env, before)
    reached = two_row_lp(env, data)
    env.evaluate()
    for d, v in zip(data, after):
        d.set_value(v)
    env.evaluate()
    got = outputs(reached)
    assert got == outputs(two_row_lp(env, decided(env, after)))
    status, objective, _, x1, x2, row1, row2 = got[:7]
    cost, bounds, rows, matrix = after[0:2], after[2:6], after[6:10], [after[10:12], after[12:14]]
    sums = [m[0] * x1 + m[1] * x2 for m in matrix]
    assert (status, objective, cost[0] * x1 + cost[1] * x2) == (1, optimum, optimum)
    assert bounds[0] <= x1 <= bounds[1] and bounds[2] <= x2 <= bounds[3]
    assert [row1, row2] == sums and rows[0] <= sums[0] <= rows[1] and rows[2] <= sums[1] <= rows[3]


# Evaluations that pass through refused data and end on accepted ones, and the objective there.
REFUSED_THEN_ACCEPTED = {
    "cost 5e18, 1e12, coefficient -1e14": ([(0, 5e18)], [(0, 1e12)], [(8, -1e14)], -0.02),
    "cost 5e18, -1e14, coefficient -1e14": ([(0, 5e18)], [(0, -1e14)], [(8, -1e14)], -4e14),
    "cost 5e18, coefficient 1e16, both back": ([(0, 5e18)], [(8, 1e16)], [(0, -3.0), (8, 1.0)], -6),
}


@pytest.mark.parametrize("steps", REFUSED_THEN_ACCEPTED.values(), ids=list(REFUSED_THEN_ACCEPTED))
def test_refused_status_lasts_only_while_the_data_are_refused(env, steps):
    *changes, objective = steps
    data = decided(env, ORDINARY)
    lp = lp_over(env, data)
    for step in changes:
        for at, v in step:
            data[at].set_value(v)
        env.evaluate()
    built = lp_over(env, [env.convert(d.get_value()) for d in data])
    assert outputs(lp)[:2] == [1, pytest.approx(objective, rel=1e-9)]
    assert outputs(lp) == pytest.approx(outputs(built), rel=1e-9, abs=1e-9)


# The heap corruption: a condition switches a cost to -1e25 and a coefficient to 1e14 in a solve.
CRASH = """
import math, sys, tarvexdemo as tv
e = tv.Env(); a = e.categorical(0, 3, 0); b = e.categorical(0, 3, 2); c = e.categorical(0, 1, 1)
cond = e.eucl(0, b) < e.convert(7)
lp = e.lp([e.if_(cond, -1e25, a), cond], [e.convert(0.0), e.convert(4.0), e.convert(0.0), e.convert(5.0)],
          [e.convert(-math.inf), e.convert(1.0)], [[e.if_(cond, 1e14, c + 3.5), e.convert(1.0)]], True)
e.minimize_det(c, 1)
status = lp.get_solution_status().get_value()
e.end()
print("RESULT", status, file=sys.stderr)
"""


def test_solve_switching_an_lp_to_refused_and_extreme_data_ends_normally():
    assert child_result(CRASH) == -1  # the cost -1e25 is refused


# An LP whose cost and upper bound are decisions scaled far out: the solve's return is the target
# recomputed at the decisions it leaves, and the LP reads what a build at them reads.
@pytest.mark.parametrize("scale", [1e13, 1e19])
def test_solve_returns_the_target_recomputed_with_an_extreme_lp(env, scale):
    t1 = env.continuous(-1, 1, 0.5)
    t9 = env.continuous(0, 1, 0.5)

    def model(e, a, b):
        data = [a * scale, e.convert(2.0), e.convert(-10.0), b * 1e21, e.convert(0.0), e.convert(5.0),
                e.convert(-INF), e.convert(2.0), e.convert(1.0), e.convert(1.0)]
        lp = lp_over(e, data)
        return lp, lp.get_objective() + lp.get_solution_status() * 10 + e.sqr(a - 0.3) + e.sqr(b - 0.6)

    lp, target = model(env, t1, t9)
    for steps in (60, 60):
        got = env.minimize_det(target, steps)
        fresh = tv.Env()
        fresh_lp, fresh_target = model(fresh, fresh.convert(t1.get_value()), fresh.convert(t9.get_value()))
        assert outputs(lp) == pytest.approx(outputs(fresh_lp), rel=1e-9, abs=1e-9)
        assert got == pytest.approx(fresh_target.get_value(), rel=1e-9)
        fresh.end()
