"""Python numbers of every type as the model takes them: an integer (Python's int or bool, a NumPy integer of
any width) stays an integer, every other real number (NumPy's floats of every width, a Fraction, a Decimal)
keeps its fraction, and anything else is refused."""
import decimal
import fractions
import operator
import tracemalloc

import pytest

import tarvexdemo as tv
from support import (CLAIMED_LENGTHS, call_outcome, child_result, claimed_length_text, lying_sequence,
                     reading)

np = pytest.importorskip("numpy")

INTEGERS = {
    **{name: getattr(np, name)(2) for name in
       ("int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64")},
    "bool_": np.bool_(True),
    "int": 2,
    "bool": True,
    "0-d int64": np.array(2),
    "0-d uint8": np.array(2, dtype=np.uint8),
}
REALS = {
    "float16": np.float16(2.75),
    "float32": np.float32(2.75),
    "float64": np.float64(2.75),
    "longdouble": np.longdouble("2.75"),
    "Fraction": fractions.Fraction(11, 4),
    "Decimal": decimal.Decimal("2.75"),
    "float": 2.75,
    "0-d float64": np.array(2.75),
    "0-d float32": np.array(2.75, dtype=np.float32),
    "0-d longdouble": np.array(2.75, dtype=np.longdouble),
    "0-d Fraction": np.array(fractions.Fraction(11, 4), dtype=object),
}
REFUSED = {
    "complex64": np.complex64(2.75),
    "complex128": np.complex128(2.75),
    "complex": 2.75 + 0j,
    "str": "2.75",
    "None": None,
    "0-d str": np.array("2.75"),
    "0-d complex": np.array(2.75 + 0j),
    "0-d None": np.array(None, dtype=object),
}
NUMBERS = {**INTEGERS, **REALS, **REFUSED}


def python_number(number):
    """The Python int or float the model reads a number as; None for a number it refuses."""
    if number in REFUSED:
        return None
    value = NUMBERS[number]
    return int(value) if number in INTEGERS else float(value)


ARITHMETIC = {"+": operator.add, "-": operator.sub, "*": operator.mul, "/": operator.truediv,
              "%": operator.mod, "^": operator.xor}
ORDERS = {"<": operator.lt, "<=": operator.le, ">": operator.gt, ">=": operator.ge}
EQUALITIES = {"==": operator.eq, "!=": operator.ne}


def operator_places():
    # each group at a point of x where the number's fraction decides the result
    for point, ops in ((3.5, ARITHMETIC), (2.5, ORDERS), (2.75, EQUALITIES)):
        for symbol, op in ops.items():
            yield f"x {symbol} v", (point, lambda e, x, v, op=op: op(x, v))
            yield f"v {symbol} x", (point, lambda e, x, v, op=op: op(v, x))


# Every place where a number becomes part of the model: (the value of x, the term it gives).
PLACES = {
    "convert": (1.0, lambda e, x, v: e.convert(v)),
    "convert a list": (1.0, lambda e, x, v: e.convert([1, v])[1]),
    "convert a nested list": (1.0, lambda e, x, v: e.convert([[v], [v]])[1][0]),
    "convert an array": (1.0, lambda e, x, v: e.convert(np.array([v, v]))[1]),
    **dict(operator_places()),
    "power(x, v)": (3.5, lambda e, x, v: e.power(x, v)),
    "power(v, x)": (3.5, lambda e, x, v: e.power(v, x)),
    "div(x, v)": (6.0, lambda e, x, v: e.div(x, v)),
    "eucl(x, v)": (3.5, lambda e, x, v: e.eucl(x, v)),
    "if_ then": (1.0, lambda e, x, v: e.if_(x >= 0, v, x)),
    "if_ otherwise": (1.0, lambda e, x, v: e.if_(x < 0, x, v)),
    "sum of converted data": (1.0, lambda e, x, v: e.sum(e.convert(np.array([v, v])))),
    "scalar_product with data": (3.5, lambda e, x, v: e.scalar_product([x, x], e.convert([v, v]))),
    "tensor from an array": (1.0, lambda e, x, v: e.tensor(np.array([v, v]))[e.convert(1)]),
    "tensor from rows": (1.0, lambda e, x, v: e.tensor([[v, v]])[e.convert(0), e.convert(1)]),
    "canvas from an array": (1.0, lambda e, x, v: e.canvas(np.array([v, v]))[[e.convert(1)]]),
    "continuous bounds": (1.0, lambda e, x, v: e.continuous(v, v)),
    "ith_smallest_value rank": (1.0, lambda e, x, v: e.ith_smallest_value(v, [x, e.convert(3.0), e.convert(-2.0)])[0]),
    "set_value": (1.0, lambda e, x, v: (x.set_value(v), x)[1]),
    "continuous_uniform bounds": (1.0, lambda e, x, v: e.aggregate_mean(e.continuous_uniform(v, v))),
    "relative frequency threshold": (1.0, lambda e, x, v: e.aggregate_relative_frequency_leq(
        e.continuous_uniform(2.5, 2.5), v)),
}

