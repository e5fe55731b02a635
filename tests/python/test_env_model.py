import pytest

import tarvexdemo as tv


@pytest.fixture
def env():
    e = tv.Env()
    yield e
    e.end()


def raises_pyexp(text, call):
    with pytest.raises(tv.PyExp) as info:
        call()
    assert str(info.value) == text


def test_new_environment(env):
    assert env.version() == "Mervale Tarvex Version 2.1.0"
    assert env.get_number_variables() == 0
    assert env.get_number_constraints() == 0
    assert env.get_number_evaluations() == 0


def test_convert_forms(env):
    big = 2**53
    assert env.convert(True).get_value() == 1
    assert env.convert(2.5).get_value() == 2.5
    ints = env.convert([big + 1, big])
    assert (ints[0] - ints[1]).get_value() == 1  # integer constants keep every digit
    mixed = env.convert([big + 1, 0.5])
    assert (mixed[0] - env.convert(float(big))).get_value() == 0  # the mixed list holds reals
    assert [t.get_value() for t in env.convert([True, False])] == [1, 0]
    nested = env.convert([[1, 2], [], [3]])
    assert [[t.get_value() for t in row] for row in nested] == [[1, 2], [], [3]]
    deep = env.convert([[[[[[7.5]]]]]])
    assert deep[0][0][0][0][0][0].get_value() == 7.5
    assert env.convert([]) == []
    with pytest.raises(TypeError):
        env.convert([[[[[[[1]]]]]]])
    with pytest.raises(TypeError):
        env.convert("1")


@pytest.mark.parametrize(
    "call",
    [
        lambda e: e.seed(1.5),
        lambda e: e.seed(),
        lambda e: e.freeze_term(t=e.convert(1)),
        lambda e: e.sum([1, 2]),
        lambda e: e.sum(e.convert(1)),
        lambda e: e.abs(e.convert(1), "2"),
        lambda e: e.power(e.convert(2), exp=2),
    ],
    ids=["seed float", "seed missing", "keyword of positional-only", "numbers to sum", "term to sum",
         "str operand", "unknown keyword"],
)
def test_unaccepted_arguments_raise_type_error(env, call):
    with pytest.raises(TypeError):
        call(env)


def test_freezing_a_constant_changes_nothing(env):
    c = env.convert(1)
    env.freeze_term(c)
    env.unfreeze_terms([c])
    assert env.get_number_variables() == 0


def test_end_twice_does_nothing():
    e = tv.Env()
    e.end()
    e.end()
    assert e.version() == "Mervale Tarvex Version 2.1.0"


def test_ended_environment_raises_pyexp():
    e = tv.Env()
    e.end()
    raises_pyexp("Environment has been ended: it can no longer be used!\n", lambda: e.convert(1))


EMPTY_TERM = "Empty term handle: this operation needs a term of an environment!\n"


@pytest.mark.parametrize(
    "build",
    [lambda e: tv.Term(), lambda e: tv.Term() + 1, lambda e: -tv.Term(), lambda e: e.sqr(tv.Term()),
     lambda e: e.power(2, tv.Term())],
    ids=["bare", "operator", "negation", "function", "scalar function"],
)
def test_empty_term_results_refuse_value_access(env, build):
    empty = build(env)
    assert isinstance(empty, tv.Term)
    raises_pyexp(EMPTY_TERM, empty.get_value)
    raises_pyexp(EMPTY_TERM, empty.status_ok)
