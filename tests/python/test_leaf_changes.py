"""A change of a leaf (a constant made by `convert`, a decision) reaches every term that reads it,
and a value written into a computed term lasts only until the term is computed again: after
`evaluate()`, and through every solve kind with or without an earlier solve or evaluation, the
model reads and solves as the same model built fresh at the new values.

The kinds come from the module: every method of `Env` and every operator of `Term` is either a
builder of the table below, a solve kind, or named as building no term that reads another; a
new one fails the test until it is placed."""
import math

import pytest

import tarvexdemo as tv
from demo import quiet
from support import FailingAt

# The changed leaf's value when the model is built, and the value set afterwards; both are
# valid positions in the lists below (an index, a rank, a case). The new value is written as an
# int: a continuous decision still holds it as the decision built at 2 does (2.5 ^ x reads
# exp(x ln 2.5) either way).
BUILT, CHANGED = 1.0, 2
WRITTEN = 7.0


class Twice(tv.UserEvalTerm):
    def evaluate(self, values):
        return 2 * sum(values)

    def incremental(self):
        return False


class Spread(tv.UserEvalVector):
    def recompute(self, values):
        return [sum(values), values[0] - values[-1]]

    def incremental(self):
        return False


def lp_outputs(lp):
    return ([lp.get_objective(), lp.get_solution_status(), lp.get_dual_status()] + lp.get_solution()
            + lp.get_row_sums() + lp.get_row_duals() + lp.get_column_duals())


def sorting_outputs(s, n):
    return [f(i) for i in range(n) for f in (s.get, s.get_original_position, s.get_position)] + \
        s.get_permutation() + s.get_permutation_inverse()


def posted(e, constraint):
    """A constraint is read through the terms over the constraints posted."""
    e.enforce(constraint, "read")
    return [e.infeasbility(), e.fulfills_all_constraints_posted_so_far()]


def conditional(name):
    """An aggregate over a condition that reads c, in each of its condition forms."""
    def build(e, c, x, y):
        f = getattr(e, name)
        terms = [c, x, y, x + 1]
        sw = e.switch_condition(y, [c, e.convert(1.0)])
        ic = e.interval_condition(c - x)
        return [f(terms, [sw, sw, sw, sw], [0, 1, 0, 1]), f(terms, [sw] * 4, 1),
                f(terms, [ic] * 4, [-1.0, 0.0, -5.0, 0.5], [0.6, 5.0, 0.2, 2.0])]
    return build


def over_list(name):
    return lambda e, c, x, y: [getattr(e, name)([c, x, y, x - c])]


def unary(name):
    return lambda e, c, x, y: [getattr(e, name)(c - x / 4), getattr(e, name)(x / 4 - c)]


def binary(name):
    return lambda e, c, x, y: [getattr(e, name)(c, x), getattr(e, name)(x, c), getattr(e, name)(c, 3),
                               getattr(e, name)(y + 1, c)]


def aggregate_over_scenarios(name, *args):
    return lambda e, c, x, y: [getattr(e, name)(e.normal(0.0, 1.0) * x + c, *args)]


