"""Every handle of an ended environment refuses every use, as the subject of a call or as an
operand next to live handles, with the environment's own refusal; nothing reaches freed memory.
The table runs in a child process, so a crash is reported with its case instead of ending pytest."""
import math
from pathlib import Path
from types import SimpleNamespace

import tarvexdemo as tv
from support import raises_pyexp, report_line, run_in_child

ENDED = "Environment has been ended: it can no longer be used!\n"
INF = float("inf")


class Double(tv.UserEvalTerm):
    def evaluate(self, values):
        return 2 * sum(values)

    def incremental(self):
        return False


def ended_handles():
    """One handle of every class, of environments that have ended."""
    d = tv.Env()
    x, y = d.continuous(0, 10, 1), d.categorical(0, 5, 2)
    h = SimpleNamespace(
        x=x,
        y=y,
        con=d.leq(x, 3),
        part=d.partition(2, 3),
        sw=d.switch_condition(y, 3),
        ic=d.interval_condition(x),
        perm=d.permutation(3),
        cc=d.convex_combination(3),
        srt=d.float_sorting([x, y]),
        lp=d.lp(d.convert([1.0, 1.0]), d.convert([0.0, INF, 0.0, INF]), d.convert([-INF, 4.0, -INF, 6.0]),
                d.convert([[1.0, 2.0], [3.0, 1.0]]), True),
        eq=d.equation_system([[x]], [[y]]),
        ten=d.tensor([1.0, 2.0]),
        can=d.canvas([x, y]),
        user=d.user_defined_term([x], Double()),
    )
    s = tv.Env(True)
    h.r = s.normal(0, 1)
    d.end()
    s.end()
    return h


def live_handles():
    l = tv.Env()
    z = l.continuous(0, 1, 0.5)
    return SimpleNamespace(env=l, z=z, ten=l.tensor([1.0, 2.0]), can=l.canvas([z, z]), stoch=tv.Env(True))


