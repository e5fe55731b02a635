"""Every solve is a fresh solve: a step-limited solve after any earlier solve on the same
environment (step-limited, timed, maximised, of several objectives; ended by its limit, by
Ctrl-C in a callback or by a callback's ValueError) gives what the same model built fresh at the
values the earlier solve left gives with the same seed and steps: the same decisions and status,
and the same value up to the last bits a CVaR's tail sum may take from the order its selection
left; and the same number of calls of a user term, which over scenarios reads an aggregate.
Random models of every decision kind, with and without scenarios and constraints; a decision may
be frozen and unfrozen before the solve compared, which leaves it in its place."""
import random
import re

import pytest

import tarvexdemo as tv
from demo import quiet, trace_to
from support import FailingAt, outcome
from test_model_state import ENV_BUILDERS, Counted, CountedVector, Sampler, VectorSampler

KINDS = ["continuous", "ordinal", "categorical", "permutation", "convex"]
DATA = ["normal", "uniform", "poisson"]
# The decisions made together, which a build takes as one list of values.
STRUCTURES = ("permutation", "convex")
AGGREGATES = ["mean", "quantile", "quantile_top", "cvar", "cvar_top", "stdev", "variance", "max",
              "min", "rmsv", "aav", "frequency"]
# How the earlier solve ends, and what it is.
ENDINGS = ["steps", "time", "KeyboardInterrupt", "ValueError"]
RAISED = {"KeyboardInterrupt": KeyboardInterrupt, "ValueError": ValueError}
FIRST_SOLVES = ["minimize_det", "minimize", "maximize", "multi_objective"]


class Model:
    """A random model as a recipe, so that it can be built again at given decision values."""

    def __init__(self, rng, stochastic, constrained):
        self.stochastic, self.constrained = stochastic, constrained
        self.decisions = []
        for _ in range(rng.randint(1, 4)):
            kind = rng.choice(KINDS)
            if kind == "continuous":
                low = rng.choice([-5.0, 0.0])
                self.decisions.append((kind, low, low + 10.0, round(rng.uniform(low, low + 10), 3)))
            elif kind == "ordinal":
                self.decisions.append((kind, -6, 9, rng.randint(-6, 9)))
            elif kind == "categorical":
                self.decisions.append((kind, 0, 5, rng.randint(0, 5)))
            elif kind == "convex":
                raw = [rng.uniform(0.1, 1) for _ in range(rng.randint(2, 5))]
                self.decisions.append((kind, [r / sum(raw) for r in raw]))
            else:
                order = list(range(rng.randint(2, 4)))
                rng.shuffle(order)
                self.decisions.append((kind, order))
        self.data = [(rng.choice(DATA), rng.uniform(-2, 2)) for _ in range(rng.randint(1, 2))]
        self.shifts = [rng.uniform(-3, 3) for _ in range(8)]
        self.aggregates = [rng.choice(AGGREGATES) for _ in range(2)]
        self.bound = rng.uniform(2, 8)

    def __repr__(self):
        return (f"Model(stochastic={self.stochastic}, constrained={self.constrained}, "
                f"{self.decisions}, {self.data}, {self.aggregates})")

    def start(self):
        return [d[1] if d[0] in STRUCTURES else d[3] for d in self.decisions]

    def build(self, values, failing=None):
        """(env, the decisions of each structure or decision, objective, the terms whose values
        a solve leaves)."""
        e = tv.Env(self.stochastic)
        handles, terms = [], []
        for (kind, *args), value in zip(self.decisions, values):
            if kind == "permutation":
                p = e.permutation(list(value))
                handles.append(p.get_permutation())
                terms.extend(p.get_permutation())
            elif kind == "convex":
                c = e.convex_combination(list(value))
                handles.append(c.get_variables())
                terms.extend(c.get_combination())
            else:
                low, high = args[0], args[1]
                t = getattr(e, kind)(low, high, value) if kind != "categorical" else \
                    e.categorical(low, high, list(range(low, high + 1)), value)
                handles.append([t])
                terms.append(t)
        data = [self.datum(e, d) for d in self.data] if self.stochastic else \
            [e.convert(mean) for _, mean in self.data]
        parts = [e.sqr(t * 0.5 - self.shifts[i % 8] - data[i % len(data)]) for i, t in enumerate(terms)]
        g = e.sum(parts)
        objective = self.aggregate(e, g, self.aggregates[0])
        if self.constrained:
            e.enforce_leq(self.aggregate(e, e.sum(terms) * 0.1 + data[0], self.aggregates[1]), self.bound)
        # a user term over the aggregate the solve reads: its calls are counted
        self.counted = FailingAt(value=lambda values: 0.01 * values[0])
        objective = objective + e.user_defined_term([objective], self.counted)
        if failing is not None:
            objective = objective + e.user_defined_term(terms[:1], failing)
        self.handles = handles
        return e, terms, objective

    @staticmethod
    def datum(e, drawn):
        dist, mean = drawn
        if dist == "normal":
            return e.normal(mean, 1.0)
        if dist == "uniform":
            return e.continuous_uniform(mean - 1, mean + 1)
        return e.poisson(abs(mean) + 0.5, 20) * 1.0

    def aggregate(self, e, g, name):
        if not self.stochastic:
            return g
        return {
            "mean": lambda: e.aggregate_mean(g),
            "quantile": lambda: e.aggregate_quantile(g, 0.1, False),
            "quantile_top": lambda: e.aggregate_quantile(g, 0.1, True),
            "cvar": lambda: e.aggregate_cvar(g, 0.2, False),
            "cvar_top": lambda: e.aggregate_cvar(g, 0.2, True),
            "stdev": lambda: e.aggregate_stdev(g),
            "variance": lambda: e.aggregate_variance(g),
            "max": lambda: e.aggregate_max(g),
            "min": lambda: e.aggregate_min(g),
            "rmsv": lambda: e.aggregate_rmsv(g),
            "aav": lambda: e.aggregate_aav(g),
            "frequency": lambda: e.aggregate_relative_frequency_geq(g, 3.0) * 10,
        }[name]()


