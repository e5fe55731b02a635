"""Freezing and writing values, over every kind of term the module builds.

The kinds come from the model-state test's catalogue (ENV_BUILDERS, TERM_BUILDERS) and its
generators: each case builds a small model around one builder, freezes every term that builder
made, moves the decisions, writes a value on the frozen terms, unfreezes them and compares the
model with a fresh build at the same values. A frozen term is computed no more and keeps its value
(or one written to it); unfrozen, it is computed at the next `evaluate()`. A random term refuses a
value before anything changes. Written values reach every term however small the step, a switched-off
LP stays off whatever is written to it, statistics over the scenarios read 0 until evaluated, and a
start solution is used up by the solve that starts from it."""
import random

import pytest

import tarvexdemo as tv
import test_model_state as catalogue
import test_values_against_fresh as against_fresh
from demo import quiet
from support import outcome

# The categories whose builders compute terms from other terms.
COMPUTING = ["unary", "binary", "aggregate", "conditional", "condition", "order", "choice", "tensor",
             "sub-model", "user", "scenario aggregate"]
# Builders of a category that make no term of their own (conditions for other builders).
NO_TERM = {"switch_condition", "interval_condition"}
KINDS = [(category, name) for category in COMPUTING for name in catalogue.ENV_BUILDERS[category]
         if name not in NO_TERM] + [("operator", name) for name in catalogue.TERM_BUILDERS]
# Categories that make no computed term: leaves, random data and constraints.
LEAVES = {"decision", "constant", "distribution", "constraint"}
WRITTEN = 7


def test_every_category_of_the_catalogue_is_classified():
    assert set(catalogue.ENV_BUILDERS) == set(COMPUTING) | LEAVES


class Forced(random.Random):
    """A seeded stream whose choices take the wanted builder wherever it is offered, and plain
    continuous decisions, so that a generator makes the case's kind."""

    def __init__(self, seed, wanted):
        super().__init__(seed)
        self.wanted = wanted

    def choice(self, seq):
        for w in self.wanted:
            if w in seq:
                return w
        return super().choice(seq)


def built(category, name, random_terms=False):
    """A live model whose last steps are `name`'s, over a few decisions and a constant (and random data
    where the model is stochastic): the model, its environment, handles, and the nodes `name` made.
    The first seed whose generator makes that builder (some choose between two builders by a draw),
    and (random_terms) a random term with it."""
    stochastic = random_terms or category in ("scenario aggregate", "distribution") or "stochastic" in name
    # an assignment takes its rows from a permutation's positions
    decisions = "permutation" if name == "assignment" else "continuous"
    for seed in range(1, 40):
        m = catalogue.Model(Forced(seed, [name, decisions]), stochastic)
        e, H = tv.Env(stochastic), []
        e.seed(seed)
        m.live = (e, H)
        for _ in range(3):
            catalogue.decision(m)
        # the generators' own decisions are drawn freely (one that waits for a partition of a size
        # would wait forever for a continuous decision)
        m.rng.wanted = [name]
        catalogue.constant(m)
        if stochastic:
            catalogue.distribution(m)
        first = len(m.steps)
        catalogue.GENERATORS[category](m)
        if name in m.used or "Term." + name in m.used:
            made = [k for k in range(len(m.nodes)) if m.owner[k] >= first and m.nodes[k].kind in ("term", "position")
                    and not m.nodes[k].alias and k not in catalogue.scalar_decisions(m)
                    and m.steps[m.owner[k]].builder not in catalogue.ENV_BUILDERS["decision"]]
            if not random_terms or any(not H[k].is_deterministic() for k in made):
                return m, seed, e, H, made
        e.end()
    raise AssertionError(f"no generator of {category} makes {name}" + (" over random data" if random_terms else ""))


def readings(H, ks):
    return [catalogue.reading(H[k]) for k in ks]


def move_decisions(m, H):
    """Every decision to another value of its domain."""
    for k in catalogue.scalar_decisions(m):
        what, *domain = m.nodes[k].settable
        values = domain if what == "range" else domain[0]
        H[k].set_value(values[-1] if H[k].get_value() != values[-1] else values[0])


