"""Sequences given as users hold their data (a pandas column after a sort, a filter or a shuffle,
whose labels are not its positions; a DataFrame) are read by position, as numpy.asarray reads them:
every method of the module that takes a sequence gives what it gives for the plain list of the same
values. The methods come from the module's signatures."""

import inspect
import re

import pandas as pd
import pytest

import tarvexdemo as tv
from support import reading


def rotated_labels(n):
    """Labels that are not the positions: position i labelled i + 1, the last one 0."""
    return [(i + 1) % n for i in range(n)]


def sorted_column(values):
    """A DataFrame's column after sort_values: labelled n - 1 down to 0."""
    n = len(values)
    frame = pd.DataFrame({"v": pd.Series(list(values)[::-1]), "key": range(n - 1, -1, -1)})
    return frame.sort_values("key")["v"]


def filtered_column(values):
    """The rows a filter kept: labelled 1, 3, 5, ..."""
    doubled = pd.Series([v for v in values for _ in (0, 1)])
    return doubled[doubled.index % 2 == 1]


def shuffled_column(values):
    return pd.Series(list(values), index=rotated_labels(len(values)))


def shuffled_frame(rows):
    return pd.DataFrame([list(r) for r in rows], index=rotated_labels(len(rows)))


# form -> (one sequence, a sequence of rows): how each form gives a list and a list of lists.
FORMS = {
    "sorted column": (sorted_column, lambda rows: [sorted_column(r) for r in rows]),
    "filtered column": (filtered_column, lambda rows: [filtered_column(r) for r in rows]),
    "shuffled column, shuffled DataFrame": (shuffled_column, shuffled_frame),
}
PLAIN = (list, lambda rows: [list(r) for r in rows])


def decisions(e, values=(3, 7, 1, 5)):
    return [e.ordinal(0, 9, v) for v in values]


def constants(e, values):
    return [e.convert(v) for v in values]


class Weighted(tv.UserEvalTerm):
    def evaluate(self, values):
        return sum(v * 10**i for i, v in enumerate(values))

    def incremental(self):
        return False


class Pairs(tv.UserEvalVector):
    def recompute(self, values):
        return [values[0] - values[1], values[-1]]

    def incremental(self):
        return False


class Shifted(tv.UserStochTerm):
    def sample_n(self, values, n):
        return [values[0] - values[1] + s % 3 for s in range(n)]


class Rows(tv.UserStochVector):
    def sample_n(self, values, n):
        return [[values[0] + s % 2, values[1]] for s in range(n)]


def weighted_factory():
    return type("WeightedFactory", (tv.UserTermFactory,), {"create_user_evaluator": lambda self: Weighted()})()


def pairs_factory():
    return type("PairsFactory", (tv.UserVectorFactory,), {"create_user_evaluator": lambda self: Pairs()})()


def feasible(e, constraint):
    e.enforce(constraint, "c")
    return e.fulfills_all_constraints_posted_so_far()


def sorting_view(s, n):
    return [s.get(i) for i in range(n)] + [s.get_position(i) for i in range(n)]


AGGREGATES = ["and_", "or_", "argmax", "argmin", "average_absolute_value", "geometric_mean", "max", "mean", "min",
              "norm1", "norm2", "prod", "rmsv", "sample_variance", "standard_deviation", "sum", "variance"]


def aggregate_if(name):
    def make(e, s1, s2):
        x = decisions(e)
        conditions = [e.interval_condition(v) for v in x]
        return getattr(e, name.rstrip("_") + "_if")(s1(x), s1(conditions), s1([2.0, 0.0, 0.0, 4.0]),
                                                    s1([9.0, 9.0, 0.5, 9.0]))
    return make


def lp(e, s1, s2):
    x = decisions(e)
    made = e.lp(s1([x[0], x[1]]), s1(constants(e, [0, 5, 1, 6])), s1(constants(e, [-1e9, 8, -1e9, 9])),
                s2([[x[2], e.convert(1)], [e.convert(1), x[3]]]), True)
    return [made.get_objective()] + made.get_solution()