def first_solve(e, objective, kind, ending, rng):
    """The earlier solve: step-limited, or timed with a limit that ends it or one that a callback's
    failure cuts short."""
    limit = rng.choice([0.002, 0.02]) if ending == "time" else 30.0
    e.seed(rng.randint(1, 1000))
    try:
        if kind == "minimize_det":
            e.minimize_det(objective, rng.choice([0, 1, 5, 40, 250]) if ending == "steps" else 10**6)
        elif kind == "minimize":
            e.minimize(objective, limit)
        elif kind == "maximize":
            e.maximize(-objective, limit)
        else:
            e.multi_objective([objective], [10.0], [0.0], [False], limit)
    except (KeyboardInterrupt, ValueError):
        assert ending in ("KeyboardInterrupt", "ValueError")


def values_of(model, terms):
    """The decisions' values in the form the recipe builds them from."""
    values, k = [], 0
    for d in model.decisions:
        if d[0] == "permutation":
            values.append([int(t.get_value()) for t in terms[k:k + len(d[1])]])
            k += len(d[1])
        elif d[0] == "convex":
            values.append([t.get_value() for t in terms[k:k + len(d[1])]])
            k += len(d[1])
        else:
            values.append(terms[k].get_value())
            k += 1
    return values


def second_solve(e, terms, objective, counted, seed, steps, maximizing, trace=None):
    """The solve compared, with the calls of the user term `counted` it makes; its trace goes to
    the file `trace` where one is given."""
    with quiet():
        target = -objective if maximizing else objective
    calls = counted.calls
    with trace_to(trace) if trace is not None else quiet():
        e.seed(seed)
        found = e.minimize_det(target, steps)
    return found, e.get_status().name, [t.get_value() for t in terms], counted.calls - calls