# (name, call(ended handles, live handles)); every call must raise PyExp with ENDED.
CASES = [
    # a term as the subject
    ("get_value", lambda h, l: h.x.get_value()),
    ("get_values", lambda h, l: h.x.get_values()),
    ("get_value of a user-defined term", lambda h, l: h.user.get_value()),
    ("get_values of a random term", lambda h, l: h.r.get_values()),
    ("set_value float", lambda h, l: h.x.set_value(1.0)),
    ("set_value int", lambda h, l: h.y.set_value(1)),
    ("set_value bool", lambda h, l: h.y.set_value(True)),
    ("status_ok", lambda h, l: h.x.status_ok()),
    ("is_deterministic", lambda h, l: h.r.is_deterministic()),
    ("not_", lambda h, l: h.x.not_()),
    ("negation", lambda h, l: -h.x),
    ("sum of two ended", lambda h, l: h.x + h.y),
    ("term + number", lambda h, l: h.x + 1),
    ("number + term", lambda h, l: 1.5 + h.x),
    ("nan + term", lambda h, l: math.nan + h.x),
    ("difference", lambda h, l: h.x - 1),
    ("product", lambda h, l: 2 * h.x),
    ("quotient", lambda h, l: h.x / 2),
    ("quotient by an enumeration member", lambda h, l: h.x / tv.StatusType.bounded),
    ("modulo", lambda h, l: h.x % 2),
    ("power", lambda h, l: h.x ^ 2),
    ("leq", lambda h, l: h.x <= 3),
    ("lt", lambda h, l: h.x < 3),
    ("geq", lambda h, l: 3 >= h.x),
    ("gt", lambda h, l: h.x > 3),
    ("eq", lambda h, l: h.x == 3),
    ("neq", lambda h, l: h.x != h.y),
    # a term as an operand next to live ones
    ("live + ended", lambda h, l: l.z + h.x),
    ("ended * live", lambda h, l: h.x * l.z),
    ("live <= ended", lambda h, l: l.z <= h.x),
    ("function", lambda h, l: l.env.sqrt(h.x)),
    ("binary function", lambda h, l: l.env.power(l.z, h.x)),
    ("aggregate", lambda h, l: l.env.sum([l.z, h.x])),
    ("scalar product", lambda h, l: l.env.scalar_product([l.z], [h.x])),
    ("order statistic", lambda h, l: l.env.ith_smallest_value(0, [l.z, h.x])),
    ("order statistic at an ended rank", lambda h, l: l.env.ith_largest_value(h.y, [l.z, l.z])),
    ("if_", lambda h, l: l.env.if_(l.z, h.x, 1)),
    ("comparison constraint", lambda h, l: l.env.leq(l.z, h.x)),
    ("posting", lambda h, l: l.env.enforce_leq(h.x, 1, "c")),
    ("switch condition over an ended term", lambda h, l: l.env.switch_condition(h.y, 2)),
    ("switch condition over ended matches", lambda h, l: l.env.switch_condition(l.z, [h.y])),
    ("interval condition", lambda h, l: l.env.interval_condition(h.x)),
    ("freeze", lambda h, l: l.env.freeze_term(h.x)),
    ("variable priority", lambda h, l: l.env.variable_priority(h.x, l.z)),
    ("report", lambda h, l: l.env.set_report(1.0, [h.x], ["x"])),
    ("minimize an ended target", lambda h, l: l.env.minimize_det(h.x, 5)),
    ("tensor of ended terms", lambda h, l: l.env.tensor([h.x, h.y])),
    ("canvas of ended terms", lambda h, l: l.env.canvas([h.x])),
    ("ended index into a live tensor", lambda h, l: l.ten[h.x]),
    ("ended index into a live canvas", lambda h, l: l.can[h.x, ]),
    ("assignment of ended values", lambda h, l: l.env.assignment(l.can, [[l.z]], [h.x])),
    ("matrix product", lambda h, l: l.env.matrix_multiplication([[h.x]], [[l.z]])),
    ("user-defined term", lambda h, l: l.env.user_defined_term([h.x], Double())),
    ("sorting", lambda h, l: l.env.float_sorting([l.z, h.x])),
    ("equation system", lambda h, l: l.env.equation_system([[h.x]], [[l.z]])),
    ("scenario aggregate of an ended random term", lambda h, l: l.stoch.aggregate_mean(h.r)),
    # constraints and conditions as operands
    ("enforce", lambda h, l: l.env.enforce(h.con, "c")),
    ("unenforce", lambda h, l: l.env.unenforce(h.con)),
    ("and of constraints", lambda h, l: l.env.and_([h.con])),
    ("or of constraints", lambda h, l: l.env.or_([h.con])),
    ("indicator of a partition", lambda h, l: l.env.bool(h.part, 0, 0)),
    ("indicator of a switch case", lambda h, l: l.env.bool(h.sw, 0)),
    ("indicator of an interval", lambda h, l: l.env.bool(h.ic, 0, 1)),
    ("aggregate over a switch", lambda h, l: l.env.sum_if([l.z], [h.sw], [0])),
    ("aggregate over an interval", lambda h, l: l.env.sum_if([l.z], [h.ic], 0, 1)),
    ("aggregate over a partition", lambda h, l: l.env.sum_if([l.z, l.z, l.z], h.part, 0)),
    # structured objects and sub-models as the subject
    ("partition variables", lambda h, l: h.part.get_variables()),
    ("partition variable", lambda h, l: h.part.get_variable(0)),
    ("permutation", lambda h, l: h.perm.get_permutation()),
    ("permutation element", lambda h, l: h.perm.get_permutation(0)),
    ("permutation inverse", lambda h, l: h.perm.get_permutation_inverse()),
    ("permutation inverse element", lambda h, l: h.perm.get_permutation_inverse(0)),
    ("permutation variables", lambda h, l: h.perm.get_variables()),
    ("permutation variable", lambda h, l: h.perm.get_variable(0)),
    ("combination", lambda h, l: h.cc.get_combination()),
    ("combination weight", lambda h, l: h.cc.get_combination(0)),
    ("combination variables", lambda h, l: h.cc.get_variables()),
    ("combination variable", lambda h, l: h.cc.get_variable(0)),
    ("sorted", lambda h, l: h.srt.get()),
    ("sorted element", lambda h, l: h.srt.get(0)),
    ("sorting permutation", lambda h, l: h.srt.get_permutation()),
    ("sorting inverse", lambda h, l: h.srt.get_permutation_inverse()),
    ("sorting position", lambda h, l: h.srt.get_position(0)),
    ("sorting original position", lambda h, l: h.srt.get_original_position(0)),
    ("lp objective", lambda h, l: h.lp.get_objective()),
    ("lp solution status", lambda h, l: h.lp.get_solution_status()),
    ("lp dual status", lambda h, l: h.lp.get_dual_status()),
    ("lp solution", lambda h, l: h.lp.get_solution()),
    ("lp row sums", lambda h, l: h.lp.get_row_sums()),
    ("lp row duals", lambda h, l: h.lp.get_row_duals()),
    ("lp column duals", lambda h, l: h.lp.get_column_duals()),
    ("equation solutions", lambda h, l: h.eq.get_solutions()),
    ("equation solution", lambda h, l: h.eq.get_solution(0)),
    ("equation status", lambda h, l: h.eq.get_solution_status()),
    # tensors and canvases, as the subject and as operands
    ("tensor element by a live index", lambda h, l: h.ten[l.z]),
    ("tensor get", lambda h, l: h.ten.get([l.z])),
    ("live index into an ended tensor", lambda h, l: l.env.index([l.z], h.ten)),
    ("canvas to_1d", lambda h, l: h.can.to_1d()),
    ("canvas to_2d", lambda h, l: h.can.to_2d()),
    ("canvas slice", lambda h, l: h.can.slice([0], [0])),
    ("canvas element", lambda h, l: h.can[l.z, ]),
    ("live index into an ended canvas", lambda h, l: l.env.index([l.z], h.can)),
    ("assignment into an ended canvas", lambda h, l: l.env.assignment(h.can, [[l.z]], [l.z])),
]