# Places that take integers only: a real is refused there as a Python float is.
INTEGER_PLACES = {
    "permutation size": lambda e, v: e.sum(e.permutation(v).get_variables()),
    "categorical allowed values": lambda e, v: e.categorical(0, 5, [v]),
    "discrete_uniform bounds": lambda e, v: e.aggregate_mean(e.discrete_uniform(v, v)),
    "binomial trials": lambda e, v: e.aggregate_mean(e.binomial(1.0, v)),
}

# == and != of a term with a value it refuses: Python's answer for objects that do not compare, no term
UNEQUAL = {"x == v": False, "v == x": False, "x != v": True, "v != x": True}


def read_at(make, number_value):
    """The reading of make(e, number_value) in a fresh stochastic environment (what it gave, if no term)."""
    e = tv.Env(True)
    try:
        term = make(e, number_value)
        e.evaluate()
        return reading(term) if isinstance(term, tv.Term) else term
    finally:
        e.end()


def at_point(place):
    point, make = PLACES[place]
    return lambda e, v: make(e, e.continuous(-10, 10, point), v)


# An array of no dimensions left of a comparison runs NumPy's own comparison, elementwise, before the
# term's reflected one: an array of a number gets a term from it and asks its truth, which a term refuses;
# an array of a value the model refuses is refused as that value is right of the comparison.
NUMPY_COMPARES_FIRST = {f"v {symbol} x" for symbol in {**ORDERS, **EQUALITIES}}


@pytest.mark.parametrize("number", NUMBERS)
@pytest.mark.parametrize("place", PLACES)
def test_a_number_counts_as_the_python_int_or_float_it_is(place, number):
    expected = python_number(number)
    if place in NUMPY_COMPARES_FIRST and number.startswith("0-d") and expected is not None:
        with pytest.raises(tv.PyExp, match="^You cannot use Tarvex::Term in combination with 'and', 'or', and 'not'"):
            read_at(at_point(place), NUMBERS[number])
        return
    if expected is None and place in UNEQUAL:
        assert read_at(at_point(place), NUMBERS[number]) == UNEQUAL[place]
        return
    if expected is None:
        with pytest.raises(TypeError):
            read_at(at_point(place), NUMBERS[number])
        return
    assert read_at(at_point(place), NUMBERS[number]) == read_at(at_point(place), expected)


@pytest.mark.parametrize("number", NUMBERS)
@pytest.mark.parametrize("place", INTEGER_PLACES)
def test_a_place_for_integers_takes_no_other_number(place, number):
    if number not in INTEGERS:
        with pytest.raises(TypeError):
            read_at(INTEGER_PLACES[place], NUMBERS[number])
        return
    assert read_at(INTEGER_PLACES[place], NUMBERS[number]) == read_at(INTEGER_PLACES[place], int(NUMBERS[number]))


# Integers beyond long: refused naming the integer, for a NumPy integer as for a Python int (NumPy's own
# unsigned array of them too), never taken as the double nearest to them.
BEYOND_LONG = {"uint64 2**63": np.uint64(2**63), "uint64 2**64 - 1": np.uint64(2**64 - 1)}


def refusal_at(make, value):
    with pytest.raises(OverflowError) as info:
        read_at(make, value)
    return str(info.value)


@pytest.mark.parametrize("number", BEYOND_LONG)
@pytest.mark.parametrize("place", ["convert", "convert a list", "convert an array", "x + v", "x < v",
                                   "tensor from an array"])
def test_a_numpy_integer_beyond_long_is_refused_as_the_python_int(place, number):
    value = BEYOND_LONG[number]
    assert refusal_at(at_point(place), value) == refusal_at(at_point(place), int(value))
    assert refusal_at(at_point(place), value).startswith(f"The integer {int(value)} lies beyond the 64-bit integers")