def resolve_case(seed, traces=None):
    rng = random.Random(seed)
    stochastic = seed % 4 != 0
    model = Model(rng, stochastic, constrained=rng.random() < 0.4)
    kind, ending = rng.choice(FIRST_SOLVES), rng.choice(ENDINGS)
    if ending in ("steps", "time"):
        ending = "steps" if kind == "minimize_det" else "time"
    failing = FailingAt(rng.randint(2, 3000), RAISED[ending]) if ending in RAISED else FailingAt()
    with quiet():
        e, terms, objective = model.build(model.start(), failing)
        counted = model.counted
        first_solve(e, objective, kind, ending, rng)
        values = values_of(model, terms)
        # a decision (or structure) frozen and unfrozen, nothing else: the model as it was
        if rng.random() < 0.25:
            frozen = rng.choice(model.handles)
            e.freeze_terms(frozen)
            e.unfreeze_terms(frozen)
        fresh_env, fresh_terms, fresh_objective = model.build(values, FailingAt())
        # the term the user built to maximise belongs to the model as well
        negated = -fresh_objective if kind == "maximize" else None
    steps, again, maximizing = rng.choice([1, 3, 20]), rng.randint(1, 1000), rng.random() < 0.3
    paths = (None, None) if traces is None else (traces / "again.txt", traces / "fresh.txt")
    got = second_solve(e, terms, objective, counted, again, steps, maximizing, paths[0])
    want = second_solve(fresh_env, fresh_terms, fresh_objective, model.counted, again, steps,
                        maximizing, paths[1])
    del negated
    e.end()
    fresh_env.end()
    return (model, kind, ending, values), got, want


@pytest.mark.parametrize("seed", range(120))
def test_a_resolve_after_any_solve_is_the_solve_of_a_fresh_build(seed):
    case, got, want = resolve_case(seed)
    assert got == want, \
        f"{case}: {got}, a fresh build {want}"


# Addresses and times differ from run to run. So does, among tied values, which scenario a
# quantile or CVaR over scenarios last took (its position's earlier value, written as it is set
# again): the selection chose it among them over the values it read when it was last computed, at
# the build for a fresh one.
MASKS = [(re.compile(r"0x[0-9a-f]+"), "ADDR"),
         (re.compile(r"^((?:Current time|Time|timeout|[A-Za-z ]*time[A-Za-z ]*) -> ).*$", re.M), r"\1T"),
         (re.compile(r"^((?:Ith|CVAR) Value Update\nsetting new variable value = .*  old value was ).*$",
                     re.M), r"\1P")]


def masked(path):
    text = path.read_text()
    for pattern, replacement in MASKS:
        text = pattern.sub(replacement, text)
    return text


@pytest.mark.parametrize("seed", range(0, 120, 3))
def test_a_resolve_writes_the_trace_of_a_fresh_build(seed, tmp_path):
    case, got, want = resolve_case(seed, tmp_path)
    assert got == want, f"{case}: {got}, a fresh build {want}"
    again, fresh = masked(tmp_path / "again.txt"), masked(tmp_path / "fresh.txt")
    if again != fresh:
        lines = [(a, f) for a, f in zip(again.splitlines(), fresh.splitlines()) if a != f]
        pytest.fail(f"{case}: {len(lines)} lines differ from a fresh build's trace, first {lines[:2]}; "
                    f"{len(again)} against {len(fresh)} bytes")


def drifting_model(start, frozen):
    """An ordinal from 2 to -3 moves a sum of these parts by an update whose last bit differs from
    what a build at -3 computes (57.2099); a user term over the ordinal is called at each evaluation."""
    e = tv.Env(False)
    e.seed(1)
    x = e.ordinal(-6, 3, start)
    counted = FailingAt(value=lambda values: 0.0)
    parts = [e.sqr(x - 3.73)] + [e.sqr(e.convert(0) + c) for c in (1.42, 1.09, 2.95)] + [e.convert(0.01)]
    objective = e.sum(parts + [e.user_defined_term([x], counted)])
    if frozen:  # the solve then has nothing to search: it returns what its start evaluated
        e.freeze_term(x)
    return e, x, objective, counted


