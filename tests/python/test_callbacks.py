import gc
import subprocess
import sys
import textwrap
import weakref

import pytest

import tarvexdemo as tv
from support import (CLAIMED_LENGTHS, ENDED, RaisingNumber, Spread, child_result, claimed_length_text,
                     lying_sequence, raises_pyexp, report_line, run_child_with_stderr, run_in_child)


@pytest.fixture
def env():
    e = tv.Env()
    yield e
    e.end()


class Sum(tv.UserEvalTerm):
    def __init__(self, inc=False):
        super().__init__()
        self.inc = inc
        self.full_calls = 0

    def evaluate(self, values):
        self.full_calls += 1
        return sum(values)

    def incremental(self):
        return self.inc


class Failing(Sum):
    class Boom(Exception):
        pass

    fail = False

    def evaluate(self, values):
        if self.fail:
            raise Failing.Boom("no value today")
        return super().evaluate(values)


def test_user_term_minimised_end_to_end(env):
    class Bowl(tv.UserEvalTerm):
        def evaluate(self, v):
            return (v[0] - 1.5) ** 2 + (v[1] + 0.5) ** 2

        def incremental(self):
            return False

    env.seed(3)
    x = env.continuous(-5, 5, 0)
    y = env.continuous(-5, 5, 0)
    bowl = env.user_defined_term([x, y], Bowl())
    gc.collect()  # the environment keeps the evaluator alive
    best = env.minimize_det(bowl, 3000)
    assert best == pytest.approx(0, abs=1e-6)
    assert x.get_value() == pytest.approx(1.5, abs=1e-3)
    assert y.get_value() == pytest.approx(-0.5, abs=1e-3)


def test_missing_overrides_name_the_operation(env):
    class NoEvaluate(tv.UserEvalTerm):
        def incremental(self):
            return False

    class NoSample(tv.UserDistribution):
        pass

    with pytest.raises(tv.PyExp, match='^Tried to call pure virtual function "UserEvalTerm::evaluate"$'):
        env.user_defined_term([env.continuous(0, 1, 0.5)], NoEvaluate())
    stochastic = tv.Env(True)
    with pytest.raises(tv.PyExp, match='^Tried to call pure virtual function "UserDistribution::sample_n"$'):
        stochastic.user_distribution(NoSample())
    stochastic.end()


# The override's own call of the base operation is known by its code's name, whether that name is
# the one compiled (interned) or one made at run time (an equal string of its own).
@pytest.mark.parametrize("name", ["compiled", "made at run time"])
def test_base_operations_through_super(env, name):
    class Calls(tv.UserEvalTerm):
        def evaluate(self, values):
            return super().evaluate(values)

        def incremental(self):
            return True

        def inc_evaluate(self, idx, old, new):
            return super().inc_evaluate(idx, old, new)

    if name == "made at run time":
        for method in (Calls.evaluate, Calls.inc_evaluate):
            made = "".join(list(method.__name__))
            assert made is not method.__code__.co_name
            method.__code__ = method.__code__.replace(co_name=made)
    with pytest.raises(tv.PyExp, match="UserEvalTerm::evaluate"):
        env.user_defined_term([env.continuous(0, 1, 0.5)], Calls())
    with pytest.raises(tv.PyExp, match="UserEvalTerm::inc_evaluate"):
        Calls().inc_evaluate([0], [1.0], [2.0])


def test_python_exception_reaches_the_caller_and_the_environment_stays_usable(env):
    xs = [env.continuous(0, 10, v) for v in (1, 2)]
    ev = Failing()
    t = env.user_defined_term(xs, ev)
    doubled = t * 2
    ev.fail = True
    xs[0].set_value(5.0)
    with pytest.raises(Failing.Boom, match="no value today"):
        env.evaluate()
    ev.fail = False
    env.evaluate()
    assert t.get_value() == 7
    assert doubled.get_value() == 14


def test_factory_evaluators_stay_alive_and_each_copy_has_its_own():
    class Factory(tv.UserTermFactory):
        made = 0

        def create_user_evaluator(self):
            Factory.made += 1
            return Sum()  # no other reference is kept

    e = tv.Env(True)
    x = e.normal(2, 1)
    c = e.continuous(0, 1, 0.5)
    t = e.user_defined_term([x, c], Factory())
    gc.collect()
    assert Factory.made == 36
    m = e.aggregate_mean(t)
    e.evaluate()
    values = x.get_values()
    assert m.get_value() == pytest.approx(sum(values) / 500 + 0.5)
    e.end()


