"""A discrete uniform distribution draws from its whole range, also where the range is wider than an
int holds (more than 2^31 - 1 values): each quarter of the range gets its share of the 500 scenarios,
and the draws come near both ends."""
import pytest

import tarvexdemo as tv
from demo import quiet

INT_MIN, INT_MAX = -2**31, 2**31 - 1


@pytest.mark.parametrize("low, high", [(INT_MIN, INT_MAX), (INT_MIN, 2**30), (-2**30, INT_MAX), (-1, INT_MAX),
                                       (INT_MIN, 1), (0, 2**31 - 2), (-5, 40)])
@pytest.mark.parametrize("seed", [1, 12177])
def test_discrete_uniform_draws_from_its_whole_range(low, high, seed):
    with quiet():
        e = tv.Env(True)
        e.seed(seed)
        values = e.discrete_uniform(low, high).get_values()
        e.end()
    assert all(v == int(v) and low <= v <= high for v in values)
    width = high - low + 1
    quarters = [0] * 4
    for v in values:
        quarters[min(3, int((v - low) * 4 // width))] += 1
    # 125 expected in each; below 70 or above 180 happens once in about 10^8 samples
    assert all(70 <= q <= 180 for q in quarters), quarters
    assert min(values) - low < width / 50 and high - max(values) < width / 50