# Env method -> builder(env, c, x, y) of the terms read: each reads the changed leaf c, with a
# continuous decision x (2.5) and a categorical y (3 of 0 .. 3). No two terms of a rank or a
# sorting tie, so that positions name one term.
BUILDERS = {
    "abs": lambda e, c, x, y: [e.abs(c - x), e.abs(c, x), e.abs(x, 2)],
    "and_": lambda e, c, x, y: [e.and_([c > 1.5, x > 0])],
    "argmax": over_list("argmax"), "argmin": over_list("argmin"),
    "average_absolute_value": over_list("average_absolute_value"),
    "ceil": unary("ceil"), "cos": unary("cos"), "exp": unary("exp"), "floor": unary("floor"),
    "log": lambda e, c, x, y: [e.log(c + x)], "sqrt": lambda e, c, x, y: [e.sqrt(c + x)],
    "max_0": unary("max_0"), "min_0": unary("min_0"), "norm_cdf": unary("norm_cdf"),
    "probit": lambda e, c, x, y: [e.probit(c / 4)], "round": unary("round"), "sin": unary("sin"),
    "sqr": unary("sqr"), "trunc": unary("trunc"),
    "div": binary("div"), "round_div": binary("round_div"), "round_mod": binary("round_mod"),
    "eucl": binary("eucl"), "power": binary("power"),
    "power_round_exp": lambda e, c, x, y: [e.power_round_exp(c, x), e.power_round_exp(2.5, c)],
    "geometric_mean": over_list("geometric_mean"), "max": over_list("max"), "mean": over_list("mean"),
    "min": over_list("min"), "norm1": over_list("norm1"), "norm2": over_list("norm2"),
    "or_": lambda e, c, x, y: [e.or_([c > 1.5, x > 5])], "prod": over_list("prod"), "rmsv": over_list("rmsv"),
    "sample_variance": over_list("sample_variance"), "standard_deviation": over_list("standard_deviation"),
    "sum": over_list("sum"), "variance": over_list("variance"),
    "scalar_product": lambda e, c, x, y: [e.scalar_product([c, x], [y, c])],
    "if_": lambda e, c, x, y: [e.if_(c > 1.5, x, y), e.if_(x > 1, c, 3), e.if_(x < 1, 3, c)],
    "ith_largest_value": lambda e, c, x, y: e.ith_largest_value(c, [x, y, x - 1]) + e.ith_largest_value(1, [c, x, y]),
    "ith_smallest_value": lambda e, c, x, y: e.ith_smallest_value(c, [x, y, x - 1]) + e.ith_smallest_value(0, [c, x, y]),
    "float_sorting": lambda e, c, x, y: sorting_outputs(e.float_sorting([c, x, y]), 3),
    "int_sorting": lambda e, c, x, y: sorting_outputs(e.int_sorting([c, y, y + 2]), 3),
    "partial_sorting": lambda e, c, x, y: [e.partial_sorting([c, x, y], 2, True).get(i) for i in range(2)],
    "tensor": lambda e, c, x, y: [e.tensor([4.0, 5.0, 6.0])[c], e.tensor([[1, 2, 3], [4, 5, 6]])[y - 1, c],
                                  e.tensor([c, x, y])[e.convert(1)]],
    "index": lambda e, c, x, y: [e.index([c], e.tensor([4.0, 5.0, 6.0])), e.index([y], e.canvas([x, c, y]))],
    "canvas": lambda e, c, x, y: [e.canvas([x, c, y])[[c]], e.canvas([[x, c], [y, x]])[[y - 1, c - 1]]],
    "assignment": lambda e, c, x, y: [e.assignment(e.canvas([x, y, x]), [[c]], [x + 10])[[e.convert(i)]] for i in range(3)],
    "matrix_multiplication": lambda e, c, x, y: [t for row in e.matrix_multiplication([[c, x]], [[y], [c]]) for t in row],
    "matrix_transpose": lambda e, c, x, y: [t for row in e.matrix_transpose([[c + 0, x + 0]]) for t in row],
    # an optimum with unique duals at either value of c
    "lp": lambda e, c, x, y: lp_outputs(e.lp([c + 1, e.convert(1.0)], e.convert([0.0, 3.0, 0.0, 2.0]),
                                             [e.convert(1.0), c + 2.5], [[e.convert(1.0), e.convert(1.0)]], True)),
    "equation_system": lambda e, c, x, y: [
        t for s in [e.equation_system([[c, x], [y, e.convert(1.0)]], [[c + 1, x]])] for t in
        [s.get_solution_status()] + s.get_solution(0)],
    "user_defined_term": lambda e, c, x, y: [e.user_defined_term([c, x], Twice())],
    "user_defined_vector": lambda e, c, x, y: e.user_defined_vector([c, x, y], Spread(), 2),
    "switch_condition": lambda e, c, x, y: [e.bool(e.switch_condition(y, [e.convert(0), c, e.convert(2)]), 1),
                                            e.bool(e.switch_condition(c, 3), 2)],
    "interval_condition": lambda e, c, x, y: [e.bool(e.interval_condition(x - c), 0.0, 1.5)],
    "bool": lambda e, c, x, y: [e.bool(e.switch_condition(c, 3), 1), e.bool(e.interval_condition(c), 1.5, 3)],
    "eq": lambda e, c, x, y: posted(e, e.eq(c, y)), "neq": lambda e, c, x, y: posted(e, e.neq(c, y)),
    "geq": lambda e, c, x, y: posted(e, e.geq(c, 1.5)), "gt": lambda e, c, x, y: posted(e, e.gt(x, c)),
    "leq": lambda e, c, x, y: posted(e, e.leq(c, 1.5)), "lt": lambda e, c, x, y: posted(e, e.lt(x, c)),
    "convert": lambda e, c, x, y: [c + e.convert(0.5)],
}
for _name in ("and_if", "argmax_if", "argmin_if", "average_absolute_value_if", "geometric_mean_if", "max_if",
              "mean_if", "min_if", "norm1_if", "norm2_if", "or_if", "prod_if", "rmsv_if", "sample_variance_if",
              "standard_deviation_if", "sum_if", "variance_if"):
    BUILDERS[_name] = conditional(_name)