def test_factory_returning_a_stranger_is_refused(env):
    class Wrong(tv.UserTermFactory):
        def create_user_evaluator(self):
            return 42

    with pytest.raises(tv.PyExp):
        env.user_defined_term([env.continuous(0, 1, 0.5)], Wrong())


def test_vector_evaluator_and_its_inputs(env):
    class Stats(tv.UserEvalVector):
        seen = None

        def recompute(self, values):
            Stats.seen = list(values)
            return [sum(values), max(values)]

        def incremental(self):
            return 1  # a number counts by its truth value

        def inc_recompute(self, indices, old_values, values):
            return [], []

    a, b = env.continuous(0, 5, 1), env.continuous(0, 5, 4)
    out = env.user_defined_vector([a, tv.Term(), b], Stats(), 2)
    assert Stats.seen == [1.0, 4.0]
    assert [o.get_value() for o in out] == [5, 4]


def test_evaluate_may_return_an_int(env):
    class Int(tv.UserEvalTerm):
        def evaluate(self, values):
            return 3

        def incremental(self):
            return False

    assert env.user_defined_term([env.continuous(0, 1, 0.5)], Int()).get_value() == 3


def test_nothing_is_built_after_end():
    e = tv.Env()
    x = e.continuous(0, 1, 0.5)
    ev = Sum()
    e.end()
    raises_pyexp(ENDED, lambda: e.user_defined_term([x], ev))
    assert ev.full_calls == 0


def test_stochastic_term_and_vector_from_features():
    class Shift(tv.UserStochTerm):
        calls = []

        def sample_n(self, values, n):
            Shift.calls.append((list(values), n))
            return [values[0] + s for s in range(n)]

    class Rows(tv.UserStochVector):
        def sample_n(self, values, n):
            return [[s, values[0]] for s in range(n)]

    e = tv.Env(True)
    f = e.continuous(0, 10, 2)
    r = e.user_defined_stochastic_term([f], Shift())
    gc.collect()
    assert Shift.calls == [([2.0], 500), ([2.0], 35)]
    assert r.get_values() == [2.0 + s for s in range(500)]
    assert r.get_values() == [2.0 + s for s in range(500)]
    rows = e.user_defined_stochastic_vector([f], Rows(), 2)
    assert [len(t.get_values()) for t in rows] == [500, 500]
    with pytest.raises(tv.PyExp, match="Input term is not unique for all futures"):
        e.user_defined_stochastic_term([r], Shift())
    e.end()


# A scenario statistic is the same in every scenario, whatever it reads: over a tensor, canvas or
# index read of random cells it is a feature of a user-defined stochastic term or vector as any
# other. Each form is built in a child (such a build ended the process before); the child reports
# what the feature and the result say of their determinism, and the samples the model holds.
RANDOM_CELLS = """
import sys
import tarvexdemo as tv
from demo import quiet

READ, FORM = sys.argv[1:3]

class Shift(tv.UserStochTerm):
    def sample_n(self, values, n):
        return [values[0] + s for s in range(n)]

class Rows(tv.UserStochVector):
    def sample_n(self, values, n):
        return [[values[0] + s, -s] for s in range(n)]

with quiet():
    e = tv.Env(True)
    i = e.categorical(0, 2, 1)
    cells = [e.normal(0, 1), e.normal(5, 1), e.normal(10, 1)]
    read = {"tensor": lambda: e.tensor(cells)[i], "canvas": lambda: e.canvas(cells)[[i]],
            "index of a tensor": lambda: e.index([i], e.tensor(cells)),
            "index of a canvas": lambda: e.index([i], e.canvas(cells))}[READ]()
    feature = e.aggregate_mean(read)
    mean = e.aggregate_mean(cells[1])
    e.evaluate()
    if FORM == "term":
        result = e.user_defined_stochastic_term([feature], Shift())
    else:
        result = e.user_defined_stochastic_vector([feature], Rows(), 2)[0]
    samples = result.get_values()
    report = (read.is_deterministic(), feature.is_deterministic(), result.is_deterministic(),
              len(samples), samples[3] - samples[0], abs(samples[0] - mean.get_value()) < 1e-9)
    e.end()
print("RESULT", repr(report), file=sys.stderr)
"""


@pytest.mark.parametrize("form", ["term", "vector"])
@pytest.mark.parametrize("read", ["tensor", "canvas", "index of a tensor", "index of a canvas"])
def test_a_scenario_statistic_over_random_cells_is_a_feature_of_a_stochastic_term(read, form):
    code = f"import sys; sys.argv[1:] = {[read, form]!r}\n" + RANDOM_CELLS
    # the read is random, its statistic is not, the term drawn from it is; it samples at the
    # statistic's value (the mean of the cell that i reads)
    assert child_result(code, timeout=120) == (False, True, False, 500, 3.0, True)