def fresh_differences(m, seed, H, written=()):
    """The terms that read otherwise than a fresh build at the current values, evaluated, and those of
    `written` that still read the value written to them where it reads otherwise (which of equal
    values a position names aside, no position reads that value)."""
    for k, step in enumerate(m.steps):
        if getattr(step, "read", None) is not None:
            start = m.owner.index(k)
            m.values[k] = step.read(H[start:start + len(step.nodes)])
    e, twin = m.build(seed)
    e.evaluate()
    found = catalogue.differences(m, H, twin)
    found += [(k, "still written") for k in written if catalogue.reading(H[k]) == WRITTEN != catalogue.reading(twin[k])]
    e.end()
    return found


@pytest.mark.parametrize("category,name", KINDS)
def test_a_frozen_term_keeps_its_value_and_is_computed_again_once_unfrozen(category, name):
    with quiet():
        m, seed, e, H, made = built(category, name)
        e.evaluate()
        frozen = [k for k in made if H[k].is_deterministic()]
        held = readings(H, frozen)
        for k in frozen:
            e.freeze_term(H[k])
        move_decisions(m, H)
        e.evaluate()
        kept = readings(H, frozen)
        for k in frozen:
            H[k].set_value(WRITTEN)
        e.evaluate()
        written = readings(H, frozen)
        # what a term that is a leaf (a cell of data) holds stays written: back to its value
        for k, value in zip(frozen, held):
            if isinstance(value, float):
                H[k].set_value(value)
        for k in frozen:
            e.unfreeze_term(H[k])
        e.evaluate()
        found = fresh_differences(m, seed, H)
        e.end()
    assert kept == held, "a frozen term moved with its inputs"
    assert written == [float(WRITTEN)] * len(frozen), "a value written to a frozen term was lost"
    assert not found, f"unfrozen, terms read otherwise than a fresh build: {found}"


def test_a_value_written_before_the_freeze_is_kept():
    """set_value queues the term for its recomputation; freezing it then takes it out of that."""
    for category, name in [("unary", "sqr"), ("order", "float_sorting"), ("user", "user_defined_vector")]:
        with quiet():
            m, seed, e, H, made = built(category, name)
            e.evaluate()
            for k in made:
                H[k].set_value(WRITTEN)
                e.freeze_term(H[k])
            move_decisions(m, H)
            e.evaluate()
            got = readings(H, made)
            e.end()
        assert got == [float(WRITTEN)] * len(made), name


@pytest.mark.parametrize("category,name", KINDS)
def test_the_other_terms_a_builder_made_are_computed_while_one_is_frozen(category, name):
    """Each term the builder made frozen alone, a value written to each other: the next evaluate()
    computes the others as a fresh build holding the frozen one as a constant does (an i-th value
    frozen kept its position from being computed)."""
    found = {}
    with quiet():
        m, seed, e, H, made = built(category, name)
        e.end()
        # each computed term once, through the handle that is its door (not another handle of it)
        for j in [k for k in made if m.nodes[k].door in catalogue.COMPUTED_KINDS]:
            m, seed, e, H, made = built(category, name)
            e.evaluate()
            held = catalogue.reading(H[j])
            if not isinstance(held, float):
                e.end()
                continue  # undefined: nothing a constant holds
            e.freeze_term(H[j])
            written = [k for k in made if k != j and m.nodes[k].door in catalogue.COMPUTED_KINDS]
            for k in written:
                H[k].set_value(WRITTEN)
            move_decisions(m, H)
            e.evaluate()
            m.held = {j: held}
            found[j] = fresh_differences(m, seed, H, written)
            e.end()
    assert not any(found.values()), found


def conditional_model(name, form, moved):
    """`name`'s conditional form over three decisions, of which the first counts (the last two where
    `moved`): by a partition of the items, switch conditions or interval conditions over a decision.
    The environment, the term, the decisions behind the conditions and the three decisions."""
    e = tv.Env()
    xs = [e.continuous(0, 5, v) for v in (1.5, 2.0, 3.25)]
    if form == "partition":
        p = e.partition(2, 3, [1, 0, 0] if moved else [0, 1, 1])
        return e, getattr(e, name)(xs, p, 0), p.get_variables(), xs
    s = e.ordinal(0, 1, int(moved))
    if form == "switch":
        c = e.switch_condition(s, 2)
        return e, getattr(e, name)(xs, [c] * 3, [0, 1, 1]), [s], xs
    c = e.interval_condition(s)
    return e, getattr(e, name)(xs, [c] * 3, [-0.5, 0.5, 0.5], [0.5, 1.5, 1.5]), [s], xs


