import math
import os
import subprocess
import sys
import operator
from fractions import Fraction

import pytest

import exact_evaluator
import tarvexdemo as tv
from support import HANG_SECONDS, reading


# (case, expression over a term t holding the integer 4, expected value)
ARITHMETIC = [
    ("t + 1", lambda t: t + 1, 5),
    ("1 + t", lambda t: 1 + t, 5),
    ("True + t", lambda t: True + t, 5),
    ("t * 2.5", lambda t: t * 2.5, 10),
    ("2.5 * t", lambda t: 2.5 * t, 10),
    ("t - 2", lambda t: t - 2, 2),
    ("2 - t", lambda t: 2 - t, -2),
    ("t / 2", lambda t: t / 2, 2),
    ("2 / t", lambda t: 2 / t, 0.5),
    ("t % 3", lambda t: t % 3, 1),
    ("2 % t", lambda t: 2 % t, 2),
    ("t ^ 2 is power", lambda t: t ^ 2, 16),
    ("2 ^ t is power", lambda t: 2 ^ t, 16),
    ("t ^ 0.5", lambda t: t ^ 0.5, 2),
    ("2 ^ t + 1 keeps Python's precedence", lambda t: 2 ^ t + 1, 32),
    ("-t", lambda t: -t, -4),
    ("t + t", lambda t: t + t, 8),
    ("t * t - t", lambda t: t * t - t, 12),
    ("large int on the left", lambda t: 2**40 + t, 2**40 + 4),
]

COMPARISONS = [
    ("t < 5", lambda t: t < 5, 1),
    ("t < 4", lambda t: t < 4, 0),
    ("5 < t", lambda t: 5 < t, 0),
    ("t <= 4", lambda t: t <= 4, 1),
    ("t > 3.5", lambda t: t > 3.5, 1),
    ("3 > t", lambda t: 3 > t, 0),
    ("t >= 5", lambda t: t >= 5, 0),
    ("4 >= t", lambda t: 4 >= t, 1),
    ("t == 4", lambda t: t == 4, 1),
    ("4.0 == t", lambda t: 4.0 == t, 1),
    ("t != 4", lambda t: t != 4, 0),
    ("3 != t", lambda t: 3 != t, 1),
    ("t == t", lambda t: t == t, 1),
    ("not_ of t", lambda t: t.not_(), 0),
    ("not_ of t - 4", lambda t: (t - 4).not_(), 1),
    ("count of true comparisons", lambda t: (t < 5) + (t > 1) + (t == 3), 2),
]


@pytest.mark.parametrize("case, build, expected", ARITHMETIC + COMPARISONS,
                         ids=[c for c, _, _ in ARITHMETIC + COMPARISONS])
def test_operator_values(env, case, build, expected):
    result = build(env.convert(4))
    assert isinstance(result, tv.Term)
    assert result.get_value() == pytest.approx(expected)


@pytest.mark.parametrize(
    "expression",
    [
        lambda t: t ** 2,
        lambda t: 2 ** t,
        lambda t: t // 2,
        lambda t: +t,
        lambda t: abs(t),
        lambda t: ~t,
        lambda t: t & t,
        lambda t: t | 1,
        lambda t: t + "1",
        lambda t: "1" - t,
        lambda t: t < "a",
        lambda t: t + None,
        lambda t: t + [1],
    ],
    ids=["pow", "rpow", "floordiv", "pos", "abs", "invert", "and", "or", "str", "rstr", "lt-str",
         "None", "list"],
)
def test_unaccepted_operators_and_operands_raise_type_error(env, expression):
    with pytest.raises(TypeError):
        expression(env.convert(4))


def test_unaccepted_operand_answers_not_implemented(env):
    t = env.convert(4)
    assert t.__add__("1") is NotImplemented
    assert t.__lt__(object()) is NotImplemented


def test_terms_are_not_hashable(env):
    t = env.convert(1)
    with pytest.raises(TypeError):
        {t}
    with pytest.raises(TypeError):
        hash(t)


def test_membership_test_of_a_term_list_raises_pyexp(env):
    t = env.convert(1)
    with pytest.raises(tv.PyExp):
        t in [env.convert(1)]


