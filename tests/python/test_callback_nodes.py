"""The nodes that call a user's callbacks: a frozen one calls them no more, an incremental evaluator
serves one node only, and the argument lists a callback is given are released after each call."""
import gc
import sys

import pytest

import tarvexdemo as tv
from demo import quiet
from support import outcome


class Total(tv.UserEvalTerm):
    """The sum of its inputs, kept from change to change where incremental: an evaluator with a state
    of its own, as a newcomer writes one."""

    def __init__(self, inc=True):
        super().__init__()
        self.inc, self.total, self.calls, self.fail = inc, 0.0, 0, False

    def evaluate(self, values):
        self.calls += 1
        if self.fail:
            raise ValueError("failed")
        self.total = sum(values)
        return self.total

    def inc_evaluate(self, indices, old, new):
        self.calls += 1
        self.total += sum(n - o for o, n in zip(old, new))
        return self.total

    def incremental(self):
        return self.inc


class Totals(tv.UserEvalVector):
    """The sum and twice the sum of its inputs, kept from change to change where incremental."""

    def __init__(self, inc=True):
        super().__init__()
        self.inc, self.total, self.calls, self.fail = inc, 0.0, 0, False

    def recompute(self, values):
        self.calls += 1
        if self.fail:
            raise ValueError("failed")
        self.total = sum(values)
        return [self.total, 2 * self.total]

    def inc_recompute(self, indices, old, new):
        self.calls += 1
        self.total += sum(n - o for o, n in zip(old, new))
        return [0, 1], [self.total, 2 * self.total]

    def incremental(self):
        return self.inc


class Sampler(tv.UserStochTerm):
    def __init__(self):
        super().__init__()
        self.calls = 0

    def sample_n(self, values, n):
        self.calls += 1
        return [sum(values) + k % 7 for k in range(n)]


class Samplers(tv.UserStochVector):
    def __init__(self):
        super().__init__()
        self.calls = 0

    def sample_n(self, values, n):
        self.calls += 1
        return [[sum(values) + k % 7, -k % 3] for k in range(n)]


class Hands:
    """A factory that hands out the evaluators it is given, in turn (the same one, where given one)."""

    def __init__(self, *evaluators):
        super().__init__()
        self.evaluators, self.next = evaluators, 0

    def create_user_evaluator(self):
        self.next += 1
        return self.evaluators[(self.next - 1) % len(self.evaluators)]


class Handing(Hands, tv.UserTermFactory):
    pass


class HandingVectors(Hands, tv.UserVectorFactory):
    pass


def builders():
    """The module's builders of terms that call a callback after they are built."""
    return sorted(n for n in dir(tv.Env) if n.startswith("user_defined_"))


# builder -> (a callback, its factory or None, what the builder makes of features and the callback:
# the terms that read its results)
CALLING = {
    "user_defined_term": (lambda: Total(False), Handing, lambda e, xs, cb: [e.user_defined_term(xs, cb)]),
    "user_defined_vector": (lambda: Totals(False), HandingVectors, lambda e, xs, cb: e.user_defined_vector(xs, cb, 2)),
    "user_defined_stochastic_term": (Sampler, None, lambda e, xs, cb: [e.user_defined_stochastic_term(xs, cb)]),
    "user_defined_stochastic_vector": (Samplers, None,
                                       lambda e, xs, cb: e.user_defined_stochastic_vector(xs, cb, 2)),
}


def test_every_builder_that_calls_a_callback_is_in_the_table():
    assert builders() == sorted(CALLING)


def frozen_cases():
    for builder in sorted(CALLING):
        make, factory, _ = CALLING[builder]
        for stochastic in (False, True):
            if "stochastic" in builder and not stochastic:
                continue
            yield builder, stochastic, "evaluator"
            if factory is not None:
                yield builder, stochastic, "factory"


def callback_of(builder, form):
    make, factory, _ = CALLING[builder]
    made = [make() for _ in range(600)] if form == "factory" else [make()]
    return made, (factory(*made) if form == "factory" else made[0])


def reading(t):
    return t.get_value() if t.is_deterministic() else tuple(t.get_values())


