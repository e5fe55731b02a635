"""Each environment owns its random stream: what it draws (random data, reduced samples, the search's
moves) depends on its own seed and calls only, whatever other environments are built or used
meanwhile: between its calls, inside one of its callbacks (an inner model solved there) or on
another thread."""
import random
import threading

import pytest

import tarvexdemo as tv
from demo import quiet
from test_model_state import ENV_BUILDERS


class Draws(tv.UserDistribution):
    def sample_n(self, n):
        r = random.Random(3)
        return [r.gauss(1.0, 2.0) for _ in range(n)]


class VectorDraws(tv.UserVectorDistribution):
    def sample_n(self, n):
        r = random.Random(4)
        return [[r.randint(-3, 5), r.random()] for _ in range(n)]


# One random data term of every distribution builder of the module.
BUILDS = {
    "normal": lambda e: e.normal(1.0, 0.5),
    "continuous_uniform": lambda e: e.continuous_uniform(-1.0, 2.0),
    "discrete_uniform": lambda e: e.discrete_uniform(-2**31, 2**31 - 1),
    "bernoulli": lambda e: e.bernoulli(0.3),
    "binomial": lambda e: e.binomial(0.4, 6),
    "poisson": lambda e: e.poisson(2.5, 20),
    "gamma": lambda e: e.gamma(2.0, 0.5, 10.0),
    "continuous_exponential": lambda e: e.continuous_exponential(1.5, 0.0, 5.0),
    "discrete_exponential": lambda e: e.discrete_exponential(0.7, 0.0, 6.0),
    "categorical_distribution": lambda e: e.categorical_distribution([0.2, 0.5, 0.3], [1, 4, -2]),
    "user_distribution": lambda e: e.user_distribution(Draws()),
    "user_vector_distribution": lambda e: e.user_vector_distribution(VectorDraws())[1],
}


def test_every_distribution_builder_is_drawn():
    assert sorted(BUILDS) == sorted(ENV_BUILDERS["distribution"])


def another_model():
    """A model of its own, drawing and solving."""
    inner = tv.Env(True)
    x = inner.continuous(0, 1, 0.5)
    inner.minimize_det(inner.aggregate_mean(inner.sqr(x - inner.normal(0.5, 1.0))), 3)
    inner.end()


class Building(tv.UserEvalTerm):
    """A term whose evaluation builds and solves a model of its own, when told to."""

    def __init__(self, builds):
        super().__init__()
        self.builds, self.calls = builds, 0

    def evaluate(self, values):
        self.calls += 1
        if self.calls > 10000:  # a search that never ends otherwise
            raise RuntimeError("too many calls")
        if self.builds:
            another_model()
        return values[0]

    def incremental(self):
        return False


def between(e, x):
    another_model()


KEPT = []


def kept_beside(e, x):
    # a model built and left standing beside this one (ended after the test)
    kept = tv.Env(True)
    kept.seed(9)
    kept.normal(0.0, 1.0)
    kept.discrete_uniform(0, 9)
    KEPT.append(kept)


def in_a_callback(e, x):
    e.user_defined_term([x], Building(True))
    x.set_value(0.25)
    e.evaluate()


def on_another_thread(e, x):
    t = threading.Thread(target=another_model)
    t.start()
    t.join()


OTHERS = {"between": between, "kept_beside": kept_beside, "in_a_callback": in_a_callback,
          "on_another_thread": on_another_thread}


def drawn(build, other):
    """The values of two random data terms of one build, made before and after the other models."""
    with quiet():
        e = tv.Env(True)
        e.seed(5)
        x = e.continuous(0, 1, 0.5)
        first = build(e)
        if other is not None:
            other(e, x)
        second = build(e)
        values = first.get_values(), second.get_values()
        e.end()
        while KEPT:
            KEPT.pop().end()
    return values


@pytest.mark.parametrize("other", OTHERS)
@pytest.mark.parametrize("builder", sorted(BUILDS))
def test_random_data_are_drawn_as_alone(builder, other):
    assert drawn(BUILDS[builder], OTHERS[other]) == drawn(BUILDS[builder], None)


def solved(stochastic, builds, steps):
    """A solve whose user term builds and solves a model of its own at every call, or not: its
    result, the decisions and the number of the term's calls."""
    with quiet():
        e = tv.Env(stochastic)
        e.seed(7)
        xs = [e.continuous(0, 4, 3.0) for _ in range(3)]
        term = Building(builds)
        f = e.user_defined_term([e.sum(xs)], term)
        target = e.sqr(f - 4)
        if stochastic:
            target = e.aggregate_mean(target + e.normal(0.0, 1.0) * xs[0])
        result = e.minimize_det(target, steps)
        decisions = [x.get_value() for x in xs]
        e.end()
    return result, decisions, term.calls


@pytest.mark.parametrize("steps", [1, 40])
@pytest.mark.parametrize("stochastic", [False, True])
def test_a_solve_whose_callbacks_build_models_is_the_solve_alone(stochastic, steps):
    assert solved(stochastic, True, steps) == solved(stochastic, False, steps)
