"""The Python surface as registered: for every method its overloads in registration order, each
shown by its keyword names and defaults, or by its parameter types when it takes its arguments by
position only (pybind11 shows long and int as int, double and float as float); and the help that
every method gives."""
import re

import pytest

import tarvexdemo as tv


def nested(depth, element):
    return "list[" * depth + element + "]" * depth


T, TT, L = "Term", "Term, Term", "list[Term]"
COMPARISON = [TT, "Term, int", "int, Term", "Term, int", "int, Term", "Term, float", "float, Term",
              "Term, float", "float, Term"]
BINARY = [TT, "Term, int", "Term, float", "Term, float", "int, Term", "int, Term", "float, Term", "float, Term"]
CONDITIONAL = ["list[Term], Partition, int", "list[Term], list[SwitchCondition], list[int]",
               "list[Term], list[SwitchCondition], int",
               "list[Term], list[IntervalCondition], list[float], list[float]",
               "list[Term], list[IntervalCondition], float, float"]
CONVERT = (["int", "float", "int", "float", "bool"]
           + [nested(1, e) for e in ("int", "int", "float", "float", "bool")]
           + [nested(d, e) for d in range(2, 7) for e in ("int", "int", "float", "float")])
AGGREGATES = ["sum", "prod", "min", "argmin", "max", "argmax", "sample_variance", "standard_deviation",
              "variance", "norm1", "norm2", "mean", "geometric_mean", "rmsv", "average_absolute_value"]
UNARY = ["sqr", "sqrt", "norm_cdf", "probit", "exp", "log", "min_0", "max_0", "sin", "cos", "ceil", "floor",
         "round", "trunc"]
COMPARISONS = ["leq", "lt", "geq", "gt", "eq", "neq"]

