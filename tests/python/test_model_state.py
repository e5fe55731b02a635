"""The model's state depends on the model, its current values and the seed only, however it got there.

A generator makes random models from the module's own builders: every method of `Env` and of the
handles that makes a term, every decision kind, every distribution, every operator of `Term`. The
catalogue below classifies every public name of the module once; a name it does not know fails the
test, so a new kind cannot be left out unnoticed. Each model then goes through a random sequence of
user actions; after each, every term reads what a twin reads, built fresh from the same
construction at the current values; every solve gives what the same solve of such a twin gives with
the same seed and limit: its result (or exception), status, decisions and the number of calls of
every callback. The same models built and solved on several threads at once give what they give
alone. The doors the actions walk through:

- Actions x term kinds (TERM_DOORS): `set_value`, `freeze_term`, `freeze_terms`, `unfreeze_term`,
  `unfreeze_terms` on each kind of term a model holds (TERM_KINDS: decisions, structured decisions,
  convex weights, constants, computed terms, random terms, sub-model outputs, sortings' outputs,
  user outputs), each cell with what a twin reads after it (a frozen computed term: a build holding
  its value as a constant; `set_value` on a random term: a refusal before anything changes), or a
  reason why it is no door (NOT_DOORS); `evaluate()`, solves of every kind before and after them
  (ended by their step limit, a bound, a callback or an objective undefined where they went: malformed;
  each with or without a clean-up after the search), solves started from a solution file, more terms
  built after a solve, search settings. After a solve a callback cut and may cut again, every term no
  callback feeds (scenario statistics included) reads at once what a fresh build reads at the point
  left; the callbacks' terms are read after the next evaluation. A term's kind (random or not) is
  compared at every check, so that one the build decided once is checked again after every move. Every Term method that changes state and every Env method
  that acts on a term has a cell for every kind, and the generator makes every kind.
- The parameter edge table (EDGES): integers at 2^53 +- 1 and +-(2^63 - 1), whole doubles beyond
  2^63, +-0.0, NaN, +-inf, steps below the 1e-8 lag, in every number form (NUMBER_FORMS: Python's,
  NumPy's scalars) and, for lists, every container form (CONTAINER_FORMS: list, tuple, nested list,
  NumPy array, tensor), mixed integers and reals. In the sessions the twin gives each number as
  Python's, converted alone where a term is taken (constants, function and operator arguments,
  choices, tensor data), so a number in any form reads as its constant does; the builders whose
  numbers are no term (decisions, distributions, conditions, ranks, quantiles, bounds, settings:
  NUMERIC_PARAMETERS) give, at every edge in every form, what the plain Python form gives. Every
  builder is in that table, among those the sessions give numbers, or among those taking terms only.
- Failure schedules (SCHEDULES x EXCEPTIONS): a callback raises once, at every call after a budget or
  at random calls, each exception type (built-in errors, the program's own Exception, Ctrl-C,
  SystemExit, the program's own BaseException); the objective's callback and another callback of the
  model in the same solve; every callback class (user terms, vectors, stochastic terms, distributions,
  factories) raising while its term is built.

CI runs a few seeded rounds; TARVEX_MODEL_STATE_ROUNDS=N runs N models (a longer run),
TARVEX_MODEL_STATE_THREAD_SESSIONS=N as many sessions on the threads, and
TARVEX_MODEL_STATE_OPEN=1 takes the open members below in as well (or a list of their names,
separated by commas)."""
import copy
import math
import os
import random
import threading

import numpy as np
import pytest

import tarvexdemo as tv
from demo import quiet
from support import outcome, without_addresses

# Kinds of builder or action that fail only through a member of an open issue (kind -> member):
# the generator leaves them out, with that reason, until the fix is merged. The kinds of the doors:
# "<set_value|freeze>.<term kind>" (freeze for freezing and unfreezing alike), "schedule.<schedule>",
# "callback.<exception>", "failing build.<callback class>", "numbers.<builder>", "convert.mixed list",
# "set_value.lag step", "set_value.switched lp output".
OPEN_MEMBERS = {}
# The sessions each rarer entry is seen in (entries that only the long run meets).
SEEN_IN = {}

ROUNDS = int(os.environ.get("TARVEX_MODEL_STATE_ROUNDS", "150"))
# Sessions beyond the seeded runs in which long runs found a fault since fixed: every run takes them.
FOUND_BY_LONG_RUNS = [316, 1239, 1672, 1860, 1864, 2296, 2459, 3673, 4162, 4181, 4713, 5199, 5276, 5906]
# "1": every entry of the table taken in; else the entries named, separated by commas
OPENED = os.environ.get("TARVEX_MODEL_STATE_OPEN", "")
SCENARIOS = 500


# Builders left out by an entry above.
LEFT_OUT = {}


def is_open(kind):
    return kind in OPEN_MEMBERS and OPENED != "1" and kind not in OPENED.split(",")


# ---------------------------------------------------------------------------------------------------
# The catalogue: every public name of the module's classes, classified once.

# Methods of Env that make terms (or handles that give terms): the generator must make each.
ENV_BUILDERS = {
    "decision": ["continuous", "ordinal", "categorical", "permutation", "convex_combination", "partition",
                 "packing"],
    "constant": ["convert"],
    "distribution": ["normal", "continuous_uniform", "discrete_uniform", "bernoulli", "binomial", "poisson",
                     "gamma", "continuous_exponential", "discrete_exponential", "categorical_distribution",
                     "user_distribution", "user_vector_distribution"],
    "unary": ["abs", "sqr", "sqrt", "exp", "log", "sin", "cos", "norm_cdf", "probit", "min_0", "max_0", "ceil",
              "floor", "round", "trunc"],
    "binary": ["power", "power_round_exp", "div", "round_div", "round_mod", "eucl"],
    "aggregate": ["sum", "prod", "mean", "min", "max", "argmin", "argmax", "and_", "or_", "norm1", "norm2",
                  "variance", "sample_variance", "standard_deviation", "rmsv", "average_absolute_value",
                  "geometric_mean", "scalar_product"],
    "conditional": ["sum_if", "prod_if", "mean_if", "min_if", "max_if", "argmin_if", "argmax_if", "and_if",
                    "or_if", "norm1_if", "norm2_if", "variance_if", "sample_variance_if",
                    "standard_deviation_if", "rmsv_if", "average_absolute_value_if", "geometric_mean_if"],
    "condition": ["switch_condition", "interval_condition", "bool"],
    "order": ["ith_smallest_value", "ith_largest_value", "float_sorting", "int_sorting", "partial_sorting"],
    "choice": ["if_"],
    "tensor": ["tensor", "canvas", "assignment", "index", "matrix_multiplication", "matrix_transpose"],
    "sub-model": ["lp", "equation_system"],
    "user": ["user_defined_term", "user_defined_vector", "user_defined_stochastic_term",
             "user_defined_stochastic_vector"],
    "scenario aggregate": ["aggregate_mean", "aggregate_min", "aggregate_max", "aggregate_variance",
                           "aggregate_sample_variance", "aggregate_stdev", "aggregate_rmsv", "aggregate_aav",
                           "aggregate_geometric_mean", "aggregate_quantile", "aggregate_cvar",
                           "aggregate_relative_frequency_geq", "aggregate_relative_frequency_leq",
                           "aggregate_relative_frequency_eq"],
    "constraint": ["eq", "neq", "leq", "geq", "lt", "gt", "enforce", "enforce_eq", "enforce_neq", "enforce_leq",
                   "enforce_geq", "enforce_lt", "enforce_gt", "unenforce", "fulfills_all_constraints_posted_so_far",
                   "infeasbility"],
}
# Methods of Env that act on a model: the actions the generator takes; those that act on a term
# are doors of every term kind (TERM_DOORS below).
ENV_ACTIONS = ["evaluate", "minimize", "maximize", "minimize_det", "multi_objective", "clean_solution",
               "initialize_solution", "write_solution", "seed"]
ENV_TERM_ACTIONS = ["freeze_term", "freeze_terms", "unfreeze_term", "unfreeze_terms"]
# Search settings and hints: part of the construction, so a twin takes them too.
ENV_SETTINGS = ["set_exploration_size", "set_global_improvement_size", "set_local_improvement_size",
                "set_restart_likelihood", "set_restart_size", "prune_seeds", "do_not_prune_seeds",
                "variable_priority", "variable_block", "variable_assignment_preference", "remove_categorical"]
# Not part of a model's state: readers, the end, the report of timed solves (time-driven) and
# parameters of parallel solves, which this module does not run.
ENV_OTHER = ["end", "version", "get_number_constraints", "get_number_evaluations", "get_number_variables",
             "get_status", "set_report", "set_parallel_coordination_parameters"]
# Term: operators and methods that make terms, and the rest.
TERM_BUILDERS = ["__add__", "__radd__", "__sub__", "__rsub__", "__mul__", "__rmul__", "__truediv__",
                 "__rtruediv__", "__mod__", "__rmod__", "__xor__", "__rxor__", "__neg__", "__lt__", "__le__",
                 "__gt__", "__ge__", "__eq__", "__ne__", "not_"]
# what reads a term, and what changes the model's state through it (a door of every term kind)
TERM_READERS = ["get_value", "get_values", "status_ok", "is_deterministic", "__bool__", "__hash__"]
TERM_ACTIONS = ["set_value"]
TERM_OTHER = TERM_READERS + TERM_ACTIONS
# The handles' methods that give terms (or handles): each is read by the generator.
HANDLE_BUILDERS = {
    "Tensor": ["__getitem__", "get"],
    "Canvas": ["__getitem__", "get", "slice", "to_1d", "to_2d", "to_3d", "to_4d", "to_5d", "to_6d"],
    "Sorting": ["get", "get_position", "get_original_position", "get_permutation", "get_permutation_inverse"],
    "Permutation": ["get_permutation", "get_permutation_inverse", "get_variable", "get_variables"],
    "ConvexCombination": ["get_combination", "get_variable", "get_variables"],
    "Partition": ["get_variable", "get_variables"],
    "LP": ["get_solution_status", "get_objective", "get_solution", "get_row_sums", "get_row_duals",
           "get_column_duals", "get_dual_status"],
    "EQSystem": ["get_solution", "get_solution_status", "get_solutions"],
    "SwitchCondition": [], "IntervalCondition": [], "Constraint": [],
}
# The callback classes a model subclasses: each is used by the generator.
CALLBACK_CLASSES = ["UserEvalTerm", "UserEvalVector", "UserStochTerm", "UserStochVector", "UserDistribution",
                    "UserVectorDistribution", "UserTermFactory", "UserVectorFactory"]
MODULE_OTHER = ["Env", "Term", "PyExp", "StatusType", "AggregatorType", "flush_output", "OutputBlock"]


def public(cls):
    return sorted(n for n in cls.__dict__ if (not n.startswith("_") or n in TERM_BUILDERS + TERM_OTHER)
                  and n != "_pybind11_conduit_v1_")


# ---------------------------------------------------------------------------------------------------
# Callbacks: deterministic, counting their calls, failing on a schedule.

class OwnInterrupt(BaseException):
    """A program's own exception not derived from Exception: it ends a solve as Ctrl-C does."""


class OwnError(Exception):
    pass


# Every kind of exception a callback may raise: the built-in errors, the interrupts, and the
# program's own of either side of Exception.
EXCEPTIONS = {e.__name__: e for e in (ValueError, ZeroDivisionError, RuntimeError, OwnError, KeyboardInterrupt,
                                      OwnInterrupt, SystemExit)}
# When a callback raises, counted in its calls since it was armed: at one call; at every call from
# one on (a budget spent); at calls drawn by a seed (a random call, the same in the twin).
SCHEDULES = {
    "once": lambda at, call: call == at,
    "budget": lambda at, call: call >= at,
    "random": lambda at, call: random.Random(at * 7919 + call).random() < 0.05,
}


class Scheduled:
    """What a callback counts and when it raises: armed with (schedule, at, exception, offset), it
    raises at its call number plus the offset (the calls that a twin made before it was armed)."""
    calls, armed = 0, None

    def tick(self):
        self.calls += 1
        if self.armed is not None:
            schedule, at, raised, offset = self.armed
            if SCHEDULES[schedule](at, self.calls + offset):
                raise raised(f"cut by the model's callback ({schedule})")


class Counted(Scheduled, tv.UserEvalTerm):
    """A weighted sum of its inputs; it counts its calls and may raise on a schedule."""

    def __init__(self, weights=(1.0,)):
        tv.UserEvalTerm.__init__(self)
        self.weights, self.calls, self.armed = list(weights), 0, None

    def evaluate(self, values):
        self.tick()
        return sum(w * v for w, v in zip(self.weights * len(values), values))

    def incremental(self):
        return False


class CountedVector(Scheduled, tv.UserEvalVector):
    def __init__(self, count):
        tv.UserEvalVector.__init__(self)
        self.count, self.calls, self.armed = count, 0, None

    def recompute(self, values):
        self.tick()
        return [sum(values) * (k + 1) - k for k in range(self.count)]

    def incremental(self):
        return False


class TermFactory(tv.UserTermFactory):
    def __init__(self, raised=None):
        super().__init__()
        self.raised = raised

    def create_user_evaluator(self):
        if self.raised is not None:
            raise self.raised("cut by the model's factory")
        return Counted((0.5, -1.0))


class VectorFactory(tv.UserVectorFactory):
    def __init__(self, count, raised=None):
        super().__init__()
        self.count, self.raised = count, raised

    def create_user_evaluator(self):
        if self.raised is not None:
            raise self.raised("cut by the model's factory")
        return CountedVector(self.count)


class Draws(tv.UserDistribution):
    """Draws of a seed; it may raise at its one call (when the model is built)."""

    def __init__(self, seed, raised=None):
        super().__init__()
        self.seed, self.raised = seed, raised

    def sample_n(self, n):
        if self.raised is not None:
            raise self.raised("cut by the model's distribution")
        r = random.Random(self.seed)
        return [round(r.gauss(1.0, 2.0), 3) for _ in range(max(n, SCENARIOS))]


class Fixed(tv.UserDistribution):
    """Given values, one a scenario: what a frozen random term holds, in a twin."""

    def __init__(self, values):
        super().__init__()
        self.values = list(values)

    def sample_n(self, n):
        return self.values


class VectorDraws(tv.UserVectorDistribution):
    def __init__(self, seed, count, raised=None):
        super().__init__()
        self.seed, self.count, self.raised = seed, count, raised

    def sample_n(self, n):
        if self.raised is not None:
            raise self.raised("cut by the model's distribution")
        r = random.Random(self.seed)
        return [[r.randint(-3, 5) for _ in range(self.count)] for _ in range(max(n, SCENARIOS))]