@pytest.mark.parametrize("builder, stochastic, form", list(frozen_cases()))
def test_a_frozen_term_calls_its_callback_no_more(builder, stochastic, form):
    """Every term a callback computes frozen (each output of a vector, in one call or one by one):
    evaluations and a solve call the callback no more, and the terms keep their values; unfrozen,
    they are computed again at the next evaluation, as a fresh build there reads them."""
    with quiet():
        e = tv.Env(stochastic)
        x, y = e.continuous(0, 5, 1.0), e.continuous(-2, 2, 0.5)
        made, callback = callback_of(builder, form)
        outs = CALLING[builder][2](e, [x, y], callback)
        objective = e.sum([e.sqr(x - 3), e.sqr(y)] + [o if o.is_deterministic() else e.aggregate_mean(o)
                                                      for o in outs])
        e.evaluate()
        held = [reading(o) for o in outs]
        if len(outs) > 1 and builder.endswith("vector"):
            for o in outs:
                e.freeze_term(o)
        else:
            e.freeze_terms(outs)
        before = sum(c.calls for c in made)
        x.set_value(2.0)
        e.evaluate()
        e.seed(1)
        e.minimize_det(objective, 20)
        after = sum(c.calls for c in made)
        kept = [reading(o) for o in outs]
        e.unfreeze_terms(outs)
        e.evaluate()
        again = [reading(o) for o in outs]
        at = (x.get_value(), y.get_value())
        e.end()
        twin = tv.Env(stochastic)
        tx, ty = twin.continuous(0, 5, at[0]), twin.continuous(-2, 2, at[1])
        _, fresh_callback = callback_of(builder, form)
        fresh = [reading(o) for o in CALLING[builder][2](twin, [tx, ty], fresh_callback)]
        twin.end()
    assert (after - before, kept) == (0, held)
    assert again == fresh


SHARING = {
    "user_defined_term": (Total, lambda e, xs, cb: [e.user_defined_term(xs, cb)], Handing),
    "user_defined_vector": (Totals, lambda e, xs, cb: e.user_defined_vector(xs, cb, 2), HandingVectors),
}
INCREMENTAL_BUILDERS = sorted(n for n in builders() if "stochastic" not in n)


def test_the_builders_that_take_evaluators_are_in_the_sharing_table():
    assert sorted(SHARING) == INCREMENTAL_BUILDERS


def shared(builder, how):
    """Two terms given one incremental evaluator (how: twice through the builder, through a factory that
    hands out the same one, in two environments): the second build's outcome, and the readings of both
    after an input of each moved, against the sums of their inputs."""
    cls, build, factory = SHARING[builder]
    ev = cls()
    envs = [tv.Env(), tv.Env()] if how == "two environments" else [tv.Env()] * 2
    xs = [[envs[k].continuous(0, 10, float(3 * k + j)) for j in range(3)] for k in (0, 1)]
    first = build(envs[0], xs[0], ev if how != "factory" else factory(ev))
    second = outcome(lambda: build(envs[1], xs[1], ev if how != "factory" else factory(ev)))
    for k in set(map(id, envs)):
        env = next(e for e in envs if id(e) == k)
        env.evaluate()
    xs[0][0].set_value(9.0)
    envs[0].evaluate()
    if second[0] == "returned":
        xs[1][2].set_value(1.0)
        envs[1].evaluate()
    readings = [first[0].get_value(), sum(x.get_value() for x in xs[0])]
    for e in {id(e): e for e in envs}.values():
        e.end()
    return second, readings


@pytest.mark.parametrize("how", ["the same environment", "two environments", "factory"])
@pytest.mark.parametrize("builder", INCREMENTAL_BUILDERS)
def test_an_incremental_evaluator_serves_one_term_only(builder, how):
    """A second term given an incremental evaluator that a live term calls is refused, saying that each
    term needs its own, and the first term reads its inputs' sum."""
    with quiet():
        second, (read, want) = shared(builder, how)
    noun = builder.split("_")[-1]
    assert second[0] == "PyExp" and f"another {noun} uses: each {noun} needs its own evaluator!" in second[1]
    assert read == want


@pytest.mark.parametrize("builder", INCREMENTAL_BUILDERS)
def test_an_evaluator_serves_again_once_its_term_is_gone_and_a_full_one_serves_many(builder):
    """The refusal holds while the first term lives: after its environment ended, or its build failed,
    the evaluator serves a new term; an evaluator that is not incremental serves any number."""
    cls, build, _ = SHARING[builder]
    with quiet():
        ev = cls()
        e = tv.Env()
        build(e, [e.continuous(0, 1, 0.5)], ev)
        e.end()
        e = tv.Env()
        x = e.continuous(0, 1, 0.5)
        ev.fail = True  # its build fails: the first evaluation raises
        failed = outcome(lambda: build(e, [x], ev))
        ev.fail = False
        again = outcome(lambda: build(e, [x], ev))
        full = cls(False)
        many = [outcome(lambda: build(e, [x], full)) for _ in range(3)]
        e.end()
    assert failed[0] != "returned" and again[0] == "returned", (failed, again)
    assert [m[0] for m in many] == ["returned"] * 3


# ---------------------------------------------------------------------------------------------------
# A callback's arguments (its lists, their numbers, its counts) are released after each call: each
# recorded argument is held by the record alone, as an object the test made itself is. A reference kept
# leaks the list and every number in it at every call.