def moved_at_the_start(way, e, x, objective, counted, folder):
    """The ordinal taken from 2 to -3 by the solve's start: a value set and not yet evaluated, or a
    start solution whose evaluation a callback's error ends."""
    if way == "set_value":
        x.set_value(-3)
        return outcome(lambda: e.minimize_det(objective, 120, 1e19))
    path = str(folder / "start.sol")
    fresh, _, _, _ = drifting_model(-3, False)
    fresh.write_solution(path)
    fresh.end()
    e.initialize_solution(path)
    counted.calls, counted.at, counted.raised = 0, 1, ValueError
    return outcome(lambda: e.minimize_det(objective, 120, -1e20))


@pytest.mark.parametrize("way", ["set_value", "start solution cut by a ValueError"])
def test_a_solve_evaluates_its_start_as_a_fresh_build_computes_it(way, tmp_path):
    """The terms a solve's start brings up to date read, however the solve ends, what a build at
    those values reads, to the last bit, and so does the value it returns."""
    frozen = way == "set_value"
    with quiet():
        e, x, objective, counted = drifting_model(2, frozen)
        e.evaluate()
        done = moved_at_the_start(way, e, x, objective, counted, tmp_path)
        fresh, _, fresh_objective, _ = drifting_model(-3, frozen)
        want = outcome(lambda: fresh.minimize_det(fresh_objective, 120, 1e19)) if frozen else ("ValueError", "")
        got = (done, x.get_value(), repr(objective.get_value()))
        expected = (want, -3.0, repr(fresh_objective.get_value()))
        e.end()
        fresh.end()
    assert got == expected


def switching_model(weights, decisions=None, counted=None):
    """A convex combination, and a sorting built after it over its first decision (twice) and a
    weight. The first decision's if-term reads it only above the combination's threshold: a search
    that takes it below and back registers the if-term with it anew, ahead of the sorting built
    after it. The objective is a user term over a constant, flat: the search wanders."""
    e = tv.Env(False)
    e.seed(832)
    c = e.convex_combination(weights)
    for t, d in zip(c.get_variables(), decisions or []):
        if t.get_value() != d:
            t.set_value(d)
    e.evaluate()
    w, v = c.get_combination(), c.get_variables()
    e.partial_sorting([v[0], w[2], e.convert(0), v[0]], 1, False)
    counted = counted or FailingAt(value=lambda values: 0.0)
    return e, c, e.user_defined_term([e.convert(1)], counted), counted


@pytest.mark.parametrize("ending, at", [("steps", None), ("ValueError", 2), ("KeyboardInterrupt", 30)])
def test_a_resolve_tells_the_parents_in_the_order_of_a_fresh_build(ending, at, tmp_path):
    """Whatever registered anew during an earlier solve, however it ended, the next solve updates
    the terms in the order a fresh build at the values it left does (an order that decides the
    rounding of the sums): the same trace, decisions, value and calls."""
    with quiet():
        counted = FailingAt(at, RAISED.get(ending), lambda values: 0.0)
        e, c, objective, counted = switching_model([0.2, 0.35, 0.35, 0.1], counted=counted)
        e.seed(519)
        outcome(lambda: e.minimize_det(objective, 100))
        counted.at = None
        weights = [t.get_value() for t in c.get_combination()]
        decisions = [t.get_value() for t in c.get_variables()]
        fresh, fresh_c, fresh_objective, fresh_counted = switching_model(weights, decisions)
    results = []
    for env, combination, target, calls, path in ((e, c, objective, counted, tmp_path / "again.txt"),
                                                  (fresh, fresh_c, fresh_objective, fresh_counted,
                                                   tmp_path / "fresh.txt")):
        before = calls.calls
        with trace_to(path):
            env.seed(913)
            found = env.minimize_det(target, 20)
        results.append((found, [t.get_value() for t in combination.get_variables()], calls.calls - before))
        env.end()
    assert results[0] == results[1]
    again, fresh_trace = masked(tmp_path / "again.txt"), masked(tmp_path / "fresh.txt")
    lines = [(a, f) for a, f in zip(again.splitlines(), fresh_trace.splitlines()) if a != f]
    assert again == fresh_trace, f"{len(lines)} lines differ from a fresh build's trace, first {lines[:2]}"