class Sampler(Scheduled, tv.UserStochTerm):
    """Draws that are a function of the features: the same features give the same sample."""

    def __init__(self, seed):
        tv.UserStochTerm.__init__(self)
        self.seed, self.calls, self.armed = seed, 0, None

    def sample_n(self, values, n):
        self.tick()
        r = random.Random(self.seed)
        return [sum(values) + r.gauss(0.0, 1.0) for _ in range(n)]


class VectorSampler(Scheduled, tv.UserStochVector):
    def __init__(self, seed, count):
        tv.UserStochVector.__init__(self)
        self.seed, self.count, self.calls, self.armed = seed, count, 0, None

    def sample_n(self, values, n):
        self.tick()
        r = random.Random(self.seed)
        return [[sum(values) * k + r.random() for k in range(self.count)] for _ in range(n)]


def failing(name, raised, features):
    """A builder of a callback class (by name) given a callback that raises at its first call: the call
    that builds it."""
    def armed(callback):
        callback.armed = ("once", 1, raised, 0)
        return callback
    return {
        "UserEvalTerm": lambda e: e.user_defined_term(features(e), armed(Counted())),
        "UserEvalVector": lambda e: e.user_defined_vector(features(e), armed(CountedVector(2)), 2),
        "UserStochTerm": lambda e: e.user_defined_stochastic_term(features(e), armed(Sampler(1))),
        "UserStochVector": lambda e: e.user_defined_stochastic_vector(features(e), armed(VectorSampler(1, 2)), 2),
        "UserDistribution": lambda e: e.user_distribution(Draws(1, raised)),
        "UserVectorDistribution": lambda e: e.user_vector_distribution(VectorDraws(1, 2, raised)),
        "UserTermFactory": lambda e: e.user_defined_term(features(e), TermFactory(raised)),
        "UserVectorFactory": lambda e: e.user_defined_vector(features(e), VectorFactory(2, raised), 2),
    }[name]


# Of each callback class, those over scenarios (built in a model over scenarios only).
SCENARIO_CALLBACKS = {"UserStochTerm", "UserStochVector", "UserDistribution", "UserVectorDistribution"}

CALLBACKS_USED = {Counted: "UserEvalTerm", CountedVector: "UserEvalVector", Sampler: "UserStochTerm",
                  VectorSampler: "UserStochVector", Draws: "UserDistribution", Fixed: "UserDistribution", VectorDraws: "UserVectorDistribution",
                  TermFactory: "UserTermFactory", VectorFactory: "UserVectorFactory"}


# ---------------------------------------------------------------------------------------------------
# The doors: each action on a term, for each kind of term a model holds, and what a twin must read
# after it. A term kind or action that this table lacks fails the test (test_the_doors_...).

TERM_KINDS = {
    "decision": "a continuous, ordinal or categorical decision",
    "structured decision": "an entry of a permutation, a partition or a packing",
    "convex weight": "a weight of a convex combination, or a decision behind it",
    "constant": "a number converted",
    "computed": "a function, operator, aggregate, condition, choice, tensor read or scenario aggregate",
    "random": "a term whose value differs from scenario to scenario (a distribution or a term over one)",
    "sub-model output": "an output of an LP or an equation system",
    "sorting output": "a value or position of a sorting or an order statistic",
    "user output": "an output of a user-defined term or vector",
}
FREEZES = ("freeze_term", "freeze_terms")
UNFREEZES = ("unfreeze_term", "unfreeze_terms")
COMPUTED_KINDS = ("computed", "sub-model output", "sorting output", "user output")
# (action, kind) -> what a twin reads after it; the solves before and after each are in the session.
TERM_DOORS = {
    ("set_value", "decision"): "a value of its domain (at any step, below the lag too): a build at that value",
    ("set_value", "structured decision"): "an item moved as the structure moves it: a build at the result",
    ("set_value", "constant"): "the value for the whole model: a build with it",
    ("set_value", "random"): "PyExp saying the term is random, before anything changes",
    **{("set_value", k): "the value until the term is computed again (the next evaluate() or solve), then "
       "a fresh build's; frozen, the value for good: a build holding it as a constant" for k in COMPUTED_KINDS},
    **{(a, "decision"): "out of the search: a solve leaves it, as a twin frozen in the same place" for a in FREEZES},
    **{(a, "constant"): "nothing changes: a constant is never computed" for a in FREEZES},
    **{(a, k): "computed no more, it keeps its value (a value set on it later too): a build holding it as a "
       "constant" for a in FREEZES for k in COMPUTED_KINDS},
    **{(a, "random"): "computed no more, each scenario keeps its value: read so at every check (no build "
       "gives a twin values scenario by scenario; the terms made after it are not compared meanwhile)"
       for a in FREEZES},
    **{(a, k): "frozen no more: computed (searched) again from the next evaluate() or solve, a fresh build's "
       "there" for a in UNFREEZES for k in ("decision", "constant", "random") + COMPUTED_KINDS},
}
# The cells that are no door of this test, with the reason.
NOT_DOORS = {
    **{(a, "structured decision"): "a structure's entries move together: it is frozen as a whole or not at all"
       for a in FREEZES + UNFREEZES},
    **{(a, "convex weight"): "a weight moves with the others (they sum to 1): written or frozen alone it leaves "
       "weights that no build takes, so no twin can be made at them" for a in ("set_value",) + FREEZES + UNFREEZES},
}


def door_gaps():
    """The cells of actions on terms by term kinds that neither table classifies, and the cells
    both do."""
    cells = [(a, k) for a in TERM_ACTIONS + ENV_TERM_ACTIONS for k in TERM_KINDS]
    return [c for c in cells if (c in TERM_DOORS) == (c in NOT_DOORS)] + \
        [c for c in list(TERM_DOORS) + list(NOT_DOORS) if c not in cells]


# ---------------------------------------------------------------------------------------------------
# Models as recipes: a list of steps that a twin replays, with the leaves at their current values.

class Node:
    """What the generator knows of a handle: its kind ("term", or a handle's class), whether the term is
    deterministic, defined and moderate wherever the decisions go (safe: usable in order statistics,
    objectives and constraints) and whole; how its reading is compared (exact, close, tie: only where
    its operands hold no equal values, or None); how set_value may change it; and whether it is
    another handle of a term made before (alias)."""

    def __init__(self, kind="term", det=True, safe=False, whole=False, compare="exact", ties=(), settable=None,
                 door=True):
        self.kind, self.det, self.safe, self.whole = kind, det, safe, whole
        self.compare, self.ties, self.settable = compare, list(ties), settable
        self.alias = False
        # its term kind (TERM_KINDS), once made; False: another handle of a term the model holds, not
        # acted on through this one
        self.door = door


class Step:
    def __init__(self, builder, make, nodes, leaf=None, same=None):
        self.builder, self.make, self.nodes, self.leaf = builder, make, nodes, leaf
        # handles of a term the step made before it: position -> that term's position
        self.same = same or {}
        # the handles (positions) its build read, in the live model
        self.reads = set()


class Reads(list):
    """The handles of a live model as a step's build sees them: the positions it reads are noted."""

    def __init__(self, handles):
        super().__init__()
        self.handles, self.taken = handles, set()

    def __getitem__(self, k):
        self.taken.update(range(len(self.handles))[k] if isinstance(k, slice) else [k % len(self.handles)])
        return self.handles[k]

    def __len__(self):
        return len(self.handles)

    def extend(self, more):
        self.handles.extend(more)

    def append(self, more):
        self.handles.append(more)


def fed_by_callbacks(m):
    """The nodes whose value a callback computes or that are computed from one: the nodes of a step
    that made a callback, and of every step that read one of those."""
    fed = set()
    for k, step in enumerate(m.steps):
        mine = [j for j, owner in enumerate(m.owner) if owner == k]
        if any(m.nodes[j].kind == "callback" for j in mine) or step.reads & fed:
            fed.update(mine)
    return fed


BIG = [2**53 + 1, 2**60 + 3, -(2**61) - 7]
SMALL = [0, 1, -1, 2, 3, 0.5, -2.5, 4.25]
# What the change of a decision's value is compared to: a smaller step is a change all the same.
LAG = 1e-8
LAG_STEP = LAG / 2
# The edges of a numeric argument: integers where a double's precision ends and where an integer's
# range ends, whole doubles beyond that, both zeros, the non-numbers, steps below the lag.
EDGES = {
    "2^53 - 1": 2**53 - 1, "2^53 + 1": 2**53 + 1, "-(2^53 + 1)": -(2**53 + 1), "2^63 - 1": 2**63 - 1,
    "-(2^63 - 1)": -(2**63 - 1), "2^64 as a double": 2.0**64, "-1e19": -1e19, "1e300": 1e300, "+0.0": 0.0,
    "-0.0": -0.0, "nan": math.nan, "inf": math.inf, "-inf": -math.inf, "a step below the lag": LAG_STEP,
    "1 and a step below the lag": 1 + LAG_STEP, "-(a step below the lag)": -LAG_STEP,
}
# The forms a number is given in: Python's, or NumPy's scalar of its kind.
NUMBER_FORMS = {
    "python": lambda x: x,
    "numpy scalar": lambda x: (np.int64(x) if abs(x) < 2**63 else x) if isinstance(x, int) and not isinstance(x, bool)
    else np.float64(x) if isinstance(x, float) else x,
}
# The forms a list of numbers is given in; "tensor" reads each entry through an index.
CONTAINER_FORMS = ["list", "tuple", "nested list", "numpy array", "tensor"]


def edge_number(r, beyond_doubles=True):
    """A number of the edge table (integers beyond 2^53 left out where a member keeps them out)."""
    pool = [v for v in EDGES.values() if beyond_doubles or not (isinstance(v, int) and abs(v) > 2**53)]
    return r.choice(pool)


def in_container(e, values, form):
    """The numbers converted through one container form: the terms, one a number."""
    if form == "list":
        return e.convert(list(values))
    if form == "tuple":
        return list(e.convert(tuple(values)))
    if form == "nested list":
        return [t for row in e.convert([list(values)]) for t in row]
    if form == "numpy array":
        return list(e.convert(np.array(values, dtype=object)))
    t = e.tensor([list(values)])
    return [t.get([e.convert(0), e.convert(j)]) for j in range(len(values))]


def plain(x):
    """A number as Python's own."""
    return x.item() if isinstance(x, np.generic) else x


class Model:
    """A random model: its steps, the nodes they make (by position) and the builders it used."""

    def __init__(self, rng, stochastic):
        self.rng, self.stochastic = rng, stochastic
        # draws of the later additions to the generator, apart from the main stream: the sessions a
        # seed made before them make the same models and actions
        self.extra = random.Random(hash(rng.getstate()))
        self.steps, self.nodes, self.used, self.owner = [], [], set(), []
        self.values = {}  # step index -> the leaf's current value
        self.held = {}  # node -> the value a frozen computed term holds (a twin holds it as a constant)
        # a twin gives every number as Python's, through convert where a term is taken (the live
        # model in the form its step drew)
        self.canonical = True
        self.live = None  # (env, handles): each step is made there as it is recorded

    # -- recording
    def add(self, builder, make, nodes, leaf=None, same=None):
        """A step; make(env, handles, value) returns the handles of `nodes`, of which `same` names
        those that are handles of a term made before them (position -> position of that term)."""
        self.used.add(builder)
        start = len(self.nodes)
        self.steps.append(Step(builder, make, nodes, leaf, same))
        self.nodes.extend(nodes)
        self.owner.extend([len(self.steps) - 1] * len(nodes))
        if leaf is not None:
            self.values[len(self.steps) - 1] = leaf
        if self.live is not None:
            e, H = self.live
            self.canonical = False
            reads = Reads(H)
            try:
                made = make(e, reads, leaf)
            finally:
                self.canonical = True
            self.steps[-1].reads = reads.taken
            assert len(made) == len(nodes), builder
            H.extend(made)
            # what the library holds random, whatever the generator assumed
            for k in range(start, len(self.nodes)):
                if self.nodes[k].kind in ("term", "position"):
                    self.nodes[k] = copy.copy(self.nodes[k])  # a node may stand for several handles
                    self.nodes[k].det = H[k].is_deterministic()
                    self.nodes[k].door = term_kind(self.nodes[k], builder)
        return list(range(start, len(self.nodes)))

    def build(self, seed):
        """The model in a new environment, its leaves at their current values."""
        e = tv.Env(self.stochastic)
        e.seed(seed)
        handles = []
        for k, step in enumerate(self.steps):
            made = step.make(e, handles, self.values.get(k))
            assert len(made) == len(step.nodes), step.builder
            self.extend(e, handles, made)
        return e, handles

    def extend(self, e, handles, made, held=None):
        """The handles a step made, a frozen term's given as what it holds (through every handle of
        it the step made)."""
        held = self.held if held is None else held
        start = len(handles)
        handles.extend(made)
        for k in range(start, len(handles)):
            if k in held:
                handles[k] = holding(e, self.nodes[k], held[k])
        if made:
            for k, term in self.steps[self.owner[start]].same.items():
                if start + term in held:
                    handles[start + k] = handles[start + term]

    # -- picking operands
    def terms(self, det=None, safe=False, whole=False):
        return [k for k, n in enumerate(self.nodes) if n.kind == "term" and (det is None or n.det == det)
                and (n.safe or not safe) and (n.whole or not whole)]

    def pick(self, count=1, **kw):
        pool = self.terms(**kw) or self.terms(det=kw.get("det"))
        return [self.rng.choice(pool) for _ in range(count)]

    def step_of(self, node):
        return self.owner[node]

    def of_kind(self, kind):
        return [k for k, n in enumerate(self.nodes) if n.kind == kind]

    def joint(self, operands, safe=True, whole=False):
        """A term over these operands: deterministic where they all are; safe where they all are and
        `safe` says the operation keeps them so."""
        ns = [self.nodes[k] for k in operands]
        return Node(det=all(n.det for n in ns), safe=safe and all(n.safe for n in ns),
                    whole=whole and all(n.whole for n in ns), settable="computed")


ORDER_BUILDERS = set(ENV_BUILDERS["order"])


def term_kind(node, builder):
    """The kind of term a node is (TERM_KINDS), or None where it is no door."""
    if node.alias:
        return None
    if node.door is not True:
        return node.door if node.door in TERM_KINDS else None
    s = node.settable[0] if isinstance(node.settable, tuple) else None
    if s in ("range", "values"):
        return "decision" if builder in ("continuous", "ordinal", "categorical") else "structured decision"
    if s == "constant":
        return "constant"
    if not node.det:
        return "random"
    if builder in ("lp", "equation_system"):
        return "sub-model output"
    if builder in ORDER_BUILDERS:
        return "sorting output"
    if builder in ("user_defined_term", "user_defined_vector"):
        return "user output"
    return "computed"