# Builders whose terms live in a stochastic environment (the scenario aggregates).
SCENARIO_BUILDERS = {
    "aggregate_aav": aggregate_over_scenarios("aggregate_aav"),
    "aggregate_cvar": aggregate_over_scenarios("aggregate_cvar", 0.2, True),
    "aggregate_geometric_mean": lambda e, c, x, y: [e.aggregate_geometric_mean(e.continuous_uniform(1, 2) + c)],
    "aggregate_max": aggregate_over_scenarios("aggregate_max"),
    "aggregate_mean": aggregate_over_scenarios("aggregate_mean"),
    "aggregate_min": aggregate_over_scenarios("aggregate_min"),
    "aggregate_quantile": aggregate_over_scenarios("aggregate_quantile", 0.3, False),
    "aggregate_relative_frequency_eq": lambda e, c, x, y: [e.aggregate_relative_frequency_eq(e.discrete_uniform(0, 3), c)],
    "aggregate_relative_frequency_geq": lambda e, c, x, y: [e.aggregate_relative_frequency_geq(e.normal(1.5, 1.0), c)],
    "aggregate_relative_frequency_leq": lambda e, c, x, y: [e.aggregate_relative_frequency_leq(e.normal(1.5, 1.0), c)],
    "aggregate_rmsv": aggregate_over_scenarios("aggregate_rmsv"),
    "aggregate_sample_variance": aggregate_over_scenarios("aggregate_sample_variance"),
    "aggregate_stdev": aggregate_over_scenarios("aggregate_stdev"),
    "aggregate_variance": aggregate_over_scenarios("aggregate_variance"),
}

SOLVES = {
    "minimize_det": lambda e, objective, best: e.minimize_det(objective, 300),
    # the timed kinds end at a bound the search reaches, so that their result depends on the seed only
    "minimize": lambda e, objective, best: e.minimize(objective, 60.0, best),
    "maximize": lambda e, objective, best: e.maximize(-objective, 60.0, -best),
    "multi_objective": lambda e, objective, best: e.multi_objective([objective], [best + 10], [best], [False], 60.0),
}

# Env methods that build no term reading another: leaves (decisions, random data, structures of
# decisions), constraints posted or not, settings and queries. Leaves are the changed terms of
# LEAVES; posted constraints are read by the solves below.
NOT_READING = {
    "bernoulli", "binomial", "categorical_distribution", "continuous_exponential", "continuous_uniform",
    "discrete_exponential", "discrete_uniform", "gamma", "normal", "poisson", "user_distribution",
    "user_vector_distribution", "user_defined_stochastic_term", "user_defined_stochastic_vector",
    "continuous", "ordinal", "categorical", "permutation", "partition", "packing", "convex_combination",
    "enforce", "enforce_eq", "enforce_geq", "enforce_gt", "enforce_leq", "enforce_lt", "enforce_neq", "unenforce",
    "infeasbility", "fulfills_all_constraints_posted_so_far",
    "freeze_term", "freeze_terms", "unfreeze_term", "unfreeze_terms", "variable_priority", "variable_block",
    "variable_assignment_preference", "remove_categorical", "clean_solution", "do_not_prune_seeds", "prune_seeds",
    "set_exploration_size", "set_global_improvement_size", "set_local_improvement_size",
    "set_parallel_coordination_parameters", "set_report", "set_restart_likelihood", "set_restart_size",
    "end", "evaluate", "seed", "version", "get_number_constraints", "get_number_evaluations",
    "get_number_variables", "get_status", "write_solution", "initialize_solution",
}