def equation_system(e, s1, s2, sparse):
    x = decisions(e)
    rhs = s2([[x[0], x[1]]])
    if sparse:
        made = e.equation_system(s1([x[3], e.convert(1), e.convert(2)]), s1([0, 1, 1]), s1([0, 0, 1]), rhs)
    else:
        made = e.equation_system(s2([[x[3], e.convert(0)], [e.convert(1), e.convert(2)]]), rhs)
    return made.get_solutions()


def tensor_reads(e, made, positions):
    return [made.get(constants(e, p)) for p in positions]


GRID = [[1, 2.5, 3], [4, 5, 6]]
GRID_CELLS = [(0, 1), (1, 0), (1, 2)]

# (class, method) -> make(e, s1, s2): what the method makes with its sequences given by s1 (a list) and
# s2 (a list of lists), as something `read` reads after an evaluation.
CALLS = {
    **{("Env", name): (lambda name: lambda e, s1, s2: getattr(e, name)(s1(decisions(e))))(name)
       for name in AGGREGATES},
    **{("Env", name.rstrip("_") + "_if"): aggregate_if(name) for name in AGGREGATES},
    ("Env", "and_ of constraints"): lambda e, s1, s2: feasible(e, e.and_(s1([e.geq(x, 2) for x in decisions(e)]))),
    ("Env", "or_ of constraints"): lambda e, s1, s2: feasible(e, e.or_(s1([e.geq(x, 6) for x in decisions(e)]))),
    ("Env", "convert"): lambda e, s1, s2: [e.convert(s1([4, 2**40, 1])), e.convert(s1([0.5, 2.0])),
                                           e.convert(s1([True, False])), e.convert(s2(GRID))],
    ("Env", "tensor"): lambda e, s1, s2: [e.tensor(s1([4, 5, 6])).get([e.convert(0)]),
                                          tensor_reads(e, e.tensor(s2(GRID)), GRID_CELLS),
                                          e.tensor(s1(decisions(e)))[e.convert(1)]],
    ("Env", "canvas"): lambda e, s1, s2: [tensor_reads(e, e.canvas(s2(GRID)), GRID_CELLS),
                                          e.canvas(s1([True, False, False])).get([e.convert(0)])],
    ("Env", "permutation"): lambda e, s1, s2: e.permutation(s1([2, 0, 3, 1])).get_permutation(),
    ("Env", "convex_combination"): lambda e, s1, s2: e.convex_combination(s1([0.5, 0.25, 0.25, 0.0])).get_combination(),
    ("Env", "partition"): lambda e, s1, s2: e.partition(3, 4, s1([2, 0, 1, 0])).get_variables(),
    ("Env", "packing"): lambda e, s1, s2: e.packing(3, 4, s1([2, 0, 1, 0])).get_variables(),
    ("Env", "categorical"): lambda e, s1, s2: [e.categorical(0, 9, s1([7, 3, 5]), 5), e.categorical(0, 9, s1([7, 3]))],
    ("Env", "categorical_distribution"): lambda e, s1, s2: e.categorical_distribution(s1([0.75, 0.0, 0.25]),
                                                                                     s1([4, 7, 9])),
    ("Env", "equation_system"): lambda e, s1, s2: [equation_system(e, s1, s2, False),
                                                   equation_system(e, s1, s2, True)],
    ("Env", "lp"): lp,
    ("Env", "matrix_multiplication"): lambda e, s1, s2: e.matrix_multiplication(
        s2([decisions(e)[:2], decisions(e)[2:]]), s2([constants(e, [1, 2]), constants(e, [3, 4])])),
    ("Env", "matrix_transpose"): lambda e, s1, s2: e.matrix_transpose(s2([decisions(e)[:2], decisions(e)[2:]])),
    ("Env", "index"): lambda e, s1, s2: [e.index(s1(constants(e, [1, 2])), e.tensor([[1, 2, 3], [4, 5, 6]])),
                                         e.index(s1(constants(e, [1, 0])), e.canvas([[1, 2], [3, 4]]))],
    ("Env", "assignment"): lambda e, s1, s2: e.assignment(e.canvas([0, 0, 0, 0]), s2([constants(e, [1]),
                                                                                      constants(e, [3])]),
                                                          s1(constants(e, [7, 8]))).to_1d(),
    ("Env", "ith_smallest_value"): lambda e, s1, s2: e.ith_smallest_value(1, s1(decisions(e))),
    ("Env", "ith_largest_value"): lambda e, s1, s2: e.ith_largest_value(e.convert(1), s1(decisions(e))),
    ("Env", "scalar_product"): lambda e, s1, s2: e.scalar_product(s1(decisions(e)), s1(constants(e, [1, 10, 100, 0]))),
    ("Env", "switch_condition"): lambda e, s1, s2: [
        e.bool(e.switch_condition(decisions(e)[0], s1(constants(e, [7, 3]))), i) for i in range(2)],
    ("Env", "float_sorting"): lambda e, s1, s2: sorting_view(e.float_sorting(s1(decisions(e))), 4),
    ("Env", "int_sorting"): lambda e, s1, s2: sorting_view(e.int_sorting(s1(decisions(e))), 4),
    ("Env", "partial_sorting"): lambda e, s1, s2: sorting_view(e.partial_sorting(s1(decisions(e)), 2, True), 2),
    ("Env", "user_defined_term"): lambda e, s1, s2: [e.user_defined_term(s1(decisions(e)), Weighted()),
                                                     e.user_defined_term(s1(decisions(e)), weighted_factory())],
    ("Env", "user_defined_vector"): lambda e, s1, s2: [e.user_defined_vector(s1(decisions(e)), Pairs(), 2),
                                                       e.user_defined_vector(s1(decisions(e)), pairs_factory(), 2)],
    ("Env", "user_defined_stochastic_term"): lambda e, s1, s2: e.user_defined_stochastic_term(s1(decisions(e)),
                                                                                             Shifted()),
    ("Env", "user_defined_stochastic_vector"): lambda e, s1, s2: e.user_defined_stochastic_vector(
        s1(decisions(e)), Rows(), 2),
    ("Tensor", "get"): lambda e, s1, s2: e.tensor(GRID).get(s1(constants(e, [1, 0]))),
    ("Tensor", "__getitem__"): lambda e, s1, s2: e.tensor(GRID)[s1(constants(e, [1, 2]))],
    ("Canvas", "get"): lambda e, s1, s2: e.canvas(GRID).get(s1(constants(e, [1, 0]))),
    ("Canvas", "__getitem__"): lambda e, s1, s2: e.canvas(GRID)[s1(constants(e, [0, 2]))],
    ("Canvas", "slice"): lambda e, s1, s2: e.canvas([[[1, 2], [3, 4]], [[5, 6], [7, 8]]]).slice(s1([1, 0]),
                                                                                                s1([1, 1])).to_1d(),
}
STOCHASTIC = {"categorical_distribution", "user_defined_stochastic_term", "user_defined_stochastic_vector"}