def test_an_array_of_no_dimensions_is_its_number_and_one_of_one_dimension_a_list(env):
    x = env.continuous(-10, 10, 1.0)
    x.set_value(np.array(2.75, dtype=np.float32))
    results = [x + np.array(2.75, dtype=np.float32), x * np.array(2, dtype=np.int8)]
    listed = env.convert(np.array([2.75], dtype=np.float32))
    env.evaluate()
    assert [x.get_value()] + [t.get_value() for t in results] == [2.75, 5.5, 5.5]
    assert [t.get_value() for t in listed] == [2.75]
    assert [env.categorical(0, 5, np.array(2)).get_value(), env.ordinal(0, 5, np.array(3.0)).get_value()] == [2, 3]


# Finite numbers beyond the range of a double, of every type that can hold one: refused as Python refuses
# float() of such an int or Fraction. Infinities stay infinities.
BEYOND_DOUBLE = {
    "int": 10**400,
    "-int": -10**400,
    "Fraction": fractions.Fraction(10**400, 3),
    "longdouble": np.longdouble("1e4000"),
    "-longdouble": np.longdouble("-1e4000"),
    "0-d longdouble": np.array(np.longdouble("1e4000")),
    "Decimal": decimal.Decimal("1e400"),
    "-Decimal": decimal.Decimal("-1e400"),
}
INFINITIES = {
    "float": float("inf"),
    "longdouble": np.longdouble("inf"),
    "Decimal": decimal.Decimal("Infinity"),
    "-Decimal": decimal.Decimal("-Infinity"),
    "0-d float64": np.array(-np.inf),
}
EXTREME_PLACES = ["convert", "convert a list", "x + v", "v * x", "x < v", "if_ then", "continuous bounds",
                  "set_value", "relative frequency threshold"]


@pytest.mark.parametrize("number", BEYOND_DOUBLE)
@pytest.mark.parametrize("place", EXTREME_PLACES)
def test_a_finite_number_beyond_the_double_range_is_refused_whatever_its_type(place, number):
    # an int is beyond the 64-bit integers first
    with pytest.raises(OverflowError if number in ("int", "-int") else TypeError):
        read_at(at_point(place), BEYOND_DOUBLE[number])


@pytest.mark.parametrize("number", INFINITIES)
@pytest.mark.parametrize("place", ["convert", "x + v", "x < v"])
def test_an_infinity_of_any_type_is_the_float_infinity(place, number):
    value = INFINITIES[number]
    assert read_at(at_point(place), value) == read_at(at_point(place), float(value))


class Raising(fractions.Fraction):
    """A number whose conversion to float, int or truth raises what it is given."""

    def __new__(cls, raised):
        self = super().__new__(cls, 11, 4)
        self.raised = raised
        return self

    def _raise(self):
        raise self.raised

    __float__ = __index__ = __int__ = __bool__ = _raise


# Raised inside a conversion: what says that the conversion failed becomes the library's TypeError;
# anything else (an interrupt, an exit, memory running out, a fault of the number's own code) passes on.
PASSED_ON = [KeyboardInterrupt, SystemExit, MemoryError, ZeroDivisionError, RuntimeError]
FLAG_PLACES = {
    "Env stochastic": lambda e, v: tv.Env(v),
    "partial_sorting maximize": lambda e, v: e.partial_sorting([e.convert(1), e.convert(2)], 1, v),
}


def every_argument_place():
    yield from ((place, at_point(place)) for place in PLACES)
    yield from INTEGER_PLACES.items()
    yield from FLAG_PLACES.items()


ARGUMENT_PLACES = dict(every_argument_place())


@pytest.mark.parametrize("raised", PASSED_ON, ids=[r.__name__ for r in PASSED_ON])
@pytest.mark.parametrize("place", ARGUMENT_PLACES)
def test_an_exception_other_than_a_failed_conversion_passes_on_unchanged(place, raised):
    with pytest.raises(raised, match="^raised inside$"):
        read_at(ARGUMENT_PLACES[place], Raising(raised("raised inside")))