PORTFOLIO = """
import tarvexdemo as tv
e = tv.Env(True)
e.seed(7)
rets = [e.normal(0.05, 0.02), e.normal(0.10, 0.15), e.normal(0.02, 0.001)]
w = [e.continuous(0, 1, 0.3) for _ in rets]
total = e.sum(w)
p = e.sum([wi * ri for wi, ri in zip(w, rets)])
e.enforce_leq(total, 1.0, "budget")
e.enforce_geq(total, 0.99, "invested")
worst = e.aggregate_cvar(p, 0.1, False)
gain = e.aggregate_mean(p)
e.maximize(gain + worst, 2)
print("WEIGHTS", sum(wi.get_value() for wi in w))
"""


def test_stochastic_portfolio_solved_from_python():
    run = subprocess.run([sys.executable, "-c", textwrap.dedent(PORTFOLIO)], capture_output=True, text=True,
                         timeout=300)
    assert run.returncode == 0
    line = [ln for ln in run.stdout.splitlines() if ln.startswith("WEIGHTS")][-1]
    assert 0.98 <= float(line.split()[1]) <= 1.01


class Doubled(tv.UserEvalTerm):
    def evaluate(self, values):
        return 2 * sum(values)

    def incremental(self):
        return False


class DoubledPair(tv.UserEvalVector):
    def recompute(self, values):
        return [2 * values[0], 3 * values[0]]

    def incremental(self):
        return False


class DoubledFactory(tv.UserTermFactory):
    def create_user_evaluator(self):
        return Doubled()  # no other reference is kept


class PairFactory(tv.UserVectorFactory):
    def create_user_evaluator(self):
        return DoubledPair()


class Drawn(tv.UserStochTerm):
    def sample_n(self, values, n):
        return [values[0] + s for s in range(n)]


class DrawnRows(tv.UserStochVector):
    def sample_n(self, values, n):
        return [[s, values[0]] for s in range(n)]


def orphaned_model(form):
    """A model whose Env object and callbacks are referenced by nothing but the model: the
    function returns only terms, the random input first, then the user-defined outputs."""
    e = tv.Env(True)
    x = e.normal(2, 1)
    if form == "evaluator":
        return [x, e.user_defined_term([x], Doubled())]
    if form == "factory":
        return [x, e.user_defined_term([x], DoubledFactory())]
    if form == "vector evaluator":
        return [x] + e.user_defined_vector([x], DoubledPair(), 2)
    if form == "vector factory":
        return [x] + e.user_defined_vector([x], PairFactory(), 2)
    f = e.continuous(0, 10, 2)
    if form == "stochastic term":
        return [f, e.user_defined_stochastic_term([f], Drawn())]
    return [f] + e.user_defined_stochastic_vector([f], DrawnRows(), 2)


ORPHANED_FORMS = ["evaluator", "factory", "vector evaluator", "vector factory", "stochastic term", "stochastic vector"]


def run_orphaned_models(report):
    for form in ORPHANED_FORMS:
        terms = orphaned_model(form)
        gc.collect()
        outputs = [t.get_values() for t in terms[1:]]
        if terms[0].is_deterministic():
            shown = [out[:3] for out in outputs]
        else:
            source = terms[0].get_values()
            shown = [[round(v / s, 9) for v, s in zip(out, source)][:3] for out in outputs]
        report_line(report, f"{form}\t{shown}")


def test_the_model_keeps_its_callbacks_after_its_env_object_is_gone(tmp_path):
    lines, run = run_in_child("test_callbacks", "run_orphaned_models", tmp_path)
    assert run.returncode == 0, f"ended with {run.returncode} after {lines}: {run.stderr[-2000:]}"
    got = dict(line.split("\t") for line in lines)
    assert got["evaluator"] == got["factory"] == "[[2.0, 2.0, 2.0]]"
    assert got["vector evaluator"] == got["vector factory"] == "[[2.0, 2.0, 2.0], [3.0, 3.0, 3.0]]"
    assert got["stochastic term"] == "[[2.0, 3.0, 4.0]]"
    assert got["stochastic vector"] == "[[0.0, 1.0, 2.0], [2.0, 2.0, 2.0]]"


def test_end_releases_the_callbacks_the_model_kept():
    e = tv.Env()
    evaluator = Doubled()
    kept = weakref.ref(evaluator)
    e.user_defined_term([e.continuous(0, 1, 0.5)], evaluator)
    del evaluator
    gc.collect()
    assert kept() is not None
    e.end()
    gc.collect()
    assert kept() is None