class Pair(tv.UserEvalVector):
    """Two outputs over x and c, the first computed by `counted` (which counts the calls)."""

    def __init__(self, counted):
        super().__init__()
        self.counted = counted

    def recompute(self, values):
        return [self.counted.evaluate(values), 0.0]

    def incremental(self):
        return False


def pending_model(x, c, vector):
    """Over scenarios: a user term (or a user vector's output) u over a decision x and a constant c."""
    e = tv.Env(True)
    e.seed(3)
    handles = {"decision": e.continuous(-5, 5, x), "constant": e.convert(c)}
    counted = FailingAt(value=lambda values: 2 * values[0] + values[1] + 1)
    inputs = [handles["decision"], handles["constant"]]
    if vector:
        pair = Pair(counted)
        handles["computed"] = e.user_defined_vector(inputs, pair, 2)[0]
    else:
        handles["computed"] = e.user_defined_term(inputs, counted)
    objective = e.sqr(handles["computed"] - 3) + e.aggregate_mean(e.normal(1, 0.5) * handles["decision"])
    return e, handles, objective, counted


def solved(e, handles, objective, counted, steps=1):
    counted.calls = 0
    e.seed(7)
    found = e.minimize_det(objective, steps)
    return found, handles["decision"].get_value(), handles["computed"].get_value(), counted.calls


@pytest.mark.parametrize("vector", [False, True], ids=["term", "vector"])
@pytest.mark.parametrize("changed, value", [("computed", 0), ("constant", 2.0), ("decision", 4.0)])
def test_a_solve_right_after_set_value_is_evaluate_then_the_solve_of_a_fresh_build(changed, value, vector):
    """After an earlier solve, set_value and at once a solve (no evaluate() between): the solve brings
    the change to the terms over it first, and then solves as a fresh build at the new values does: the
    same value, decisions and readings, and its callbacks called as often, but for the calls that bring
    the change in (those a solve of no steps makes on a build given the same change beyond those it makes
    on a build at the new values). A user term set by
    hand over scenarios was held back by the solve's restoration of the scenario statistics, and the
    solve searched with the value set."""
    with quiet():
        e, handles, objective, counted = pending_model(1.0, 0.0, vector)
        e.evaluate()
        e.seed(5)
        e.minimize_det(objective, 0)
        x = handles["decision"].get_value()
        handles[changed].set_value(value)
        got = solved(e, handles, objective, counted)
        at = (value if changed == "decision" else x, value if changed == "constant" else 0.0, vector)
        fresh = pending_model(*at)
        want = solved(*fresh)
        fresh[0].end()
        fresh = pending_model(*at)
        given = pending_model(x, 0.0, vector)
        given[0].evaluate()
        given[1][changed].set_value(value)
        bring_in = solved(*given, steps=0)[3] - solved(*fresh, steps=0)[3]
        for env in (e, fresh[0], given[0]):
            env.end()
    assert got == want[:3] + (want[3] + bring_in,)