ENV = {
    "__init__": ["stochastic=False"],
    "set_parallel_coordination_parameters": ["coordinationInterval, initialCoordinationAfter"],
    "freeze_term": [T],
    "freeze_terms": [L],
    "unfreeze_term": [T],
    "unfreeze_terms": [L],
    "version": [""],
    "remove_categorical": ["list[Term], list[Term], list[int]", "Term, Term, int"],
    "seed": ["int"],
    "evaluate": [""],
    "convert": CONVERT,
    "set_local_improvement_size": ["float"],
    "set_global_improvement_size": ["float"],
    "set_exploration_size": ["float, float"],
    "set_restart_size": ["float, float"],
    "set_restart_likelihood": ["float"],
    "initialize_solution": ["str | os.PathLike"],
    "write_solution": ["str | os.PathLike"],
    "continuous": ["low, high", "low, high, init"],
    "categorical": ["low, high", "low, high, allowed, init", "low, high, allowed", "low, high, init"],
    "ordinal": ["low, high", "low, high, init"],
    "enforce": ["constraint, name=''"],
    "unenforce": ["constraint"],
    **{"enforce_" + c: ["term_a, term_b, name=''"] * 9 for c in COMPARISONS},
    "clean_solution": ["maxIter=10"],
    "get_status": [""],
    "prune_seeds": [""],
    "do_not_prune_seeds": [""],
    "get_number_variables": [""],
    "get_number_constraints": [""],
    "get_number_evaluations": [""],
    "variable_assignment_preference": ["Term, Term, Term"],
    "variable_priority": [TT],
    "variable_block": [TT],
    "minimize": ["target, timeLimit, lowerBound=-1e+20"],
    "minimize_det": ["target, stepLimit, lowerBound=-1e+20"],
    "maximize": ["target, timeLimit, upperBound=1e+20"],
    "multi_objective": ["objectives, fair, excellent, directionMax, timeLimit"],
    "and_": ["list[Constraint]", L],
    "or_": ["list[Constraint]", L],
    "and_if": CONDITIONAL,
    "or_if": CONDITIONAL,
    "infeasbility": [""],
    "fulfills_all_constraints_posted_so_far": [""],
    **{c: COMPARISON for c in COMPARISONS},
    "set_report": ["interval, terms=[], names=[]"],
    "end": [""],
    "abs": [T, TT, "Term, int"] + BINARY[1:],
    **{u: [T] for u in UNARY},
    "eucl": BINARY,
    "power_round_exp": ["base, exponent"] * 5,
    "power": ["base, exponent"] * 8,
    "round_mod": ["target, modulus"] * 8,
    "round_div": ["target, divisor"] * 8,
    "div": ["target, divisor"] * 8,
    "partition": ["numberOfPartitions, numberOfItems, init", "numberOfPartitions, numberOfItems"],
    "packing": ["numberOfSets, numberOfItems, init", "numberOfSets, numberOfItems"],
    "switch_condition": ["condition, matches", "condition, match_index"],
    "interval_condition": [T],
    "ith_smallest_value": ["index, terms"] * 3,
    "ith_largest_value": ["index, terms"] * 3,
    "bool": ["partition, item, index", "switchCondition, index", "intervalCondition, low, high"],
    "if_": ["condition, then, otherwise"] * 36,
    "scalar_product": ["list[Term], list[Term]"],
    **{a: [L] for a in AGGREGATES},
    **{a + "_if": CONDITIONAL for a in AGGREGATES},
    "tensor": ["data"] * 18 + ["terms"] * 6,
    "canvas": ["data"] * 18 + ["terms"] * 6,
    "discrete_uniform": ["low, high"],
    "continuous_uniform": ["low, high"],
    **{"aggregate_relative_frequency_" + c: ["Term, Term", "Term, int", "Term, float", "Term, int", "Term, float"]
       for c in ("geq", "leq", "eq")},
    "aggregate_quantile": ["Term, float, bool"],
    "aggregate_cvar": ["Term, float, bool"],
    **{"aggregate_" + a: [T] for a in ("mean", "min", "max", "aav", "rmsv", "geometric_mean", "variance",
                                       "sample_variance", "stdev")},
    # The callback classes register after Env, so its signatures name them as the library does.
    "user_defined_term": ["list[Term], Tarvex::UserEvalTerm", "list[Term], Tarvex::UserTermFactory"],
    "user_defined_vector": ["list[Term], Tarvex::UserEvalVector, int", "list[Term], Tarvex::UserVectorFactory, int"],
    "continuous_exponential": ["rate, low, high"],
    "discrete_exponential": ["rate, low, high"],
    "bernoulli": ["prob"],
    "binomial": ["prob, trials"],
    "categorical_distribution": ["weights, values"] * 6,
    "poisson": ["mean, high"],
    "normal": ["float, float", "mean, stdev, low, high"],
    "gamma": ["shape, scale, high"],
    "user_distribution": ["Tarvex::UserDistribution"],
    "user_vector_distribution": ["Tarvex::UserVectorDistribution"],
    "user_defined_stochastic_term": ["list[Term], Tarvex::UserStochTerm"],
    "user_defined_stochastic_vector": ["list[Term], Tarvex::UserStochVector, int"],
    "assignment": ["Canvas, list[list[Term]], list[Term]"],
    "matrix_transpose": ["list[list[Term]]"],
    "matrix_multiplication": ["list[list[Term]], list[list[Term]]"],
    "index": ["list[Term], Tensor", "list[Term], Canvas"],
    "permutation": ["numberOfPositions", "init"],
    "lp": ["objective, varBounds, rowBounds, matrix, maximize, condition",
           "objective, varBounds, rowBounds, matrix, maximize"],
    "equation_system": ["matrix, rhs, condition", "matrix, rhs", "nonzeros, row, columns, rhs, condition",
                        "nonzeros, rows, columns, rhs"],
    "int_sorting": [L],
    "float_sorting": [L],
    "partial_sorting": ["terms, topNumber, maximize"],
    "convex_combination": ["size", "init"],
}

