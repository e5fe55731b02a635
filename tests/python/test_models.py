"""Small models solved end to end, each checked against an optimum found by brute force."""
import contextlib
import itertools

import pytest

import tarvexdemo as tv

# CPU seconds per solve; each solve also gets the brute-force optimum as its bound, so it stops
# as soon as it reaches it.
LIMIT = 3.0


class Discarded:
    """A stream that takes text and keeps none of it."""

    def write(self, text):
        return len(text)

    def flush(self):
        pass


def solve(call, *args, **kwargs):
    """Runs a solve with its (large) trace dropped."""
    with contextlib.redirect_stdout(Discarded()):
        return call(*args, **kwargs)


def values(terms):
    return [t.get_value() for t in terms]


KNAPSACK_WEIGHTS = [12, 7, 11, 8, 9, 6, 5, 14]
KNAPSACK_VALUES = [24, 13, 23, 15, 16, 11, 9, 26]
KNAPSACK_CAPACITY = 35


def knapsack_optimum():
    return max(
        sum(v for v, c in zip(KNAPSACK_VALUES, choice) if c)
        for choice in itertools.product([0, 1], repeat=len(KNAPSACK_WEIGHTS))
        if sum(w for w, c in zip(KNAPSACK_WEIGHTS, choice) if c) <= KNAPSACK_CAPACITY
    )


def build_knapsack(e):
    take = [e.categorical(0, 1) for _ in KNAPSACK_WEIGHTS]
    e.enforce_leq(e.scalar_product(e.convert(KNAPSACK_WEIGHTS), take), KNAPSACK_CAPACITY, "capacity")
    return take, e.scalar_product(e.convert(KNAPSACK_VALUES), take)


def test_knapsack_over_categorical_decisions(env):
    take, worth = build_knapsack(env)
    best = solve(env.maximize, worth, LIMIT, knapsack_optimum())
    assert best == knapsack_optimum()
    assert sum(w * t for w, t in zip(KNAPSACK_WEIGHTS, values(take))) <= KNAPSACK_CAPACITY
    assert env.get_status() == tv.bounded


def piecewise(q, limit, low_rate, high_rate):
    return low_rate * q if q <= limit else low_rate * limit + high_rate * (q - limit)


def test_if_then_else_piecewise_costs(env):
    a, b = env.categorical(0, 15), env.categorical(0, 15)
    cost_a = env.if_(a <= 5, 4 * a, 20 + 7 * (a - 5))
    cost_b = env.if_(b <= 8, 6 * b, 48 + 2 * (b - 8))
    env.enforce_geq(a + b, 14)
    brute = min(piecewise(i, 5, 4, 7) + piecewise(j, 8, 6, 2)
                for i in range(16) for j in range(16) if i + j >= 14)
    assert solve(env.minimize, cost_a + cost_b, LIMIT, brute) == brute
    assert a.get_value() + b.get_value() >= 14


def test_ordinal_variables(env):
    x, y = env.ordinal(0, 10), env.ordinal(0, 10)
    env.enforce_leq(x + 2 * y, 14)
    target = env.abs(x - 7) * 3 + env.sqr(y - 5) - x * y
    brute = min(3 * abs(i - 7) + (j - 5) ** 2 - i * j for i in range(11) for j in range(11) if i + 2 * j <= 14)
    assert solve(env.minimize, target, LIMIT, brute) == brute


WEIGHTS = [9, 7, 6, 5, 4, 2]


def test_conditional_sum_over_a_partition(env):
    p = env.partition(2, len(WEIGHTS))
    w = env.convert(WEIGHTS)
    gap = env.abs(env.sum_if(w, p, 0), env.sum_if(w, p, 1))
    brute = min(abs(sum(x for x, s in zip(WEIGHTS, side) if s) * 2 - sum(WEIGHTS))
                for side in itertools.product([0, 1], repeat=len(WEIGHTS)))
    assert solve(env.minimize, gap, LIMIT, brute) == brute


def test_minimize_det_is_reproducible_across_fresh_environments():
    outcomes = []
    for _ in range(2):
        e = tv.Env()
        take, worth = build_knapsack(e)
        outcomes.append((solve(e.minimize_det, -worth, 5), values(take), e.get_status()))
        e.end()
    assert outcomes[0] == outcomes[1]


def test_solution_file_round_trip(tmp_path):
    path = str(tmp_path / "knapsack.sol")
    first = tv.Env()
    take, worth = build_knapsack(first)
    best = solve(first.maximize, worth, LIMIT, knapsack_optimum())
    chosen = values(take)
    first.write_solution(path)
    first.end()

    second = tv.Env()
    take, worth = build_knapsack(second)
    second.initialize_solution(path)
    # The start solution already reaches the bound, so the solve keeps it.
    assert solve(second.minimize_det, -worth, 5, lowerBound=-best) == -best
    assert values(take) == chosen
    assert second.get_status() == tv.bounded
    second.end()