def test_ctrl_c_during_a_slow_conversion_interrupts_the_call():
    results = child_result("""
        import fractions, os, signal, sys, threading, time
        import tarvexdemo as tv

        slept = []

        class Slow(fractions.Fraction):
            def __float__(self):
                # Ctrl-C comes once the conversion is under way, whatever the machine's load
                threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT)).start()
                time.sleep(5)
                slept.append(True)  # reached only where Ctrl-C did not end the sleep
                return 2.5

        e = tv.Env()
        x = e.continuous(0, 10, 1.0)
        calls = [lambda: e.convert(Slow(5, 2)), lambda: e.convert([1.5, Slow(5, 2)]), lambda: x + Slow(5, 2),
                 lambda: x.set_value(Slow(5, 2)), lambda: e.enforce_leq(x, Slow(5, 2), "c")]
        results = []
        for call in calls:
            slept.clear()
            try:
                call()
                results.append("returned")
            except KeyboardInterrupt:
                results.append("interrupted late" if slept else "interrupted")
            except Exception as error:
                results.append(type(error).__name__)
        print("RESULT", results, file=sys.stderr)
    """)
    assert results == ["interrupted"] * 5


@pytest.mark.parametrize("raised", [ValueError, OverflowError, TypeError])
@pytest.mark.parametrize("place", ["convert", "convert a list", "x + v", "set_value", "continuous bounds"])
def test_a_failed_conversion_refuses_the_number(place, raised):
    with pytest.raises(TypeError, match="incompatible|unsupported"):
        read_at(at_point(place), Raising(raised("raised inside")))


# Integer parameters of C's int: a Python int beyond its 32 bits is refused, not cut to its low bits (each
# value's low bits are a size that builds quickly, so that a cut shows as a model made).
INT_PARAMETERS = {
    "partition sets": lambda e, v: e.partition(v, 3),
    "partition items": lambda e, v: e.partition(2, v),
    "seed": lambda e, v: e.seed(v),
    "permutation size": lambda e, v: e.permutation(v),
    "clean_solution": lambda e, v: e.clean_solution(v),
}
BEYOND_INT = {"2**32 + 2": 2**32 + 2, "2**31": 2**31, "-2**32 + 3": -2**32 + 3, "2**63 - 1": 2**63 - 1,
              "uint32 2**32 - 1": np.uint32(2**32 - 1), "int64 2**33 + 7": np.int64(2**33 + 7)}


@pytest.mark.parametrize("number", BEYOND_INT)
@pytest.mark.parametrize("place", INT_PARAMETERS)
def test_an_integer_beyond_the_range_of_an_int_parameter_is_refused(place, number):
    with pytest.raises(TypeError):
        read_at(INT_PARAMETERS[place], BEYOND_INT[number])


class ArrayLike:
    """A scalar or a list of floats in one type, both convertible by float(), as some array types are:
    a scalar has no length."""

    def __init__(self, data):
        self.data = data

    def __float__(self):
        return float(self.data if isinstance(self.data, float) else self.data[0])

    def __len__(self):
        if isinstance(self.data, float):
            raise TypeError("a scalar has no length")
        return len(self.data)

    def __getitem__(self, i):
        if isinstance(self.data, float):
            raise IndexError("a scalar has no elements")
        return self.data[i]


def test_a_container_is_no_number_though_a_scalar_of_its_type_was_one(env):
    assert env.continuous(0, 10, ArrayLike(2.5)).get_value() == 2.5
    with pytest.raises(TypeError):
        env.continuous(0, 10, ArrayLike([2.5]))
    x = env.continuous(0, 10, 1.0)
    with pytest.raises(TypeError):
        x.set_value(ArrayLike([2.5, 3.5]))


def lengthless(raised):
    """A list class whose __len__ raises raised("raised inside")."""
    class Lengthless(list):
        def __len__(self):
            raise raised("raised inside")
    return Lengthless


# The list places of each kind of element: an error that its __len__ raises passes on unless it says that
# the object has no length (TypeError, as len() raises): a LookupError there is the list's own fault.
LIST_PLACES = {
    "sum of terms": lambda e, x, lst: e.sum(lst([x, x])),
    "max of terms": lambda e, x, lst: e.max(lst([x, x])),
    "convert a list": lambda e, x, lst: e.convert(lst([1.5, 2.5])),
    "convert a nested list": lambda e, x, lst: e.convert([lst([1.5]), [2.5]]),
    "categorical allowed values": lambda e, x, lst: e.categorical(0, 5, lst([1, 2])),
    "tensor from rows": lambda e, x, lst: e.tensor(lst([[1.0, 2.0]])),
    "user-defined term inputs": lambda e, x, lst: e.user_defined_term(lst([x]), tv.UserEvalTerm()),
}
LEN_PASSED_ON = [KeyError, IndexError, LookupError, KeyboardInterrupt, MemoryError, RuntimeError]