def test_parents_of_user_terms_and_vectors_follow_every_change(env):
    """Near its minimum a callback's value moves in steps below the comparison tolerance; the
    terms built on it must still hold its exact value after a solve of another target."""
    class Squares(tv.UserEvalTerm):
        def evaluate(self, v):
            return sum(x * x for x in v)

        def incremental(self):
            return False

    class SquaresAndMax(tv.UserEvalVector):
        def recompute(self, v):
            return [sum(x * x for x in v), max(v)]

        def incremental(self):
            return False

    env.seed(11)
    xs = [env.continuous(-1, 1, 0.5) for _ in range(3)]
    term = env.user_defined_term(xs, Squares())
    outputs = env.user_defined_vector(xs, SquaresAndMax(), 2)
    # A sum is recomputed after every solve and evaluation; the other parents hear only of changes.
    readers = {"u + 0": lambda u: u + 0, "u - 0": lambda u: u - 0, "abs(u)": env.abs, "u / 1": lambda u: u / 1}
    parents = {(name, i): read(u) for name, read in readers.items() for i, u in enumerate((term, outputs[0]))}
    env.minimize_det(env.sum([(x - 0.0001) * (x - 0.0001) for x in xs]), 300)
    for _ in range(2):
        exact = [term.get_value(), outputs[0].get_value()]
        assert {key: p.get_value() for key, p in parents.items()} == {key: exact[key[1]] for key in parents}
        env.evaluate()


class Nano(tv.UserEvalTerm):
    def evaluate(self, v):
        return v[0] * 1e-9

    def incremental(self):
        return False


class NanoVector(tv.UserEvalVector):
    def recompute(self, v):
        return [v[0] * 1e-9]

    def incremental(self):
        return False


# A callback whose whole range lies below the notification tolerance, read through a factor of
# 1e9: a user-defined term or output that told its parents only of changes of 1e-8 or more left
# them at the start on every candidate, and the search stayed there (25.0 at x = 8).
NANO_CALLBACKS = {
    "term": lambda e, xs: e.user_defined_term(xs, Nano()),
    "vector output": lambda e, xs: e.user_defined_vector(xs, NanoVector(), 1)[0],
}


@pytest.mark.parametrize("form", NANO_CALLBACKS)
def test_a_search_reads_every_change_of_a_callback_below_the_tolerance(env, form):
    env.seed(1)
    x = env.continuous(0, 10, 8)
    p = NANO_CALLBACKS[form](env, [x]) * 1e9
    objective = env.sqr(p - 3)
    env.minimize_det(objective, 200)
    assert objective.get_value() < 1e-12
    assert x.get_value() == pytest.approx(3, abs=1e-6)


# A user-defined term without inputs is a constant: terms built on it and solves of them
# work in both kinds of environment (they used to end the process by an assertion).
CONSTANT_USER_TERMS = """
import sys
import tarvexdemo as tv

class Three(tv.UserEvalTerm):
    def evaluate(self, values):
        return 3.0 + len(values)

    def incremental(self):
        return False

class Factory(tv.UserTermFactory):
    def create_user_evaluator(self):
        self.made = Three()
        return self.made

for stochastic in (False, True):
    for source in (Three(), Factory()):
        e = tv.Env(stochastic)
        e.seed(2)
        x = e.continuous(-1, 1, 0.5)
        u = e.user_defined_term([], source)
        f = e.sqr(x - 0.25) + u
        if stochastic:
            f = e.aggregate_mean(f + e.normal(0, 1)) - e.aggregate_mean(e.normal(0, 1))
        e.minimize_det(f, 200)
        print("RESULT", stochastic, type(source).__name__, u.get_value(),
              round((u * 2).get_value(), 9), round(x.get_value(), 3), file=sys.stderr)
"""


def test_a_user_term_without_inputs_is_a_constant_of_the_model():
    code, results, err = run_child_with_stderr(CONSTANT_USER_TERMS, timeout=60)
    assert code == 0, err[-400:]
    assert results == [f"{s} {source} 3.0 6.0 0.25" for s in (False, True) for source in ("Three", "Factory")]