def recording(cls, method):
    """cls, its method recording the arguments of every call."""
    def record(self, *args):
        self.seen.append(args)
        return getattr(cls, method)(self, *args)
    return type("Recording" + cls.__name__, (cls,), {method: record, "seen": None})


def armed(callback):
    callback.seen = []
    return callback


def evaluations(cls, build, inc=False):
    def run(method, calls=50):
        e = tv.Env()
        xs = [e.continuous(0, 10, 1.0) for _ in range(6)]
        cb = armed(recording(cls, method)(inc))
        outs = build(e, xs, cb)
        for k in range(calls):
            xs[k % 6].set_value(float(k % 5) + 0.5)
            e.evaluate()
        e.minimize_det(e.sum(outs), calls)  # the calls of a search, in its own loop
        e.end()
        return cb.seen
    return run


def samples(cls, build):
    def run(method, calls=50):
        e = tv.Env(True)
        xs = [e.continuous(0, 10, 1.0) for _ in range(4)]
        cb = armed(recording(cls, method)())
        outs = build(e, xs, cb)
        for k in range(calls):
            xs[k % 4].set_value(float(k % 5) + 0.5)
            e.evaluate()
        e.minimize_det(e.sum([e.aggregate_mean(o) for o in outs]), calls)
        e.end()
        return cb.seen
    return run


class Draws(tv.UserDistribution):
    def sample_n(self, n):
        return [float(k % 7) for k in range(n)]


class VectorDraws(tv.UserVectorDistribution):
    def sample_n(self, n):
        return [[float(k % 7), 1.0] for k in range(n)]


def builds(cls, build):
    def run(method, calls=5):
        cb = armed(recording(cls, method)())
        for _ in range(calls):
            e = tv.Env(True)
            build(e, cb)
            e.end()
        return cb.seen
    return run


# (class, method) -> a run that calls it, giving the arguments of each call; or why it takes none
ARGUMENTS = {
    ("UserEvalTerm", "evaluate"): evaluations(Total, lambda e, xs, cb: [e.user_defined_term(xs, cb)]),
    ("UserEvalTerm", "inc_evaluate"): evaluations(Total, lambda e, xs, cb: [e.user_defined_term(xs, cb)], True),
    ("UserEvalVector", "recompute"): evaluations(Totals, lambda e, xs, cb: e.user_defined_vector(xs, cb, 2)),
    ("UserEvalVector", "inc_recompute"): evaluations(Totals, lambda e, xs, cb: e.user_defined_vector(xs, cb, 2),
                                                     True),
    ("UserStochTerm", "sample_n"): samples(Sampler, lambda e, xs, cb: [e.user_defined_stochastic_term(xs, cb)]),
    ("UserStochVector", "sample_n"): samples(Samplers, lambda e, xs, cb: e.user_defined_stochastic_vector(xs, cb, 2)),
    ("UserDistribution", "sample_n"): builds(Draws, lambda e, cb: e.user_distribution(cb)),
    ("UserVectorDistribution", "sample_n"): builds(VectorDraws, lambda e, cb: e.user_vector_distribution(cb)),
    ("UserEvalTerm", "incremental"): "no arguments",
    ("UserEvalVector", "incremental"): "no arguments",
    ("UserTermFactory", "create_user_evaluator"): "no arguments (the factory keeps what it hands out)",
    ("UserVectorFactory", "create_user_evaluator"): "no arguments (the factory keeps what it hands out)",
}


def callback_methods():
    classes = [n for n in dir(tv) if n.startswith("User") and isinstance(getattr(tv, n), type)]
    return sorted((c, m) for c in classes for m in vars(getattr(tv, c)) if not m.startswith("_"))


def test_every_callback_method_is_in_the_argument_table():
    assert callback_methods() == sorted(ARGUMENTS)


def references(args):
    """The references to each argument and to each number in a list argument, beyond the record's."""
    alone = [sys.getrefcount(a) for a in (object(),)][0]  # an object held by a record alone
    found = []
    for a in args:
        found.append(sys.getrefcount(a) - alone)
        if isinstance(a, list) and a and isinstance(a[0], float):
            found.append([sys.getrefcount(x) for x in a][0] - alone)
    # the small integers live for good
    return [n for n in found if n < 2**30]


@pytest.mark.parametrize("method", [k for k, v in ARGUMENTS.items() if callable(v)], ids=".".join)
def test_a_callback_releases_its_arguments_after_each_call(method):
    with quiet():
        seen = ARGUMENTS[method](method[1])
    gc.collect()
    kept = [references(args) for args in seen]
    assert seen and all(r == [0] * len(r) for r in kept), f"{method}: references beyond the record's: {kept[:3]}"