def frozen_values(e, s1, s2, names):
    """What a solve leaves in decisions that names freeze and unfreeze, the others free."""
    x = decisions(e)
    e.freeze_terms(s1(x[:2]))
    if "unfreeze_terms" in names:
        e.unfreeze_terms(s1(x[1:2]))
    e.minimize_det(e.sum(x), 200)
    return x


def removed_values(e, s1, s2):
    """A categorical removal's pairing of conditions, decisions and values, seen by a solve."""
    x = [e.categorical(0, 3, 2), e.categorical(0, 3, 3)]
    e.remove_categorical(s1([e.convert(1), e.convert(0)]), s1(x), s1([0, 1]))
    e.minimize_det(e.sum(x), 200)
    return x


def reported(e, s1, s2, capfd):
    x = decisions(e)
    e.set_report(0.0, s1(x[:2]), s1(["first", "second"]))
    e.minimize_det(e.sum(x), 30)
    return sorted(set(re.findall(r"(first|second) = (\d)", capfd.readouterr().out)))


def objectives(e, s1, s2):
    x = decisions(e)
    score = e.multi_objective(s1([x[0], x[1]]), s1([9.0, 0.0]), s1([0.0, 9.0]), s1([False, True]), 0.0)
    return [score] + x


# Methods whose effect is on the model's later solves: (class, method) -> make(e, s1, s2, capfd).
EFFECTS = {
    ("Env", "freeze_terms"): lambda e, s1, s2, capfd: frozen_values(e, s1, s2, {"freeze_terms"}),
    ("Env", "unfreeze_terms"): lambda e, s1, s2, capfd: frozen_values(e, s1, s2, {"unfreeze_terms"}),
    ("Env", "remove_categorical"): lambda e, s1, s2, capfd: removed_values(e, s1, s2),
    ("Env", "set_report"): lambda e, s1, s2, capfd: reported(e, s1, s2, capfd),
    ("Env", "multi_objective"): lambda e, s1, s2, capfd: objectives(e, s1, s2),
}

