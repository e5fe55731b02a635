"""A solve of a stochastic model is a fresh solve whatever the solves before it did: one over a user
stochastic term (whose sampled leaves lie on a later layer) gives what the same solve of a fresh build
gives, with as many calls of the sampler; one that finds its objective undefined ends `malformed`, as
for a deterministic model, and the solves after it are those of a fresh build."""
import random

import pytest

import tarvexdemo as tv
from demo import quiet
from test_model_state import ENV_BUILDERS


class Sampler(tv.UserStochTerm):
    """Draws that are a function of the features, counting its calls."""

    def __init__(self):
        super().__init__()
        self.calls = 0

    def sample_n(self, values, n):
        self.calls += 1
        r = random.Random(5)
        return [(values[0] - 2) ** 2 + r.gauss(0.0, 1.0) for _ in range(n)]


class VectorSampler(tv.UserStochVector):
    def __init__(self):
        super().__init__()
        self.calls = 0

    def sample_n(self, values, n):
        self.calls += 1
        r = random.Random(6)
        return [[(values[0] - 2) ** 2 + r.random(), values[0] * r.random()] for _ in range(n)]


# Every user stochastic builder of the module: the term over a decision x, and its sampler.
USER_STOCHASTIC = {
    "user_defined_stochastic_term": lambda e, x: (e.user_defined_stochastic_term([x], s := Sampler()), s),
    "user_defined_stochastic_vector":
        lambda e, x: (e.sum(e.user_defined_stochastic_vector([x], s := VectorSampler(), 2)), s),
}


def test_every_user_stochastic_builder_is_solved_again():
    assert sorted(USER_STOCHASTIC) == sorted(n for n in ENV_BUILDERS["user"] if "stochastic" in n)


class Counted(tv.UserEvalTerm):
    def __init__(self):
        super().__init__()
        self.calls = 0

    def evaluate(self, values):
        self.calls += 1
        return values[0] + (values[1] - values[2]) ** 2

    def incremental(self):
        return False


def model(builder, x0, y0):
    e = tv.Env(True)
    x = e.continuous(0, 4, x0)
    y = e.continuous(0, 4, y0)
    term, sampler = USER_STOCHASTIC[builder](e, x)
    counted = Counted()
    target = e.aggregate_mean(e.user_defined_term([term, y, x], counted))
    return e, x, y, target, (sampler, counted)


def solved(e, x, y, target, callbacks, steps=40):
    """A solve's result, decisions and the calls of the sampler and of a user-defined term over its
    sample in it."""
    before = [c.calls for c in callbacks]
    result = e.minimize_det(target, steps)
    return result, x.get_value(), y.get_value(), [c.calls - b for c, b in zip(callbacks, before)]


@pytest.mark.parametrize("builder", sorted(USER_STOCHASTIC))
def test_a_solve_again_over_a_user_stochastic_term_is_a_fresh_builds_solve(builder):
    with quiet():
        e, x, y, target, callbacks = model(builder, 3.5, 1.0)
        solved(e, x, y, target, callbacks)
        start = x.get_value(), y.get_value()
        again = solved(e, x, y, target, callbacks)
        e.end()
        fresh = model(builder, *start)
        first = solved(*fresh)
        fresh[0].end()
    assert again == first


# Models whose search meets an undefined objective: (the target over a decision x and random data).
UNDEFINED = {
    "log": lambda e, x: e.aggregate_mean(e.log(x + e.normal(0, 0.1))),
    "sqrt": lambda e, x: e.aggregate_mean(e.sqrt(x - 0.5 + e.normal(0, 0.1))),
    "div": lambda e, x: e.aggregate_mean(e.div(1, x - 0.5 + e.normal(0, 0.1)) + x),
}


def attempt(e, target, steps):
    try:
        return "returned", e.minimize_det(target, steps), e.get_status()
    except tv.PyExp as error:
        return "raised", str(error).split(":")[-1], e.get_status()


def undefined_then(model, steps, again):
    """A solve that meets the undefined objective, then solves of `again` steps from where it left
    the decisions: what each gives, beside what the same solve of a fresh build there gives."""
    out = []
    with quiet():
        e = tv.Env(True)
        x = e.continuous(0, 4, 3.0)
        target = UNDEFINED[model](e, x)
        out.append(attempt(e, target, steps))
        for _ in range(2):
            start = x.get_value()
            mine = attempt(e, target, again)
            fresh = tv.Env(True)
            fx = fresh.continuous(0, 4, start)
            theirs = attempt(fresh, UNDEFINED[model](fresh, fx), again)
            out.append((mine, x.get_value(), theirs, fx.get_value()))
            fresh.end()
        e.end()
    return out


@pytest.mark.parametrize("model", sorted(UNDEFINED))
def test_a_solve_that_meets_an_undefined_objective_ends_malformed_and_the_next_is_fresh(model):
    first, *later = undefined_then(model, 2000, 1)
    assert first[0] == "raised" and first[2] == tv.StatusType.malformed
    for mine, x, theirs, fx in later:
        assert (mine, x) == (theirs, fx)