def outcome_of(call):
    """What call() did, as one line: "ended" for the ended environment's refusal."""
    try:
        call()
        return "no error"
    except tv.PyExp as e:
        return "ended" if str(e) == ENDED else f"PyExp {str(e)!r}"
    except Exception as e:  # noqa: BLE001 - reported, the parent names it
        return f"{type(e).__name__} {str(e)!r}"


def run_table(report):
    """The child's side: every case, one report line each; then a fresh model is solved, which
    a corrupted heap would not survive."""
    h, l = ended_handles(), live_handles()
    for name, call in CASES:
        report_line(report, f"{name}\t{outcome_of(lambda: call(h, l))}")
    e = tv.Env()
    v = e.continuous(0, 4, 3)
    e.minimize_det(e.sqr(v - 1), 50)
    e.evaluate()
    report_line(report, f"fresh model\t{round(v.get_value(), 3)}")


def test_every_handle_of_an_ended_environment_refuses_every_use(tmp_path):
    lines, run = run_in_child("test_ended_handles", "run_table", tmp_path)
    names = [name for name, _ in CASES]
    done = [line.split("\t") for line in lines]
    crashed = names[len(done)] if len(done) < len(names) else "the fresh model after the table"
    assert run.returncode == 0, f"the child ended with {run.returncode} at case {crashed!r}: {run.stderr[-2000:]}"
    wrong = [(name, outcome) for name, outcome in done[:-1] if outcome != "ended"]
    assert wrong == []
    assert done[-1] == ["fresh model", "1.0"]


def test_the_environment_itself_stays_as_specified_after_end():
    e = tv.Env()
    x = e.continuous(0, 1)
    e.end()
    e.end()
    assert e.version() == "Mervale Tarvex Version 2.1.0"
    raises_pyexp(ENDED, lambda: e.convert(1))
    raises_pyexp(ENDED, lambda: e.sqrt(x))


class Dist(tv.UserDistribution):
    def sample_n(self, n):
        return [0.0] * n


class Rows(tv.UserVectorDistribution):
    def sample_n(self, n):
        return [[0.0, 1.0]] * n


class Copy(tv.UserEvalVector):
    def recompute(self, values):
        return list(values)

    def incremental(self):
        return False


class Feature(tv.UserStochTerm):
    def sample_n(self, values, n):
        return [values[0]] * n


class Features(tv.UserStochVector):
    def sample_n(self, values, n):
        return [list(values)] * n


UNARY = ["abs", "sqr", "norm_cdf", "probit", "sqrt", "exp", "log", "min_0", "max_0", "sin", "cos", "ceil", "floor",
         "round", "trunc"]
BINARY = ["eucl", "power", "power_round_exp", "round_mod", "div", "round_div"]
AGGREGATES = ["and_", "max", "mean", "min", "norm1", "average_absolute_value", "norm2", "rmsv", "or_", "prod",
              "sample_variance", "geometric_mean", "standard_deviation", "sum", "variance", "argmax", "argmin"]
COMPARISONS = ["leq", "lt", "geq", "gt", "eq", "neq"]
SCENARIO_AGGREGATES = ["aggregate_mean", "aggregate_min", "aggregate_max", "aggregate_variance",
                       "aggregate_sample_variance", "aggregate_stdev", "aggregate_rmsv", "aggregate_aav",
                       "aggregate_geometric_mean"]
FREQUENCIES = ["aggregate_relative_frequency_geq", "aggregate_relative_frequency_leq",
               "aggregate_relative_frequency_eq"]
