"""The solve calls as Python sees them: limits, bounds, status, errors and their output."""
import ast

import pytest

import tarvexdemo as tv
from support import ADDRESS_SPACE, child_process, run_child_with_stderr

INFEASIBLE_HEADER = "The following constraints are infeasible:\n"


def test_bound_reached_stops_the_solve(env):
    x = env.categorical(0, 10, 7)
    assert env.minimize(x, 5.0, lowerBound=3) <= 3
    assert env.get_status() == tv.bounded
    assert env.maximize(target=x, timeLimit=5.0, upperBound=9) >= 9
    assert env.get_status() == tv.bounded


def test_defaults_leave_the_bound_out_of_reach(env):
    x = env.categorical(0, 3, 2)
    assert env.minimize(x, 0.2) == 0.0
    assert env.get_status() != tv.bounded
    assert isinstance(env.maximize(x, 0.2), float)
    assert env.get_status() != tv.bounded


def test_minimize_det_takes_an_integer_step_limit(env):
    x = env.categorical(0, 3, 2)
    assert env.minimize_det(target=x, stepLimit=50) in (0.0, 1.0, 2.0)
    with pytest.raises(TypeError):
        env.minimize_det(x, 10.0)


def test_multi_objective_checks_its_lists(env):
    x = env.continuous(0, 1)
    with pytest.raises(tv.PyExp) as info:
        env.multi_objective([x], [0.5, 1.0], [1.0], [True], 0.1)
    assert str(info.value) == ("Multi-objective optimization input vectors differ in size.\n"
                               "Please make sure all vectors are of the same size\n")


def test_solve_output_reaches_sys_stdout(env, captured_stdout):
    x = env.continuous(0, 10, 5)
    env.enforce_leq(x, 1)
    env.enforce_geq(x, 2, "at least two")
    env.minimize_det(x, 200)
    assert env.get_status() == tv.infeasibleSolution
    out = captured_stdout.getvalue()
    assert INFEASIBLE_HEADER in out
    listed = out.split(INFEASIBLE_HEADER, 1)[1].splitlines()
    violated = [name for name in ("0", "at least two") if name in listed]
    assert violated and listed[:len(violated)] == violated


def test_unredirected_calls_after_a_solve_skip_sys_stdout(env, captured_stdout):
    x = env.continuous(0, 1)
    env.minimize_det(x, 10)
    solved = captured_stdout.getvalue()
    assert solved
    env.convert(1)
    env.categorical(0, 3)
    assert captured_stdout.getvalue() == solved


def test_a_sum_of_squares_after_a_solve_is_the_sum_of_its_squares():
    # Changes of a square below the notification tolerance never reached the running sum: before,
    # the solve returned and left -5.6e-06 where the decisions gave 3.6e-07, and evaluate() kept it.
    run = child_process("""
        import math, sys
        import tarvexdemo as tv
        env = tv.Env()
        xs = [env.continuous(-1, 1, 0.5) for _ in range(50)]
        total = env.sum([x * x for x in xs])
        returned = env.minimize_det(total, 300)
        exact = math.fsum(x.get_value() ** 2 for x in xs)
        left = total.get_value()
        env.evaluate()
        print(repr(returned), repr(left), repr(total.get_value()), repr(exact), file=sys.stderr)
        # Small changes (below the tolerance) and large ones, each followed by an evaluation.
        y = env.continuous(-1, 1, 0.0)
        kept = env.sum([y * y] + [x * x for x in xs])
        for _ in range(100):
            for v in (1e-5, 2e-5, 0.5):
                y.set_value(v)
                env.evaluate()
        print(repr(kept.get_value()), repr(0.25 + math.fsum(x.get_value() ** 2 for x in xs)), file=sys.stderr)
        """)
    assert run.returncode == 0, run.stderr[-2000:]
    returned, left, evaluated, exact, kept, kept_exact = map(float, run.stderr.split())
    assert returned >= 0
    for got in (returned, left, evaluated):
        assert got == pytest.approx(exact, rel=1e-14, abs=1e-20)
    assert kept == pytest.approx(kept_exact, rel=1e-14)