ARITHMETIC = [T, "int", "int", "float", "float"]
SCALARS = ["int", "int", "float", "float"]
TERM = {
    "__init__": [""],
    **{op: ARITHMETIC for op in ("__add__", "__sub__", "__mul__", "__truediv__", "__mod__", "__xor__")},
    **{op: SCALARS for op in ("__radd__", "__rsub__", "__rmul__", "__rtruediv__", "__rmod__", "__rxor__")},
    "__lt__": ARITHMETIC + SCALARS,
    "__le__": ARITHMETIC + SCALARS,
    "__gt__": SCALARS + ARITHMETIC,
    "__ge__": SCALARS + ARITHMETIC,
    "__eq__": [T] + ["int"] * 4 + ["float"] * 4,
    "__ne__": [T] + ["int"] * 4 + ["float"] * 4,
    "__bool__": [""],
    "not_": [""],
    "__neg__": [""],
    "get_value": [""],
    "status_ok": [""],
    "is_deterministic": [""],
    "get_values": [""],
    "set_value": ["float", "int", "bool"],
}

PARTITION = {"get_variables": [""], "get_variable": ["int"]}
PERMUTATION = {"get_permutation": ["", "int"], "get_variables": [""], "get_variable": ["int"],
               "get_permutation_inverse": ["", "int"]}
CONVEX_COMBINATION = {"get_combination": ["", "int"], "get_variables": [""], "get_variable": ["int"]}
LP = {name: [""] for name in ("get_solution", "get_solution_status", "get_dual_status", "get_objective",
                              "get_row_duals", "get_column_duals", "get_row_sums")}
EQSYSTEM = {"get_solutions": [""], "get_solution": ["int"], "get_solution_status": [""]}
SORTING = {"get": ["", "int"], "get_permutation": [""], "get_permutation_inverse": [""], "get_position": ["int"],
           "get_original_position": ["int"]}
STRUCTURED = [(tv.Permutation, PERMUTATION), (tv.ConvexCombination, CONVEX_COMBINATION), (tv.LP, LP),
              (tv.EQSystem, EQSYSTEM), (tv.Sorting, SORTING)]


def split_top_level(params):
    parts, depth, current = [], 0, ""
    for ch in params:
        depth += 1 if ch in "[(" else -1 if ch in "])" else 0
        if ch == "," and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += ch
    return [p for p in parts + [current.strip()] if p]


def overloads(cls, name):
    """Each registered overload of cls.name in order, rendered as in the tables above."""
    rendered = []
    for line in getattr(cls, name).__doc__.splitlines():
        match = re.match(r"^(?:\d+\. )?" + re.escape(name) + r"\((.*)\) -> ", line)
        if not match:
            continue
        params = [p.replace("tarvexdemo.", "") for p in split_top_level(match.group(1))[1:]]  # without self
        names = [p.split(":")[0] for p in params]
        if params and params[-1] == "/":
            rendered.append(", ".join(p.split(": ", 1)[1] for p in params[:-1]))
        elif names and all(re.fullmatch(r"arg\d+", n) for n in names):
            rendered.append(", ".join(p.split(": ", 1)[1] for p in params))
        else:
            rendered.append(", ".join(n + ("=" + p.split(" = ", 1)[1] if " = " in p else "")
                                      for n, p in zip(names, params)))
    return rendered


@pytest.mark.parametrize("cls, table", [(tv.Env, ENV), (tv.Term, TERM), (tv.Partition, PARTITION)] + STRUCTURED,
                         ids=["Env", "Term", "Partition"] + [cls.__name__ for cls, _ in STRUCTURED])
def test_registrations(cls, table):
    assert {name: overloads(cls, name) for name in table} == table


@pytest.mark.parametrize("cls, table", STRUCTURED, ids=[cls.__name__ for cls, _ in STRUCTURED])
def test_structured_classes_register_their_methods_in_order(cls, table):
    assert [n for n in vars(cls) if not n.startswith("_")] == list(table)


def test_no_unexpected_public_methods():
    assert {n for n in vars(tv.Env) if not n.startswith("_")} == {n for n in ENV if not n.startswith("_")}
    for cls in (tv.Constraint, tv.SwitchCondition, tv.IntervalCondition):
        assert {n for n in vars(cls) if not n.startswith("_")} == set()


