"""Builds of user-defined terms and vectors with incremental evaluators: an evaluator that says it is
incremental without its incremental operation is refused at the build, as one without `evaluate` is;
in a stochastic environment one plain incremental evaluator cannot serve the scenario copies, and
the refusal names the factory class of the module that can; a factory's evaluators each see only
their own copy's values."""
import random

import pytest

import tarvexdemo as tv
from demo import quiet
from support import factory_of


class Total(tv.UserEvalTerm):
    """The README's incremental sum, which checks that every change starts from what it was given."""

    def __init__(self):
        tv.UserEvalTerm.__init__(self)  # without super(): the class is copied below
        self.seen = None

    def evaluate(self, values):
        self.seen = list(values)
        return sum(values)

    def incremental(self):
        return True

    def inc_evaluate(self, indices, old_values, values):
        for i, old, new in zip(indices, old_values, values):
            assert self.seen[i] == old, "an old value this evaluator was never given"
            self.seen[i] = new
        return sum(self.seen)


class Totals(tv.UserEvalVector):
    """The same as a vector of two outputs: the sum and the sum doubled."""

    def __init__(self):
        tv.UserEvalVector.__init__(self)
        self.seen = None

    def recompute(self, values):
        self.seen = list(values)
        return [sum(values), 2 * sum(values)]

    def incremental(self):
        return True

    def inc_recompute(self, indices, old_values, values):
        for i, old, new in zip(indices, old_values, values):
            assert self.seen[i] == old, "an old value this evaluator was never given"
            self.seen[i] = new
        return [0, 1], [sum(self.seen), 2 * sum(self.seen)]


TotalFactory, TotalsFactory = factory_of(Total), factory_of(Totals)


# Every callback class of the module with an incremental operation: its operation, a complete
# evaluator, the factory class that makes one per copy, and the build.
INCREMENTAL = {
    "UserEvalTerm": ("inc_evaluate", Total, TotalFactory, "UserTermFactory",
                     lambda e, xs, u: [e.user_defined_term(xs, u)]),
    "UserEvalVector": ("inc_recompute", Totals, TotalsFactory, "UserVectorFactory",
                       lambda e, xs, u: e.user_defined_vector(xs, u, 2)),
}


def test_every_incremental_callback_class_is_in_the_table():
    assert sorted(n for n in dir(tv) if hasattr(getattr(tv, n), "incremental")) == sorted(INCREMENTAL)


def without(kind, how):
    """A complete evaluator of kind whose incremental operation is forgotten or misspelt."""
    operation, complete = INCREMENTAL[kind][:2]
    body = {name: value for name, value in vars(complete).items() if name != operation}
    if how == "misspelt":
        body[operation.replace("inc_", "incr_")] = vars(complete)[operation]
    return type("Partial", (complete.__bases__[0],), body)


@pytest.mark.parametrize("stochastic", [False, True])
@pytest.mark.parametrize("how", ["forgotten", "misspelt"])
@pytest.mark.parametrize("kind", sorted(INCREMENTAL))
def test_an_incremental_evaluator_without_its_operation_is_refused_at_the_build(kind, how, stochastic):
    operation, _, _, _, build = INCREMENTAL[kind]
    partial = without(kind, how)
    with quiet():
        e = tv.Env(stochastic)
        xs = [e.continuous(0, 10, i) for i in range(6)]
        if stochastic:
            evaluator = factory_of(partial)()
        else:
            evaluator = partial()
        with pytest.raises(tv.PyExp) as info:
            build(e, xs, evaluator)
        # the model stays usable
        xs[4].set_value(9)
        e.evaluate()
        e.end()
    assert str(info.value) == f'Tried to call pure virtual function "{kind}::{operation}"'


@pytest.mark.parametrize("inputs", ["deterministic", "random"])
@pytest.mark.parametrize("kind", sorted(INCREMENTAL))
def test_a_plain_incremental_evaluator_in_a_stochastic_environment_is_refused_naming_the_factory(kind, inputs):
    _, complete, _, factory_name, build = INCREMENTAL[kind]
    with quiet():
        e = tv.Env(True)
        xs = [e.continuous(0, 10, i) for i in range(5)]
        xs.append(e.normal(0, 1) if inputs == "random" else e.convert(2.5))
        with pytest.raises(tv.PyExp) as info:
            build(e, xs, complete())
        e.end()
    assert str(info.value).endswith(f"Please use a {factory_name}\n")
    assert isinstance(getattr(tv, factory_name), type)


def totals(build_one, seed, factory):
    """The README's Total over six decisions (and a random input), after random changes of
    one input at a time and solves: the readings, and those of a fresh build at the same values."""
    r = random.Random(seed)
    with quiet():
        e = tv.Env(True)
        xs = [e.continuous(0, 10, i) for i in range(6)]
        noise = e.normal(0, 1)
        outs = build_one(e, xs + [noise], factory())
        mean = e.aggregate_mean(e.sum(outs))
        e.evaluate()
        for _ in range(30):
            xs[r.randrange(6)].set_value(r.choice([0.1, 1.7, 3.3, 9.9]))
            e.evaluate()
        e.minimize_det(e.sqr(mean - 20), 30)
        readings = [o.get_values() for o in outs] + [mean.get_value()]
        values = [x.get_value() for x in xs]
        e.end()
        fresh = tv.Env(True)
        ys = [fresh.continuous(0, 10, v) for v in values]
        outs = build_one(fresh, ys + [fresh.normal(0, 1)], factory())
        mean = fresh.aggregate_mean(fresh.sum(outs))
        fresh.evaluate()
        expected = [o.get_values() for o in outs] + [mean.get_value()]
        fresh.end()
    return readings, expected


@pytest.mark.parametrize("seed", range(3))
@pytest.mark.parametrize("kind", sorted(INCREMENTAL))
def test_each_copy_of_a_factory_sees_only_its_own_values(kind, seed):
    _, _, factory, _, build = INCREMENTAL[kind]
    readings, expected = totals(build, seed, factory)
    assert readings == expected