# Constrained models whose terms reach infinite or undefined values: a violation that is not a
# finite number counts as the largest, and the solve ends normally. Each line: the model and
# whether the last solution keeps x at 5 or above (within the tolerance).
NON_FINITE_MODELS = """
import math, sys
import tarvexdemo as tv
inf = math.inf
MODELS = [
    ("objective -inf below 5", lambda e, x: (e.enforce_leq(x, 8), e.if_(x < 5, -inf, 2))[1]),
    ("violation inf below 5", lambda e, x: (e.enforce_leq(e.if_(x < 5, inf, 2), 3), x)[1]),
    ("violation inf - inf below 5", lambda e, x: (e.enforce_leq(e.if_(x < 5, inf, 2), e.if_(x < 5, inf, 3)), x)[1]),
    ("equality of -inf and inf below 5", lambda e, x: (e.enforce_eq(e.if_(x < 5, -inf, 2), e.if_(x < 5, inf, 2)), x)[1]),
    ("geometric mean overflowing below 5",
     lambda e, x: (e.enforce_leq(e.geometric_mean([e.if_(x < 5, 1e300, 1), e.convert(1e300)]), 1e200), x)[1]),
]
for name, build in MODELS:
    e = tv.Env()
    x = e.continuous(0, 10, 4)
    target = build(e, x)
    try:
        e.minimize_det(target, 300)
        print("RESULT", name, x.get_value() > 4.99, file=sys.stderr)
    except tv.PyExp as err:
        print("RESULT", name, "refused", str(err).splitlines()[0], file=sys.stderr)
"""


def test_non_finite_violations_get_the_largest_penalty():
    code, results, err = run_child_with_stderr(NON_FINITE_MODELS)
    assert code == 0, err[-400:]
    assert results == [
        "objective -inf below 5 False",
        "violation inf below 5 True",
        "violation inf - inf below 5 True",
        "equality of -inf and inf below 5 True",
        "geometric mean overflowing below 5 True",
    ]


# A construction that runs out of memory part way leaves the model as it was: the decisions and
# their engine records stay aligned, and the next solve runs. (Each position's engine record
# lists all n positions, so the memory runs out among the decisions, after the inverse leaves.)
# Where exactly differs from run to run, so each kind of environment tries two limits.
PERMUTATION_OUT_OF_MEMORY = ADDRESS_SPACE + """
import resource, sys
import tarvexdemo as tv

for stochastic in (False, True):
    for margin in (60 * 2**20, 90 * 2**20 + 12345):
        e = tv.Env(stochastic)
        x = e.continuous(0, 10, 4)
        resource.setrlimit(resource.RLIMIT_AS, (address_space() + margin, resource.RLIM_INFINITY))
        try:
            e.permutation(20000)
            print("RESULT built", file=sys.stderr)
        except (MemoryError, tv.PyExp):
            print("RESULT out of memory", e.get_number_variables(), file=sys.stderr)
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        first = e.permutation(3).get_permutation()[0]
        best = e.minimize_det(x + first, 60)
        print("RESULT", e.get_number_variables(), 0 <= best <= x.get_value() + first.get_value() + 1e-9,
              file=sys.stderr)
        e.end()
"""


def test_a_permutation_that_runs_out_of_memory_leaves_the_model_as_it_was():
    code, results, err = run_child_with_stderr(PERMUTATION_OUT_OF_MEMORY)
    assert code == 0, err[-400:]
    assert results == ["out of memory 1", "4 True"] * 4


# The same for the other structured decisions, whose sizes no address space can hold: each is
# undone, the next solve runs over the decisions there were before, and end() ends the model.
CONSTRUCTIONS_OUT_OF_MEMORY = ADDRESS_SPACE + """
import resource, sys
import tarvexdemo as tv

CASES = [
    # a canvas of terms signs in before its cells are made (first: the memory the others free stays
    # with the process)
    ("canvas", False, (60,), lambda e: e.canvas([e.convert(1.5)] * 10**6)),
    ("canvas", True, (60,), lambda e: e.canvas([e.convert(1.5)] * 10**6)),
    ("packing", False, (60, 131), lambda e: e.packing(3, 2**31 - 1)),
    ("partition", False, (60, 131), lambda e: e.partition(3, 2**31 - 1)),
    ("partition", True, (60, 131), lambda e: e.partition(3, 2**31 - 1)),
    ("convex_combination", False, (90,), lambda e: e.convex_combination(10**6)),
    ("convex_combination", True, (60,), lambda e: e.convex_combination(10**6)),
]
for name, stochastic, margins, build in CASES:
    for margin in margins:
        e = tv.Env(stochastic)
        x = e.continuous(0, 10, 4)
        resource.setrlimit(resource.RLIMIT_AS, (address_space() + margin * 2**20, resource.RLIM_INFINITY))
        try:
            build(e)
            outcome = "built"
        except (MemoryError, tv.PyExp):  # some lists report "Insufficient memory!"
            outcome = "out of memory"
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        weights = e.convex_combination([0.5, 0.5]).get_combination()
        best = e.minimize_det(x + weights[0], 60)
        print("RESULT", name, stochastic, outcome, e.get_number_variables(), 0 <= best <= 4.5, file=sys.stderr)
        e.end()
        print("RESULT ended", file=sys.stderr)
"""


