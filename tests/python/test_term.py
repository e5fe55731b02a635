import pytest

import tarvexdemo as tv

BOOLEAN_USE = (
    "You cannot use Tarvex::Term in combination with 'and', 'or', and 'not'\n\t Please use the "
    "corresponding environment functions\nNOTE: This message may be the result of Python trying to "
    "convert a Term into a Boolean value implicitly, for example when using Env::convert on a list "
    "that contains Terms.\n"
)


@pytest.mark.parametrize(
    "truth_test",
    [
        lambda t: bool(t),
        lambda t: 1 if t else 0,
        lambda t: t and 1,
        lambda t: t or 1,
        lambda t: not t,
    ],
    ids=["bool", "if", "and", "or", "not"],
)
def test_truth_test_of_a_term_raises_pyexp(truth_test):
    with pytest.raises(tv.PyExp) as info:
        truth_test(tv.Term())
    assert str(info.value) == BOOLEAN_USE


def test_term_constructor_takes_no_arguments():
    assert isinstance(tv.Term(), tv.Term)
    with pytest.raises(TypeError):
        tv.Term(1)