def fresh_conditional(name, form, moved, xs):
    e, t, _, fresh_xs = conditional_model(name, form, moved)
    for x, y in zip(fresh_xs, xs):
        x.set_value(y.get_value())
    e.evaluate()
    got = catalogue.reading(t)
    e.end()
    return got


@pytest.mark.parametrize("form", ["partition", "switch", "interval"])
@pytest.mark.parametrize("name", catalogue.ENV_BUILDERS["conditional"])
def test_a_frozen_conditional_term_keeps_its_value_while_its_conditions_switch(name, form):
    """Frozen, the term keeps its value while the conditions switch which terms count; unfrozen, it is
    computed over those that count then, and follows them only (a frozen term took the switched terms
    in or out and was recounted; unfrozen, it followed every term, counted or not)."""
    with quiet():
        e, t, switches, xs = conditional_model(name, form, False)
        e.evaluate()
        held = catalogue.reading(t)
        e.freeze_term(t)
        for d in switches:
            d.set_value(1 - int(d.get_value()))
        kept = evaluated(e, [t])[0]
        e.unfreeze_term(t)
        unfrozen = evaluated(e, [t])[0]
        want = fresh_conditional(name, form, True, xs)
        xs[0].set_value(4.5)  # a term that does not count moves
        xs[1].set_value(0.75)
        moved = evaluated(e, [t])[0]
        want_moved = fresh_conditional(name, form, True, xs)
        e.end()
    assert kept == held
    assert (unfrozen, moved) == (want, want_moved)


RANDOM = [("distribution", name) for name in catalogue.ENV_BUILDERS["distribution"]] + \
    [("user", name) for name in catalogue.ENV_BUILDERS["user"] if "stochastic" in name]


@pytest.mark.parametrize("category,name", RANDOM)
def test_a_random_term_refuses_a_value_before_anything_changes(category, name):
    """The builder's random terms, and a term over them: each refuses a value and keeps its scenarios."""
    with quiet():
        m, seed, e, H, made = built(category, name)
        randoms = [H[k] for k in made if not H[k].is_deterministic()]
        assert randoms, f"{name} made no random term"
        randoms.append(e.sum(randoms) * 2.0)
        e.evaluate()
        before = [catalogue.reading(t) for t in randoms]
        done = [outcome(lambda: t.set_value(WRITTEN)) for t in randoms]
        e.evaluate()
        after = [catalogue.reading(t) for t in randoms]
        e.end()
    assert all(d[0] == "PyExp" and "random" in d[1] for d in done), done
    assert after == before



# The kinds whose builder makes no random term of its own.
NEVER_RANDOM = {
    ("tensor", "matrix_transpose"): "its entries are its operands themselves",
    **{("scenario aggregate", name): "a statistic over the scenarios has one value for all of them"
       for name in catalogue.ENV_BUILDERS["scenario aggregate"]},
}
RANDOM_KINDS = [kind for kind in KINDS + RANDOM if kind not in NEVER_RANDOM]


def scenario_values(H, ks):
    """Each term's values scenario by scenario (whichever scenario its one value stands at now)."""
    return [tuple(H[k].get_values()) for k in ks]


def scenario_mean(f, columns):
    """The mean over the scenarios of f(the terms' values in a scenario)."""
    rows = list(zip(*columns))
    return sum(f(row) for row in rows) / len(rows)