DOCSTRINGS = [
    ("set_parallel_coordination_parameters", "Set coordination and (optional) the initial coordination time in seconds"),
    ("freeze_term", "Permanently exclude Term from further updates"),
    ("freeze_terms", "Permanently exclude list of Terms from further updates"),
    ("unfreeze_term", "Include Term for updates again"),
    ("unfreeze_terms", "Include Terms for updates again"),
    ("version", "Solver Version"),
    ("remove_categorical", "remove values from categorical variables when conditions are met upon best update"),
    ("remove_categorical", "remove value from categorical variable when condition is met upon best update"),
    ("seed", "Set solver seed"),
    ("evaluate", "Evaluate all terms"),
    ("convert", "Convert data into Tarvex Term"),
    ("minimize", "Minimize target term"),
    ("minimize_det", "Minimize target term deterministically"),
    ("maximize", "Maximize target term"),
    ("multi_objective", "Optimize target objectives"),
    ("and_", "Create conjunctive constraint"),
    ("or_", "Create disjunctive constraint"),
    ("set_report", "Set reporting interval (in seconds), list of deterministic terms to report, and their names"),
    ("sum_if", "Compute the 'sum' conditioned on partition"),
    ("and_if", "Compute Boolean 'and' conditioned on switch conditions"),
    ("rmsv_if", "Compute the root mean square value conditioned on interval conditions"),
    ("average_absolute_value_if", "Compute the average absolute value conditioned on partition"),
    ("discrete_uniform", "Chooses every integer in [low,high] with equal probability"),
    ("aggregate_aav", "Computes the average absolute value  over the uncertain stochastic target"),
    ("aggregate_relative_frequency_eq",
     "Computes the relative frequency of values equal to the given threshold over the random term"),
]


@pytest.mark.parametrize("name, text", DOCSTRINGS)
def test_docstrings(name, text):
    assert text in getattr(tv.Env, name).__doc__.splitlines()


def public_methods():
    """Every public method of every class of the module: (class, name)."""
    for cls in vars(tv).values():
        if isinstance(cls, type) and not cls.__name__.startswith("_"):
            for name, member in vars(cls).items():
                if not name.startswith("_") and callable(member) and not isinstance(member, (type, cls)):
                    yield cls, name


PUBLIC_METHODS = list(public_methods())


def described_overloads(cls, name):
    """For each overload in cls.name's docstring: its parameter names (self left out) and its description."""
    signature = re.compile(r"^(?:\d+\. )?" + re.escape(name) + r"\((.*)\) -> ")
    found = []
    for line in getattr(cls, name).__doc__.splitlines():
        match = signature.match(line)
        if match:
            params = split_top_level(match.group(1))[1:]
            found.append(([p.split(":")[0] for p in params if p != "/"], []))
        elif line.strip() and line != "Overloaded function." and found:
            found[-1][1].append(line)
    return found


def test_the_enumeration_reaches_every_class_and_the_methods_help_names():
    classes = {cls.__name__ for cls, _ in PUBLIC_METHODS}
    assert {"Env", "Term", "Partition", "Sorting", "Canvas", "Tensor", "UserEvalTerm", "UserStochVector"} <= classes
    assert len([1 for cls, _ in PUBLIC_METHODS if cls is tv.Env]) == 159


# help() describes every overload of every public method in a line or more, and names each parameter.
@pytest.mark.parametrize("cls, name", PUBLIC_METHODS, ids=[f"{c.__name__}.{n}" for c, n in PUBLIC_METHODS])
def test_every_public_method_is_described_and_names_its_parameters(cls, name):
    overloads = described_overloads(cls, name)
    assert overloads
    for params, description in overloads:
        assert description, f"{cls.__name__}.{name}({', '.join(params)}) has no description"
        assert not [p for p in params if re.fullmatch(r"arg\d+", p)], f"{cls.__name__}.{name}({', '.join(params)})"


# A method that takes its arguments by position keeps doing so now that they are named.
@pytest.mark.parametrize("call", [lambda e, x: e.leq(term_a=x, term_b=1), lambda e, x: e.sum(terms=[x]),
                                  lambda e, x: e.convert(data=3), lambda e, x: e.abs(a=x),
                                  lambda e, x: x.set_value(value=1)],
                         ids=["leq", "sum", "convert", "abs", "Term.set_value"])
def test_named_positional_parameters_take_no_keywords(env, call):
    with pytest.raises(TypeError):
        call(env, env.continuous(0, 3, 1))