# No form takes it as the double nearest to it (which would read as another integer).
def test_int_beyond_64_bits_is_refused_as_an_operand(env):
    with pytest.raises(OverflowError, match="^The integer 1180591620717411303424 lies beyond the 64-bit integers"):
        env.convert(1) + 2**70


@pytest.mark.parametrize("value, expected", [(True, 1.0), (7, 7.0), (2.5, 2.5), (False, 0.0)])
def test_set_value_overloads(env, value, expected):
    t = env.convert(0)
    t.set_value(value)
    assert t.get_value() == expected


def test_value_access_of_a_term(env):
    t = env.convert(3)
    assert t.status_ok() is True
    assert t.is_deterministic() is True
    with pytest.raises(tv.PyExp) as info:
        t.get_values()
    assert str(info.value) == "Cannot return distribution for a deterministic term!\n"


def test_undefined_value_is_reported_not_returned(env):
    q = 1 / env.convert(0)
    assert q.status_ok() is False
    with pytest.raises(tv.PyExp) as info:
        q.get_value()
    assert str(info.value) == (
        "Cannot return the value of this term at the current setting of decision variables!\n"
        "Term value is undefined\n"
    )


NAN = float("nan")
NAN_OPERAND = "Error in a comparison operator: the number compared is NaN, which no value can be compared with!\n"
COMPARISON_OPERATORS = [("<", operator.lt), ("<=", operator.le), (">", operator.gt), (">=", operator.ge),
                        ("==", operator.eq), ("!=", operator.ne)]


@pytest.mark.parametrize("side", ["term op nan", "nan op term"])
@pytest.mark.parametrize("symbol, compare", COMPARISON_OPERATORS, ids=[s for s, _ in COMPARISON_OPERATORS])
def test_a_comparison_with_a_literal_nan_is_refused_as_a_nan_bound_is(env, symbol, compare, side):
    x = env.continuous(0, 1, 0.5)
    with pytest.raises(tv.PyExp) as info:
        compare(x, NAN) if side == "term op nan" else compare(NAN, x)
    assert str(info.value) == NAN_OPERAND
    # the constraint forms refuse it alike
    with pytest.raises(tv.PyExp, match="is NaN, which no value can be compared with!"):
        env.leq(x, NAN)


def nan_after_five(e, d):
    """d until d passes 5, NaN beyond (inf - inf: computed from it, d's sum would be undefined)."""
    return e.if_(d > 5, e.exp(d * (709.79 / 5)) - e.exp(d * (709.79 / 5)), d)


# (operand pair, left, right): x is a real at 1.5, k an integer at 3, n reads NaN (built so, or
# moved there from a number)
NAN_PAIRS = [("n op x", "n", "x"), ("x op n", "x", "n"), ("n op k", "n", "k"), ("k op n", "k", "n"),
             ("n op n", "n", "n")]


@pytest.mark.parametrize("path", ["fresh", "moved"])
@pytest.mark.parametrize("pair, left, right", NAN_PAIRS, ids=[p for p, _, _ in NAN_PAIRS])
@pytest.mark.parametrize("symbol, compare", COMPARISON_OPERATORS, ids=[s for s, _ in COMPARISON_OPERATORS])
def test_a_comparison_with_an_operand_that_reads_nan_is_undefined(env, symbol, compare, pair, left, right, path):
    """A NaN is in no order with any number, itself included: a comparison with it has no answer,
    != included (the exact evaluator's rule)."""
    d = env.continuous(0, 10, 1.0 if path == "moved" else 8.0)
    operands = {"x": env.continuous(0, 10, 1.5), "k": env.categorical(0, 9, 3), "n": nan_after_five(env, d)}
    term = compare(operands[left], operands[right])
    if path == "moved":
        env.evaluate()
        d.set_value(8.0)
    env.evaluate()
    exact = {"x": exact_evaluator.Value(True, Fraction(1.5)), "k": exact_evaluator.Value(True, 3),
             "n": exact_evaluator.Value(True, None, nan=True)}
    want = exact_evaluator.compare(symbol, exact[left], exact[right])
    assert math.isnan(operands["n"].get_value())
    assert exact_evaluator.agrees(reading(term), want), f"{pair} reads {reading(term)}, exactly {want}"