# Sizes whose outputs cannot be allocated are refused before the factory is asked or anything
# is built; a child process, so that a build that runs for hours is cut short.
OUTPUT_SIZES = """
import sys
import tarvexdemo as tv

class Ones(tv.UserEvalVector):
    def recompute(self, values):
        return [1.0] * 3

    def incremental(self):
        return False

class Factory(tv.UserVectorFactory):
    asked = 0

    def create_user_evaluator(self):
        Factory.asked += 1
        self.made = Ones()
        return self.made

for stochastic, size in ((False, 2**31 - 1), (False, 10**7 + 1), (True, 277778)):
    e = tv.Env(stochastic)
    x = e.discrete_uniform(0, 3) if stochastic else e.continuous(0, 1, 0.5)
    for source in (Factory(), Ones()):
        try:
            e.user_defined_vector([x], source, size)
            print("RESULT built", size, file=sys.stderr)
        except tv.PyExp as err:
            print("RESULT", repr(str(err)), Factory.asked, file=sys.stderr)
    print("RESULT", [o.get_value() for o in e.user_defined_vector([e.convert(1)], Ones(), 3)], file=sys.stderr)
"""


def test_output_counts_that_cannot_be_allocated_are_refused():
    code, results, err = run_child_with_stderr(OUTPUT_SIZES, timeout=60)
    assert code == 0, err[-400:]
    text = "'Error in user defined vector!\\nThe number of outputs must not exceed {}\\n' 0"
    most = [text.format("10,000,000")] * 2
    assert results == most + ["[1.0, 1.0, 1.0]"] + most + ["[1.0, 1.0, 1.0]"] + \
        [text.format("277,777")] * 2 + ["[1.0, 1.0, 1.0]"]


# A decision listed n times reaches a callback node n times per change; with each arrival in
# constant time a change of it costs what a change of one of n distinct inputs does (the callback
# reads all n values either way). Recording the arrivals in quadratic time makes it about 200 times
# dearer at this size.
CHANGE_COST = """
import sys, time
import tarvexdemo as tv

class Term(tv.UserEvalTerm):
    def evaluate(self, values):
        return sum(values)
    def incremental(self):
        return False

class Vector(tv.UserEvalVector):
    def recompute(self, values):
        return [sum(values)]
    def incremental(self):
        return False

class Stoch(tv.UserStochTerm):
    def sample_n(self, values, k):
        return [sum(values)] * k

class StochVector(tv.UserStochVector):
    def sample_n(self, values, k):
        return [[sum(values)]] * k

BUILD = {
    "term": lambda e, xs: e.user_defined_term(xs, Term()),
    "vector": lambda e, xs: e.user_defined_vector(xs, Vector(), 1)[0],
    "stochastic term": lambda e, xs: e.aggregate_mean(e.user_defined_stochastic_term(xs, Stoch())),
    "stochastic vector": lambda e, xs: e.aggregate_mean(e.user_defined_stochastic_vector(xs, StochVector(), 1)[0]),
}

def change_cost(kind, inputs):
    e = tv.Env()
    x = e.continuous(0, 10, 1.0)
    rest = [e.continuous(0, 10, 1.0) for _ in range(N - 1)] if inputs == "distinct" else [x] * (N - 1)
    term = BUILD[kind](e, [x] + rest)
    e.evaluate()
    start = time.process_time()
    for k in range(3):
        x.set_value(2.0 + k)
        e.evaluate()
    cost = (time.process_time() - start) / 3
    reading = term.get_value()
    e.end()
    return cost, reading

def best_of_two(kind):
    # both sides twice, taken in turn: a moment of contention on a shared machine would otherwise
    # weigh on one side only
    runs = [[change_cost(kind, inputs) for inputs in ("repeated", "distinct")] for _ in range(2)]
    return [min(side) for side in zip(*runs)]

N = 50_000
results = {kind: best_of_two(kind) for kind in BUILD}
sys.stderr.write("RESULT " + repr(results) + "\\n")
"""


def test_an_input_listed_n_times_costs_a_callback_node_linear_time_per_change():
    n = 50_000
    results = child_result(CHANGE_COST, timeout=300)
    for kind, ((repeated, repeated_reading), (distinct, distinct_reading)) in results.items():
        assert (kind, repeated_reading, distinct_reading) == (kind, 4.0 * n, 4.0 + (n - 1))
        assert repeated < 5 * distinct + 0.05, (kind, repeated, distinct)


def sum_of(self, values):
    return sum(values)


def never(self):
    return False


def always(self):
    return True


class SumTerm(tv.UserEvalTerm):
    evaluate, incremental = sum_of, never


def run_term(e, callback):
    e.user_defined_term([e.continuous(0, 1, 0.5)], callback)


def run_vector(e, callback):
    e.user_defined_vector([e.continuous(0, 1, 0.5)], callback, 1)


def changed_one_of_three(build, factory):
    """Builds over three inputs, then changes one of them (an incremental update) and evaluates. In a
    stochastic environment an incremental evaluator comes from a factory: one that hands it out for
    every copy."""
    def run(e, callback):
        xs = [e.continuous(0, 1, 0.5) for _ in range(3)]
        build(e, xs, type("HandingOut", (factory,), {"create_user_evaluator": lambda self: callback})())
        xs[0].set_value(0.25)
        e.evaluate()
    return run