# The library calls these with its own lists; a user does not.
CALLED_BY_THE_LIBRARY = {("UserEvalTerm", "evaluate"), ("UserEvalTerm", "inc_evaluate"),
                         ("UserEvalVector", "recompute"), ("UserEvalVector", "inc_recompute"),
                         ("UserStochTerm", "sample_n"), ("UserStochVector", "sample_n")}


def methods_taking_sequences():
    """(class, method) of every method of the module with a parameter that is a list in some form."""
    found = set()
    for class_name, cls in inspect.getmembers(tv, inspect.isclass):
        for name in dir(cls):
            for line in (getattr(getattr(cls, name), "__doc__", None) or "").splitlines():
                match = re.match(r"^(?:\d+\. )?" + re.escape(name) + r"\((.*)\) -> ", line)
                if match and "list[" in match.group(1):
                    found.add((class_name, name))
    return found


def read(thing):
    if isinstance(thing, tv.Term):
        return reading(thing) if thing.is_deterministic() else tuple(thing.get_values())
    if isinstance(thing, list | tuple):
        return [read(t) for t in thing]
    return thing


def made_with(make, key, forms, capfd):
    e = tv.Env(key[1] in STOCHASTIC)
    e.seed(5)
    try:
        made = make(e, *forms, capfd) if key in EFFECTS else make(e, *forms)
        e.evaluate()
        return read(made)
    finally:
        e.end()


def test_the_tables_cover_every_method_that_takes_a_sequence():
    tabled = {(cls, name.split(" ")[0]) for cls, name in {**CALLS, **EFFECTS}}
    assert methods_taking_sequences() - CALLED_BY_THE_LIBRARY == tabled


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("key", list(CALLS) + list(EFFECTS), ids=lambda k: ".".join(k))
def test_a_sequence_is_read_by_position_whatever_its_labels(key, form, capfd):
    make = {**CALLS, **EFFECTS}[key]
    assert made_with(make, key, FORMS[form], capfd) == made_with(make, key, PLAIN, capfd)


# The README's knapsack from a DataFrame sorted by value: the items chosen weigh what the solve says.
def test_a_knapsack_from_a_sorted_dataframe_reads_back_what_the_solve_reports():
    items = pd.DataFrame({"weight": [12, 7, 11, 8, 9], "value": [24, 13, 23, 15, 16]}).sort_values("value")
    e = tv.Env()
    take = [e.categorical(0, 1) for _ in range(len(items))]
    weight = e.scalar_product(take, e.convert(items["weight"]))
    value = e.scalar_product(take, e.convert(items["value"]))
    e.enforce_leq(weight, 26, "capacity")
    e.minimize_det(-value, 300)
    chosen = [t.get_value() for t in take]
    assert sum(c * w for c, w in zip(chosen, items["weight"].to_numpy())) == weight.get_value() <= 26
    assert sum(c * v for c, v in zip(chosen, items["value"].to_numpy())) == value.get_value()
    e.end()