def test_structured_decisions_that_run_out_of_memory_are_undone():
    code, results, err = run_child_with_stderr(CONSTRUCTIONS_OUT_OF_MEMORY)
    assert code == 0, err[-400:]
    expected = []
    for name, stochastic, runs in (("canvas", False, 1), ("canvas", True, 1), ("packing", False, 2),
                                   ("partition", False, 2), ("partition", True, 2),
                                   ("convex_combination", False, 1), ("convex_combination", True, 1)):
        expected += ["%s %s out of memory 2 True" % (name, stochastic), "ended"] * runs
    assert results == expected


# A solve that runs out of memory at any point leaves the model as a finished solve does: the
# next solve, evaluate() and end() work. The trace goes to a file (formatting it allocates too);
# where the memory runs out depends on the limit, so each limit runs in a child of its own.
SOLVE_OUT_OF_MEMORY = ADDRESS_SPACE + """
import os, resource, sys
import tarvexdemo as tv

os.dup2(os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_TRUNC), 1)
margin = int(sys.argv[2])
e = tv.Env()
xs = [e.continuous(0, 1, 0.5) for _ in range(300)]
cs = [e.categorical(0, 5, 2) for _ in range(300)]
objective = e.sum(xs) + e.sum(cs)
e.enforce_geq(e.sum(xs), 3, "floor")
e.evaluate()
resource.setrlimit(resource.RLIMIT_AS, (address_space() + margin * 1024, resource.RLIM_INFINITY))
try:
    e.minimize_det(objective, 3000)
    outcome = "solved"
except (MemoryError, tv.PyExp):  # some lists report "Insufficient memory!"
    outcome = "out of memory"
finally:
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
best = e.minimize_det(objective, 100)
e.evaluate()
print("RESULT", repr((outcome, objective.get_value() == best, 3 <= best <= 750)), file=sys.stderr)
e.end()
print("RESULT 'ended'", file=sys.stderr)
"""


def test_a_solve_that_runs_out_of_memory_leaves_the_model_usable(tmp_path):
    outcomes = set()
    for margin in range(100, 1000, 100):
        code, results, err = run_child_with_stderr(
            f"import sys; sys.argv[1:] = [{str(tmp_path / 'trace.txt')!r}, '{margin}']\n" + SOLVE_OUT_OF_MEMORY)
        assert code == 0, (margin, err[-400:])
        outcome, consistent, bounded = ast.literal_eval(results[0])
        assert (consistent, bounded, results[1:]) == (True, True, ["'ended'"]), margin
        outcomes.add(outcome)
    assert "out of memory" in outcomes


# Ending a model deletes what freezing set aside as well, with no memory to be had.
END_WITHOUT_MEMORY = ADDRESS_SPACE + """
import resource, sys
import tarvexdemo as tv

e = tv.Env()
decisions = [e.continuous(0, 1, 0.5) for _ in range(300000)]
e.freeze_term(decisions[0])
resource.setrlimit(resource.RLIMIT_AS, (address_space(), resource.RLIM_INFINITY))
e.end()
resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
print("RESULT ended", file=sys.stderr)
"""


def test_end_never_lets_an_exception_escape():
    code, results, err = run_child_with_stderr(END_WITHOUT_MEMORY)
    assert code == 0, err[-400:]
    assert results == ["ended"]


