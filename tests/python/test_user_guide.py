"""What the guide tells a new user beyond its examples: the score of several objectives, which set a
partition puts an item in, tensor indices outside the tensor and the wraps that keep them in, the sign
of a remainder, the trace's markers, small step limits, an evaluation longer than a time limit, reads
from another thread during a solve, scenario aggregates before the first evaluation, the order a user's
sample takes in the scenarios, where a logarithm and a division stop being defined, and the final
clean-up."""
import math
import os
import re
import sys
import time

import pytest

import tarvexdemo as tv
from support import raises_pyexp, run_child

sys.path.insert(0, os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
from demo import trace_to  # noqa: E402

UNDEFINED = "Cannot return the value of this term at the current setting of decision variables!\nTerm value is undefined\n"


def fair_to_excellent_score(values, fair, excellent):
    """The combined score of multi_objective, recomputed from the objectives' values."""
    scaled = [(v - f) / (x - f) for v, f, x in zip(values, fair, excellent)]
    k = len(values)
    total = 0.0
    for s in scaled:
        if s < 0:
            total += 10 * s * math.sqrt(1 - s) - 5
        elif s <= 1:
            total += math.sqrt(s) / k
        else:
            total += min(2.5, 1 + math.log(s) / 10) / k
    return 500 * (total + min(scaled))


# (fair, excellent, directions, status): one decision x in [0, 10], the objectives x and x^2 / 10
@pytest.mark.parametrize("fair, excellent, maxi, status", [
    ([4, 5], [8, 2], [True, False], tv.timeout),       # no point reaches both excellent levels
    ([4, 5], [6, 4], [True, False], tv.bounded),       # x in [6, 6.32] reaches both: ends at once
    ([8, 1], [4, 9], [False, True], tv.timeout),       # the directions the other way round
    ([1, 0], [2, 1], [True, True], tv.bounded),
])
def test_multi_objective_returns_the_combined_score_and_reaching_every_excellent_level_ends_bounded(
        env, fair, excellent, maxi, status):
    x = env.continuous(0, 10)
    objectives = [x, env.sqr(x) / 10]
    # a solve that reaches every excellent level ends there: its limit only bounds one that never does
    score = env.multi_objective(objectives, fair, excellent, maxi, 60 if status == tv.bounded else 0.2)
    values = [o.get_value() for o in objectives]
    assert env.get_status() == status
    assert score == pytest.approx(fair_to_excellent_score(values, fair, excellent), rel=1e-9, abs=1e-9)
    assert (score >= 1000) == (status == tv.bounded)
    reached = all((v >= e) if m else (v <= e) for v, e, m in zip(values, excellent, maxi))
    assert reached == (status == tv.bounded)


@pytest.mark.parametrize("make, sets", [(lambda e: e.partition(3, 7), 3), (lambda e: e.packing(3, 7), 4)],
                         ids=["partition", "packing"])
def test_get_variables_gives_the_set_of_every_item(env, make, sets):
    weights = [5, 3, 8, 1, 4, 6, 2]
    p = make(env)
    items = env.convert(weights)
    loads = [env.sum_if(items, p, k) for k in range(sets)]
    env.minimize_det(env.max(loads[:3]) - 0.1 * loads[3] if sets == 4 else env.max(loads), 300)
    chosen = [v.get_value() for v in p.get_variables()]
    assert chosen == [p.get_variable(i).get_value() for i in range(7)]
    assert set(chosen) <= set(range(sets))
    for k in range(sets):
        assert loads[k].get_value() == sum(w for w, c in zip(weights, chosen) if c == k)


# A tensor of three numbers indexed by an ordinal decision in [-5, 12]
@pytest.mark.parametrize("index, read", [
    (0, 10), (1, 20), (2, 30),
    (3, 10), (4, 10), (5, 10), (12, 10), (-1, 10), (-5, 10),   # outside: coordinate 0, no flag
])
def test_a_tensor_index_outside_the_tensor_reads_coordinate_0(env, index, read):
    t = env.tensor([10, 20, 30])
    i = env.ordinal(-5, 12, 0)
    picked = t[i]
    i.set_value(index)
    env.evaluate()
    assert (picked.status_ok(), picked.get_value()) == (True, read)


@pytest.mark.parametrize("index, read", [(0.4, 10), (0.5, 20), (1.4, 20), (1.6, 30), (2.4, 30), (2.6, 10)])
def test_a_tensor_index_is_rounded_to_the_nearest_whole_number(env, index, read):
    t = env.tensor([10, 20, 30])
    x = env.continuous(0, 3)
    picked = t[x]
    x.set_value(index)
    env.evaluate()
    assert picked.get_value() == read


# i runs from -3 to 4 over a tensor of three elements
@pytest.mark.parametrize("keep, reads", [
    ("min", [10, 10, 10, 10, 20, 30, 30, 30]),   # env.min([i, n - 1]): the last element beyond the end
    ("mod", [10, 10, 10, 10, 20, 30, 10, 20]),   # i % n keeps i's sign: below 0 it reads element 0
    ("wrap", [10, 20, 30, 10, 20, 30, 10, 20]),  # (i % n + n) % n: around again, both ways
    ("guard", [10, 10, 10, 10, 20, 30, 0, 0]),   # t[i] * (i <= n - 1): 0 beyond the end
])
def test_an_index_kept_in_range(env, keep, reads):
    t = env.tensor([10, 20, 30])
    i = env.ordinal(-3, 4, 0)
    picked = {"min": lambda: t[env.min([i, env.convert(2)])], "mod": lambda: t[i % 3],
              "wrap": lambda: t[(i % 3 + 3) % 3], "guard": lambda: t[i] * (i <= 2)}[keep]()
    seen = []
    for v in range(-3, 5):
        i.set_value(v)
        env.evaluate()
        seen.append(picked.get_value())
    assert seen == reads


# A term's % is the remainder of a truncating division: the dividend's sign, as C's fmod
@pytest.mark.parametrize("a, b, read", [(7, 3, 1), (-7, 3, -1), (7, -3, 1), (-7, -3, -1), (-3.5, 1, -0.5),
                                        (-1, 3, -1), (3.5, 2, 1.5)])
def test_a_terms_remainder_keeps_the_sign_of_the_dividend(env, a, b, read):
    x = env.continuous(-10, 10, a)
    assert (x % b).get_value() == read == math.fmod(a, b)
    assert (x % env.convert(b)).get_value() == read


def test_an_undefined_tensor_index_makes_the_result_undefined(env):
    t = env.tensor([10, 20, 30])
    y = env.continuous(-1, 1, 0.5)
    picked = t[env.log(y) + 1]
    y.set_value(-0.5)
    env.evaluate()
    assert picked.status_ok() is False


def traced(tmp_path, build):
    """Runs build(env) with the library's trace in a file; the trace's lines."""
    path = str(tmp_path / "trace.txt")
    with trace_to(path):
        e = tv.Env()
        try:
            build(e)
        finally:
            e.end()
    with open(path) as f:
        return f.read().splitlines()


def quadratic(e, constrained):
    xs = [e.continuous(-10, 10) for _ in range(20)]
    if constrained:
        e.enforce_geq(e.sum(xs), 20, "sum")
    return e.sum([e.sqr(x - (i % 5)) for i, x in enumerate(xs)])


def test_optimum_found_ends_one_run_of_the_search_and_total_steps_counts_that_run(tmp_path):
    lines = traced(tmp_path, lambda e: e.minimize_det(quadratic(e, True), 200))
    ends = [line for line in lines if line in ("OPTIMUM FOUND", "TIMEOUT")]
    steps = [int(float(line.split(": ")[1])) for line in lines if line.startswith("Total Steps: ")]
    # the rounds of a constrained solve: several runs end "OPTIMUM FOUND", the last one TIMEOUT
    assert ends.count("OPTIMUM FOUND") >= 2 and ends[-1] == "TIMEOUT"
    assert len(steps) == len(ends)
    # the runs share the solve's step limit; a step in progress when it is spent ends first
    assert 200 <= sum(steps) < 200 + 20
    assert max(steps) < 200


@pytest.mark.parametrize("bound, ends, status", [
    (-1e20, ["TIMEOUT"], "timeout"),
    (1e6, ["OPTIMUM FOUND"], "bounded"),      # the start already lies below the bound
])
def test_a_solve_without_constraints_is_one_run_that_ends_optimum_found_only_at_its_bound(tmp_path, bound, ends, status):
    seen = []
    lines = traced(tmp_path, lambda e: seen.append((e.minimize_det(quadratic(e, False), 200, bound),
                                                    e.get_status().name)))
    assert [line for line in lines if line in ("OPTIMUM FOUND", "TIMEOUT")] == ends
    assert seen[0][1] == status


def test_step_limited_progress_reports_come_at_the_first_check_after_each_interval(tmp_path):
    def solve(e):
        f = quadratic(e, False)
        e.set_report(50, [f], ["f"])
        e.minimize_det(f, 1000)
    lines = traced(tmp_path, solve)
    at = [int(m.group(1)) for m in (re.match(r"At step (\d+): Objective = ", line) for line in lines) if m]
    assert at and at[0] >= 50
    assert all(b - a >= 50 for a, b in zip(at, at[1:]))
    assert any(a % 50 != 0 for a in at)  # not on the multiples of the interval


def test_new_best_lines_of_a_time_limited_solve(tmp_path):
    lines = traced(tmp_path, lambda e: e.minimize(quadratic(e, False), 0.3))
    number = r"(-?[0-9.e+-]+|inf|-inf|nan)"
    with_parts = re.compile(rf"At time \(for real\) {number}: {number} \({number}\)  infeasibility -> {number} $")
    alone = re.compile(rf"At time \(for real\) {number}: {number}$")
    after = re.compile(rf"At time {number}: {number} \({number}\)  infeasibility -> {number}$")
    found = [i for i, line in enumerate(lines) if line.startswith("At time (for real) ")]
    assert found
    for i in found:
        first = with_parts.match(lines[i]) or alone.match(lines[i])
        assert first, lines[i]
        second = after.match(lines[i + 1])
        assert second, lines[i + 1]
        # a model without scenarios: the search's own evaluation and the full one agree
        assert float(first.group(2)) == float(second.group(2))


READ_FROM_A_THREAD = """
import os, signal, sys, threading, time
import tarvexdemo as tv
sys.setswitchinterval(0.0005)
e = tv.Env()
xs = [e.continuous(-10, 10) for _ in range(8)]
f = e.sum([e.sqr(x - (i % 5)) for i, x in enumerate(xs)])
seen, done = [], threading.Event()
# the best so far never rises: a reading well above an earlier one is a point being tried
lowest, rise = float("inf"), 0.0
def watch():
    global lowest, rise
    while not done.is_set():
        if f.status_ok():
            v = f.get_value()
            seen.append(v)
            rise, lowest = max(rise, v - lowest), min(lowest, v)
            if len(seen) > 20 and rise > 1:
                os.kill(os.getpid(), signal.SIGINT)  # seen enough: Ctrl-C ends the solve
                return
        time.sleep(0.0005)
reader = threading.Thread(target=watch)
reader.start()
try:
    # long, so that what the reader sees decides, not how fast the machine is
    e.minimize(f, 60)
except KeyboardInterrupt:
    pass
done.set()
reader.join()
print("RESULT", len(seen) > 20, rise > 1, file=sys.stderr)
"""


def test_a_thread_that_reads_during_a_solve_sees_the_points_being_tried():
    code, results = run_child(READ_FROM_A_THREAD)
    assert (code, results) == (0, ["True True"])


def test_scenario_aggregates_before_the_first_evaluation():
    e = tv.Env(True)
    try:
        d = e.normal(100.0, 20.0, 1.0, 1000.0)
        mean, geometric = e.aggregate_mean(d), e.aggregate_geometric_mean(d)
        assert mean.get_value() == 0
        assert geometric.status_ok() is False
        raises_pyexp(UNDEFINED, geometric.get_value)
        e.evaluate()
        assert 90 < geometric.get_value() < mean.get_value() < 110
    finally:
        e.end()


@pytest.mark.parametrize("term, at, defined", [
    ("log", 1e-7, True), ("log", 0.99e-7, False), ("log", 0.0, False), ("log", -1.0, False),
    ("divisor", 1e-7, True), ("divisor", -1e-7, True), ("divisor", 0.99e-7, False),
    ("divisor", -0.99e-7, False), ("divisor", 0.0, False),
    ("constant divisor", 1e-7, True), ("constant divisor", 0.99e-7, False),
])
def test_where_a_logarithm_and_a_division_are_undefined(env, term, at, defined):
    x = env.continuous(-1, 1, 0.5)
    built = {"log": lambda: env.log(x), "divisor": lambda: 1 / x, "constant divisor": lambda: env.convert(1.0) / at}
    t = built[term]()
    x.set_value(at)
    env.evaluate()
    assert t.status_ok() is defined


@pytest.mark.parametrize("clean", [False, True], ids=["search only", "cleaned"])
def test_clean_solution_moves_each_decision_alone_to_its_best_value_after_the_search(env, clean):
    targets = [3, 7, 1, 8, 2, 5]
    xs = [env.categorical(0, 9) for _ in targets]
    ys = [env.continuous(0, 10) for _ in range(3)]
    f = env.sum([env.sqr(x - c) for x, c in zip(xs, targets)] +
                [env.sqr(y - c) for y, c in zip(ys, [2.5, 7.25, 9])])
    if clean:
        env.clean_solution()
    env.minimize_det(f, 1)
    at_best = [x.get_value() for x in xs] == targets and all(
        abs(y.get_value() - c) < 1e-3 for y, c in zip(ys, [2.5, 7.25, 9]))
    assert at_best is clean


@pytest.mark.parametrize("call", [
    lambda x, y: max([x, y]), lambda x, y: min([x, y]), lambda x, y: sorted([x, y]),
    lambda x, y: bool(x < y),
], ids=["max", "min", "sorted", "bool"])
def test_python_comparisons_of_terms_raise_the_message_about_and_or_not(env, call):
    x, y = env.continuous(0, 1), env.continuous(0, 1)
    with pytest.raises(tv.PyExp, match="You cannot use Tarvex::Term in combination with 'and', 'or', and 'not'"):
        call(x, y)


class Table(tv.UserVectorDistribution):
    """500 days of two columns: day d is (d, 1000 + d), so a pair tells whether it came from one day."""
    def sample_n(self, n):
        return [[d, 1000 + d] for d in range(n)]


class TableColumn(tv.UserDistribution):
    def __init__(self, column):
        super().__init__()
        self.column = column

    def sample_n(self, n):
        return [row[self.column] for row in Table().sample_n(n)]


class TableRows(tv.UserStochVector):
    def sample_n(self, values, n):
        return [[d, 1000 + d] for d in range(n)]


def test_a_user_distribution_draws_its_sample_into_the_scenarios_in_an_order_of_its_own():
    e = tv.Env(True)
    try:
        apart = [e.user_distribution(TableColumn(0)), e.user_distribution(TableColumn(1))]
        together = e.user_vector_distribution(Table())
        rows = e.user_defined_stochastic_vector([e.convert(1)], TableRows(), 2)
        e.evaluate()
        first, second = (t.get_values() for t in apart)
        # every value of a sample of 500 is used once, but not in the sample's order
        assert sorted(first) == list(range(500)) and first != list(range(500))
        # two distributions of one table's columns pair values of different days
        assert sum(b - a == 1000 for a, b in zip(first, second)) < 50
        # a vector distribution keeps each row whole; a stochastic vector keeps the sample's order too
        pairs = list(zip(*(t.get_values() for t in together)))
        assert all(b - a == 1000 for a, b in pairs) and len(set(pairs)) == 500
        assert [list(p) for p in zip(*(t.get_values() for t in rows))] == [[d, 1000 + d] for d in range(500)]
    finally:
        e.end()


def test_a_small_step_limit_runs_the_first_round_whole(tmp_path):
    """Every limit below the first round's length runs that round's steps and ends at the same point,
    away from the start: a limit is looked at only at the search's checkpoints."""
    ends = []
    for limit in (0, 1, 10, 50):
        seen = []

        def solve(e):
            xs = [e.continuous(-10, 10) for _ in range(20)]
            e.minimize_det(e.sum([e.sqr(x - (i % 5)) for i, x in enumerate(xs)]), limit)
            seen.append([x.get_value() for x in xs])
        lines = traced(tmp_path, solve)
        steps = [int(float(line.split(": ")[1])) for line in lines if line.startswith("Total Steps: ")]
        ends.append((sum(steps), seen[0]))
    assert len({steps for steps, _ in ends}) == 1 and ends[0][0] > 50
    assert all(point == ends[0][1] for _, point in ends)
    assert ends[0][1] != [-10.0] * 20


class Costly(tv.UserEvalTerm):
    """Spends `cost` CPU seconds of the process at each evaluation, and counts them."""
    def __init__(self, cost):
        super().__init__()
        self.cost, self.calls = cost, 0

    def evaluate(self, values):
        self.calls += 1
        end = time.process_time() + self.cost
        while time.process_time() < end:
            pass
        return sum((v - 0.3) ** 2 for v in values)

    def incremental(self):
        return False


def test_an_evaluation_longer_than_the_time_limit_is_the_solves_only_one(env):
    """The first evaluation is begun whatever it costs; its point is the best, so nothing follows it:
    the solve costs that one evaluation, not a second for the final evaluation of the best."""
    x = env.continuous(0, 1)
    term = Costly(0.3)
    f = env.user_defined_term([x], term)
    term.calls = 0
    start = time.process_time()
    env.minimize(f, 0.1)
    used = time.process_time() - start
    assert term.calls == 1
    assert used < 2 * 0.3