def over_a_random_input(build):
    return lambda e, callback: build(e, [e.normal(2, 1), e.continuous(0, 1, 0.5)], callback)


# Every callback method: (its class, the other methods of the class, the result holding a value v in the
# shape the method returns, what runs it in a stochastic environment).
CALLBACK_METHODS = {
    "UserEvalTerm.evaluate": (tv.UserEvalTerm, {"incremental": never}, lambda v: v, run_term),
    "UserEvalTerm.inc_evaluate": (tv.UserEvalTerm, {"evaluate": sum_of, "incremental": always}, lambda v: v,
                                  changed_one_of_three(lambda e, xs, c: e.user_defined_term(xs, c),
                                                       tv.UserTermFactory)),
    "UserEvalTerm.incremental": (tv.UserEvalTerm, {"evaluate": sum_of}, lambda v: v, run_term),
    "UserEvalVector.recompute": (tv.UserEvalVector, {"incremental": never}, lambda v: [v], run_vector),
    "UserEvalVector.inc_recompute": (
        tv.UserEvalVector, {"recompute": lambda self, values: [sum(values)], "incremental": always},
        lambda v: ([0], [v]), changed_one_of_three(lambda e, xs, c: e.user_defined_vector(xs, c, 1),
                                                   tv.UserVectorFactory)),
    "UserEvalVector.incremental": (tv.UserEvalVector, {"recompute": lambda self, values: [sum(values)]}, lambda v: v,
                                   run_vector),
    "UserDistribution.sample_n": (tv.UserDistribution, {}, lambda v: [v] * 500,
                                  lambda e, c: e.user_distribution(c)),
    "UserVectorDistribution.sample_n": (tv.UserVectorDistribution, {}, lambda v: [[v, 1.0]] * 500,
                                        lambda e, c: e.user_vector_distribution(c)),
    "UserStochTerm.sample_n": (tv.UserStochTerm, {}, lambda v: [v] * 500,
                               lambda e, c: e.user_defined_stochastic_term([e.continuous(0, 1, 0.5)], c)),
    "UserStochVector.sample_n": (tv.UserStochVector, {}, lambda v: [[v, 1.0]] * 500,
                                 lambda e, c: e.user_defined_stochastic_vector([e.continuous(0, 1, 0.5)], c, 2)),
    "UserTermFactory.create_user_evaluator": (
        tv.UserTermFactory, {}, lambda v: v, over_a_random_input(lambda e, xs, c: e.user_defined_term(xs, c))),
    "UserVectorFactory.create_user_evaluator": (
        tv.UserVectorFactory, {}, lambda v: v,
        over_a_random_input(lambda e, xs, c: e.user_defined_vector(xs, c, 1))),
}


def callback_returning(method, results):
    """An object of a subclass named after the method's class ("UserEvalTerm" gives "MyEvalTerm") whose
    method returns the given results one after the other (the last one from then on) and counts its calls."""
    base, others, _, _ = CALLBACK_METHODS[method]
    name = method.split(".")[1]

    def answer(self, *args):
        self.calls += 1
        return results[min(self.calls, len(results)) - 1]

    cls = type(base.__name__.replace("User", "My"), (base,), {**others, name: answer, "calls": 0})
    return cls()


def run_callback(method, callback):
    e = tv.Env(True)
    try:
        CALLBACK_METHODS[method][3](e, callback)
    finally:
        e.end()


class OwnError(Exception):
    pass


# What a number in a callback's result raises while it is read reaches the caller unchanged, unless it
# only says that the conversion failed.
NUMBER_METHODS = [m for m in CALLBACK_METHODS if not m.endswith("create_user_evaluator")]


@pytest.mark.parametrize("raised", [ZeroDivisionError("z"), MemoryError(), RecursionError("r"), OwnError("own")],
                         ids=lambda r: type(r).__name__)
@pytest.mark.parametrize("method", NUMBER_METHODS)
def test_an_exception_raised_reading_a_callback_result_passes_on_unchanged(method, raised):
    shape = CALLBACK_METHODS[method][2]
    with pytest.raises(type(raised)) as info:
        run_callback(method, callback_returning(method, [shape(RaisingNumber(raised))]))
    assert info.value is raised