# Every user builder of the module over its inputs (the model-state test's callbacks: functions of
# their inputs, counting their calls, raising as armed); (its terms, its callback).
USER_NODES = {
    "user_defined_term": lambda e, xs: ([e.user_defined_term(xs, c := Counted())], c),
    "user_defined_vector": lambda e, xs: (e.user_defined_vector(xs, c := CountedVector(2), 2), c),
    "user_defined_stochastic_term": lambda e, xs: ([e.user_defined_stochastic_term(xs, c := Sampler(1))], c),
    "user_defined_stochastic_vector": lambda e, xs: (e.user_defined_stochastic_vector(xs, c := VectorSampler(1, 2), 2), c),
}
# Solves that end at their start (a bound reached there): the search moves nothing.
AT_ONCE = {
    "minimize_det": lambda e, objective: e.minimize_det(objective, 5, 1e19),
    "minimize": lambda e, objective: e.minimize(objective, 5.0, 1e19),
    "maximize": lambda e, objective: e.maximize(-objective, 5.0, -1e19),
    "multi_objective": lambda e, objective: e.multi_objective([objective], [1e9], [1e8], [False], 5.0),
}


def combination_model(builder, stochastic, raw=None):
    """A user node over the first decision of a convex combination whose first weight is 0 (and, over
    scenarios, random data where it takes them); that decision at `raw` when the node is built (below
    the threshold, the weight stays 0). The objective reads the node over scenarios only."""
    e = tv.Env(stochastic)
    e.seed(1)
    first = e.convex_combination([0.0, 0.25, 0.75]).get_variables()[0]
    if raw is not None:
        first.set_value(raw)
    data = [e.binomial(0.4, 6)] if stochastic and "stochastic" not in builder else []
    nodes, callback = USER_NODES[builder](e, [first] + data)
    x = e.continuous(0, 5, 1)
    objective = e.sqr(x - 2)
    if stochastic:
        objective = objective + e.aggregate_mean(nodes[0]) * 0.01
    return e, first, objective, nodes, callback


def node_readings(nodes):
    return [t.get_value() if t.is_deterministic() else t.get_values()[:3] for t in nodes]


def test_every_user_builder_is_over_a_combination_put_back():
    assert sorted(USER_NODES) == sorted(ENV_BUILDERS["user"])


@pytest.mark.parametrize("cut", [False, True], ids=["ends at its start", "its callback raises"])
@pytest.mark.parametrize("solve", sorted(AT_ONCE))
@pytest.mark.parametrize("builder, stochastic", [(b, s) for b in sorted(USER_NODES) for s in (False, True)
                                                 if s or "stochastic" not in b])
def test_a_user_node_over_a_combination_put_back_reads_its_decisions_after_the_solve(builder, stochastic, solve,
                                                                                      cut):
    """A solve puts a combination's decisions where a fresh build with their weights starts them (here
    the first from 3e-7 back to 0, its weight 0 all along). A user node over such a decision, whose
    inputs then differ from those it was built at, waited for their next change: a solve that ended at
    its start, or that its callback ended by raising at its first call there, left it at the value of
    the decision it moved away from, through the next evaluate() (over scenarios, in the first
    scenario). After the solve (that ended) and after evaluate(), it reads what a fresh build at the
    decisions' values reads."""
    with quiet():
        e, first, objective, nodes, callback = combination_model(builder, stochastic, raw=2e-7)
        first.set_value(3e-7)
        e.evaluate()
        e.seed(4)
        if cut:
            callback.calls, callback.armed = 0, ("once", 1, RuntimeError, 0)
        ended = outcome(lambda: AT_ONCE[solve](e, objective))
        callback.armed = None
        fresh = combination_model(builder, stochastic)
        fresh[0].evaluate()
        want = node_readings(fresh[3])
        fresh[0].end()
        # a solve its callback ended leaves the terms it feeds waiting for the next evaluation
        got = [first.get_value(), ended[0], want if cut else node_readings(nodes)]
        e.evaluate()
        got.append(node_readings(nodes))
        e.end()
    assert got == [0.0, "RuntimeError" if cut else "returned", want, want]