@pytest.mark.parametrize("category,name", RANDOM_KINDS)
def test_a_frozen_random_term_keeps_its_values_scenario_by_scenario(category, name):
    """The builder's random terms frozen: through an evaluation at other decisions and a solve (which
    searches on samples of the scenarios), each reads in every scenario what it read there when
    frozen, and so do the terms over it; unfrozen, the model reads as a fresh build."""
    with quiet():
        m, seed, e, H, made = built(category, name, random_terms=True)
        frozen = [k for k in made if not H[k].is_deterministic()]
        x = H[catalogue.scalar_decisions(m)[0]]
        objective = e.aggregate_mean(e.abs(e.sum([H[k] for k in frozen]) - x))
        e.evaluate()
        held, defined = scenario_values(H, frozen), catalogue.reading(objective) != ("undefined",)
        e.freeze_terms([H[k] for k in frozen])
        move_decisions(m, H)
        e.evaluate()
        kept = scenario_values(H, frozen)
        over, at = catalogue.reading(objective), x.get_value()
        e.seed(seed)
        # (a term undefined in some scenario makes the objective malformed: the solve refuses it)
        outcome(lambda: e.minimize_det(objective, 300))
        after_solve = scenario_values(H, frozen)
        e.unfreeze_terms([H[k] for k in frozen])
        e.evaluate()
        found = fresh_differences(m, seed, H)
        e.end()
    assert all(catalogue.same(a, b) for a, b in zip(kept, held)), "a frozen random term moved with its inputs"
    assert all(catalogue.same(a, b) for a, b in zip(after_solve, held)), "a solve moved a frozen random term"
    # (a term undefined in a scenario leaves the statistic undefined)
    want = scenario_mean(lambda row: abs(sum(row) - at), held) if defined else ("undefined",)
    assert catalogue.same(over, want, close=True), "a term over frozen random terms read other values"
    assert not found, f"unfrozen, terms read otherwise than a fresh build: {found}"


@pytest.mark.parametrize("name", catalogue.ENV_BUILDERS["conditional"])
@pytest.mark.parametrize("written", [0, WRITTEN])
def test_a_frozen_conditional_aggregate_keeps_a_written_value_while_its_conditions_switch(name, written):
    """The switches of a frozen aggregate's conditions wait for its next computation: the value
    written to it stays (a logical aggregate whose value no longer matched its witness ended the
    environment), and unfrozen it reads as a fresh build."""
    def build(e, case):
        x = e.continuous(0, 10, 2.0)
        switch = e.categorical(0, 1, case)
        condition = e.switch_condition(switch, 2)
        return switch, getattr(e, name)([x, x * 3 + 1], [condition, condition], 0)

    with quiet():
        e = tv.Env()
        switch, term = build(e, 0)
        e.evaluate()
        e.freeze_term(term)
        term.set_value(written)
        switch.set_value(1)
        kept = outcome(lambda: (e.evaluate(), catalogue.reading(term)))
        switch.set_value(0)
        again = outcome(lambda: (e.evaluate(), catalogue.reading(term)))
        e.unfreeze_term(term)
        e.evaluate()
        got = catalogue.reading(term)
        e.end()
        fresh = tv.Env()
        want = build(fresh, 0)[1]
        fresh.evaluate()
        want = catalogue.reading(want)
        fresh.end()
    assert kept == again == ("returned", repr((None, float(written)))), (kept, again)
    assert catalogue.same(got, want)


class Shifted(tv.UserStochTerm):
    """Draws a function of the feature: the same feature gives the same sample."""

    def sample_n(self, features, n):
        return [features[0] + (i * 7 % 11) / 4 for i in range(n)]


class ShiftedVector(tv.UserStochVector):
    def sample_n(self, features, n):
        return [[features[0] + (i * 7 % 11) / 4, features[0] - i % 5] for i in range(n)]


# A random term over a decision's value v (a decision, or a constant at its value): frozen over the
# decision, it holds what the same term holds over the constant.
OVER_VALUE = {
    "term over random data": lambda e, v: e.normal(1, 2) * v,
    "distribution": lambda e, v: e.normal(1, 2),
    "user stochastic term": lambda e, v: e.user_defined_stochastic_term([v], Shifted()),
    "user stochastic vector output": lambda e, v: e.user_defined_stochastic_vector([v], ShiftedVector(), 2)[1],
    "term over sampled data": lambda e, v: e.user_defined_stochastic_term([v], Shifted()) * v,
    "sorting output": lambda e, v: e.float_sorting([e.normal(1, 2) * v, e.normal(0, 1)]).get(0),
}