# Term operators -> (c, x, y) -> terms, with c on each side.
OPERATORS = {
    "__add__": lambda c, x, y: [c + x, x + c, c + 2], "__radd__": lambda c, x, y: [2 + c],
    "__sub__": lambda c, x, y: [c - x, x - c, c - 2], "__rsub__": lambda c, x, y: [2 - c],
    "__mul__": lambda c, x, y: [c * x, x * c, c * 2], "__rmul__": lambda c, x, y: [2 * c],
    "__truediv__": lambda c, x, y: [c / x, x / c, c / 2], "__rtruediv__": lambda c, x, y: [2 / c],
    "__mod__": lambda c, x, y: [c % x, x % c, c % 3], "__rmod__": lambda c, x, y: [5 % c],
    "__xor__": lambda c, x, y: [c ^ x, x ^ c, c ^ 2, c ^ 0.5], "__rxor__": lambda c, x, y: [2 ^ c, 2.5 ^ c],
    "__neg__": lambda c, x, y: [-c],
    "__lt__": lambda c, x, y: [c < x, x < c, c < 1.5], "__le__": lambda c, x, y: [c <= y, y <= c],
    "__gt__": lambda c, x, y: [c > x, x > c, c > 1.5], "__ge__": lambda c, x, y: [c >= y, y >= c],
    "__eq__": lambda c, x, y: [c == y, y == c, c == 2], "__ne__": lambda c, x, y: [c != y, y != c, c != 2],
    "not_": lambda c, x, y: [(c > 1.5).not_()],
}
# Term methods and Python's own that build no term.
TERM_OTHERS = {"get_value", "get_values", "is_deterministic", "set_value", "status_ok", "__bool__"}

# The leaves a change comes from: (builder of the leaf at a value, its value built, its value changed).
LEAVES = {
    "convert": lambda e, v: e.convert(v),
    "continuous": lambda e, v: e.continuous(0, 3, v),
    "ordinal": lambda e, v: e.ordinal(0, 3, int(v)),
    "categorical": lambda e, v: e.categorical(0, 3, int(v)),
}


def public(cls):
    return {m for m in dir(cls) if not m.startswith("_")}


def test_every_kind_is_placed():
    """A method or operator the tables do not place fails here."""
    env_methods = public(tv.Env)
    placed = [set(BUILDERS), set(SCENARIO_BUILDERS), set(SOLVES), NOT_READING]
    assert set().union(*placed) == env_methods
    assert sum(len(p) for p in placed) == len(env_methods)
    operators = {m for m in dir(tv.Term) if m not in dir(object) or m in ("__eq__", "__ne__", "__lt__", "__le__",
                                                                           "__gt__", "__ge__")}
    operators -= {"_pybind11_conduit_v1_", "__dict__", "__module__", "__weakref__"}
    assert set(OPERATORS) | TERM_OTHERS == operators
    assert set(LEAVES) <= env_methods


# What an LP's outputs and a fresh build's may differ by: a warm start takes another path to the
# optimum. Every other term reads exactly the fresh value.
LP_TOLERANCE = 1e-9


def same(kind, got, want):
    if kind != "lp":
        return got == want
    return [d for d, _ in got] == [d for d, _ in want] and \
        all(v == pytest.approx(w, abs=LP_TOLERANCE) for (_, v), (_, w) in zip(got, want))


def readings(terms):
    """(defined, value) of each term; NaN compares as itself."""
    out = []
    for t in terms:
        if not t.status_ok():
            out.append((False, None))
            continue
        v = t.get_value()
        out.append((True, "nan" if math.isnan(v) else v + 0.0))  # -0.0 reads as 0.0
    return out


def build(table, kind, leaf, value, stochastic=False, evaluated=True):
    """A model of one kind over a leaf at value: (env, leaf, terms read)."""
    e = tv.Env(stochastic)
    e.seed(3)
    c = LEAVES[leaf](e, value)
    x = e.continuous(0, 10, 2.5)
    y = e.categorical(0, 3, 3)
    if kind in OPERATORS:
        terms = OPERATORS[kind](c, x, y)
    else:
        terms = table[kind](e, c, x, y)
    if evaluated:
        e.evaluate()
    return e, c, terms


def fresh_readings(table, kind, leaf, value, stochastic=False):
    e, _, terms = build(table, kind, leaf, value, stochastic)
    r = readings(terms)
    e.end()
    return r


KINDS = [(BUILDERS, k, False) for k in BUILDERS] + [(OPERATORS, k, False) for k in OPERATORS] + \
    [(SCENARIO_BUILDERS, k, True) for k in SCENARIO_BUILDERS]


@pytest.mark.parametrize("leaf", sorted(LEAVES))
def test_a_leaf_change_reaches_every_kind(leaf):
    """The leaf moves from BUILT to CHANGED; evaluate() then reads as a fresh build at CHANGED."""
    wrong = []
    with quiet():
        for table, kind, stochastic in KINDS:
            e, c, terms = build(table, kind, leaf, BUILT, stochastic)
            c.set_value(CHANGED)
            e.evaluate()
            got = readings(terms)
            e.end()
            want = fresh_readings(table, kind, leaf, CHANGED, stochastic)
            if not same(kind, got, want):
                wrong.append((kind, got, want))
    assert wrong == []