@pytest.mark.parametrize("raised", LEN_PASSED_ON, ids=[r.__name__ for r in LEN_PASSED_ON])
@pytest.mark.parametrize("place", LIST_PLACES)
def test_an_exception_in_the_length_of_a_list_passes_on_unless_it_says_there_is_none(env, place, raised):
    x = env.continuous(0, 1, 0.5)
    with pytest.raises(raised, match="raised inside"):
        LIST_PLACES[place](env, x, lengthless(raised))
    with pytest.raises(TypeError, match="incompatible"):
        LIST_PLACES[place](env, x, lengthless(TypeError))


# The list places, and one that a call reads itself (a tensor's index list).
READ_LIST_PLACES = {
    **LIST_PLACES,
    "tensor index list": lambda e, x, lst: e.tensor([[1.0, 2.0]])[[lst([e.convert(0), e.convert(1)])]],
}
# The list's argument as the method's signature names it (an unnamed one by its place after self).
LIST_ARGUMENTS = {"categorical allowed values": "allowed", "tensor from rows": "data", "sum of terms": "terms",
                  "max of terms": "terms", "convert a list": "data", "convert a nested list": "data",
                  "user-defined term inputs": "terms"}


# A list whose length lies (far beyond any memory, or beyond its items) is refused at every list place,
# naming the argument and the length it claimed, before anything is made for it: not with the words of
# C++'s allocation nor with the sequence's own IndexError.
@pytest.mark.parametrize("claimed", CLAIMED_LENGTHS)
@pytest.mark.parametrize("kind", ["list", "sequence"])
@pytest.mark.parametrize("place", READ_LIST_PLACES)
def test_a_list_whose_length_lies_is_refused_naming_the_argument_and_the_length(env, place, kind, claimed):
    x = env.continuous(0, 1, 0.5)
    lying = lying_sequence(kind, CLAIMED_LENGTHS[claimed])
    argument = rf"(item \d+ of )?the argument '{LIST_ARGUMENTS.get(place, 'arg0')}' of \w+\(\) "
    with pytest.raises(tv.PyExp, match=argument + claimed_length_text(CLAIMED_LENGTHS[claimed])):
        READ_LIST_PLACES[place](env, x, lying)
    assert env.sum([x, x]).get_value() == 1.0

class IntSubclass(int):
    pass


# set_value's number and the form of the constant's value that the trace shows after it: an integer stays
# one (also where it reaches the integer form ahead of its turn), a real is a real; an int beyond long is
# refused (None).
# (A continuous decision holds a real whatever the form: it computes as the decision built at that value.)
SET_VALUE_FORMS = {
    "int": (3, "3 (long_64)"),
    "negative int": (-4, "-4 (long_64)"),
    "int subclass": (IntSubclass(3), "3 (long_64)"),
    "bool": (True, "1 (long_64)"),
    "numpy bool": (np.bool_(True), "true (bool)"),
    "int64": (np.int64(3), "3 (long_64)"),
    "float": (3.0, "3.000000 (double)"),
    "float32": (np.float32(3), "3.000000 (double)"),
    "int beyond long": (2**63, None),
}


@pytest.mark.parametrize("number", SET_VALUE_FORMS)
def test_set_value_keeps_the_form_of_its_number(capfd, number):
    value, shown = SET_VALUE_FORMS[number]
    e = tv.Env()
    x = e.convert(0.5)
    e.sum([x, x])
    capfd.readouterr()
    if shown is None:
        with pytest.raises(OverflowError):
            x.set_value(value)
        e.end()
        return
    x.set_value(value)
    e.evaluate()
    e.end()
    out, _ = capfd.readouterr()
    assert f"0:{shown} 1:{shown}" in out


class FloatSubclass(float):
    pass


def during_an_evaluation(call):
    """call(method, e, x) made by a callback of an evaluation of e."""
    return lambda m, e, x, hook: (setattr(hook, "hook", lambda: call(m, e, x)), x.set_value(2.0), e.evaluate())