SETTINGS = ["set_local_improvement_size", "set_global_improvement_size", "set_restart_likelihood"]
PAIR_SETTINGS = ["set_exploration_size", "set_restart_size", "set_parallel_coordination_parameters"]


def env_method_calls(folder):
    """One call of every Env method but end() and version(), (name, call(ended env, live handles)):
    the operands are numbers, empty lists or handles of a live environment, so only the ended
    environment itself can refuse."""
    path = str(folder / "solution")
    calls = [(name, lambda e, l, n=name: getattr(e, n)(l.z)) for name in UNARY]
    calls += [(name, lambda e, l, n=name: getattr(e, n)(l.z, l.z)) for name in BINARY]
    calls += [(name, lambda e, l, n=name: getattr(e, n)([l.z])) for name in AGGREGATES]
    calls += [(name.rstrip("_") + "_if", lambda e, l, n=name.rstrip("_") + "_if": getattr(e, n)([l.z], [l.sw], [0]))
              for name in AGGREGATES]
    calls += [(name, lambda e, l, n=name: getattr(e, n)(l.z, 1)) for name in COMPARISONS]
    calls += [("enforce_" + name, lambda e, l, n=name: getattr(e, "enforce_" + n)(l.z, 1, "c"))
              for name in COMPARISONS]
    calls += [(name, lambda e, l, n=name: getattr(e, n)(l.r)) for name in SCENARIO_AGGREGATES]
    calls += [(name, lambda e, l, n=name: getattr(e, n)(l.r, 1.0)) for name in FREQUENCIES]
    calls += [(name, lambda e, l, n=name: getattr(e, n)(0.5)) for name in SETTINGS]
    calls += [(name, lambda e, l, n=name: getattr(e, n)(0.5, 1.0)) for name in PAIR_SETTINGS]
    calls += [
        ("convert", lambda e, l: e.convert(1)),
        ("continuous", lambda e, l: e.continuous(0, 1)),
        ("categorical", lambda e, l: e.categorical(0, 3)),
        ("ordinal", lambda e, l: e.ordinal(0, 3)),
        ("convex_combination", lambda e, l: e.convex_combination(3)),
        ("permutation", lambda e, l: e.permutation(3)),
        ("partition", lambda e, l: e.partition(2, 3)),
        ("packing", lambda e, l: e.packing(2, 3)),
        ("float_sorting", lambda e, l: e.float_sorting([l.z])),
        ("int_sorting", lambda e, l: e.int_sorting([l.z])),
        ("partial_sorting", lambda e, l: e.partial_sorting([l.z], 1, True)),
        ("lp", lambda e, l: e.lp([l.z], [l.z, l.z], [l.z, l.z], [[l.z]], True)),
        ("equation_system", lambda e, l: e.equation_system([[l.z]], [[l.z]])),
        ("tensor", lambda e, l: e.tensor([1.0])),
        ("canvas", lambda e, l: e.canvas([1.0])),
        ("index", lambda e, l: e.index([l.z], l.ten)),
        ("assignment", lambda e, l: e.assignment(l.can, [[l.z]], [l.z])),
        ("matrix_transpose", lambda e, l: e.matrix_transpose([[l.z]])),
        ("matrix_multiplication", lambda e, l: e.matrix_multiplication([[l.z]], [[l.z]])),
        ("scalar_product", lambda e, l: e.scalar_product([l.z], [l.z])),
        ("ith_smallest_value", lambda e, l: e.ith_smallest_value(0, [l.z])),
        ("ith_largest_value", lambda e, l: e.ith_largest_value(0, [l.z])),
        ("if_", lambda e, l: e.if_(l.z, 1, 2)),
        ("switch_condition", lambda e, l: e.switch_condition(l.z, 2)),
        ("interval_condition", lambda e, l: e.interval_condition(l.z)),
        ("bool", lambda e, l: e.bool(l.sw, 0)),
        ("enforce", lambda e, l: e.enforce(l.con, "c")),
        ("unenforce", lambda e, l: e.unenforce(l.con)),
        ("infeasbility", lambda e, l: e.infeasbility()),
        ("fulfills_all_constraints_posted_so_far", lambda e, l: e.fulfills_all_constraints_posted_so_far()),
        ("freeze_term", lambda e, l: e.freeze_term(l.z)),
        ("freeze_terms", lambda e, l: e.freeze_terms([l.z])),
        ("unfreeze_term", lambda e, l: e.unfreeze_term(l.z)),
        ("unfreeze_terms", lambda e, l: e.unfreeze_terms([l.z])),
        ("variable_priority", lambda e, l: e.variable_priority(l.z, l.z)),
        ("variable_block", lambda e, l: e.variable_block(l.z, l.z)),
        ("variable_assignment_preference", lambda e, l: e.variable_assignment_preference(l.z, l.z, l.z)),
        ("remove_categorical", lambda e, l: e.remove_categorical(l.z, l.z, 1)),
        ("minimize", lambda e, l: e.minimize(l.z, 0.1)),
        ("minimize_det", lambda e, l: e.minimize_det(l.z, 10)),
        ("maximize", lambda e, l: e.maximize(l.z, 0.1)),
        ("multi_objective", lambda e, l: e.multi_objective([l.z], [0], [1], [True], 0.1)),
        ("get_status", lambda e, l: e.get_status()),
        ("get_number_variables", lambda e, l: e.get_number_variables()),
        ("get_number_constraints", lambda e, l: e.get_number_constraints()),
        ("get_number_evaluations", lambda e, l: e.get_number_evaluations()),
        ("evaluate", lambda e, l: e.evaluate()),
        ("seed", lambda e, l: e.seed(1)),
        ("clean_solution", lambda e, l: e.clean_solution(1)),
        ("set_report", lambda e, l: e.set_report(1.0, [], [])),
        ("prune_seeds", lambda e, l: e.prune_seeds()),
        ("do_not_prune_seeds", lambda e, l: e.do_not_prune_seeds()),
        ("write_solution", lambda e, l: e.write_solution(path)),
        ("initialize_solution", lambda e, l: e.initialize_solution(path)),
        ("bernoulli", lambda e, l: e.bernoulli(0.5)),
        ("binomial", lambda e, l: e.binomial(0.5, 3)),
        ("categorical_distribution", lambda e, l: e.categorical_distribution([1, 1], [1, 2])),
        ("continuous_exponential", lambda e, l: e.continuous_exponential(1.0, 0.0, 5.0)),
        ("continuous_uniform", lambda e, l: e.continuous_uniform(0.0, 1.0)),
        ("discrete_exponential", lambda e, l: e.discrete_exponential(1.0, 0.0, 5.0)),
        ("discrete_uniform", lambda e, l: e.discrete_uniform(0, 3)),
        ("gamma", lambda e, l: e.gamma(1.0, 1.0, 5.0)),
        ("normal", lambda e, l: e.normal(0.0, 1.0)),
        ("poisson", lambda e, l: e.poisson(1.0, 5.0)),
        ("aggregate_quantile", lambda e, l: e.aggregate_quantile(l.r, 0.5, True)),
        ("aggregate_cvar", lambda e, l: e.aggregate_cvar(l.r, 0.5, True)),
        ("user_distribution", lambda e, l: e.user_distribution(Dist())),
        ("user_vector_distribution", lambda e, l: e.user_vector_distribution(Rows())),
        ("user_defined_term", lambda e, l: e.user_defined_term([l.z], Double())),
        ("user_defined_vector", lambda e, l: e.user_defined_vector([l.z], Copy(), 1)),
        ("user_defined_stochastic_term", lambda e, l: e.user_defined_stochastic_term([l.z], Feature())),
        ("user_defined_stochastic_vector", lambda e, l: e.user_defined_stochastic_vector([l.z], Features(), 1)),
    ]
    return calls