# Leaf changes that leave some terms of a kind where they were (an equation system's status,
# an LP's dual status, a sorting's positions, an order statistic's rank): each from BUILT.
UNCHANGING = [CHANGED, 1.25, 3]


@pytest.mark.parametrize("leaf", sorted(LEAVES))
def test_a_change_calls_the_callbacks_over_it_as_after_an_evaluation(leaf):
    """A user term over each term of each kind, built after it; the leaf then moves and evaluate()
    brings the change in. A fresh build calls each user term as often as one evaluated before the
    change: only where its input moved (a value its term computed anew while built is no change).
    (A scenario aggregate reads its built value until the first evaluation computes it: there the
    first evaluation is a change.)"""
    wrong = []
    with quiet():
        for table, kind, stochastic in KINDS:
            if stochastic:
                continue
            for value in UNCHANGING if leaf in ("convert", "continuous") else [CHANGED, 3]:
                calls = []
                for evaluated in (False, True):
                    e, c, terms = build(table, kind, leaf, BUILT, stochastic, evaluated=False)
                    users = [FailingAt() for _ in terms]  # counting its calls
                    for t, u in zip(terms, users):
                        e.user_defined_term([t], u)
                    if evaluated:
                        e.evaluate()
                    for u in users:
                        u.calls = 0
                    c.set_value(value)
                    e.evaluate()
                    calls.append([u.calls for u in users])
                    e.end()
                if calls[0] != calls[1]:
                    wrong.append((kind, value, calls))
    assert wrong == [], f"{len(wrong)} kinds whose callbacks a fresh build calls otherwise: {wrong}"


def test_a_written_value_lasts_until_the_term_is_computed_again():
    """set_value(7) on each term of each kind, then evaluate(): every term reads as built."""
    wrong = []
    with quiet():
        for table, kind, stochastic in KINDS:
            e, _, terms = build(table, kind, "convert", BUILT, stochastic)
            want = readings(terms)
            for k, t in enumerate(terms):
                t.set_value(WRITTEN)
                assert t.get_value() == WRITTEN
                e.evaluate()
                got = readings(terms)
                if not same(kind, got, want):
                    wrong.append((kind, k, got, want))
            e.end()
    assert wrong == []


OVER_NOTHING = {"infeasbility": lambda e: e.infeasbility(), "sum([])": lambda e: e.sum([]),
                "max([])": lambda e: e.max([]), "min([])": lambda e: e.min([]),
                "mean_if([])": lambda e: e.mean_if([], e.partition(2, 1), 0)}


@pytest.mark.parametrize("stochastic", [False, True])
@pytest.mark.parametrize("name", sorted(OVER_NOTHING))
def test_a_value_written_on_a_term_computed_over_nothing_lasts_until_it_is_computed_again(name, stochastic):
    """The penalty of no constraints and an aggregate over an empty list are computed terms too:
    a value written on one lasts until evaluate() or a solve, and so does what its readers read."""
    with quiet():
        e = tv.Env(stochastic)
        x = e.ordinal(0, 4, 3)
        t = OVER_NOTHING[name](e)
        reader = e.min([t, e.convert(50)]) + x
        built = (t.get_value(), reader.get_value())
        t.set_value(WRITTEN)
        e.evaluate()
        assert (t.get_value(), reader.get_value()) == built
        t.set_value(WRITTEN)
        e.evaluate()
        t.set_value(WRITTEN)
        assert t.get_value() == WRITTEN
        e.minimize_det(e.sqr(x - 1) + e.min([t, e.convert(50)]), 5)
        assert (t.get_value(), reader.get_value()) == (built[0], built[1] - 2)
        e.end()


class SolveModel:
    """Two ordinal decisions, a capacity constant c read by the objective and by a posted
    constraint, and computed terms read by the objective that a user may overwrite."""

    def __init__(self, capacity):
        self.capacity = capacity

    def build(self, values=(8, 8)):
        e = tv.Env()
        e.seed(5)
        c = e.convert(self.capacity)
        x, y = e.ordinal(0, 10, values[0]), e.ordinal(0, 10, values[1])
        part = e.sqr(x - 2 * c)
        both = e.and_([x > 0, y > 0])
        read = e.tensor([1.0, 2.0, 3.0])[e.convert(1)]
        e.enforce_leq(y, c, "capacity")
        objective = part - y + both * read * 0.1
        return e, c, [x, y], objective, [part, both, read]