# A constraint over a comparison with a term that reads NaN breaks or holds as the constraint over
# the term itself does (form, posting over x and c, the status a solve ends with).
NAN_CONSTRAINTS = [
    ("enforce_leq(x, c)", lambda e, x, c: e.enforce_leq(x, c, "bound"), tv.infeasibleSolution),
    ("enforce_geq(x <= c, 1)", lambda e, x, c: e.enforce_geq(x <= c, 1, "bound"), tv.infeasibleSolution),
    ("enforce_geq(c >= x, 1)", lambda e, x, c: e.enforce_geq(c >= x, 1, "bound"), tv.infeasibleSolution),
    ("enforce_geq(x != c, 1)", lambda e, x, c: e.enforce_geq(x != c, 1, "bound"), tv.infeasibleSolution),
    ("enforce_neq(x, c)", lambda e, x, c: e.enforce_neq(x, c, "bound"), tv.infeasibleSolution),
]


@pytest.mark.parametrize("form, post, status", NAN_CONSTRAINTS, ids=[r[0] for r in NAN_CONSTRAINTS])
def test_a_constraint_over_a_comparison_with_nan_breaks_as_the_constraint_over_nan_does(env, form, post, status):
    x = env.continuous(0, 10, 1)
    post(env, x, env.convert(math.inf) - env.convert(math.inf))
    env.minimize_det(x, 50)
    assert env.get_status() == status


# Child code: a comparison or an operation of a term whose other operand, while it is converted,
# takes the method that runs it out of the class (deletes or replaces it). The C allocator fills
# freed memory and keeps no cache of freed blocks, so that a method freed while it runs crashes.
METHOD_TAKEN_AWAY = """
import gc, sys, tarvexdemo as tv
symbol, name, action, term_left = SYMBOL, NAME, ACTION, TERM_LEFT

class Operand:
    def __index__(self):
        if action == "delete":
            delattr(tv.Term, name)
        else:
            setattr(tv.Term, name, lambda a, b: "replaced")
        gc.collect()
        tv.Env().continuous(0, 1)  # C++ allocations over what was freed
        return 3

e = tv.Env()
x = e.continuous(0, 10, 1.0)
expression = f"x {symbol} Operand()" if term_left else f"Operand() {symbol} x"
try:
    result = type(eval(expression)).__name__
except Exception as failure:
    result = type(failure).__name__
print("RESULT", repr(result), file=sys.stderr)
"""

# (symbol, the method of the term that runs it with the term on the left, the one with the term on the right)
OPERATIONS_OF_A_TERM = [("<", "__lt__", "__gt__"), ("<=", "__le__", "__ge__"), ("==", "__eq__", "__eq__"),
                        ("!=", "__ne__", "__ne__"), (">", "__gt__", "__lt__"), (">=", "__ge__", "__le__"),
                        ("+", "__add__", "__radd__"), ("*", "__mul__", "__rmul__")]
METHOD_TAKEN_AWAY_CASES = [(symbol, left if term_left else right, action, term_left)
                           for symbol, left, right in OPERATIONS_OF_A_TERM
                           for action in ("delete", "replace") for term_left in (True, False)]


@pytest.mark.parametrize("symbol, name, action, term_left", METHOD_TAKEN_AWAY_CASES)
def test_an_operation_whose_method_leaves_the_class_while_it_runs_completes_or_raises(symbol, name, action,
                                                                                      term_left):
    setup = f"SYMBOL, NAME, ACTION, TERM_LEFT = {symbol!r}, {name!r}, {action!r}, {term_left!r}\n"
    run = subprocess.run([sys.executable, "-c", setup + METHOD_TAKEN_AWAY], stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True, timeout=HANG_SECONDS,
                         env={**os.environ, "MALLOC_PERTURB_": "165", "GLIBC_TUNABLES": "glibc.malloc.tcache_count=0"})
    assert run.returncode == 0, run.stderr[-2000:]
    assert "RESULT 'Term'" in run.stderr or "RESULT 'str'" in run.stderr or "RESULT 'TypeError'" in run.stderr, \
        run.stderr[-2000:]