def holding(e, node, value):
    """A term that holds what a frozen one holds: a constant (an integer where the term is whole), or
    over scenarios a user distribution of its values."""
    if isinstance(value, tuple):
        return e.user_distribution(Fixed(value))
    if isinstance(value, int):
        return e.convert(value)
    if node.whole and math.isfinite(value) and value.is_integer():
        return e.convert(int(value))
    return e.convert(value)


def decision(m):
    r = m.rng
    kind = r.choice([k for k in ENV_BUILDERS["decision"] if not is_open(k)])
    if kind == "continuous":
        lo = r.choice([-5.0, 0.0, -1.0])
        hi = lo + r.choice([1.0, 10.0])
        ks = m.add(kind, lambda e, H, v: [e.continuous(lo, hi, v)],
                   [Node(safe=True, settable=("range", lo, hi))], round(r.uniform(lo, hi), 3))
    elif kind == "ordinal":
        lo = r.choice([-6, 0, 3])
        hi = lo + r.choice([2, 9])
        ks = m.add(kind, lambda e, H, v: [e.ordinal(lo, hi, v)],
                   [Node(safe=True, whole=True, settable=("values", list(range(lo, hi + 1))))], r.randint(lo, hi))
    elif kind == "categorical":
        lo, hi = r.choice([(0, 4), (-2, 2), (1, 1)])
        if r.random() < 0.5:
            inside = sorted(r.sample(range(lo, hi + 1), min(2, hi - lo + 1)))
            allowed = sorted(inside + [r.choice([lo - 1, hi + 2])])  # one outside the range: never taken
            ks = m.add(kind, lambda e, H, v: [e.categorical(lo, hi, allowed, v)],
                       [Node(safe=True, whole=True, settable=("values", inside))], inside[0])
        else:
            ks = m.add(kind, lambda e, H, v: [e.categorical(lo, hi, v)],
                       [Node(safe=True, whole=True, settable=("values", list(range(lo, hi + 1))))], r.randint(lo, hi))
    elif kind == "permutation" and r.random() < 0.1 and not is_open("permutation(1)"):
        # one position: a one-value domain, whose entry takes 0 only
        init = r.choice([1, [0]])

        def make(e, H, v):
            p = e.permutation(init)
            refuse_other_items(p)
            return [p] + p.get_permutation() + [p.get_permutation_inverse(0)] + p.get_variables()
        entry = Node(safe=True, whole=True, settable=("values", [0]))
        ks = m.add("permutation(1)", make, [Node("Permutation", compare=None), entry, entry], [0])
    elif kind == "permutation":
        n = r.randint(2, 4)
        order = list(range(n))
        r.shuffle(order)

        def make(e, H, v):
            p = e.permutation(list(v))
            return [p] + p.get_permutation() + [p.get_permutation_inverse(j) for j in range(n)] + \
                [p.get_variable(0)] + p.get_variables()
        entry = Node(safe=True, whole=True, settable=("values", list(range(n))))
        ks = m.add(kind, make, [Node("Permutation", compare=None)] + [entry] * (2 * n) +
                   [Node(safe=True, whole=True, door=False)] * (1 + n), order)
        m.used.update({"Permutation.get_permutation", "Permutation.get_permutation_inverse",
                       "Permutation.get_variable", "Permutation.get_variables"})
    elif kind == "convex_combination":
        n = r.randint(2, 4)
        raw = [r.randint(1, 9) for _ in range(n)]
        weights = [w / sum(raw) for w in raw]

        def make(e, H, v):
            # the weights, and the decisions behind them where a solve left them: at any scale
            weights, raw = v if isinstance(v, tuple) else (v, None)
            c = e.convex_combination(list(weights))
            for t, d in zip(c.get_variables(), raw or []):
                if t.get_value() != d:
                    t.set_value(d)
                    m.moved_after_build = True
            return [c] + c.get_combination() + [c.get_variable(0)] + c.get_variables()[:1]
        # the weights are not written to: a written weight is refused or leaves weights that no build
        # takes (they no longer sum to 1), so a twin could not be made at them
        weight = Node(safe=True, door="convex weight")
        ks = m.add(kind, make, [Node("ConvexCombination", compare=None)] + [weight] * (n + 2), weights)
        m.used.update({"ConvexCombination.get_combination", "ConvexCombination.get_variable",
                       "ConvexCombination.get_variables"})
    else:
        sets, items = r.randint(1, 3), r.randint(1, 4)
        top = sets if kind == "packing" else sets - 1

        def make(e, H, v):
            p = getattr(e, kind)(sets, items, list(v))
            return [p] + p.get_variables() + [p.get_variable(items - 1)]
        handle = Node("Partition", compare=None)
        handle.cases = top + 1
        ks = m.add(kind, make, [handle] +
                   [Node(safe=True, whole=True, settable=("values", list(range(top + 1))))] * items +
                   [Node(safe=True, whole=True, door=False)], [r.randint(0, top) for _ in range(items)])
        m.used.update({"Partition.get_variables", "Partition.get_variable"})
    m.steps[-1].read = READBACK[kind]
    return ks


def refuse_other_items(p):
    """A permutation of one position builds; its entry (and its inverse) refuses any value but its one
    item 0, as a wider permutation refuses a value outside its items, and keeps 0."""
    if p.get_variables():
        raise Failure(f"a permutation of one position has decisions: {len(p.get_variables())}")
    for t in (p.get_permutation()[0], p.get_permutation_inverse(0)):
        for value in (1, 0.5, -1, 2, float("nan")):
            done = outcome(lambda: t.set_value(value))
            if done[0] != "PyExp" or t.get_value() != 0:
                raise Failure(f"set_value({value}) on a permutation of one position gave {done}, "
                              f"and it reads {t.get_value()}, not a refusal")
        done = outcome(lambda: t.set_value(0))
        if done[0] != "returned":
            raise Failure(f"set_value(0) on a permutation of one position gave {done}")


def _scalar(handles):
    return handles[0].get_value()


READBACK = {
    "continuous": _scalar,
    "ordinal": lambda hs: int(hs[0].get_value()),
    "categorical": lambda hs: int(hs[0].get_value()),
    "permutation": lambda hs: [int(t.get_value()) for t in hs[0].get_permutation()],
    "convex_combination": lambda hs: ([t.get_value() for t in hs[0].get_combination()],
                                      [t.get_value() for t in hs[0].get_variables()]),
    "partition": lambda hs: [int(t.get_value()) for t in hs[0].get_variables()],
    "packing": lambda hs: [int(t.get_value()) for t in hs[0].get_variables()],
}


def moderate(v):
    return math.isfinite(v) and abs(v) <= 2**62


def constant(m):
    """Constants, from the edge table too, each given in a number form, several through a container
    form; a twin converts each Python number alone (so each keeps its own kind)."""
    r = m.rng
    edges = not is_open("convert.edges")
    if r.random() < 0.4:
        values = [edge_number(r) if edges and r.random() < 0.3 else r.choice(SMALL + BIG)
                  for _ in range(r.randint(1, 3))]
        if is_open("convert.mixed list") and any(isinstance(v, float) for v in values):
            values = [float(v) for v in values]  # each of its own kind as the list's real one
        form = r.choice(CONTAINER_FORMS)
        given = NUMBER_FORMS[r.choice(sorted(NUMBER_FORMS))]
        # a tensor's entries are read through an index: computed terms, no constants to set
        nodes = [Node(safe=moderate(v), whole=isinstance(v, int) and form != "tensor",
                      settable=("constant", j) if form != "tensor" else None, door=form != "tensor")
                 for j, v in enumerate(values)]

        def make(e, H, v):
            if m.canonical or v != values:
                return [e.convert(x) for x in v]
            return in_container(e, [given(x) for x in v], form)
        return m.add("convert", make, nodes, list(values))
    value = edge_number(r) if edges and r.random() < 0.3 else r.choice(SMALL + BIG + [True])
    given = NUMBER_FORMS[r.choice(sorted(NUMBER_FORMS))]
    return m.add("convert", lambda e, H, v: [e.convert(v if m.canonical else given(v))],
                 [Node(safe=moderate(value), whole=not isinstance(value, float), settable=("constant", None))], value)


DISTRIBUTIONS = {
    # name: (arguments, whole)
    "normal": (lambda r: r.choice([(1.0, 0.5), (0.0, 2.0, -1.0, 3.0)]), False),
    "continuous_uniform": (lambda r: (-1.0, 2.0), False),
    "discrete_uniform": (lambda r: (-2, 4), True),
    "bernoulli": (lambda r: (0.3,), True),
    "binomial": (lambda r: (0.4, 6), True),
    "poisson": (lambda r: (2.5, 20), True),
    "gamma": (lambda r: (2.0, 0.5, 10.0), False),
    "continuous_exponential": (lambda r: (1.5, 0.0, 5.0), False),
    "discrete_exponential": (lambda r: (0.7, 0.0, 6.0), True),
    "categorical_distribution": (lambda r: ([0.2, 0.5, 0.3], [1, 4, -2]), True),
}


def distribution(m):
    r = m.rng
    name = r.choice(list(DISTRIBUTIONS) + ["user_distribution", "user_vector_distribution"])
    seed = r.randint(1, 10**6)
    if name == "user_distribution":
        return m.add(name, lambda e, H, v: [e.user_distribution(Draws(seed))], [Node(det=False, safe=True)])
    if name == "user_vector_distribution":
        count = r.randint(1, 3)
        return m.add(name, lambda e, H, v: e.user_vector_distribution(VectorDraws(seed, count)),
                     [Node(det=False, safe=True, whole=True)] * count)
    arguments, whole = DISTRIBUTIONS[name]
    args = arguments(r)
    return m.add(name, lambda e, H, v: [getattr(e, name)(*args)], [Node(det=False, safe=True, whole=whole)])


UNARY_SAFE = {"abs", "sqr", "sin", "cos", "norm_cdf", "min_0", "max_0", "ceil", "floor", "round", "trunc"}
UNARY_WHOLE = {"ceil": True, "floor": True, "round": True, "trunc": True, "abs": None, "sqr": None,
               "min_0": None, "max_0": None}


def unary(m):
    name = m.rng.choice(ENV_BUILDERS["unary"])
    a, = m.pick()
    node = m.joint([a], safe=name in UNARY_SAFE, whole=True)
    node.whole = UNARY_WHOLE.get(name) is True or (UNARY_WHOLE.get(name) is None and name in UNARY_WHOLE
                                                    and m.nodes[a].whole)
    return m.add(name, lambda e, H, v: [getattr(e, name)(H[a])], [node])


def number(r, whole=None, edges=True):
    """A number argument: a small one, or one of the edge table (of its kind where a kind is asked)."""
    if edges and r.random() < 0.1 and not is_open("numbers.edges"):
        pool = [v for v in EDGES.values() if whole is None or isinstance(v, int) == bool(whole)]
        return r.choice(pool)
    return r.choice([2, 3, -1, 5]) if whole or (whole is None and r.random() < 0.5) else r.choice([0.5, 2.5, -1.5])


def given_number(m, e, c, term=True):
    """A number as a step gives it: in the live model in a number form drawn by the generator; in a twin
    as Python's, converted where the builder takes a term (so an argument and its term agree)."""
    if m.canonical:
        return e.convert(c) if term else c
    return NUMBER_FORMS[m.rng.choice(sorted(NUMBER_FORMS))](c)


def binary(m):
    """A function of two arguments, each a term or a number (one at least a term)."""
    r = m.rng
    name = r.choice(ENV_BUILDERS["binary"] + ["abs"])
    a, b = m.pick(2)
    form = r.choice(["tt", "tn", "nt"])
    if name == "power_round_exp":
        form = r.choice(["tt", "nt"])
    if name == "power" and is_open("power.real_exponent"):
        form = "tn"
    big = not is_open(f"numbers.{name}")
    ca, cb = number(r, name != "power" or form == "tn"), number(r, name == "power" and form == "tn")
    if not big:
        ca, cb = [c if not (isinstance(c, int) and abs(c) > 2**53) else 3 for c in (ca, cb)]
    if name == "power" and form == "tn":
        cb = r.choice([2, 3, 0])
    # an exponent as a number and as a term are two builders: the number is given as a number
    as_term = name not in ("power", "power_round_exp")

    def make(e, H, v):
        x = H[a] if form[0] == "t" else given_number(m, e, ca, as_term)
        y = H[b] if form[1] == "t" else given_number(m, e, cb, as_term)
        return [getattr(e, name)(x, y)]
    operands = [a, b] if form == "tt" else [a] if form == "tn" else [b]
    divides = name in ("div", "round_div", "round_mod") and form != "tn"
    safe = name in ("eucl", "abs", "round_div", "round_mod", "div") and not divides and \
        all(moderate(c) for c in (ca, cb))
    return m.add(name, make, [m.joint(operands, safe=safe, whole=name in ("round_div", "round_mod", "div"))])


OPERATORS = {
    "__add__": lambda a, b: a + b, "__sub__": lambda a, b: a - b, "__mul__": lambda a, b: a * b,
    "__truediv__": lambda a, b: a / b, "__mod__": lambda a, b: a % b, "__xor__": lambda a, b: a ^ b,
    "__lt__": lambda a, b: a < b, "__le__": lambda a, b: a <= b, "__gt__": lambda a, b: a > b,
    "__ge__": lambda a, b: a >= b, "__eq__": lambda a, b: a == b, "__ne__": lambda a, b: a != b,
}
REFLECTED = {"__radd__": "__add__", "__rsub__": "__sub__", "__rmul__": "__mul__", "__rtruediv__": "__truediv__",
             "__rmod__": "__mod__", "__rxor__": "__xor__"}
COMPARISONS = {"__lt__", "__le__", "__gt__", "__ge__", "__eq__", "__ne__"}