# A callback that returns nothing (None) or something else that cannot be read: one error naming its class,
# the method and what it returned; nothing runs twice. None from incremental() is False, as pybind11 reads
# a truth value.
WANTED = {
    "UserEvalTerm.evaluate": "a number",
    "UserEvalTerm.inc_evaluate": "a number",
    "UserEvalVector.recompute": "a sequence of numbers",
    "UserEvalVector.inc_recompute": "a pair of a sequence of ints and a sequence of numbers",
    "UserDistribution.sample_n": "a sequence of numbers",
    "UserVectorDistribution.sample_n": "a sequence of sequences of numbers",
    "UserStochTerm.sample_n": "a sequence of numbers",
    "UserStochVector.sample_n": "a sequence of sequences of numbers",
    "UserTermFactory.create_user_evaluator": "a UserEvalTerm",
    "UserVectorFactory.create_user_evaluator": "a UserEvalVector",
}
SUM_VECTOR = type("SumVector", (tv.UserEvalVector,), {"recompute": lambda self, v: [sum(v)], "incremental": never})


def refused_results():
    for method in WANTED:
        yield method, "None", [None], 1
        yield method, "an object of type 'str'", ["1.5"], 1
    # a pair of one sequence, or of three
    for pair in (([0],), ([0], [1.0], [2.0])):
        yield "UserEvalVector.inc_recompute", "an object of type 'tuple'", [pair], 1
    # a factory whose second evaluator is missing
    yield "UserTermFactory.create_user_evaluator", "None", [SumTerm(), None], 2
    yield "UserVectorFactory.create_user_evaluator", "None", [SUM_VECTOR(), None], 2


@pytest.mark.parametrize("method, what, results, calls", list(refused_results()))
def test_a_result_that_cannot_be_read_names_the_class_the_method_and_what_it_was(method, what, results, calls):
    callback = callback_returning(method, results)
    interface, name = method.split(".")
    with pytest.raises(tv.PyExp) as info:
        run_callback(method, callback)
    assert str(info.value) == (f"{type(callback).__name__}.{name} returned {what}, where {interface}::{name} "
                               f"must return {WANTED[method]}")
    assert callback.calls == calls


def with_one_list_lying(result, lying):
    """Each form of a callback's result with one of its lists (the whole, the first one inside it, a pair or
    a member of one) of the class lying."""
    if isinstance(result, tuple):
        yield lying(list(result))
        for i, member in enumerate(result):
            for form in with_one_list_lying(member, lying):
                yield result[:i] + (form,) + result[i + 1:]
    elif isinstance(result, list):
        yield lying(result)
        if result and isinstance(result[0], list):
            yield [lying(result[0])] + result[1:]


LIST_RESULTS = [(method, kind, claimed, form)
                for method in NUMBER_METHODS if "sequence" in WANTED.get(method, "")
                for kind in ("list", "sequence") for claimed in CLAIMED_LENGTHS
                for form in range(len(list(with_one_list_lying(CALLBACK_METHODS[method][2](1.0), list))))]


# A result whose length (or that of a list in it) lies is refused naming the class, the method and the
# length, before anything is made for it.
@pytest.mark.parametrize("method, kind, claimed, form", LIST_RESULTS)
def test_a_result_whose_length_lies_is_refused_naming_the_method_and_the_length(method, kind, claimed, form):
    lying = lying_sequence(kind, CLAIMED_LENGTHS[claimed])
    result = list(with_one_list_lying(CALLBACK_METHODS[method][2](1.0), lying))[form]
    callback = callback_returning(method, [result])
    name = method.split(".")[1]
    with pytest.raises(tv.PyExp, match=rf"^(item \d+ of )*the result of {type(callback).__name__}\.{name} "
                                       + claimed_length_text(CLAIMED_LENGTHS[claimed])):
        run_callback(method, callback)
    assert callback.calls == 1

def test_none_from_incremental_is_false(env):
    callback = callback_returning("UserEvalTerm.incremental", [None])
    xs = [env.continuous(0, 1, 0.5) for _ in range(3)]
    t = env.user_defined_term(xs, callback)
    xs[0].set_value(0.25)
    env.evaluate()
    assert t.get_value() == 1.25


class SpreadFactory(tv.UserVectorFactory):
    def __init__(self, count):
        super().__init__()
        self.count, self.made = count, []

    def create_user_evaluator(self):
        self.made.append(Spread(self.count))
        return self.made[-1]


def _recount(source, count):
    for evaluator in getattr(source, "made", [source]):
        evaluator.count = count


# (outputs declared, values given): every count but the declared one, fewer and more.
WRONG_COUNTS = [(outputs, given) for outputs in (1, 2, 3) for given in (0, outputs - 1, outputs + 1)
                if given >= 0 and given != outputs]
