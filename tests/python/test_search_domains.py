"""The search over decisions whose values are large: every value it evaluates lies in the decision's
domain, and the clean-up leaves each decision at the best value it can take alone."""
import pytest

import tarvexdemo as tv
from demo import quiet
from support import COST_IN_TURN, child_result, env_methods_whose_signature_has, run_bounded

B = 2**53

# Each solve kind, over an objective o to minimize (the kinds are the methods with a limit).
SOLVES = {
    "minimize": "e.minimize(o, 0.1)",
    "maximize": "e.maximize(0 - o, 0.1)",
    "multi_objective": "e.multi_objective([o, o * 2], [1, 1], [0, 0], [False, False], 0.1)",
    "minimize_det": "e.minimize_det(o, 300)",
}

# Each decision kind over [lo, hi] (the kinds are the methods with low and high bounds).
DECISIONS = {
    "continuous": "e.continuous(lo, hi, lo)",
    "ordinal": "e.ordinal(lo, hi, lo)",
    "categorical": "e.categorical(lo, hi, lo)",
}
ALLOWED = "e.categorical(lo, hi, [lo, lo + 3, hi - 1, hi], lo)"

# Domains of every magnitude up to 2^53 - 1: narrow ones, and the widest an integer domain may be.
DOMAINS = [(10**11 - 10, 10**11), (10**12 - 9999999, 10**12), (B - 11, B - 1), (B - 10**7, B - 1),
           (-B + 1, -B + 11)]

PROBES_CHILD = """
import math, sys
import tarvexdemo as tv
from demo import quiet

class Probes(tv.UserEvalTerm):
    def __init__(self):
        super().__init__()
        self.seen = []
    def evaluate(self, values):
        self.seen.append(values[0])
        return 0.0
    def incremental(self):
        return False

lo, hi, whole = {lo}, {hi}, {whole}
outside = probes = 0
for solve in {solves!r}:
    for seed in (4, 1):
        record = Probes()
        with quiet():
            e = tv.Env()
            x = {declare}
            e.seed(seed)
            # the best lies beyond the upper bound, the search starts at the lower one
            o = e.abs(x - (hi + 100)) + e.user_defined_term([x], record)
            eval(solve)
        probes += len(record.seen)
        outside += sum(1 for v in record.seen if not (lo <= v <= hi and (not whole or v == math.floor(v))))
        e.end()
print("RESULT", (outside, probes > 0), file=sys.stderr)
"""


def test_the_tables_hold_every_solve_and_bounded_decision_kind():
    assert set(SOLVES) == env_methods_whose_signature_has("timeLimit:", "stepLimit:")
    assert set(DECISIONS) == {name for name in env_methods_whose_signature_has("low: float, high: float, init")}


# Every value a solve of any kind evaluates lies within the decision's domain (and is whole for an
# integer one), at every magnitude: a child, since a probe outside once ended the process.
@pytest.mark.parametrize("lo, hi", DOMAINS, ids=[f"{lo}..{hi}" for lo, hi in DOMAINS])
@pytest.mark.parametrize("kind", list(DECISIONS) + ["categorical with allowed values"])
def test_every_probe_of_every_solve_lies_in_the_domain(kind, lo, hi):
    declare = DECISIONS.get(kind, ALLOWED)
    if kind in ("ordinal", "categorical") and hi - lo >= 10**7:
        pytest.skip("a range of more than 10,000,000 whole numbers is refused")
    code, results, err = run_bounded(PROBES_CHILD.format(lo=lo, hi=hi, whole=kind != "continuous",
                                                         solves=list(SOLVES.values()), declare=declare),
                                     timeout=300)
    assert (code, results) == (0, ["(0, True)"]), err[-1500:]


# A search's steps cost what they cost however many values a categorical decision may take: a
# probe's value is looked up among them and the few values a step tries are drawn, with no pass
# over all of them (10,000,000 values: a pass at each step made 300 steps take 8 seconds, against
# a hundredth of one over 11 values). Solves of each, again from the same start, taken in turn in
# a child whose trace is dropped.
WIDE_DOMAIN_COST = COST_IN_TURN + """
import sys
import tarvexdemo as tv

def solve(values):
    e = tv.Env()
    x = e.categorical(1, values, 1)
    o = e.abs(x - (values + 100))
    def again():
        x.set_value(1)
        e.seed(3)
        e.minimize_det(o, 300)
    return again

print("RESULT", in_turn(timed(solve(10**7)), timed(solve(11)), *BOUND), file=sys.stderr)
"""


def test_a_search_step_costs_the_same_over_a_categorical_domain_of_any_width():
    bound = (5, 0.05)
    wide, narrow = child_result(f"BOUND = {bound!r}\n" + WIDE_DOMAIN_COST)
    assert wide < bound[0] * narrow + bound[1], (wide, narrow)


# The clean-up leaves an ordinal decision at the best value it can take alone: an objective that
# falls to the upper bound, to the lower bound, or to a point inside (a one-step solve leaves the
# polish to the clean-up).
CLEAN_DOMAINS = [(0, 1000), (-500, 10**6), (B - 1000, B - 1), (B - 10**7, B - 1), (-B + 1, -B + 1001)]
OBJECTIVES = {
    "falls to the upper bound": (lambda lo, hi: hi, lambda e, x, best: 0 - x),
    "falls to the lower bound": (lambda lo, hi: lo, lambda e, x, best: x),
    "falls to a point inside": (lambda lo, hi: lo + (hi - lo) // 3, lambda e, x, best: e.abs(x - best)),
}


@pytest.mark.parametrize("objective", list(OBJECTIVES))
@pytest.mark.parametrize("lo, hi", CLEAN_DOMAINS, ids=[f"{lo}..{hi}" for lo, hi in CLEAN_DOMAINS])
def test_the_clean_up_leaves_an_ordinal_at_its_best_value(lo, hi, objective):
    best_of, build = OBJECTIVES[objective]
    best = best_of(lo, hi)
    ends = []
    for seed in range(10):
        with quiet():
            e = tv.Env()
            x = e.ordinal(lo, hi, (lo + hi) // 2 if best != (lo + hi) // 2 else hi)
            e.seed(seed)
            e.clean_solution(5)
            e.minimize_det(build(e, x, best), 1)
        ends.append(int(x.get_value()) - best)
        e.end()
    assert ends == [0] * 10


# The clean-up reaches an ordinal's best that lies far from its line search's window in few
# evaluations: the seeds draw short windows in the middle of ten million values, from where the
# whole steps toward the upper bound were taken one at a time (1.9 to 3.8 million evaluations).
@pytest.mark.parametrize("seed", [18, 116, 140, 297])
def test_the_clean_up_walks_to_a_far_best_in_few_evaluations(seed):
    lo, hi = B - 10**7, B - 1
    with quiet():
        e = tv.Env()
        x = e.ordinal(lo, hi, (lo + hi) // 2)
        e.seed(seed)
        e.clean_solution(5)
        e.minimize_det(0 - x, 1)
    reached = (int(x.get_value()) - hi, e.get_number_evaluations() <= 1000)
    e.end()
    assert reached == (0, True)