@pytest.mark.parametrize("kind", sorted(OVER_VALUE))
def test_a_solve_searches_over_a_frozen_random_term_as_over_a_fresh_build_of_its_values(kind):
    """The search evaluates on samples of the scenarios, drawn anew as it goes: a frozen random term
    offers it the values it holds there, so the solve gives what it gives on a fresh build at the
    frozen value."""
    def solve(frozen):
        e = tv.Env(True)
        e.seed(5)
        x = e.continuous(-5, 5, 2.0)
        t = OVER_VALUE[kind](e, x if frozen else e.convert(2.0))
        y = e.continuous(-5, 5, 0.0)
        objective = e.aggregate_mean(e.abs(t - y))
        e.evaluate()
        if frozen:
            e.freeze_term(t)
            x.set_value(4.0)
        e.seed(7)
        got = outcome(lambda: e.minimize_det(objective, 400)), y.get_value(), t.get_values()
        e.end()
        return got

    with quiet():
        got, want = solve(True), solve(False)
    assert got == want


def switched_lp(e, on):
    """min x0 - 2 x1 over 0 <= x <= 3, x0 + x1 <= 4 (-6 when solved), switched by a decision: its
    outputs by the handle's getter that gives them, and a sum over them all."""
    switch = e.categorical(0, 1, 1 if on else 0)
    c = e.convert
    lp = e.lp([c(1.0), c(-2.0)], [c(0.0), c(3.0), c(0.0), c(3.0)], [c(-10.0), c(4.0)],
              [[c(1.0), c(1.0)]], False, switch)
    outputs = {}
    for getter in catalogue.HANDLE_BUILDERS["LP"]:
        got = getattr(lp, getter)()
        outputs[getter] = got if isinstance(got, list) else [got]
    every = [t for ts in outputs.values() for t in ts]
    return switch, outputs, every + [e.sum(every)]


def evaluated(e, terms):
    e.evaluate()
    return [catalogue.reading(t) for t in terms]


@pytest.mark.parametrize("getter", catalogue.HANDLE_BUILDERS["LP"])
def test_a_value_written_to_a_switched_off_lp_leaves_it_off(getter):
    """The outputs of one getter of the LP handle written while the condition is off: the LP stays
    off, as a fresh build reads it, and once switched on it reads what a fresh build reads."""
    with quiet():
        e = tv.Env()
        switch, outputs, terms = switched_lp(e, False)
        e.evaluate()
        for t in outputs[getter]:
            t.set_value(WRITTEN)
        off = evaluated(e, terms)
        switch.set_value(1)
        on = evaluated(e, terms)
        fresh = [tv.Env(), tv.Env()]
        want_off = evaluated(fresh[0], switched_lp(fresh[0], False)[2])
        want_on = evaluated(fresh[1], switched_lp(fresh[1], True)[2])
        for env in [e] + fresh:
            env.end()
    assert off == want_off
    assert on == want_on


SOLVES = [a for a in catalogue.ENV_ACTIONS if a in ("minimize", "maximize", "minimize_det")]


@pytest.mark.parametrize("solve", SOLVES)
def test_a_start_solution_read_while_every_decision_is_frozen_is_taken_by_the_next_solve(solve, tmp_path):
    """Read with no decision in the search, the file holds no values: the next solve takes it (there
    is nothing to set), and a solve after the decisions are unfrozen starts from their values."""
    path = str(tmp_path / "start.sol")
    with quiet():
        e = tv.Env()
        x = e.continuous(0, 10, 2.0)
        objective = e.sqr(x - 3)
        e.write_solution(path)
        e.freeze_term(x)
        e.initialize_solution(path)
        first = outcome(lambda: getattr(e, solve)(objective, 0))
        e.unfreeze_term(x)
        second = outcome(lambda: getattr(e, solve)(objective, 0))
        e.end()
    assert first[0] == "returned"
    assert second[0] == "returned", second


@pytest.mark.parametrize("name", catalogue.ENV_BUILDERS["scenario aggregate"])
@pytest.mark.parametrize("seed", range(1, 7))
def test_a_scenario_aggregate_reads_0_until_evaluated(name, seed):
    """Until evaluate() or a solve a statistic over the scenarios reads 0, whatever its threshold; the
    geometric mean is undefined."""
    with quiet():
        m, _, e, H, made = built("scenario aggregate", name)
        m.rng.seed(seed)
        catalogue.GENERATORS["scenario aggregate"](m)
        got = [catalogue.reading(H[k]) for k in made + [len(H) - 1]]
        e.end()
    assert got == [("undefined",) if name == "aggregate_geometric_mean" else 0.0] * len(got)