WRONG_COUNTS = sorted(set(WRONG_COUNTS))


def _count_refusal(cls, given, outputs):
    return ("Error in user defined vector!\nrecompute returned %s values than the vector has outputs\n"
            "%s.recompute returned %d values for %d outputs\n" % ("fewer" if given < outputs else "more", cls,
                                                                 given, outputs))


@pytest.mark.parametrize("stochastic", [False, True], ids=["deterministic", "stochastic"])
@pytest.mark.parametrize("source", [Spread, SpreadFactory], ids=["evaluator", "factory"])
@pytest.mark.parametrize("outputs, given", WRONG_COUNTS, ids=[f"{o} outputs, {g} given" for o, g in WRONG_COUNTS])
def test_a_vector_whose_recompute_gives_another_count_than_its_outputs_is_refused(outputs, given, source, stochastic):
    e = tv.Env(stochastic)
    try:
        decisions = [e.continuous(0, 10, 1), e.continuous(0, 10, 2)]
        # over scenarios, one input is random
        xs = [decisions[0], decisions[1] + e.continuous_uniform(0, 1)] if stochastic else decisions
        raises_pyexp(_count_refusal("Spread", given, outputs), lambda: e.user_defined_vector(xs, source(given), outputs))
        # built right, it is refused where a later recompute goes wrong, at evaluate() and in a solve
        right = source(outputs)
        out = e.user_defined_vector(xs, right, outputs)
        product = out[0] * out[-1]
        if stochastic:
            product = e.aggregate_mean(product)
        _recount(right, given)
        decisions[0].set_value(3)
        raises_pyexp(_count_refusal("Spread", given, outputs), e.evaluate)
        with pytest.raises(tv.PyExp, match="Spread.recompute returned %d values for %d outputs" % (given, outputs)):
            e.minimize_det(-product, 50)
        _recount(right, outputs)
        e.evaluate()
        if not stochastic:
            assert [o.get_value() for o in out] == [sum(d.get_value() for d in decisions)] * outputs
    finally:
        e.end()


class OwnBaseException(BaseException):
    pass


def test_the_table_of_callback_methods_covers_every_method_of_the_module():
    classes = [c for n, c in vars(tv).items() if isinstance(c, type) and n.startswith("User")]
    assert {f"{c.__name__}.{n}" for c in classes for n in vars(c) if not n.startswith("_")} == set(CALLBACK_METHODS)


def raising_on_look_up(method, raised, form):
    """A callback whose method's look-up raises: a property that raises (every time, or the first time only,
    where a Ctrl-C lands once), or a __getattribute__ that raises for that name."""
    base, others, shape, _ = CALLBACK_METHODS[method]
    name = method.split(".")[1]
    # the method itself, once it is found
    answer = {"evaluate": sum_of, "inc_evaluate": lambda self, i, old, new: sum(new), "incremental": never,
              "recompute": lambda self, v: [sum(v)], "inc_recompute": lambda self, i, old, new: ([0], [sum(new)]),
              "create_user_evaluator": lambda self: SumTerm() if "Term" in method else SUM_VECTOR(),
              }.get(name, lambda self, *args: shape(1.0))
    looked_up = []

    def attribute(self):
        looked_up.append(name)
        if form == "property" or len(looked_up) == 1:
            raise raised
        return answer.__get__(self)

    if form == "__getattribute__":
        def get(self, attr):
            if attr == name:
                looked_up.append(name)
                raise raised
            return object.__getattribute__(self, attr)
        members = {"__getattribute__": get}
    else:
        members = {name: property(attribute)}
    return type(base.__name__.replace("User", "My"), (base,), {**others, **members})(), looked_up


LOOK_UP_RAISES = [ValueError("v"), KeyboardInterrupt(), SystemExit(3), OwnBaseException("own"), MemoryError()]


# An exception raised while the library looks up a callback's method (a property, a __getattribute__
# that delegates, a Ctrl-C landing there) reaches the caller as it was raised, ruled by its type as one
# raised by the method itself: not a MemoryError, not a missing method, not dropped.
@pytest.mark.parametrize("form", ["property", "property once", "__getattribute__"])
@pytest.mark.parametrize("raised", LOOK_UP_RAISES, ids=lambda r: type(r).__name__)
@pytest.mark.parametrize("method", CALLBACK_METHODS)
def test_an_exception_raised_looking_up_a_callback_method_reaches_the_caller_as_it_is(method, raised, form):
    callback, looked_up = raising_on_look_up(method, raised, form)
    with pytest.raises(type(raised)) as info:
        run_callback(method, callback)
    assert info.value is raised
    assert looked_up