# At capacity 1.5: x = 3, y = 1, both = 1, read = 2.
BEST = -0.8


def solved(e, decisions, objective, kind, terms):
    value = SOLVES[kind](e, objective, BEST)
    return ([d.get_value() for d in decisions], value, e.get_status(), readings([objective] + terms))


def fresh_solve(kind, values):
    e, _, decisions, objective, terms = SolveModel(1.5).build(values)
    result = solved(e, decisions, objective, kind, terms)
    e.end()
    return result


# What happens before the solve: an earlier solve (at the old model), an evaluation, both.
BEFORE = ["nothing", "evaluate", "solve", "solve, evaluate"]


@pytest.mark.parametrize("before", BEFORE)
@pytest.mark.parametrize("kind", sorted(SOLVES))
def test_a_solve_after_a_change_solves_the_changed_model(kind, before):
    """The capacity constant falls from 4 to 1.5 (and, a second time, each computed term the
    objective reads is overwritten); the solve then gives what the model built fresh at 1.5, from
    the decisions' values it starts from, gives with the same seed and steps."""
    with quiet():
        e, c, decisions, objective, terms = SolveModel(4.0).build()
        if before.startswith("solve"):
            e.minimize_det(objective, 50)
        c.set_value(1.5)
        if before.endswith("evaluate"):
            e.evaluate()
        start = [int(d.get_value()) for d in decisions]
        got = solved(e, decisions, objective, kind, terms)
        want = fresh_solve(kind, start)
        assert got == want
        # the changed model's optimum, not the old one's (x = 8, y = 4)
        assert want[3][0] == (True, pytest.approx(BEST))
        assert want[2] == (tv.timeout if kind == "minimize_det" else tv.bounded)
        for t in terms:
            for d, v in zip(decisions, (8, 8)):
                d.set_value(v)
            t.set_value(WRITTEN)
            if before.endswith("evaluate"):
                e.evaluate()
            assert solved(e, decisions, objective, kind, terms) == fresh_solve(kind, [8, 8])
        e.end()


# A constant moved to a number of another kind: an integer to a real and back, to an integer
# beyond 2^53, out of the range 0 .. 10000 of case values, below 0.
ACROSS = [(1, 0.5), (0.5, 1), (1, 2.5), (1, 2**53 + 1), (2**53 + 1, 2), (1, 20000), (1, -1), (3, 1.000000005)]


@pytest.mark.parametrize("built, changed", ACROSS)
def test_a_constant_moved_to_another_kind_of_number_reads_as_a_fresh_build_of_every_kind(built, changed):
    """What a term made of a constant at its build (a switch condition's class chosen from an
    integral constant, say) follows the constant wherever set_value moves it: a switch condition
    over an integer constant set to 0.5 was in case 1, where a fresh build's is in none."""
    wrong = []
    with quiet():
        for table, kind, stochastic in KINDS:
            try:
                e, c, terms = build(table, kind, "convert", built, stochastic)
            except tv.PyExp:
                continue  # a value this kind refuses at its build
            c.set_value(changed)
            e.evaluate()
            got = readings(terms)
            e.end()
            try:
                want = fresh_readings(table, kind, "convert", changed, stochastic)
            except tv.PyExp:
                continue
            if not same(kind, got, want):
                wrong.append((kind, got, want))
    assert wrong == []


@pytest.mark.parametrize("built, changed", ACROSS)
def test_a_switch_condition_over_a_moved_constant_is_in_the_case_plain_arithmetic_gives(built, changed):
    """The case of `switch_condition(c, 4)` (and of one over constant case values) after c moved, by
    the README's rule itself: case k while c differs from k by less than 1e-8."""
    with quiet():
        e = tv.Env(False)
        c, cases = e.convert(built), [e.convert(k) for k in range(4)]
        flags = [e.bool(e.switch_condition(c, 4), k) for k in range(4)]
        flags += [e.bool(e.switch_condition(c, cases), k) for k in range(4)]
        e.evaluate()
        c.set_value(changed)
        e.evaluate()
        got = [f.get_value() for f in flags]
        e.end()
    want = [float(abs(changed - k) < 1e-8) for k in range(4)] * 2
    assert got == want