@pytest.mark.parametrize("n,i", [(n, i) for n in (2, 3, 4) for i in range(n)])
def test_a_frozen_convex_weight_freezes_its_combination(n, i):
    """The weights are computed from all the combination's decisions: freezing one weight freezes the
    combination, whose weights keep their values (summing to 1) through a solve; unfrozen, they move
    again, still summing to 1."""
    start = [1.0 / n] * n
    with quiet():
        e = tv.Env()
        w = e.convex_combination(start).get_combination()
        objective = e.sum([e.sqr(x - (0.9 if k == n - 1 else 0.1 / (n - 1))) for k, x in enumerate(w)])
        e.evaluate()
        before = [x.get_value() for x in w]
        e.freeze_term(w[i])
        e.minimize_det(objective, 300)
        frozen = [x.get_value() for x in w]
        e.unfreeze_term(w[i])
        e.minimize_det(objective, 300)
        moved = [x.get_value() for x in w]
        e.end()
    assert frozen == before
    assert moved != before and abs(sum(moved) - 1) < 1e-9


@pytest.mark.parametrize("step", [s for s in against_fresh.TINY if s < 1e-8])
@pytest.mark.parametrize("stochastic", [False, True])
@pytest.mark.parametrize("frozen", [False, True])
def test_a_step_below_the_lag_reaches_every_term(step, stochastic, frozen):
    """set_value on a decision, frozen or not, moved by less than the notification tolerance: every
    term over it, here and over the scenarios, reads what a fresh build at that value reads."""
    def terms(e, start):
        x = e.continuous(0, 10, start)
        over = [e.user_defined_term([x], catalogue.Counted((1e9,))), x * 1e9]
        if stochastic:
            noise = e.normal(0, 1)
            over += [e.aggregate_mean(t + noise) for t in over]
        return x, over

    with quiet():
        e = tv.Env(stochastic)
        x, over = terms(e, 2.0)
        e.evaluate()
        if frozen:
            e.freeze_term(x)
        x.set_value(2.0 + step)
        got = evaluated(e, over)
        twin = tv.Env(stochastic)
        want = evaluated(twin, terms(twin, 2.0 + step)[1])
        e.end()
        twin.end()
    assert got == want


def over_nothing():
    """Every builder's term computed over nothing: each aggregate over an empty list (those that take
    one and give a defined term) and the penalty of no constraints, by name."""
    made = {}
    with quiet():
        e = tv.Env()
        for name in catalogue.ENV_BUILDERS["aggregate"]:
            done = outcome(lambda: getattr(e, name)([]))
            if done[0] == "returned":
                t = getattr(e, name)([])
                e.evaluate()
                if isinstance(t, tv.Term) and t.status_ok():
                    made[name] = lambda e, name=name: getattr(e, name)([])
        e.end()
    made["infeasbility"] = lambda e: e.infeasbility()
    made["fulfills_all_constraints_posted_so_far"] = lambda e: e.fulfills_all_constraints_posted_so_far()
    return made


OVER_NOTHING = over_nothing()


@pytest.mark.parametrize("name", sorted(OVER_NOTHING))
def test_a_frozen_computation_over_nothing_keeps_a_written_value(name):
    """A term computed over nothing, frozen, keeps a value written to it through every evaluation and
    solve, as a frozen computed term does; unfrozen, it is computed again at the next evaluation."""
    with quiet():
        e = tv.Env()
        x = e.continuous(0, 4, 1.0)
        t = OVER_NOTHING[name](e)
        e.evaluate()
        computed = t.get_value()
        e.freeze_term(t)
        t.set_value(-2.5)
        e.evaluate()
        e.minimize_det(e.sqr(x - 2), 5)
        e.evaluate()
        kept = t.get_value()
        e.unfreeze_term(t)
        e.evaluate()
        again = t.get_value()
        e.end()
    assert (kept, again) == (-2.5, computed)