def operator(m):
    """A Term operator: between terms, with a number right, with a number left (the reflected form),
    the negation and not_()."""
    r = m.rng
    name = r.choice(TERM_BUILDERS)
    a, b = m.pick(2)
    if name in ("__neg__", "not_"):
        make = (lambda e, H, v: [-H[a]]) if name == "__neg__" else (lambda e, H, v: [H[a].not_()])
        return m.add("Term." + name, make, [m.joint([a], whole=True)])
    if name in REFLECTED:
        base = REFLECTED[name]
        c = number(r, base != "__xor__" or True)
        if base == "__xor__" and is_open("power.real_exponent"):
            c = r.choice([2, 3])  # c ^ term: the exponent is the term, a real one
            if m.nodes[a].whole is False:
                a = m.pick(whole=True)[0]
        # left of a term a number is Python's (NumPy's scalar there makes an array of its own)
        return m.add("Term." + name, lambda e, H, v: [OPERATORS[base](
            e.convert(c) if m.canonical and base != "__xor__" else c, H[a])],
            [m.joint([a], safe=base in ("__add__", "__sub__", "__mul__") and moderate(c), whole=True)])
    if r.random() < 0.5:
        c = number(r, name == "__xor__") if name != "__xor__" else r.choice([2, 3])
        if name in COMPARISONS and isinstance(c, float) and math.isnan(c):
            c = 2  # compared with NaN, a term is refused at the build
        if r.random() < 0.2 and name in ("__add__", "__sub__", "__eq__", "__ne__", "__lt__"):
            c = r.choice(BIG)
        divides = name in ("__truediv__", "__mod__") and c == 0
        return m.add("Term." + name, lambda e, H, v: [OPERATORS[name](H[a], given_number(m, e, c, name != "__xor__"))],
                     [m.joint([a], safe=not divides and moderate(c), whole=name not in ("__truediv__",))])
    if name == "__xor__" and is_open("power.real_exponent"):
        b = m.pick(whole=True)[0]
    safe = name in COMPARISONS or name in ("__add__", "__sub__", "__mul__")
    return m.add("Term." + name, lambda e, H, v: [OPERATORS[name](H[a], H[b])],
                 [m.joint([a, b], safe=safe, whole=name not in ("__truediv__", "__xor__"))])


AGGREGATE_SAFE = {"sum", "mean", "min", "max", "argmin", "argmax", "and_", "or_", "norm1", "norm2", "variance",
                  "sample_variance", "standard_deviation", "rmsv", "average_absolute_value", "scalar_product"}
AGGREGATE_WHOLE = {"sum", "prod", "min", "max", "argmin", "argmax", "and_", "or_", "norm1", "scalar_product"}


def aggregate(m):
    r = m.rng
    name = r.choice(ENV_BUILDERS["aggregate"])
    operands = m.pick(r.randint(1, 4))
    node = m.joint(operands, safe=name in AGGREGATE_SAFE, whole=name in AGGREGATE_WHOLE)
    if name in ("argmin", "argmax", "and_", "or_"):
        node.whole = True
    if name == "scalar_product":
        other = m.pick(len(operands))
        node = m.joint(operands + other, safe=True, whole=True)
        return m.add(name, lambda e, H, v: [e.scalar_product([H[k] for k in operands], [H[k] for k in other])],
                     [node])
    return m.add(name, lambda e, H, v: [getattr(e, name)([H[k] for k in operands])], [node])


def switch(m):
    """A switch condition (of n cases, or over match terms), made here; its node."""
    r = m.rng
    x, = m.pick(whole=True)
    node = Node("SwitchCondition", compare=None)
    if r.random() < 0.6:
        n = node.cases = r.randint(1, 4)
        return m.add("switch_condition", lambda e, H, v: [e.switch_condition(H[x], n)], [node])[0]
    matches = m.pick(r.randint(1, 3))
    node.cases = len(matches)
    return m.add("switch_condition", lambda e, H, v: [e.switch_condition(H[x], [H[k] for k in matches])],
                 [node])[0]


def interval(m):
    x, = m.pick()
    return m.add("interval_condition", lambda e, H, v: [e.interval_condition(H[x])],
                 [Node("IntervalCondition", compare=None)])[0]


def partition_of(m, items):
    """A partition (or packing) of `items` items: one of the model's, or a new one."""
    have = [k for k in m.of_kind("Partition") if len(m.steps[m.step_of(k)].nodes) == items + 2]
    if have and m.rng.random() < 0.7:
        return m.rng.choice(have)
    while True:
        ks = decision(m)
        if m.nodes[ks[0]].kind == "Partition" and len(ks) == items + 2:
            return ks[0]


def condition(m):
    r = m.rng
    form = r.choice(["switch", "interval", "partition"])
    if form == "switch":
        c = switch(m)
        k = r.randrange(m.nodes[c].cases)
        return m.add("bool", lambda e, H, v: [e.bool(H[c], k)], [Node(whole=True, safe=True, settable="computed")])
    if form == "interval":
        c = interval(m)
        lo = r.choice([-1.0, 0.0, 0.5])
        hi = lo + r.choice([0.0, 1.0, 3.0])
        return m.add("bool", lambda e, H, v: [e.bool(H[c], lo, hi)],
                     [Node(whole=True, safe=True, settable="computed")])
    items = r.randint(1, 3)
    p = partition_of(m, items)
    item, k = r.randrange(items), r.randrange(m.nodes[p].cases)
    return m.add("bool", lambda e, H, v: [e.bool(H[p], item, k)], [Node(whole=True, safe=True, settable="computed")])


def conditional(m):
    """An aggregate's conditional form, over a partition, switch conditions (one case or a case per term)
    or interval conditions (one pair of bounds or a pair per term)."""
    r = m.rng
    name = r.choice(ENV_BUILDERS["conditional"])
    base = name[:-len("_if")]
    operands = m.pick(r.randint(1, 3))
    n = len(operands)
    node = m.joint(operands, safe=base in AGGREGATE_SAFE, whole=base in AGGREGATE_WHOLE)
    if base in ("argmin", "argmax", "and_", "or_"):
        node.whole = True
    form = r.choice(["partition", "switch", "switch list", "interval", "interval list"])
    if form == "partition":
        p = partition_of(m, n)
        k = r.randrange(m.nodes[p].cases)
        make = lambda e, H, v: [getattr(e, name)([H[j] for j in operands], H[p], k)]  # noqa: E731
    elif form.startswith("switch"):
        cs = [switch(m) for _ in range(n)]
        cases = [r.randrange(m.nodes[c].cases) for c in cs]
        if form == "switch":
            cases = r.randrange(min(m.nodes[c].cases for c in cs))
        make = lambda e, H, v: [getattr(e, name)([H[j] for j in operands], [H[c] for c in cs], cases)]  # noqa: E731
    else:
        cs = [interval(m) for _ in range(n)]
        lows = [r.choice([-1.0, 0.0, 1.0]) for _ in range(n)]
        highs = [lo + r.choice([0.5, 2.0]) for lo in lows]
        if form == "interval":
            lows, highs = lows[0], highs[0]
        make = lambda e, H, v: [getattr(e, name)([H[j] for j in operands], [H[c] for c in cs], lows, highs)]  # noqa: E731
    return m.add(name, make, [node])


def order(m):
    """An order statistic (rank a number or a term) or a sorting, over safe terms that often hold a
    term twice; positions are compared where no two operands read the same."""
    r = m.rng
    name = r.choice(ENV_BUILDERS["order"])
    operands = m.pick(r.randint(2, 4), safe=True)
    if r.random() < 0.4:
        operands[0] = operands[-1]
    n = len(operands)
    values = Node(det=all(m.nodes[k].det for k in operands), safe=True, settable="computed",
                  whole=name == "int_sorting" or all(m.nodes[k].whole for k in operands))
    # which of equal values a position names is the selection's choice: no term is built over one
    positions = Node("position", det=values.det, safe=True, whole=True, compare="tie", ties=operands)
    # an integer sorting orders the operands rounded: 0.04 and 0.3 are a tie there
    positions.rounded = name == "int_sorting"
    if name.startswith("ith"):
        rank_term = r.random() < 0.4
        rank_value = m.pick(safe=True, whole=True)[0] if rank_term else r.randint(-1, n)

        def make(e, H, v):
            return getattr(e, name)(H[rank_value] if rank_term else rank_value, [H[k] for k in operands])
        return m.add(name, make, [values, positions])
    top = r.randint(1, n) if name == "partial_sorting" else n
    biggest = r.random() < 0.5

    def make(e, H, v):
        s = e.partial_sorting([H[k] for k in operands], top, biggest) if name == "partial_sorting" else \
            getattr(e, name)([H[k] for k in operands])
        return ([s] + s.get()[:top] + [s.get(0), s.get_position(0), s.get_original_position(0)] +
                s.get_permutation()[:n] + s.get_permutation_inverse()[:n])
    m.used.update("Sorting." + x for x in HANDLE_BUILDERS["Sorting"])
    if top < n:  # a partial sorting orders its top positions only: where the others stand is not told
        positions = Node("position", det=values.det, compare=None)
    # get(0) is the first of get(), get_position(0) the first of the inverse permutation,
    # get_original_position(0) the first of the permutation
    again, positions_again = copy.copy(values), copy.copy(positions)
    again.door = positions_again.door = False
    return m.add(name, make, [Node("Sorting", compare=None)] + [values] * top + [again] + [positions_again] * 2 +
                 [positions] * (2 * n), same={top + 1: 1, top + 2: top + 4 + n, top + 3: top + 4})


def choice(m):
    r = m.rng
    c, a, b = m.pick(3)
    form = r.choice(["ttt", "ttn", "tnt", "tnn"])
    ca, cb = number(r), r.choice([number(r), True])

    def make(e, H, v):
        return [e.if_(H[c], H[a] if form[1] == "t" else given_number(m, e, ca),
                      H[b] if form[2] == "t" else given_number(m, e, cb))]
    used = [c] + ([a] if form[1] == "t" else []) + ([b] if form[2] == "t" else [])
    return m.add("if_", make, [m.joint(used, whole=False)])


def tensor(m):
    r = m.rng
    what = r.choice(["tensor", "canvas", "assignment", "matrix_multiplication", "matrix_transpose"])
    i, j = m.pick(2, whole=True)
    if what == "tensor":
        by_terms = r.random() < 0.4
        cells = m.pick(4) if by_terms else [number(r) for _ in range(4)]
        read = r.choice(["[i]", "[i, j]", "[[i, j]]", "get", "index"])
        # numbers as a list (a twin's form), a tuple or a NumPy array of Python's or NumPy's numbers
        form = r.choice(["list", "tuple", "numpy array"])
        given = NUMBER_FORMS[r.choice(sorted(NUMBER_FORMS))]

        def shaped(rows):
            if m.canonical or by_terms or form == "list":
                return rows
            if form == "tuple":
                return tuple(tuple(x) if isinstance(x, list) else x for x in rows)
            return np.array(rows, dtype=object)

        def make(e, H, v):
            data = [H[k] for k in cells] if by_terms else cells if m.canonical else [given(c) for c in cells]
            t = e.tensor(shaped(data)) if read == "[i]" else e.tensor(shaped([data[:2], data[2:]]))
            got = {"[i]": lambda: t[H[i]], "[i, j]": lambda: t[H[i], H[j]], "[[i, j]]": lambda: t[[H[i], H[j]]],
                   "get": lambda: t.get([H[i], H[j]]), "index": lambda: e.index([H[i], H[j]], t)}[read]()
            return [t, got]
        m.used.add("Tensor.get" if read == "get" else "Tensor.__getitem__")
        m.used.add("tensor")
        node = m.joint([i, j] + (cells if by_terms else []), whole=not by_terms or all(
            m.nodes[k].whole for k in cells))
        node.safe = all(m.nodes[k].safe for k in cells) if by_terms else all(moderate(c) for c in cells)
        return m.add("tensor" if read != "index" else "index", make, [Node("Tensor", compare=None), node])
    if what == "canvas":
        return canvas(m, i, j)
    if what == "assignment":
        return assignment(m)
    a = [m.pick(2), m.pick(2)]
    b = [m.pick(1), m.pick(1)]
    if what == "matrix_transpose":
        # the same terms rearranged: each entry is its operand, set as that one is (a constant
        # through its own step only)
        entries = [copy.copy(m.nodes[k]) for k in (a[0][0], a[1][0], a[0][1], a[1][1])]
        for n in entries:
            if isinstance(n.settable, tuple) and n.settable[0] == "constant":
                n.settable = None
            n.alias = True
        return m.add(what, lambda e, H, v: [t for row in e.matrix_transpose([[H[k] for k in row] for row in a])
                                            for t in row], entries)
    return m.add(what, lambda e, H, v: [t for row in e.matrix_multiplication(
        [[H[k] for k in row] for row in a], [[H[k] for k in row] for row in b]) for t in row],
        [m.joint(a[0] + a[1] + b[0] + b[1], safe=True)] * 2)


def nested(values, dims):
    """values (a list) shaped as `dims` nested lists, the first dimension outermost."""
    if len(dims) == 1:
        return list(values)
    size = len(values) // dims[0]
    return [nested(values[k * size:(k + 1) * size], dims[1:]) for k in range(dims[0])]


def flat(tree):
    return [x for t in tree for x in flat(t)] if isinstance(tree, list) else [tree]


def canvas(m, i, j):
    """A canvas of 1 to 6 dimensions (of data or terms), read by its to_Nd, by indexing, get, index and
    through a slice."""
    r = m.rng
    d = r.randint(1, 6)
    dims = [2] + [1] * (d - 1) if d != 2 else [2, 2]
    size = math.prod(dims)
    by_terms = r.random() < 0.5
    cells = m.pick(size, det=True) if by_terms else [number(r) for _ in range(size)]
    index = [i] + ([j] if d == 2 else []) + [None] * (d - (2 if d == 2 else 1))

    def make(e, H, v):
        c = e.canvas(nested([H[k] for k in cells] if by_terms else cells, dims))
        at = [H[k] if k is not None else e.convert(0) for k in index]
        whole = flat(getattr(c, f"to_{d}d")())
        # a slice fixes one dimension: the canvas of one dimension less
        part = flat(getattr(c.slice([0], [1]), f"to_{d - 1}d")())[0] if d > 1 else c.get(at)
        return [c] + whole + [c[at], c.get(at), e.index(at, c), part]
    m.used.update({f"Canvas.to_{d}d", "Canvas.__getitem__", "Canvas.get", "index"} | ({"Canvas.slice"} if d > 1 else set()))
    cell = Node(safe=not by_terms or all(m.nodes[k].safe for k in cells), det=not by_terms or all(
        m.nodes[k].det for k in cells))
    # its cells are the terms it was given (or constants it made of numbers), a slice's cell one of
    # them: a read of it by index is a term of its own
    other = copy.copy(cell)
    other.door = False
    return m.add("canvas", make, [Node("Canvas", compare=None)] + [other] * size + [cell] + [other] * 3)