# A call of set_value that Python makes with a float or an int that fits a long runs without pybind11's
# dispatch; every other call goes on to pybind11's function, the method's __func__. Both give the same.
SET_VALUE_NUMBERS = {
    "int": 3, "negative int": -4, "largest long": 2**63 - 1, "smallest long": -2**63, "int beyond long": 2**63,
    "int beyond double": 10**400, "float": 2.5, "nan": float("nan"), "inf": float("inf"), "beyond the bounds": 1e30,
    "bool": True, "int subclass": IntSubclass(3), "float subclass": FloatSubclass(2.5), "int64": np.int64(3),
    "float64": np.float64(2.5), "numpy bool": np.bool_(False), "str": "2.5",
}
SET_VALUE_CALLS = {
    **{number: lambda m, e, x, hook, v=v: m(x, v) for number, v in SET_VALUE_NUMBERS.items()},
    "no number": lambda m, e, x, hook: m(x),
    "two numbers": lambda m, e, x, hook: m(x, 1, 2),
    "keyword": lambda m, e, x, hook: m(x, arg0=3),
    "no term": lambda m, e, x, hook: m(5, 1),
    "an environment for the term": lambda m, e, x, hook: m(e, 1),
    "a term never initialised": lambda m, e, x, hook: m(tv.Term.__new__(tv.Term), 3),
    "a term of no environment": lambda m, e, x, hook: m(tv.Term(), 2.5),
    "a term of a subclass": lambda m, e, x, hook: m(type("Sub", (tv.Term,), {})(), 3),
    "ended environment": lambda m, e, x, hook: (e.end(), m(x, 3)),
    "int during an evaluation": during_an_evaluation(lambda m, e, x: m(x, 3)),
    "float during an evaluation": during_an_evaluation(lambda m, e, x: m(x, 2.5)),
}


@pytest.mark.parametrize("case", SET_VALUE_CALLS)
def test_set_value_gives_the_same_as_pybind11s_function(capfd, case):
    method = tv.Term.set_value
    assert call_outcome(capfd, method, SET_VALUE_CALLS[case]) == call_outcome(capfd, method.__func__,
                                                                               SET_VALUE_CALLS[case])


# Nor does such a call make a bound method or a tuple of its arguments: a loop of them allocates nothing.
def test_set_value_and_evaluate_make_no_python_object():
    e = tv.Env()
    x = e.continuous(-10, 10, 1.0)
    e.sum([x, x])

    def calls():
        tracemalloc.reset_peak()
        held = tracemalloc.get_traced_memory()[0]
        x.set_value(3)
        e.evaluate()
        x.set_value(2.5)
        e.evaluate()
        return tracemalloc.get_traced_memory()[1] - held

    tracemalloc.start()
    try:
        assert [calls() for _ in range(3)] == [0, 0, 0]
    finally:
        tracemalloc.stop()
        e.end()


# A complex number that a callback returns is refused, whatever its type (NumPy's convert to their real
# part through float() and int(), the imaginary part dropped), alone or in an array, in every method that
# returns numbers.
from test_callbacks import CALLBACK_METHODS, WANTED, callback_returning, run_callback  # noqa: E402

COMPLEX_RESULTS = {
    "complex": 2.5 + 1j,
    "complex128": np.complex128(2.5 + 1j),
    "complex64": np.complex64(2.5 + 1j),
    "complex128 without imaginary part": np.complex128(2.5),
    "0-d complex array": np.array(2.5 + 1j),
}


def as_array(result):
    """The result with its innermost list of numbers a complex array (a number a 0-d array)."""
    if isinstance(result, tuple):
        return result[0], as_array(result[1])
    if isinstance(result, list) and result and isinstance(result[0], list):
        return [np.array(row, dtype=complex) for row in result]
    return np.array(result, dtype=complex)


NUMBER_RESULTS = [m for m in CALLBACK_METHODS if m in WANTED and "number" in WANTED[m]]


@pytest.mark.parametrize("form", [*COMPLEX_RESULTS, "complex array"])
@pytest.mark.parametrize("method", NUMBER_RESULTS)
def test_a_complex_number_a_callback_returns_is_refused(method, form):
    shape = CALLBACK_METHODS[method][2]
    result = as_array(shape(2.5 + 1j)) if form == "complex array" else shape(COMPLEX_RESULTS[form])
    callback = callback_returning(method, [result])
    with pytest.raises(tv.PyExp, match=f"must return {WANTED[method]}$"):
        run_callback(method, callback)