# A model that ran out of memory, in a solve or in a building step, ends with end() as the very
# next call, and its memory goes back to the system: the resident size falls back to what it was
# before the model (from hundreds of MiB), and as large a model builds and ends again after it.
END_AFTER_RUNNING_OUT = ADDRESS_SPACE + """
import resource, sys
import tarvexdemo as tv

def resident_mib():
    with open("/proc/self/status") as status:
        return [int(line.split()[1]) for line in status if line.startswith("VmRSS:")][0] >> 10

def model(e, items):
    x = e.continuous(0.0, 10.0, 2.5)
    e.packing(3, numberOfItems=items)
    return x

failing, margin = sys.argv[1], int(sys.argv[2])
before = resident_mib()
resource.setrlimit(resource.RLIMIT_AS, (address_space() + margin * 2**20, resource.RLIM_INFINITY))
e = tv.Env()
try:
    if failing == "solve":
        x = model(e, 10**5)
        e.evaluate()
        e.minimize_det(x, 20)
    else:
        model(e, 10**7)
    outcome = "done"
except (MemoryError, tv.PyExp):  # some lists report "Insufficient memory!"
    outcome = "out of memory"
e.end()
ended = resident_mib() - before
again = tv.Env()
model(again, 10**5)
again.evaluate()
again.end()
print("RESULT", repr((outcome, ended < 50, resident_mib() - before < 50)), file=sys.stderr)
"""


@pytest.mark.parametrize("failing, margin", [("solve", 700), ("build", 300)])
def test_end_after_running_out_of_memory_gives_the_memory_back(failing, margin):
    code, results, err = run_child_with_stderr(
        f"import sys; sys.argv[1:] = [{failing!r}, '{margin}']\n" + END_AFTER_RUNNING_OUT)
    assert code == 0, err[-400:]
    assert ast.literal_eval(results[0]) == ("out of memory", True, True)


# The clean-up ends with the best solution it found in the model, not with its last trial: the
# value returned, the objective's value and the value recomputed from the decisions agree, and
# none is worse than the same solve without the clean-up. After a short search the clean-up
# improves; after a long one it finds nothing better, and its last trial is worse.
def categorical_model(seed, steps, clean):
    e = tv.Env()
    e.seed(seed)
    targets = [3, 7, 1, 8, 5, 2]
    xs = [e.categorical(0, 9, 0) for _ in targets]
    terms = [e.sqr(x - t) for x, t in zip(xs, targets)] + [e.abs(a - b) for a, b in zip(xs, xs[1:])]
    objective = e.sum(terms)
    if clean:
        e.clean_solution(3)
    value = e.minimize_det(objective, steps)
    decisions = [x.get_value() for x in xs]
    recomputed = sum((d - t) ** 2 for d, t in zip(decisions, targets)) + sum(
        abs(a - b) for a, b in zip(decisions, decisions[1:]))
    result = (value, objective.get_value(), recomputed)
    e.end()
    return result


@pytest.mark.parametrize("seed", [1, 2, 3])
@pytest.mark.parametrize("steps", [25, 400])
def test_clean_solution_leaves_the_best_solution_in_the_model(seed, steps):
    value, objective, recomputed = categorical_model(seed, steps, clean=True)
    assert value == objective == recomputed
    assert value <= categorical_model(seed, steps, clean=False)[0]


# A constrained model whose start holds its constraints and is at its bound already, or that has
# no steps left to search, runs no search: the clean-up starts from the point the model holds,
# every decision inside its domain, and improves each decision alone from there.
@pytest.mark.parametrize("solve", [
    lambda e, objective: e.minimize(objective, 10, 1e19),
    lambda e, objective: e.minimize_det(objective, 0),
    lambda e, objective: -e.maximize(-objective, 10, -1e19),
], ids=["at its bound", "no steps", "maximised at its bound"])
def test_a_clean_up_without_a_search_starts_from_the_model(solve):
    e = tv.Env()
    x = e.ordinal(3, 5, 4)
    untouched = e.ordinal(3, 5, 5)
    e.enforce_leq(x + untouched, 10, "holds at the start")
    e.clean_solution(3)
    objective = e.sqr(x - 1)
    value = solve(e, objective)
    assert (value, x.get_value(), untouched.get_value(), objective.get_value()) == (4.0, 3.0, 5.0, 4.0)
    e.end()