def assignment(m):
    """An assignment over a canvas of n cells whose rows take their cells from a permutation's
    positions: never two rows on one cell."""
    def wide():  # a permutation of one position has no decisions to assign by
        return [k for k in m.of_kind("Permutation") if m.steps[m.step_of(k)].builder == "permutation"]
    while not wide():
        decision(m)
    perms = wide()
    p = m.rng.choice(perms)
    n = (len(m.steps[m.step_of(p)].nodes) - 2) // 3
    rows = m.rng.randint(1, n)
    values = m.pick(rows)
    base = [number(m.rng) for _ in range(n)]
    # over scenarios, random cells too: the rows may cover every one of them at the build, or none
    randoms = m.terms(det=False)
    cells = [m.extra.choice(randoms) if randoms and m.extra.random() < 0.4 else None for _ in range(n)]

    def make(e, H, v):
        def over(cells):
            c = e.canvas([e.convert(x) if k is None else H[k] for x, k in zip(base, cells)])
            a = e.assignment(c, [[H[p + 1 + k]] for k in range(rows)], [H[k] for k in values])
            return [a] + a.to_1d()
        # a random cell of an earlier layer than the rows or values is refused (the twin alike)
        try:
            return over(cells)
        except tv.PyExp as error:
            if "random term cannot be read on a later layer" not in str(error):
                raise
            return over([None] * n)
    m.used.add("canvas")
    return m.add("assignment", make, [Node("Canvas", compare=None)] + [m.joint(values)] * n)


def sub_model(m):
    """An LP over two variables and one row whose data are terms or constants, or an equation system
    (dense or sparse) over a term; either perhaps switched by a condition term."""
    r = m.rng
    cond = m.pick(whole=True)[0] if r.random() < 0.3 else None
    if r.random() < 0.5:
        data = [m.pick(safe=True, det=True)[0] if r.random() < 0.4 else None for _ in range(9)]
        consts = [3.0, -1.0, 0.0, 4.0, 0.0, 2.5, 1.0, 5.0, 1.0]
        maximize = r.random() < 0.5

        def term(e, H, k):
            return H[data[k]] * 0.5 + consts[k] if data[k] is not None else e.convert(consts[k])

        def make(e, H, v):
            d = [term(e, H, k) for k in range(9)]
            args = (d[0:2], d[2:6], d[6:8], [[d[8], e.convert(1.0)]], maximize)
            lp = e.lp(*args, H[cond]) if cond is not None else e.lp(*args)
            return ([lp, lp.get_solution_status(), lp.get_objective(), lp.get_dual_status()] + lp.get_solution() +
                    lp.get_row_sums() + lp.get_row_duals() + lp.get_column_duals())
        m.used.update("LP." + x for x in HANDLE_BUILDERS["LP"])
        if cond is not None:
            m.used.add("switched lp")
        # several optima may leave other values and duals than a fresh build's (the objective is the same)
        outputs = [Node(), Node(compare="close"), Node()] + [Node(compare=None)] * 6
        for n in outputs:
            n.switched = cond is not None
        return m.add("lp", make, [Node("LP", compare=None)] + outputs)
    a = m.pick(det=True, safe=True)[0]
    sparse = r.random() < 0.5

    def make(e, H, v):
        rhs = [[e.convert(1.0), H[a]]]
        if sparse:
            args = ([H[a] + 3.0, e.convert(1.0), e.convert(2.0)], [0, 0, 1], [0, 1, 1], rhs)
        else:
            args = ([[H[a] + 3.0, e.convert(1.0)], [e.convert(0.0), e.convert(2.0)]], rhs)
        s = e.equation_system(*args, H[cond]) if cond is not None else e.equation_system(*args)
        return [s, s.get_solution_status()] + s.get_solution(0) + s.get_solutions()[0]
    m.used.update("EQSystem." + x for x in HANDLE_BUILDERS["EQSystem"])
    # get_solutions()[0] is get_solution(0)
    return m.add("equation_system", make, [Node("EQSystem", compare=None), Node()] + [Node(compare="close")] * 2 +
                 [Node(compare="close", door=False)] * 2, same={4: 2, 5: 3})


def user(m):
    r = m.rng
    name = r.choice(ENV_BUILDERS["user"] if m.stochastic else ENV_BUILDERS["user"][:2])
    inputs = m.pick(r.randint(1, 3))
    if "stochastic" in name:  # features are the decisions (a term over scenarios has no one value)
        # (or deterministic terms, where every decision is a convex combination's)
        features = scalar_decisions(m) or m.terms(det=True)
        inputs = [r.choice(features) for _ in inputs]
    seed, count = r.randint(1, 10**6), r.randint(1, 3)
    factory = r.random() < 0.3
    callback = Node("callback", compare=None)
    if name == "user_defined_term":
        weights = [r.choice([0.5, -1.0, 2.0]) for _ in inputs]

        def make(e, H, v):
            f = TermFactory() if factory else Counted(weights)
            return [f, e.user_defined_term([H[k] for k in inputs], f)]
        return m.add(name, make, [callback, m.joint(inputs, safe=True)])
    if name == "user_defined_vector":
        def make(e, H, v):
            f = VectorFactory(count) if factory else CountedVector(count)
            return [f] + e.user_defined_vector([H[k] for k in inputs], f, count)
        return m.add(name, make, [callback] + [m.joint(inputs, safe=True)] * count)
    if name == "user_defined_stochastic_term":
        def make(e, H, v):
            f = Sampler(seed)
            return [f, e.user_defined_stochastic_term([H[k] for k in inputs], f)]
        return m.add(name, make, [callback, Node(det=False, safe=True, settable="computed")])

    def make(e, H, v):
        f = VectorSampler(seed, count)
        return [f] + e.user_defined_stochastic_vector([H[k] for k in inputs], f, count)
    return m.add(name, make, [callback] + [Node(det=False, safe=True)] * count)


def scenario_aggregate(m):
    r = m.rng
    name = r.choice(ENV_BUILDERS["scenario aggregate"])
    t = m.pick(det=False)[0]
    if name in ("aggregate_quantile", "aggregate_cvar"):
        args = (r.choice([0.0, 0.1, 0.5, 1.0]), r.random() < 0.5)
    elif name.startswith("aggregate_relative_frequency"):
        args = (r.choice([0, 1.5, 3]),)
    else:
        args = ()
    threshold = name.startswith("aggregate_relative_frequency") and r.random() < 0.3
    k = m.pick(det=True)[0]

    def make(e, H, v):
        extra = (H[k],) if threshold else args
        return [getattr(e, name)(H[t], *extra)]
    return m.add(name, make, [Node(safe=name != "aggregate_geometric_mean", settable="computed")])


RELATIONS = ["eq", "neq", "leq", "geq", "lt", "gt"]


def constraint(m):
    """A constraint posted at once, or made, combined by and_/or_ and posted, sometimes withdrawn again;
    or the terms that read the constraints' state."""
    r = m.rng
    what = r.choice(["enforce_", "made", "made", "state"])
    a = m.pick(det=True, safe=True)[0]
    rel = r.choice(RELATIONS)
    by_term, b0, r_bound = r.random() < 0.4, m.pick(det=True, safe=True)[0], r.choice([0, 1, 2.5, -1])

    def side(H):
        return H[b0] if by_term else r_bound
    name = f"c{len(m.steps)}"
    if what == "enforce_":
        return m.add("enforce_" + rel, lambda e, H, v: [getattr(e, "enforce_" + rel)(H[a], side(H), name)] and [], [])
    if what == "made":
        other = r.choice(RELATIONS)
        b = m.pick(det=True, safe=True)[0]
        combine = r.choice(["and_", "or_", None])
        withdraw = r.random() < 0.3

        def make(e, H, v):
            c = getattr(e, rel)(H[a], side(H))
            if combine:
                c = getattr(e, combine)([c, getattr(e, other)(r_bound, H[b])])
            e.enforce(c, name)
            if withdraw:
                e.unenforce(c)
            return [c]
        m.used.update({"enforce", rel, other} | ({"unenforce"} if withdraw else set()) | ({combine} if combine else set()))
        return m.add(rel, make, [Node("Constraint", compare=None)])
    return m.add("fulfills_all_constraints_posted_so_far",
                 lambda e, H, v: [e.fulfills_all_constraints_posted_so_far(), e.infeasbility()],
                 [Node(whole=True, settable="computed"), Node(settable="computed")]) + sorted(
                     m.used.add("infeasbility") or [])


def big_integers(m):
    """Integers beyond 2^53 beside an integer decision: sums, differences and their comparisons, a
    switch condition and an integer sorting over them. Besides the twin, each reads the exact result."""
    r = m.rng
    x = m.pick(whole=True, det=True)[0]
    K = r.choice(BIG)
    d = r.choice([0, 1, 3, 4])
    what = r.choice(["==", "!=", "-", "switch", "sorting"])

    def make(e, H, v):
        s = H[x] + K
        if what == "==":
            return [s, s == K + d]
        if what == "!=":
            return [s, s != K + d]
        if what == "-":
            return [s, s - K]
        if what == "switch":
            c = e.switch_condition(s, [e.convert(K + d), e.convert(K + d + 1)])
            return [s, e.bool(c, 0)]
        return [s, e.int_sorting([s, e.convert(K + d)]).get(0)]
    exact = {"==": lambda n: float(n + K == K + d), "!=": lambda n: float(n + K != K + d), "-": float,
             "switch": lambda n: float(n + K == K + d), "sorting": lambda n: float(min(n + K, K + d))}[what]
    result = Node(whole=True, settable="computed")
    # beyond 64 bits the sum is a double (README), which the comparisons and the sorting take as a
    # real: exact arithmetic tells nothing of it there
    result.exact = (x, lambda n: exact(n) if -2**63 <= n + K < 2**63 else None)
    # the result is made over the sum in the same step: a twin holding the sum frozen could not make it
    return m.add("integers beyond 2^53", make, [Node(whole=True, door=False), result])


def integer_of(m, H, k):
    """The integer term k holds, where the generator knows the library holds it as an integer: a
    constant by the kind of its value, an integer decision by its reading. (A computed term may
    hold a whole number as a real, a read of a tensor of mixed numbers say.)"""
    s = m.nodes[k].settable
    if isinstance(s, tuple) and s[0] == "constant":
        v = m.values[m.owner[k]] if s[1] is None else m.values[m.owner[k]][s[1]]
        return int(v) if isinstance(v, int) else None
    v = reading(H[k])
    if isinstance(s, tuple) and s[0] == "values" and isinstance(v, float) and v.is_integer():
        return int(v)
    return None


def inexact(m, H):
    """The terms over integers beyond 2^53 that do not read the exact result at the decisions' values."""
    found = []
    for k, n in enumerate(m.nodes):
        if getattr(n, "exact", None) is None or is_open("integers beyond 2^53") or k in m.held:
            continue  # (a frozen term holds its value: the twin holds it alike)
        x, exact = n.exact
        number = integer_of(m, H, x)
        if number is None:  # x holds a real: the sum over it is a real, no integer's
            continue
        got, want = reading(H[k]), exact(number)
        if want is not None and got != want:
            found.append((k, got, want))
    return found


SETTINGS = {
    "set_exploration_size": (0.5, 2.0), "set_global_improvement_size": (0.3,), "set_local_improvement_size": (0.2,),
    "set_restart_likelihood": (0.1,), "set_restart_size": (0.2, 0.5), "prune_seeds": (), "do_not_prune_seeds": (),
}


def setting(m):
    """A search setting or hint, which the twin takes at the same place of its construction."""
    r = m.rng
    name = r.choice([n for n in list(SETTINGS) + ["variable_priority", "variable_block",
                                                   "variable_assignment_preference", "remove_categorical",
                                                   "clean_solution"] if not is_open(LEFT_OUT.get(n, n))])
    if name in SETTINGS:
        return m.add(name, lambda e, H, v: [outcome(lambda: getattr(e, name)(*SETTINGS[name]))][:0], [])
    if name == "clean_solution":
        sweeps = r.choice([0, 1, 3])
        if is_open("clean_solution"):
            return []
        return m.add(name, lambda e, H, v: [e.clean_solution(sweeps)][:0], [])
    a, b, c = m.pick(3, whole=True, det=True)
    if name == "remove_categorical":
        k = r.randint(0, 2)
        return m.add(name, lambda e, H, v: [outcome(lambda: e.remove_categorical(H[a], H[b], k))][:0], [])
    args = (a, b, c) if name == "variable_assignment_preference" else (a, b)
    return m.add(name, lambda e, H, v: [outcome(lambda: getattr(e, name)(*[H[k] for k in args]))][:0], [])


GENERATORS = {
    "decision": decision, "constant": constant, "distribution": distribution, "unary": unary, "binary": binary,
    "aggregate": aggregate, "conditional": conditional, "condition": condition, "order": order, "choice": choice,
    "tensor": tensor, "sub-model": sub_model, "user": user, "scenario aggregate": scenario_aggregate,
    "constraint": constraint, "operator": operator, "big integers": big_integers, "setting": setting,
}
STOCHASTIC_ONLY = {"distribution", "scenario aggregate"}


def grow(m, count):
    kinds = [k for k in GENERATORS if (m.stochastic or k not in STOCHASTIC_ONLY) and not is_open(k)]
    for _ in range(count):
        GENERATORS[m.rng.choice(kinds)](m)


def scalar_decisions(m):
    return [k for k, n in enumerate(m.nodes) if isinstance(n.settable, tuple) and n.settable[0] in ("range", "values")
            and not n.alias]


def add_objective(m):
    """What the solves minimise: the decisions' distances from random points, a little of a few terms
    of the model, a callback over every decision (which a solve may have cut at a given call) and, over
    scenarios, a little of the mean of random terms. Its negation is built too, for maximize."""
    r = m.rng
    ds = scalar_decisions(m)
    shifts = [round(r.uniform(-3, 5), 2) for _ in ds]
    extras = r.sample(m.terms(det=True, safe=True), min(2, len(m.terms(det=True, safe=True))))
    randoms = m.terms(det=False, safe=True)[:3]
    edge = malformed_edge(m, ds)

    def make(e, H, v):
        cut = Counted((0.0,))
        parts = [e.sqr(H[k] - s) for k, s in zip(ds, shifts)] + [e.min([e.abs(H[k]), e.convert(100)]) * 0.01
                                                                 for k in extras]
        parts.append(e.user_defined_term([H[k] for k in ds], cut))
        if randoms:
            parts.append(e.aggregate_mean(e.sum([H[k] for k in randoms])) * 0.01)
        objective = e.sum(parts)
        # the objective undefined on one side of a decision's domain: a solve there ends malformed
        malformed = objective + e.sqrt(H[edge[0]] - edge[1]) if edge is not None else None
        return [cut, objective, -objective, malformed]
    # (the negation is made over the objective in the same step: the negation is the one frozen)
    return m.add("objective", make, [Node("callback", compare=None), Node(safe=True, door=False), Node(safe=True),
                                     Node("malformed objective", compare=None)])