def run_env_table(report, folder):
    """The child's side: every Env method of an ended environment, one report line each."""
    l = live_handles()
    l.sw = l.env.switch_condition(l.z, 2)
    l.con = l.env.leq(l.z, 1)
    l.r = l.stoch.normal(0, 1)
    for name, call in env_method_calls(Path(folder)):
        e = tv.Env(True)
        e.end()
        report_line(report, f"{name}\t{outcome_of(lambda: call(e, l))}")


def test_every_env_method_refuses_after_end(tmp_path):
    methods = {m for m in dir(tv.Env) if not m.startswith("_")} - {"end", "version"}
    calls = env_method_calls(tmp_path)
    names = [name for name, _ in calls]
    assert set(names) == methods and len(names) == len(set(names))
    lines, run = run_in_child("test_ended_handles", "run_env_table", tmp_path, args=(str(tmp_path),))
    done = [line.split("\t") for line in lines]
    crashed = names[len(done)] if len(done) < len(names) else None
    assert run.returncode == 0, f"the child ended with {run.returncode} at case {crashed!r}: {run.stderr[-2000:]}"
    assert [(name, outcome) for name, outcome in done if outcome != "ended"] == []
    assert list(tmp_path.iterdir()) == [tmp_path / "test_ended_handles.run_env_table.report"]