def malformed_edge(m, ds):
    """A continuous or ordinal decision and the middle of its domain, below which the square root of
    their difference is undefined; None where the model has no such decision."""
    for k in ds:
        s = m.nodes[k].settable
        if s[0] == "range":
            return k, (s[1] + s[2]) / 2
        if s[0] == "values" and len(s[1]) > 2 and m.steps[m.owner[k]].builder == "ordinal":
            return k, s[1][len(s[1]) // 2] - 0.5
    return None


def reading(t):
    try:
        if not t.status_ok():
            return ("undefined",)
        return t.get_value() if t.is_deterministic() else tuple(t.get_values())
    except tv.PyExp as error:
        return ("raised", str(error))


def same(a, b, close=False):
    if isinstance(a, tuple) and isinstance(b, tuple) and a and isinstance(a[0], float):
        return len(a) == len(b) and all(same(x, y, close) for x, y in zip(a, b))
    if isinstance(a, float) and isinstance(b, float):
        if math.isnan(a) or math.isnan(b):
            return math.isnan(a) and math.isnan(b)
        return a == b or (close and abs(a - b) <= 1e-9 * max(1.0, abs(a), abs(b)))
    return a == b


def differences(m, live, twin, upto=None):
    """The nodes (before `upto`) whose readings differ from the twin's: (node, builder, live reading,
    twin reading)."""
    found = []
    for k, n in enumerate(m.nodes[:upto]):
        if n.kind not in ("term", "position") or n.compare is None:
            continue
        got, want = reading(live[k]), reading(twin[k])
        if n.compare == "tie":
            operands = [reading(twin[j]) for j in n.ties]
            if getattr(n, "rounded", False):
                operands = [rounded(x) for x in operands]
            # each scenario has its order, and its ties; -0.0 and 0.0 are one value, a tie
            if len(set(repr(x + 0.0) if isinstance(x, float) else repr(x) for x in operands)) < len(operands) \
                    or any(isinstance(x, tuple) for x in operands):
                continue
        if not same(got, want, n.compare == "close"):
            found.append((k, m.steps[m.owner[k]].builder, shorten(got), shorten(want)))
        elif kind(live[k]) != kind(twin[k]):
            # the kind the build decided (random or not), undefined readings too
            found.append((k, m.steps[m.owner[k]].builder, kind(live[k]), kind(twin[k])))
    return found


def kind(t):
    return "deterministic" if t.is_deterministic() else "random"


def rounded(x):
    """A reading as an integer sorting keys it: a real rounded half away from zero."""
    if not isinstance(x, float) or not math.isfinite(x):
        return x
    return float(math.copysign(math.floor(abs(x) + 0.5), x))


def shorten(x):
    return x if not isinstance(x, tuple) or len(x) < 6 else x[:4] + ("...",)


class Failure(AssertionError):
    pass


class Session:
    """A model as a user drives it: the live environment, its handles, and the twins it is held to.
    `records` keeps what each check saw, for the comparison across threads."""

    def __init__(self, seed, folder, twins=True, time_limit=None):
        self.seed, self.folder, self.twins = seed, folder, twins
        self.time_limit = TIME_LIMIT if time_limit is None else time_limit
        self.rng = random.Random(seed)
        m = self.m = Model(self.rng, stochastic=self.rng.random() < 0.35)
        self.e, self.H = tv.Env(m.stochastic), []
        self.e.seed(seed)
        m.live = (self.e, self.H)
        for _ in range(self.rng.randint(2, 3)):
            decision(m)
        constant(m)
        if m.stochastic:
            for _ in range(self.rng.randint(1, 2)):
                distribution(m)
        grow(m, self.rng.randint(4, 10))
        self.cut, self.objective, self.negated, self.malformed = add_objective(m)
        self.records, self.log, self.snapshots = [], [], []
        self.solves, self.frozen, self.pending = 0, [], False
        # a term unfrozen since the last evaluate or solve (its callbacks' calls are not compared then)
        self.unfrozen = False
        self.held_before = {}
        # frozen random terms: node -> the values they hold, scenario by scenario (read at each check)
        self.kept = {}
        # while a change is pending: the leaves' values before it, and the set_value calls since
        self.before, self.changes = {}, []

    # -- the twin
    def sync(self):
        """The recipe's leaves at the live decisions' values."""
        for k, step in enumerate(self.m.steps):
            if getattr(step, "read", None) is not None and step.nodes:
                start = self.m.owner.index(k)
                self.m.values[k] = step.read(self.H[start:start + len(step.nodes)])

    def twin(self, before=False):
        """A fresh build at the current values; or (before) at the values before the pending changes,
        given them by the same set_value calls where the live model was (before the terms built since)."""
        self.sync()
        self.m.moved_after_build = False
        if not before:
            e, H = self.m.build(self.seed)
            self.evaluate_moved(e)
            return e, H
        values, changes = {**self.m.values, **self.before}, list(self.changes)
        e, H = tv.Env(self.m.stochastic), []
        e.seed(self.seed)
        for i, step in enumerate(self.m.steps + [None]):
            if changes and changes[0][2] == i:
                self.evaluate_moved(e)  # the live model was evaluated there before the changes
            while changes and changes[0][2] == i:
                k, value, _ = changes.pop(0)
                H[k].set_value(value)
            if step is not None:
                self.m.extend(e, H, step.make(e, H, values.get(i)), self.held_before)
        self.evaluate_moved(e)
        return e, H

    def evaluate_moved(self, e):
        if self.m.moved_after_build:  # as the live model, which a solve left there, holds them
            outcome(e.evaluate)
            self.m.moved_after_build = False

    def calls_to_bring_in(self):
        """The calls of each callback that bring the pending changes to the terms over them: those that
        a solve of no steps makes on a fresh build given the same changes, beyond those it makes on a
        fresh build at the current values."""
        counts = []
        for before in (True, False):
            e, H = self.twin(before)
            callbacks = [h for h, n in zip(H, self.m.nodes) if n.kind == "callback"]
            for c in callbacks:
                if hasattr(c, "calls"):
                    c.calls = 0
            e.seed(1)
            outcome(lambda: e.minimize_det(H[self.objective], 0))
            e.end()
            counts.append([getattr(c, "calls", None) for c in callbacks])
        return [None if a is None else a - b for a, b in zip(*counts)]

    def fail(self, what):
        raise Failure(f"seed {self.seed}, after {self.log}: {what}")

    def check(self, evaluated=True):
        """Every term reads what a twin built at the current values reads (once evaluated, where the live
        model was)."""
        # which of equal values a position names comes from the random stream
        self.records.append([reading(h) if n.kind == "term" or (n.kind == "position" and not is_open("threads.draws"))
                             else None for n, h in zip(self.m.nodes, self.H)])
        if not self.twins:
            return
        wrong = inexact(self.m, self.H)
        if wrong:
            self.fail(f"terms over integers beyond 2^53 read otherwise than exact arithmetic: {wrong}")
        moved = [(k, shorten(reading(self.H[k]))) for k, held in self.kept.items() if not same(reading(self.H[k]), held)]
        if moved:
            self.fail(f"frozen random terms read other values than they held: {moved}")
        e, twin = self.twin()
        if evaluated:
            outcome(e.evaluate)
        # a term made after a frozen random one may be over it: a twin cannot hold its values
        found = differences(self.m, self.H, twin, min(self.kept, default=len(self.H)))
        e.end()
        if found:
            self.fail(f"{len(found)} terms read otherwise than a fresh build, first {found[:3]}")

    # -- actions
    def act(self):
        r, m = self.rng, self.m
        action = r.choice(["set", "set", "set", "evaluate", "evaluate", "solve", "solve", "solve file",
                           "write", "grow", "freeze", "freeze", "fail build"])
        getattr(self, "do_" + action.replace(" ", "_"))()

    def targets(self, action, exclude=()):
        """The nodes an action may take, by term kind: every kind it is a door of (but those an open
        member keeps out)."""
        by = {}
        for k, n in enumerate(self.m.nodes):
            kind = n.door if n.kind in ("term", "position") else None
            family = "freeze" if action in FREEZES else action
            switched = getattr(n, "switched", False) and is_open(f"{family}.switched lp output")
            if kind and (action, kind) in TERM_DOORS and not is_open(f"{family}.{kind}") and k not in exclude \
                    and not switched:
                by.setdefault(kind, []).append(k)
        return by

    def readings(self):
        return [self.reading(k) if n.kind in ("term", "position") else None for k, n in enumerate(self.m.nodes)]

    def reading(self, k):
        """A term's reading. The scenario values of a random term are read after an evaluation of the
        model where a change waits (README): the changes pending are brought in there, not by the next
        solve."""
        h = self.H[k]
        if self.pending and h.status_ok() and not h.is_deterministic():
            self.pending = False
        return reading(h)

    def do_set(self):
        r, m = self.rng, self.m
        by = self.targets("set_value", exclude=[] if not is_open("set_value.frozen") else m.held)
        if not by:
            return
        kind = r.choice(sorted(by))
        k = r.choice(by[kind])
        s = m.nodes[k].settable
        if kind == "random":
            return self.set_random(k)
        if not self.pending:
            self.sync()
            self.before, self.changes, self.held_before = copy.deepcopy(m.values), [], dict(m.held)
        if kind in COMPUTED_KINDS:
            value = r.choice([7, -2.5, 0, 2**53 + 1])
        elif s[0] == "range":
            here = self.H[k].get_value()
            # a step below the lag is a change too
            steps = [] if is_open("set_value.lag step") else [min(s[2], here + LAG_STEP), max(s[1], here - LAG_STEP)]
            value = r.choice([s[1], s[2], round(r.uniform(s[1], s[2]), 3)] + steps)
        elif s[0] == "values":
            value = r.choice(s[1])
        else:
            value = edge_number(r) if r.random() < 0.3 else r.choice(SMALL + BIG)
            step = m.owner[k]
            if s[1] is None:
                m.values[step] = value
            else:
                m.values[step] = list(m.values[step])
                m.values[step][s[1]] = value
        if k in m.held:  # a frozen term holds the value for good
            m.held[k] = value
        self.log.append(("set_value", m.steps[m.owner[k]].builder, k, value))
        self.changes.append((k, value, len(m.steps)))
        self.pending = True
        done = outcome(lambda: self.H[k].set_value(value))
        if done[0] != "returned":
            self.fail(f"set_value({value}) on node {k} ({kind}) raised {done}")

    def set_random(self, k):
        """set_value on a random term: refused before anything changes."""
        value = self.rng.choice([7, -2.5, 0])
        self.log.append(("set_value", self.m.steps[self.m.owner[k]].builder, k, value))
        before = self.readings()
        done = outcome(lambda: self.H[k].set_value(value))
        after = self.readings()
        changed = [j for j, (a, b) in enumerate(zip(before, after)) if not same(a, b)]
        if done[0] != "PyExp" or "random" not in done[1] or changed:
            self.fail(f"set_value({value}) on the random term {k} gave {done}, and changed the readings of "
                      f"{changed[:5]}, not a refusal saying it is random")

    def do_evaluate(self):
        self.log.append("evaluate")
        done = outcome(self.e.evaluate)
        self.pending = False
        self.records.append(done)
        if self.twins:
            e, twin = self.twin()
            want = outcome(e.evaluate)
            e.end()
            if done != want:
                self.fail(f"evaluate() gave {done}, a fresh build's {want}")
        if done[0] == "returned":
            self.check()

    def do_grow(self):
        """More terms after the model was solved or evaluated; the stream restarted first, so that their
        draws do not depend on what ran before."""
        m = self.m
        before = len(m.steps)
        s = self.rng.randint(1, 10**6)
        m.add("seed", lambda e, H, v: [e.seed(s)][:0], [])
        grow(m, self.rng.randint(1, 4))
        if self.pending:  # built after the changes: a build before them makes them as they are
            self.sync()
            self.before.update({k: copy.deepcopy(v) for k, v in m.values.items() if k >= before})
        self.log.append(("grow", [step.builder for step in m.steps[before:]]))

    def do_freeze(self):
        """A term of any kind frozen, or unfrozen again. A decision: the twin freezes it in the same place
        (unfrozen, the twin never froze it). A constant: the twin is unchanged. Any other term: the
        twin holds its value as a constant (over scenarios, as a user distribution of its values),
        until it is unfrozen."""
        m, r = self.m, self.rng
        many = r.random() < 0.5
        if self.frozen and r.random() < 0.5:
            step, k, kind = self.frozen.pop(r.randrange(len(self.frozen)))
            self.log.append(("unfreeze", kind, k))
            done = outcome(lambda: self.e.unfreeze_terms([self.H[k]]) if many else self.e.unfreeze_term(self.H[k]))
            if done[0] != "returned":
                self.fail(f"unfreeze of node {k} ({kind}) raised {done}")
            if kind == "decision":
                m.steps[step].make = lambda e, H, v: []
            elif k in m.held or k in self.kept:
                m.held.pop(k, None)
                self.kept.pop(k, None)
                self.held_before.pop(k, None)
                self.unfrozen = True  # computed again at the next evaluate or solve, with the calls it takes
            return
        by = self.targets(FREEZES[many], exclude=[f for _, f, _ in self.frozen])
        if not by:
            return
        kind = r.choice(sorted(by))
        k = r.choice(by[kind])
        if kind == "decision":
            def make(e, H, v):
                (e.freeze_terms([H[k]]) if many else e.freeze_term(H[k]))
                return []
            self.log.append(("freeze", kind, k))
            m.add(FREEZES[many], make, [])
            self.frozen.append((len(m.steps) - 1, k, kind))
            return
        held = self.reading(k)
        if kind != "constant" and not (isinstance(held, float) or (isinstance(held, tuple) and held and all(
                isinstance(x, float) for x in held))):
            return  # an undefined term: nothing to hold
        if kind != "constant" and isinstance(held, float) and abs(held) >= 2**53:
            return  # its reading is the double of what it holds, which may be an integer beyond 2^53
        self.log.append(("freeze", kind, k, shorten(held)))
        done = outcome(lambda: self.e.freeze_terms([self.H[k]]) if many else self.e.freeze_term(self.H[k]))
        if done[0] != "returned":
            self.fail(f"freezing node {k} ({kind}) raised {done}")
        if kind == "random":
            # no builder gives a twin these values scenario by scenario (a user distribution draws
            # from its sample): the term is held to them, the terms after it are not compared
            self.kept[k] = held
        elif kind != "constant":
            m.held[k] = held
            if self.pending:
                self.held_before[k] = held
        self.frozen.append((None, k, kind))

    def do_fail_build(self):
        """A callback that raises at its first call, while its term is built: the build raises that
        exception, and the model is what it was (a twin lacks the term too)."""
        r, m = self.rng, self.m
        names = [n for n in CALLBACK_CLASSES if (m.stochastic or n not in SCENARIO_CALLBACKS)
                 and not is_open(f"failing build.{n}")]
        name, raised = r.choice(names), EXCEPTIONS[r.choice(sorted(EXCEPTIONS))]
        features = scalar_decisions(m) or m.terms(det=True)
        inputs = [r.choice(features) for _ in range(r.randint(1, 2))]
        self.log.append(("failing build", name, raised.__name__))
        done = caught(lambda: failing(name, raised, lambda e: [self.H[k] for k in inputs])(self.e))
        if done[0] != raised.__name__:
            self.fail(f"a {name} that raised {raised.__name__} at its build gave {done}")

    def do_write(self):
        path = os.path.join(self.folder, f"live-{len(self.snapshots)}.sol")
        done = outcome(lambda: self.e.write_solution(path))
        self.log.append("write_solution")
        if self.twins:
            e, _ = self.twin()
            twin_path = os.path.join(self.folder, "twin.sol")
            want = outcome(lambda: e.write_solution(twin_path))
            e.end()
            got_bytes = open(path, "rb").read() if os.path.exists(path) else None
            want_bytes = open(twin_path, "rb").read() if os.path.exists(twin_path) else None
            if os.path.exists(twin_path):
                os.remove(twin_path)
            if (done, got_bytes) != (want, want_bytes):
                self.fail(f"write_solution gave {done}, {got_bytes!r}; a fresh build's {want}, {want_bytes!r}")
        if os.path.exists(path):
            self.snapshots.append(path)

    def do_solve_file(self):
        if not self.snapshots:
            return self.do_write()
        if is_open("initialize_solution.order_statistics") and self.m.used & ORDER_FROM_FILE:
            return self.do_solve()
        return self.do_solve(self.rng.choice(self.snapshots))

    def do_solve(self, path=None):
        r = self.rng
        kind = r.choice(["minimize_det", "minimize", "maximize", "multi_objective"])
        if "variable_block" in self.m.used:
            # a block of the only decisions may leave a search nothing new to try, and no call of the
            # callback to cut it short: only its time would end it
            kind = "minimize_det"
        raising = [n for n in sorted(EXCEPTIONS) if not is_open(f"callback.{n}")]
        ending = r.choice(["limit", "bound"] + r.sample(raising, 2))
        if ending == "limit" and kind != "minimize_det":
            ending = r.choice(raising)
        schedule = r.choice([s for s in sorted(SCHEDULES) if not is_open(f"schedule.{s}")])
        self.vary_ending(kind)
        if self.m.extra.random() < 0.15 and kind == "minimize_det" and self.H[self.malformed] is not None and \
                not is_open("ending.malformed"):
            ending = "malformed"
        # another callback of the model fails too, on its own schedule (but where changes are pending:
        # the calls that bring them in are counted for the objective's only)
        frozen = {self.m.owner[k] for k in self.m.held}  # a frozen term's callback is called no more
        others = [k for k, n in enumerate(self.m.nodes) if n.kind == "callback" and k != self.cut
                  and hasattr(self.H[k], "tick") and self.m.owner[k] not in frozen]
        other = None
        if others and not self.pending and r.random() < 0.5 and not is_open("schedule.two callbacks"):
            other = (r.choice(others), r.choice([s for s in sorted(SCHEDULES) if not is_open(f"schedule.{s}")]),
                     r.randint(1, 40), r.choice(raising))
        plan = (kind, ending, r.choice([0, 1, 5, 30, 120]), r.randint(1, 300), r.randint(1, 1000), path,
                schedule, other)
        self.log.append(("solve",) + plan[:5] + (path is not None,) + plan[6:])
        # A change not yet evaluated is brought to the terms over it by the solve's start: the callbacks
        # over it are called that often more than in a fresh build's solve (which made those calls when
        # it was built), and a callback cut at a given call is cut that many calls earlier in the search.
        extra = self.calls_to_bring_in() if self.twins and self.pending else None
        if self.twins:
            e, twin = self.twin()
        status = self.e.get_status().name
        got = solve(self.e, self.H, self, plan)
        if got[0][0] not in ("returned",) + INTERRUPTS:
            # an exception (but an interrupt) keeps the status the environment had, which a fresh build's
            # history does not hold
            if got[0][0] in EXCEPTIONS and got[1] != status:
                self.fail(f"the solve {plan} cut by a {got[0][0]} left the status {got[1]}, not {status}")
            got = got[:1] + ("kept",) + got[2:]
        calls = not (self.m.stochastic and is_open("scenario callback calls")) and not self.unfrozen
        self.unfrozen = False
        self.pending = False
        self.records.append(got)
        self.solves += 1
        sampled = self.m.used & {"user_defined_stochastic_term", "user_defined_stochastic_vector"}
        if self.twins and not (sampled and is_open("scenario callback calls")) and not self.kept:
            want = self.twin_solve(e, twin, plan, extra)
            if want[0][0] not in ("returned",) + INTERRUPTS:
                want = want[:1] + ("kept",) + want[2:]
            # a search with nothing new to try that only its time ended is not compared
            if not (timed_out(got, plan) or timed_out(want, plan)) and not same_solve(got, want, calls):
                self.fail(f"the solve {plan} gave {got}, a fresh build's {want}")
        if self.twins:
            e.end()
        # A callback that may raise again while the solve ends (at every call after a budget, at
        # random calls, a second callback) leaves the terms it feeds waiting for the next evaluation
        # (README): they are read after it.
        if got[0][0] != "returned" and (schedule != "once" or other is not None):
            self.check_unfed()
            return self.do_evaluate()
        self.check()

    def vary_ending(self, kind):
        """At times a clean-up after the search (a step of the model, which the twin takes too), so that
        each ending is met with and without one."""
        if self.m.extra.random() < 0.25 and not is_open("clean_solution"):
            sweeps = self.m.extra.choice([1, 3])
            self.m.add("clean_solution", lambda e, H, v: [e.clean_solution(sweeps)][:0], [])
            self.log.append(("clean_solution", sweeps))

    def check_unfed(self):
        """After a solve that a callback ended and that may raise again: every term that no callback
        feeds, scenario statistics included, reads now what a fresh build at the point left reads."""
        if not self.twins or self.kept or (self.m.stochastic and is_open("unfed terms over scenarios")):
            return
        fed = fed_by_callbacks(self.m)
        e, twin = self.twin()
        outcome(e.evaluate)
        found = [d for d in differences(self.m, self.H, twin) if d[0] not in fed]
        e.end()
        if found:
            self.fail(f"{len(found)} terms no callback feeds read otherwise than a fresh build after the solve, "
                      f"first {found[:3]}")

    def twin_solve(self, e, twin, plan, extra):
        """The same solve of the fresh build; with changes pending, its cut and calls shifted by the calls
        that bring them in, or, where the cut fell among those, the solve of a build given the same
        changes."""
        if extra is None:
            return solve(e, twin, self, plan)
        shift = extra[[k for k, n in enumerate(self.m.nodes) if n.kind == "callback"].index(self.cut)]
        cut = plan_cut(plan)
        if cut is not None and (cut[0] != "once" or cut[1] <= shift):
            given, changed = self.twin(before=True)
            want = solve(given, changed, self, plan)
            given.end()
            return want
        want = solve(e, twin, self, plan, shift)
        return want[:3] + ([None if c is None else c + x for c, x in zip(want[3], extra)],) + want[4:]


# Builders whose solves from a file are an open member (75.6).
ORDER_FROM_FILE = {"ith_largest_value", "aggregate_quantile", "aggregate_cvar"}


BACKSTOP = 2000
# Far beyond what a cut solve takes (a few ms, at most 0.4 s of CPU time in the CI sessions): a
# search left nothing new to try ends there.
TIME_LIMIT = 2.0


# The exceptions that end a solve as Ctrl-C does (those not derived from Exception).
INTERRUPTS = tuple(n for n, e in EXCEPTIONS.items() if not issubclass(e, Exception))


def plan_cut(plan):
    """When the objective's callback cuts the solve of the plan (its schedule and call), and what it
    raises; None: it does not."""
    kind, ending, steps, at, seed, path, schedule, other = plan
    if ending in EXCEPTIONS:
        return schedule, at, EXCEPTIONS[ending]
    # a bound an infeasible model never reaches: Ctrl-C at a given call ends it, never its time
    return ("once", BACKSTOP, KeyboardInterrupt) if kind != "minimize_det" else None


def arm(callback, armed, shift=0):
    """A callback's schedule, counted from now (its twin `shift` calls further on); None: no more."""
    if armed is not None:
        callback.calls = 0
    callback.armed = None if armed is None else tuple(armed) + (shift,)


def solve(e, H, session, plan, shift=0):
    """One solve of the plan: (its outcome, status, the decisions' values, every callback's calls); its
    callback cut `shift` calls earlier."""
    kind, ending, steps, at, seed, path, schedule, other = plan
    callbacks = [h for h, n in zip(H, session.m.nodes) if n.kind == "callback"]
    for c in callbacks:
        if hasattr(c, "calls"):
            c.calls = 0
    cut = H[session.cut]
    arm(cut, plan_cut(plan), shift)
    if other is not None:
        arm(H[other[0]], (other[1], other[2], EXCEPTIONS[other[3]]))
    e.seed(seed)
    # a file written before a decision was frozen holds one value more than the decisions now, in
    # their order then: the values after it then land on the next decisions and may be refused;
    # the twin, frozen alike, reads it alike; the solve then starts from the current values
    read = outcome(lambda: e.initialize_solution(path)) if path is not None else None
    objective, negated = H[session.objective], H[session.negated]
    if ending == "malformed":
        objective = H[session.malformed]
    bound = ending == "bound"
    calls = {
        "minimize_det": lambda: e.minimize_det(objective, steps, 1e19 if bound else -1e20),
        "minimize": lambda: e.minimize(objective, session.time_limit, 1e19 if bound else -1e20),
        "maximize": lambda: e.maximize(negated, session.time_limit, -1e19 if bound else 1e20),
        "multi_objective": lambda: e.multi_objective([objective], [1e9 if bound else 10.0],
                                                     [1e8 if bound else -1e12], [False], session.time_limit),
    }
    done = caught(calls[kind])
    arm(cut, None)
    if other is not None:
        arm(H[other[0]], None)
    decisions = [reading(H[k]) for k in scalar_decisions(session.m)]
    # a callback of a frozen term is called no more; the twin computes the term it holds instead
    frozen = {session.m.owner[k] for k in session.m.held}
    counts = [None if session.m.owner[k] in frozen else getattr(h, "calls", None)
              for k, (h, n) in enumerate(zip(H, session.m.nodes)) if n.kind == "callback"]
    return done, e.get_status().name, decisions, counts, read


def caught(call):
    """What call() returned or raised, whatever it raised."""
    try:
        return "returned", without_addresses(repr(call()))
    except BaseException as error:  # noqa: BLE001 - an interrupt of a callback is an outcome too
        return type(error).__name__, without_addresses(str(error))


def timed_out(result, plan):
    """A timed solve that its limit ended: neither a bound (status bounded) nor its callback (which
    raises) did, whether it was feasible then (timeout) or not (infeasibleSolution)."""
    return plan[0] != "minimize_det" and result[0][0] == "returned" and \
        result[1] in ("timeout", "infeasibleSolution")


def same_solve(got, want, compare_calls=True):
    return (got[:2] == want[:2] and all(same(a, b) for a, b in zip(got[2], want[2]))
            and (not compare_calls or got[3] == want[3]) and got[4] == want[4])


def run_session(seed, folder, actions, twins=True, time_limit=None):
    s = Session(seed, folder, twins, time_limit)
    try:
        s.check(evaluated=False)
        for _ in range(actions):
            s.act()
        s.do_evaluate()
    finally:
        s.e.end()
    return s


def stochastic(seed):
    """Whether the session of this seed builds a model over scenarios (its first draw decides)."""
    return random.Random(seed).random() < 0.35


# ---------------------------------------------------------------------------------------------------
# The tests.

def catalogue_gaps():
    """Names of the module that the catalogue does not classify, and builders it classifies that the
    generator never made over many models (every builder made, unless an open member keeps it out)."""
    known_env = {n for names in ENV_BUILDERS.values() for n in names} | set(ENV_ACTIONS + ENV_TERM_ACTIONS +
                                                                          ENV_SETTINGS + ENV_OTHER)
    unknown = [f"Env.{n}" for n in public(tv.Env) if n not in known_env]
    unknown += [f"Term.{n}" for n in public(tv.Term) if n not in TERM_BUILDERS + TERM_OTHER]
    for cls, names in HANDLE_BUILDERS.items():
        unknown += [f"{cls}.{n}" for n in public(getattr(tv, cls)) if n not in names]
    classes = set(HANDLE_BUILDERS) | set(CALLBACK_CLASSES) | set(MODULE_OTHER)
    unknown += [n for n in dir(tv) if isinstance(getattr(tv, n), type) and n not in classes
                and not isinstance(getattr(tv, n), (tv.StatusType, tv.AggregatorType))]
    unknown += [n for n in dir(tv) if not n.startswith("_") and not isinstance(getattr(tv, n), type)
                and not isinstance(getattr(tv, n), (tv.StatusType, tv.AggregatorType)) and n not in MODULE_OTHER]
    return unknown


def made_by_generator(models=300):
    """The builders that models of the generator made, each in a live environment (so a builder in the
    catalogue that the generator calls wrongly fails there)."""
    used = set()
    with quiet():
        for seed in range(models):
            rng = random.Random(seed)
            m = Model(rng, stochastic=seed % 2 == 0)
            e = tv.Env(m.stochastic)
            m.live = (e, [])
            try:
                for _ in range(3):
                    decision(m)
                constant(m)
                if m.stochastic:
                    distribution(m)
                grow(m, 30)
            finally:
                e.end()
            used |= m.used
            used |= {f"kind: {n.door}" for n in m.nodes if n.kind in ("term", "position") and n.door}
    return used


OWNERS = {"ConvexCombination": "convex_combination", "LP": "lp"}


def test_the_catalogue_classifies_every_name_of_the_module():
    assert catalogue_gaps() == []


def test_the_generator_makes_every_builder_of_the_module():
    used = made_by_generator()
    wanted = {n for names in ENV_BUILDERS.values() for n in names} | {f"Term.{n}" for n in TERM_BUILDERS}
    wanted |= {f"{cls}.{n}" for cls, names in HANDLE_BUILDERS.items() for n in names}
    wanted |= set(ENV_SETTINGS) - {"clean_solution"}
    # the handles of a builder left out go with it
    missing = sorted(n for n in wanted if n not in used and not is_open(LEFT_OUT.get(n, n))
                     and not is_open(LEFT_OUT.get(OWNERS.get(n.split(".")[0]))))
    assert missing == [], f"builders of the module that the generator never makes: {missing}"
    assert set(CALLBACKS_USED.values()) == set(CALLBACK_CLASSES)
    kinds = sorted(k for k in TERM_KINDS if f"kind: {k}" not in used)
    assert kinds == [], f"kinds of term that the generator never makes, so that no action meets them: {kinds}"


def test_the_doors_take_every_action_on_every_term_kind():
    """Every action on a term (a method of Term or Env that changes the state through a term) has a
    cell for every term kind, a door with what a twin reads or a reason why it is none; every
    callback class fails at its build and, where it counts its calls, on every schedule with every
    exception; every exception side (Exception or not, the library's and the program's own) is
    raised."""
    assert door_gaps() == []
    assert set(TERM_ACTIONS) == {n for n in public(tv.Term) if n not in TERM_BUILDERS + TERM_READERS}
    assert set(ENV_TERM_ACTIONS) == {n for n in public(tv.Env) if "freeze" in n}
    scheduled = {name for cls, name in CALLBACKS_USED.items() if issubclass(cls, Scheduled)}
    assert scheduled == {"UserEvalTerm", "UserEvalVector", "UserStochTerm", "UserStochVector"}
    assert all(failing(name, ValueError, lambda e: []) for name in CALLBACK_CLASSES)
    assert {issubclass(e, Exception) for e in EXCEPTIONS.values()} == {True, False}
    assert {OwnError, OwnInterrupt, KeyboardInterrupt, ValueError} <= set(EXCEPTIONS.values())


@pytest.mark.parametrize("kind", sorted(OPEN_MEMBERS))
def test_open_members_are_left_out_until_fixed(kind):
    if is_open(kind):
        pytest.skip(f"{kind}: open member {OPEN_MEMBERS[kind]}, left out of the generator")


ACTIONS = 10


@pytest.mark.parametrize("seed", list(range(ROUNDS)) + [s for s in FOUND_BY_LONG_RUNS if s >= ROUNDS])
def test_every_action_leaves_the_state_of_a_fresh_build(seed, tmp_path):
    for kind, seeds in SEEN_IN.items():
        if seed in seeds and is_open(kind):
            pytest.skip(f"{kind}: {OPEN_MEMBERS[kind]}")
    with quiet():
        run_session(seed, str(tmp_path), ACTIONS)


THREADS = 6
THREAD_SESSIONS = int(os.environ.get("TARVEX_MODEL_STATE_THREAD_SESSIONS", "18"))
# A time limit counts the CPU time of the whole process: on threads, that of every session's work
# while a solve waits for its turns. Its cut ends each timed solve of these sessions; the limit
# only bounds one that it never ends, so far beyond what all of them take together on any machine.
THREAD_TIME_LIMIT = 120.0


def test_models_built_and_solved_on_threads_give_what_they_give_alone(tmp_path):
    """Sessions of several seeds at once, each on its thread, against each alone: every reading and
    every solve the same, counted."""
    seeds = [s for s in range(1000, 1000 + 2 * THREAD_SESSIONS) if not (stochastic(s) and is_open("threads.draws"))]
    seeds = seeds[:THREAD_SESSIONS]
    folders = {s: tmp_path / str(s) for s in seeds}
    for f in folders.values():
        f.mkdir()
    with quiet():
        alone = {s: repr(run_session(s, str(folders[s]), ACTIONS, twins=False, time_limit=THREAD_TIME_LIMIT).records)
                 for s in seeds}
        together = {}

        def work(batch):
            for s in batch:
                try:
                    together[s] = repr(run_session(s, str(folders[s]), ACTIONS, twins=False,
                                                   time_limit=THREAD_TIME_LIMIT).records)
                except Exception as error:  # noqa: BLE001 - counted as a different result
                    together[s] = repr(error)
        threads = [threading.Thread(target=work, args=(seeds[k::THREADS],)) for k in range(THREADS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=300)
    assert not any(t.is_alive() for t in threads)
    equal = [s for s in seeds if together.get(s) == alone[s]]
    assert len(equal) == len(seeds), f"{len(equal)} of {len(seeds)} sessions on threads gave what they give " \
        f"alone; first other: seed {sorted(set(seeds) - set(equal))[:1]}"


# ---------------------------------------------------------------------------------------------------
# The numeric arguments of builders a session's twin does not take as terms: each at every edge, in
# every number form and container form, gives what the plain Python form gives (the same readings,
# or the same refusal), and a refusal is a PyExp or a TypeError.

def _two(e):
    return [e.convert(3), e.convert(1), e.convert(2)]


def _conditional(name):
    def make(e, a):
        c = e.interval_condition(e.continuous(0, 2, 1))
        return getattr(e, name)(_two(e)[:2], [c, c], a[0], a[1])
    return (False, make, [[0.5, 0.0], [1.5, 2.0]])


# builder -> (over scenarios, make(env, arguments), the arguments: numbers or lists of numbers)
NUMERIC_PARAMETERS = {
    "continuous": (False, lambda e, a: e.continuous(*a), [0.0, 1.0, 0.5]),
    "ordinal": (False, lambda e, a: e.ordinal(*a), [0, 5, 2]),
    "categorical": (False, lambda e, a: e.categorical(*a), [0, 4, [1, 3], 1]),
    "permutation": (False, lambda e, a: e.permutation(*a), [[1, 0, 2]]),
    "convex_combination": (False, lambda e, a: e.convex_combination(*a), [[0.25, 0.75]]),
    "partition": (False, lambda e, a: e.partition(*a), [2, 3, [0, 1, 1]]),
    "packing": (False, lambda e, a: e.packing(*a), [2, 3, [0, 2, 1]]),
    **{name: (True, lambda e, a, name=name: getattr(e, name)(*a), list(arguments(random.Random(1))))
       for name, (arguments, _) in DISTRIBUTIONS.items()},
    "switch_condition": (False, lambda e, a: e.bool(e.switch_condition(e.ordinal(0, 3, 1), *a), 1), [3]),
    "interval_condition": (False, lambda e, a: e.bool(e.interval_condition(e.continuous(0, 2, 1)), *a), [0.5, 1.5]),
    "bool": (False, lambda e, a: e.bool(e.partition(2, 2, [0, 1]), *a), [1, 1]),
    "ith_smallest_value": (False, lambda e, a: e.ith_smallest_value(a[0], _two(e)), [1]),
    "ith_largest_value": (False, lambda e, a: e.ith_largest_value(a[0], _two(e)), [1]),
    "partial_sorting": (False, lambda e, a: e.partial_sorting(_two(e), a[0], True).get(), [2]),
    "power": (False, lambda e, a: e.power(e.continuous(0, 2, 1.5), a[0]), [2]),
    "power_round_exp": (False, lambda e, a: e.power_round_exp(a[0], e.ordinal(0, 3, 2)), [1.5]),
    "aggregate_quantile": (True, lambda e, a: e.aggregate_quantile(e.normal(0.0, 1.0), a[0], True), [0.5]),
    "aggregate_cvar": (True, lambda e, a: e.aggregate_cvar(e.normal(0.0, 1.0), a[0], False), [0.1]),
    **{f"aggregate_relative_frequency_{r}": (True, lambda e, a, r=r: getattr(e, f"aggregate_relative_frequency_{r}")(
        e.normal(0.0, 1.0), a[0]), [0.5]) for r in ("geq", "leq", "eq")},
    **{f"enforce_{r}": (False, lambda e, a, r=r: (getattr(e, f"enforce_{r}")(e.continuous(0, 2, 1), a[0], "c"),
                                                  e.fulfills_all_constraints_posted_so_far())[1], [1.5])
       for r in RELATIONS},
    **{r: (False, lambda e, a, r=r: (e.enforce(getattr(e, r)(e.continuous(0, 2, 1), a[0]), "c"),
                                     e.infeasbility())[1], [1.5]) for r in RELATIONS},
    **{name: _conditional(name) for name in ENV_BUILDERS["conditional"]},
    **{name: (False, lambda e, a, name=name: getattr(e, name)(*a), list(arguments)) for name, arguments in SETTINGS.items()
       if arguments},
    "clean_solution": (False, lambda e, a: e.clean_solution(*a), [1]),
    "seed": (True, lambda e, a: (e.seed(*a), e.normal(0.0, 1.0))[1], [5]),
    # a number where a term is taken too: beside a term near the same edge
    **{name: (False, lambda e, a, name=name: getattr(e, name)(e.convert(2**60 + 2), a[0]), [2**60 + 3])
       for name in ("div", "round_div", "round_mod", "eucl", "abs")},
    "if_": (False, lambda e, a: e.if_(e.convert(1), a[0], a[1]) - e.convert(2**60), [2**60 + 1, 0.5]),
    **{f"Term.{name}": (False, lambda e, a, name=name: OPERATORS[name](e.convert(2**60 + 2), a[0]), [2**60 + 3])
       for name in OPERATORS if name != "__xor__"},
}
# The builders above that take a term where they take a number: a number gives what its constant gives.
TAKES_TERMS = {"div", "round_div", "round_mod", "eucl", "abs", "if_"} | {f"Term.{n}" for n in OPERATORS}


class AsTerm:
    """A number given as its constant."""

    def __init__(self, value):
        self.value = value
# Builders whose numbers the sessions give (a twin converts each, or takes it as Python's), and
# builders that take terms only (or numbers the generator always gives in one form).
SESSION_NUMBERS = {"convert", "tensor", "canvas"}
TERMS_ONLY = {"user_distribution", "user_vector_distribution", "sqr", "sqrt", "exp", "log", "sin", "cos", "norm_cdf",
              "probit", "min_0", "max_0", "ceil", "floor", "round", "trunc", "float_sorting", "int_sorting",
              "assignment", "index", "matrix_multiplication", "matrix_transpose", "lp", "equation_system",
              "enforce", "unenforce", "fulfills_all_constraints_posted_so_far", "infeasbility", "and_", "or_",
              *ENV_BUILDERS["aggregate"], *ENV_BUILDERS["user"], *[n for n in ENV_BUILDERS["scenario aggregate"] if
                                                                  n not in NUMERIC_PARAMETERS]}
SETTINGS_WITHOUT_NUMBERS = {"prune_seeds", "do_not_prune_seeds", "variable_priority", "variable_block",
                            "variable_assignment_preference", "remove_categorical"}


def forms_of(value):
    """A number in each number form; a list in each container form, of Python's or NumPy's numbers."""
    if not isinstance(value, list):
        return {f: NUMBER_FORMS[f](value) for f in NUMBER_FORMS}
    forms = {}
    for f, given in NUMBER_FORMS.items():
        items = [given(x) for x in value]
        forms[f"list of {f}"] = items
        forms[f"tuple of {f}"] = tuple(items)
        forms[f"numpy object array of {f}"] = np.array(items, dtype=object)
    if len({type(x) for x in value}) == 1 and all(abs(x) < 2**63 for x in value):
        forms["numpy array"] = np.array(value)
    return forms


def made_reading(x):
    """What a builder made, read: terms and lists of them by their readings, a handle by its terms."""
    if isinstance(x, tv.Term):
        return reading(x)
    if isinstance(x, (list, tuple)):
        return tuple(made_reading(t) for t in x)
    for name in ("get_combination", "get_permutation", "get_variables"):
        if hasattr(x, name):
            return made_reading(getattr(x, name)())
    return repr(x) if x is None else type(x).__name__


def numeric_outcome(builder, arguments):
    stochastic, make, _ = NUMERIC_PARAMETERS[builder]
    e = tv.Env(stochastic)
    try:
        e.seed(1)
        try:
            arguments = [e.convert(x.value) if isinstance(x, AsTerm) else x for x in arguments]
            return "returned", made_reading(make(e, arguments))
        except (tv.PyExp, TypeError) as refused:
            return type(refused).__name__, without_addresses(str(refused)).replace("numpy.", "")
        except Exception as other:  # noqa: BLE001 - a refusal of another type is a fault
            return "other", repr(other)
    finally:
        e.end()


def numeric_differences(builder):
    """The arguments of a builder at the edges whose forms give otherwise than the plain form."""
    _, _, base = NUMERIC_PARAMETERS[builder]
    found = []
    for slot, value in enumerate(base):
        edges = [v for v in EDGES.values()]
        for edge in edges:
            given = list(base)
            given[slot] = [edge] + value[1:] if isinstance(value, list) else edge
            plain_form = numeric_outcome(builder, given)
            if plain_form[0] == "other":
                found.append((slot, edge, "plain", plain_form))
                continue
            forms = forms_of(given[slot])
            # a NaN written as a comparison's operand is refused, where an operand reading NaN compares
            # unequal (the README's rule)
            nan_compared = builder[len("Term."):] in COMPARISONS and edge != edge
            if builder in TAKES_TERMS and not isinstance(value, list) and not nan_compared:
                forms["its constant"] = AsTerm(edge)
            for form, number in forms.items():
                got = numeric_outcome(builder, given[:slot] + [number] + given[slot + 1:])
                # a refusal's text may name the form it was given in
                if got[0] != plain_form[0] or (got[0] == "returned" and not same_made(got[1], plain_form[1])):
                    found.append((slot, edge, form, shorten(got), shorten(plain_form)))
    return found


def same_made(a, b):
    if isinstance(a, tuple) and isinstance(b, tuple):
        return len(a) == len(b) and all(same_made(x, y) for x, y in zip(a, b))
    return same(a, b)


def test_every_builder_with_numbers_is_in_the_edge_table():
    builders = {n for names in ENV_BUILDERS.values() for n in names}
    numeric = {n for n in NUMERIC_PARAMETERS if not n.startswith("Term.")} - set(SETTINGS) - {"clean_solution", "seed"}
    left = sorted(builders - numeric - SESSION_NUMBERS - TERMS_ONLY)
    twice = sorted((numeric & (SESSION_NUMBERS | TERMS_ONLY)) | (SESSION_NUMBERS & TERMS_ONLY))
    settings = sorted(set(ENV_SETTINGS) - set(NUMERIC_PARAMETERS) - SETTINGS_WITHOUT_NUMBERS)
    assert (left, twice, settings) == ([], [], [])


@pytest.mark.parametrize("builder", sorted(b for b in NUMERIC_PARAMETERS if not is_open(f"numbers.{b}")))
def test_every_numeric_argument_at_every_edge_in_every_form(builder):
    with quiet():
        found = numeric_differences(builder)
    assert found == [], f"{len(found)} arguments of {builder} at the edges give otherwise in another form " \
                        f"than Python's plain one, first {found[:3]}"
