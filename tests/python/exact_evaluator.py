"""An evaluator of the differential test's random models that shares no code with the library: it
computes every term from the decisions' values in exact arithmetic (integers unbounded, reals as
fractions; a function of one argument as the math library's double of the exact argument) with
the value rules the README gives: integer results exact within 64 bits and the double result
beyond, undefined flags carried by every operation that computes with a value, the numbers that
undefined results carry, tolerances where the model compares.

Each result carries a bound on what the library's doubles may add to it: the roundings of its
own operation and what those of its operands become through it. A term is checked where the
README promises an arithmetic result, within that bound and 1e-12 relative; it is left open
(and so is every term over it) where the result lies within that bound of a tolerance, a
threshold or a tie, reads NaN or infinity, or belongs to what the README leaves to the path
(LP and equation outputs, the positions of ties)."""
import math
from fractions import Fraction

import tarvexdemo as tv
from support import reading

UNIT = 2.0**-52           # a double's spacing relative to its size
RELATIVE = 1e-12          # what a promised arithmetic result may be off by, relative to its size
EPSILON = Fraction(1e-8)  # equality, truth values, zero factors
PRECISION = Fraction(1e-7)  # orderings, divisors, logarithms, square roots
INT64 = 2**63
# What a minimum reads with no value below it, an empty one included (a maximum: its negation).
EMPTY_MIN = Fraction(1e20)


class Value:
    """What a term reads by the rules: defined (True, False, or None where the rules leave it
    open), its number (an int for an integer result, a Fraction for a real one; None where left
    open) and error, a bound on how far the library's doubles may take the number; nan where it
    surely reads NaN (it has no number then)."""

    __slots__ = ("defined", "number", "error", "nan")

    def __init__(self, defined, number, error=0.0, nan=False):
        # without a number (NaN, infinite, left open) only an undefined operand's flag is known
        self.defined = None if number is None and defined is True else defined
        self.number, self.error, self.nan = number, error, nan

    @property
    def whole(self):
        return isinstance(self.number, int)

    def known(self):
        return self.number is not None

    def __repr__(self):
        return f"Value({self.defined}, {self.number!r}, {self.error:.3g})"


OPEN = Value(None, None)


def tainted(v):
    """Undefined, or reading NaN: what makes every term over it undefined."""
    return v.defined is False or v.nan


def flag(*values):
    """Undefined when any operand is, or reads NaN."""
    if any(tainted(v) for v in values):
        return False
    flags = [v.defined for v in values]
    return None if None in flags else True


def double(v):
    """The double view of a known number (an integer converted as the library converts it)."""
    return Fraction(float(v.number)) if v.whole else v.number


def integer(n, defined):
    """An integer result: exact within 64 bits, the double result beyond (a double of the same
    size), undefined beyond every double."""
    if abs(n) < INT64:
        return Value(defined, n)
    if abs(n) > 2**1023:
        return Value(False, None)
    return Value(defined, Fraction(n), 4 * UNIT * abs(n))


def real(defined, x, error):
    """A real result, computed as a double: left open where it or its error bound is beyond every
    double."""
    if x is None or size(x) > 1e300 or not math.isfinite(error):
        return Value(defined, None)
    return Value(defined, Fraction(x), error)


def decide(margin, slack):
    """Whether margin > 0, where the library's doubles may move it by slack: None within it."""
    if slack > 0 and abs(margin) <= slack:
        return None
    return margin > 0


def size(x):
    """|x| as a double (infinity beyond every double)."""
    try:
        return abs(float(x))
    except OverflowError:
        return math.inf


def growth(spread):
    """e^spread - 1, the relative change of an exponential whose argument moves by spread."""
    return math.expm1(spread) if spread < 700 else math.inf


def own(x, ulps=2):
    return ulps * UNIT * size(x)


def rounded(x):
    """What a double rounding may do to the exact number x."""
    return own(x)


# -- functions of one term ---------------------------------------------------------------------

def unary(name, a):
    if name == "neg" and a.nan:
        return Value(a.defined, None, nan=True)  # a sign change passes a NaN on as it is
    if not a.known():
        return Value(flag(a), None)
    if name in ("abs", "neg", "max_0", "min_0"):
        n = a.number
        n = {"abs": abs(n), "neg": -n, "max_0": max(n, 0), "min_0": min(n, 0)}[name]
        return integer(n, a.defined) if a.whole else Value(a.defined, Fraction(n), a.error)
    if name == "sqr":
        if a.whole:
            return integer(a.number * a.number, a.defined)
        x = a.number
        return real(a.defined, x * x, 2 * size(x) * a.error + a.error * a.error + rounded(x * x))
    if name in ("floor", "round"):
        return rounding(name, a)
    x, e = double(a), a.error
    if name == "sqrt":
        below = decide(-PRECISION - x, e)
        if below is None:
            return OPEN
        if below:
            return Value(False, 0)
        v = math.sqrt(max(float(x), 0.0))
        spread = 0.0 if e == 0 else max(math.sqrt(max(float(x), 0) + e) - v, v - math.sqrt(max(float(x) - e, 0)))
        return real(a.defined, v, spread + own(v))
    if name == "log":
        below = decide(PRECISION - x, e)
        if below is None:
            return OPEN
        if below:
            return Value(False, Fraction(-1e8))
        v = math.log(float(x))
        return real(a.defined, v, e / (float(x) - e) + own(v, 4) + 1e-300)
    if name == "exp":
        try:
            v = math.exp(float(x))
        except OverflowError:
            return Value(a.defined, None)
        return real(a.defined, v, v * growth(e) + own(v, 4))
    if name in ("sin", "cos"):
        v = getattr(math, name)(float(x))
        return real(a.defined, v, min(e, 2.0) + own(v, 4) + 4 * UNIT)
    if name == "norm_cdf":
        v = 0.5 * math.erfc(-float(x) / math.sqrt(2))
        return real(a.defined, v, 0.4 * e + own(v, 8) + 4 * UNIT)
    raise ValueError(name)


def rounding(name, a):
    """floor and round (halves away from zero): an integer, left open next to a step."""
    x = a.number
    if abs(x) >= 2**62:
        return OPEN  # beyond the integers: left to the implementation
    if a.whole:
        return Value(a.defined, x)
    if name == "floor":
        n = math.floor(x)
        step = x - n  # distance from the steps at n and n + 1
    else:
        n = math.floor(abs(x) + Fraction(1, 2)) * (1 if x >= 0 else -1)
        step = abs(x) + Fraction(1, 2) - math.floor(abs(x) + Fraction(1, 2))
    if a.error > 0 and (step <= a.error or 1 - step <= a.error):
        return OPEN
    return Value(a.defined, n)


# -- arithmetic of two terms, or a term and a number ---------------------------------------------

def arithmetic(op, a, b, same=False):
    """a op b for + - * of two values (a number is a Value with the flag True)."""
    defined = flag(a, b)
    if not (a.known() and b.known()):
        return Value(defined, None)
    if same and op == "-":
        return Value(defined, 0 if a.whole else Fraction(0))
    if a.whole and b.whole:
        return integer({"+": a.number + b.number, "-": a.number - b.number, "*": a.number * b.number}[op], defined)
    x, y = double(a), double(b)
    if op == "*":
        v = x * y
        return real(defined, v, size(x) * b.error + size(y) * a.error + a.error * b.error + rounded(v))
    v = x + y if op == "+" else x - y
    return real(defined, v, a.error + b.error + rounded(v))


def zero_divisor(b, exact_zero):
    """Whether a divisor counts as 0: exactly 0 (an integer number), else below 1e-7 in size."""
    if exact_zero:
        return b.number == 0
    return decide(PRECISION - abs(double(b)), b.error)


def by_divisor(a, b, exact_zero, at_zero):
    """The result of / or % where the divisor decides it (a divisor taken as 0 gives at_zero(),
    undefined); None where the quotient or remainder is to be computed."""
    defined = flag(a, b)
    if not b.known():
        return Value(False if defined is False else None, None)
    zero = zero_divisor(b, exact_zero)
    if zero is None:
        return OPEN
    if zero:
        return at_zero()
    return None if a.known() else Value(defined, None)


def quotient(a, b, exact_zero=False):
    """a / b: a divisor taken as 0 gives a * 1e8, undefined; integers that divide give an integer."""
    def at_zero():
        if not a.known():
            return Value(False, None)
        v = double(a) * Fraction(10**8)
        return real(False, v, a.error * 1e8 + rounded(v))

    decided = by_divisor(a, b, exact_zero, at_zero)
    if decided is not None:
        return decided
    defined = flag(a, b)
    if a.whole and b.whole:
        if a.number % b.number == 0:
            return integer(int(Fraction(a.number, b.number)), defined)
        v = Fraction(float(a.number)) / double(b)
        return real(defined, v, rounded(v))
    x, y = double(a), double(b)
    v = x / y
    if size(y) <= b.error:
        return Value(defined, None)
    return real(defined, v, (a.error + size(v) * b.error) / (size(y) - b.error) + rounded(v))


def remainder(a, b):
    """a % b with the sign of a (truncating); a divisor below 1e-7 gives the integer 0, undefined."""
    decided = by_divisor(a, b, False, lambda: Value(False, 0))
    if decided is not None:
        return decided
    defined = flag(a, b)
    if a.whole and b.whole:
        r = abs(a.number) % abs(b.number)
        return Value(defined, r if a.number >= 0 else -r)
    x, y = double(a), double(b)
    q = math.trunc(x / y)
    r = x - q * y
    e = a.error + abs(q) * b.error
    if e > 0 and (q != 0 or abs(r) > 0) and (abs(r) <= e or abs(y) - abs(r) <= e):
        return OPEN  # next to a step of the remainder
    return real(defined, r, e)


def compare(op, a, b):
    """A comparison: 1 or 0, with its operands' flag (undefined over a NaN). == within 1e-8; an
    ordering between integers exact, else with a margin of 1e-7."""
    t = flag(a, b)
    if t is False:
        return Value(False, None)
    if not (a.known() and b.known()):
        return OPEN
    x, y = double(a), double(b)
    slack = a.error + b.error + 2 * UNIT * (size(x) + size(y) + 1e-7)
    if op in ("==", "!="):
        equal = decide(EPSILON - abs(x - y), slack)
        return OPEN if equal is None else Value(t, int(equal == (op == "==")))
    if a.whole and b.whole:
        less, greater = a.number < b.number, a.number > b.number
    else:
        less = decide(y - x - PRECISION, slack)
        greater = decide(x - y - PRECISION, slack)
    if op == "<":
        return OPEN if less is None else Value(t, int(less))
    if op == ">":
        return OPEN if greater is None else Value(t, int(greater))
    if op == ">=":
        return OPEN if less is None else Value(t, int(not less))
    return OPEN if greater is None else Value(t, int(not greater))  # <=


def constant(c):
    if isinstance(c, float) and math.isnan(c):
        return Value(True, None, nan=True)
    return Value(True, c if isinstance(c, int) else Fraction(c))


def integer_power(x, n, error, defined):
    """A double base x (|x| >= tiny) to an integer exponent by repeated squaring."""
    if abs(n) > 64:
        return Value(defined, None)
    v = x**n
    relative = (abs(n) * error / (size(x) - error)) if error else 0.0
    if error and size(x) <= error:
        return Value(defined, None)
    return real(defined, v, size(v) * (growth(relative * 1.01) + 8 * abs(n) * UNIT) if v else 0.0)


def integer_base_power(h, n, defined):
    """An integral base h to an integer exponent n (h not 0, 1 or -1)."""
    if n < 0:
        return integer_power(Fraction(1, h), -n, 0.0, defined) if h else Value(False, 0)
    if n * math.log2(abs(h)) > 1100:
        return Value(False, None)  # beyond every double
    return integer(h**n, defined)


def real_power(base, d, defined, base_error, d_error=0.0):
    """e^(d ln base) for a base above 0, computed in doubles."""
    hb, dd = float(base), float(d)
    try:
        v = math.exp(dd * math.log(hb))
    except OverflowError:
        return Value(defined, None)
    if base_error and hb <= base_error:
        return Value(defined, None)
    spread = abs(dd) * base_error / (hb - base_error) + abs(math.log(hb)) * d_error
    return real(defined, v, v * (growth(spread * 1.01) + 4 * (abs(dd * math.log(hb)) + 2) * UNIT))


def nearest_integer(x):
    return math.floor(abs(x) + Fraction(1, 2)) * (1 if x >= 0 else -1)


def sign(v):
    """The sign of a known number, None where its error reaches 0."""
    if v.error and abs(v.number) <= v.error:
        return None
    return (v.number > 0) - (v.number < 0)


def small_base(a, exponent, t, positive_power):
    """A real base below the threshold in size to an exponent (a Value): a positive base to a
    positive exponent is the floating-point power however small, to an exponent of 0 it gives
    1; a base of 0 gives 1 to an exponent below 1e-8 in size, 0 to a larger positive one. To a
    negative exponent (beyond 1e-8 in size) the result is undefined, whatever the base's sign;
    a negative base is otherwise left open."""
    s, e = sign(a), sign(exponent)
    if e is not None and e < 0:
        tiny = decide(EPSILON - abs(double(exponent)), exponent.error)
        if tiny is None:
            return OPEN
        if not tiny:
            return Value(False, None)
    if s is None or s < 0 or e is None or e < 0:
        return OPEN
    if s > 0:
        return positive_power() if e > 0 else Value(t, 1 if exponent.whole else Fraction(1))
    tiny = decide(EPSILON - abs(double(exponent)), exponent.error)
    if tiny is None:
        return OPEN
    one = 1 if exponent.whole else Fraction(1)
    return Value(t, one if tiny else Fraction(0))


def power(a, b):
    """a ^ b of two terms."""
    t = flag(a, b)
    if not (a.known() and b.known()):
        return Value(t, None)
    if b.whole:
        return integer_exponent(a, b.number, t)
    hd, jd = double(a), b.number
    base_sign = sign(Value(t, hd, a.error))
    if base_sign is None:
        return OPEN
    if base_sign >= 0:
        tiny = decide(EPSILON - hd, a.error)
        if tiny is None:
            return OPEN
        if tiny:
            return small_base(Value(t, hd, a.error), b, t, lambda: real_power(hd, jd, t, a.error, b.error))
        return real_power(hd, jd, t, a.error, b.error)
    n = nearest_integer(jd)
    near = decide(EPSILON - abs(jd - n), b.error + 4 * UNIT * size(jd))
    if near is None or (near and b.error):
        return OPEN
    return integer_exponent(a, n, t) if near else Value(False, 0)


def integer_exponent(a, n, t):
    if not a.whole:
        hd = a.number
        tiny = decide(PRECISION - abs(hd), a.error)
        if tiny is None:
            return OPEN
        if tiny:
            return small_base(a, Value(True, n), t, lambda: integer_power(hd, n, a.error, t))
        return integer_power(hd, n, a.error, t)
    h = a.number
    if h == 1:
        return Value(t, 1)
    if h == -1:
        return Value(t, 1 if n % 2 == 0 else -1)
    if h == 0:
        return Value(t, 1) if n == 0 else (Value(False, 0) if n < 0 else Value(t, 0))
    return integer_base_power(h, n, t)


def scalar_power(a, c):
    """term ^ number: an integer exponent keeps a base of 1 defined; a real one refuses a
    negative base."""
    if not a.known():
        return Value(a.defined, None)
    if isinstance(c, int):
        if not a.whole:
            tiny = decide(EPSILON - abs(a.number), a.error)
            if tiny is None:
                return OPEN
            if tiny:
                return small_base(a, Value(True, c), a.defined,
                                  lambda: integer_power(a.number, c, a.error, a.defined))
            return integer_power(a.number, c, a.error, a.defined)
        h = a.number
        if h == 1:
            return Value(True, 1)
        if h in (-1, 0):
            return Value(a.defined, (1 if c % 2 == 0 else -1) if h == -1 else int(c == 0))
        return integer_base_power(h, c, a.defined)
    hd = double(a)
    if a.whole:
        negative = hd < 0
    else:
        negative = decide(-PRECISION - hd, a.error)
        if negative is None or (not negative and sign(a) != 1 and hd != 0):
            return OPEN  # a negative base above -1e-7: left to the implementation
    if negative:
        return Value(False, 0)
    if c <= -1e-8:
        tiny = decide(EPSILON - hd, a.error)
        if tiny is None:
            return OPEN
        if tiny:
            return Value(False, None)  # about 0 to a negative power
    if hd == 0:
        return Value(a.defined, Fraction(0 if abs(c) >= 1e-8 else 1))
    return real_power(hd, Fraction(c), a.defined, a.error)


def scalar(op, a, c, left):
    k = constant(c)
    if op in ("+", "*", "-"):
        if isinstance(c, float) and a.whole:  # a real number makes the result real
            a = Value(a.defined, double(a), a.error)
        return arithmetic(op, k, a) if left else arithmetic(op, a, k)
    if op == "/":
        return quotient(k, a) if left else quotient(a, k, exact_zero=isinstance(c, int))
    if op == "^":
        return scalar_power(a, c)
    if op == "%":
        return remainder(a, k)
    if isinstance(c, float) and a.whole:  # compared with a real number: with the margin
        a = Value(a.defined, double(a), a.error)
    return compare(op, k, a) if left else compare(op, a, k)


# -- aggregates ----------------------------------------------------------------------------------

def total(values):
    """A sum in the library's arithmetic: integer while every value is, else real."""
    defined = flag(*values)
    if not all(v.known() for v in values):
        return Value(defined, None)
    if all(v.whole for v in values):
        return integer(sum(v.number for v in values), defined)
    xs = [double(v) for v in values]
    s = sum(xs)
    magnitude = sum(size(x) for x in xs)
    return real(defined, s, sum(v.error for v in values) + 2 * len(xs) * UNIT * magnitude + rounded(s))


def divided(v, k, ulps=4):
    """A real result: v times 1 / k."""
    if not v.known():
        return Value(v.defined, None)
    x = double(v) / k
    return real(v.defined, x, v.error / k + own(x, ulps))


def truth(v):
    """A number as a truth value: an integer when not 0, a real from 1e-8 in size on."""
    if not v.known():
        return None
    if v.whole:
        return v.number != 0
    below = decide(EPSILON - abs(v.number), v.error)
    return None if below is None else not below


def zero_factor(v):
    """A factor that sets a product to the integer 0: 0 (however small, any other is a factor)."""
    if not v.known():
        return None
    if v.error and abs(v.number) <= v.error:
        return None
    return v.number == 0


def product(values):
    zeros = [zero_factor(v) for v in values]
    if True in zeros:
        return Value(True, 0)
    if None in zeros:
        return OPEN
    defined = flag(*values)
    if all(v.whole for v in values):
        p = 1
        for v in values:
            p *= v.number
            if abs(p) > 2**1100:
                return Value(False, None)
        return integer(p, defined)
    xs = [double(v) for v in values]
    p = math.prod(xs)
    spread = math.prod(1 + v.error / size(x) for v, x in zip(values, xs)) - 1
    return real(defined, p, size(p) * (spread + 4 * len(xs) * UNIT))


def winner(values, largest):
    """(position, value) of the minimum (maximum): the first of exactly equal values below 1e20
    (above -1e20), else the empty result (position -1); position None where values within their
    errors of the winner might win instead (the value is then known if they all carry the same
    flag and kind)."""
    if not all(v.known() for v in values):
        return None, OPEN
    whole = all(v.whole for v in values)
    keys = [(v.number if whole else double(v)) * (-1 if largest else 1) for v in values]
    below = [decide(EMPTY_MIN - k, v.error) for k, v in zip(keys, values)]
    if None in below:
        return None, OPEN
    if not any(below):
        return -1, Value(True, EMPTY_MIN * (-1 if largest else 1))
    best = min(k for k, b in zip(keys, below) if b)
    limit = min(float(k) + v.error for k, v, b in zip(keys, values, below) if b)
    possible = [i for i, (k, v) in enumerate(zip(keys, values)) if below[i] and float(k) - v.error <= limit]
    first = [i for i in possible if keys[i] == best][0]
    if all(values[i].error == 0 for i in possible):
        return first, values[first]
    if len({(values[i].defined, values[i].whole) for i in possible}) > 1:
        return None, OPEN
    w = values[first]
    return None, Value(w.defined, w.number, max(values[i].error for i in possible))


def spread(values, divisor):
    """The variance family: the sum of squared differences from the mean, over divisor."""
    defined = flag(*values)
    if not all(v.known() for v in values):
        return Value(defined, None)
    xs = [double(v) for v in values]
    k = len(xs)
    mean = sum(xs) / k
    var = sum((x - mean) ** 2 for x in xs) / divisor
    first = 2 * sum(size(x - mean) * v.error for x, v in zip(xs, values)) / divisor
    worst = max(v.error for v in values)
    second = worst * worst * k / divisor
    return real(defined, var, first + second + RELATIVE * size(var))


def aggregate(name, values, positions=None):
    """An aggregate over the values of its active terms (positions: their places in its list)."""
    k = len(values)
    positions = positions if positions is not None else list(range(k))
    if name == "sum":
        return total(values)
    if name == "prod":
        return product(values)
    if name in ("min", "max"):
        if k == 0:
            return Value(True, EMPTY_MIN * (-1 if name == "max" else 1))
        w = winner(values, name == "max")[1]
        # any member may be the extreme where one is undefined or NaN
        return Value(False, None) if flag(*values) is False else w
    if name in ("argmin", "argmax"):
        if k == 0:
            return Value(True, -1)
        if flag(*values) is False:
            return Value(False, None)
        at = winner(values, name == "argmax")[0]
        return OPEN if at is None else Value(True, positions[at] if at >= 0 else -1)
    if name in ("and_", "or_"):
        deciding = name == "or_"
        # a defined member with the deciding truth value settles it alone
        if any(v.defined is True and truth(v) is deciding for v in values):
            return Value(True, int(deciding))
        if any(not tainted(v) and truth(v) is not (not deciding) for v in values):
            return OPEN  # (its flag or its truth left open: it may settle it)
        if flag(*values) is False:
            return Value(False, None)
        truths = [truth(v) for v in values]
        if None in truths:
            return OPEN
        return Value(True, int(all(truths) if name == "and_" else any(truths)))
    if name == "norm1":
        return total([unary("abs", v) for v in values])
    if name == "norm2":
        if k == 0:
            return Value(True, Fraction(0))
        return unary("sqrt", total([unary("sqr", v) for v in values]))
    if k == 0 or (k == 1 and name == "sample_variance"):
        return Value(True, 0) if name != "geometric_mean" else Value(True, Fraction(1))
    if name == "mean":
        return divided(total(values), k)
    if name == "average_absolute_value":
        return divided(total([unary("abs", v) for v in values]), k)
    if name == "rmsv":
        return unary("sqrt", divided(total([unary("sqr", v) for v in values]), k))
    if name == "variance":
        return spread(values, k)
    if name == "sample_variance":
        return spread(values, k - 1)
    if name == "standard_deviation":
        v = spread(values, k)
        if not v.known():
            return v
        root = math.sqrt(float(v.number))
        error = math.sqrt(float(v.number) + v.error) - root if v.error else 0.0
        return real(v.defined, root, error + own(root))
    if name == "geometric_mean":
        return geometric_mean(values)
    raise ValueError(name)


def geometric_mean(values):
    """0 where a member is 0 (whatever the others carry); undefined where a member is negative."""
    p = product(values)
    if not p.known():
        return OPEN if p.defined is not False else p
    k = len(values)
    positive = sign(p)
    if positive is None:
        return OPEN
    if positive == 0:
        return Value(True, 0)
    signs = [sign(v) for v in values]
    if None in signs:
        return OPEN
    if -1 in signs:
        return Value(False, None)
    x = float(p.number)
    v = math.exp(math.log(x) / k)
    relative = p.error / x / k
    return real(p.defined, v, v * (growth(relative * 1.01) + 8 * (abs(math.log(x)) / k + 2) * UNIT))


# -- conditions, tensors, order statistics, choices ----------------------------------------------

def inside(v, low, high):
    """An interval condition: low <= x <= high, exactly."""
    if not v.known():
        return None
    x, e = double(v), v.error
    above, below = decide(x - Fraction(low), e), decide(Fraction(high) - x, e)
    if e == 0:
        return x >= low and x <= high
    return None if None in (above, below) else (above and below)


def case_of(v, cases):
    """The case a switch condition is in: the first case value within 1e-8 of the term (-1: none)."""
    if not v.known() or not all(c.known() for c in cases):
        return None
    # a condition compares the numbers, whatever their flags (it is no term)
    matches = [compare("==", Value(True, v.number, v.error), Value(True, c.number, c.error)) for c in cases]
    if any(m is OPEN for m in matches):
        return None
    hits = [j for j, m in enumerate(matches) if m.number]
    return hits[0] if len(hits) == 1 else (-1 if not hits else None)


def position(v, length):
    """A tensor index: rounded to the nearest whole number (halves away from zero), 0 outside."""
    if not v.known():
        return None
    x = double(v)
    n = nearest_integer(x)
    frac = abs(abs(x) - math.floor(abs(x)) - Fraction(1, 2))
    if v.error and frac <= v.error:
        return None
    return n if 0 <= n < length else 0


def datum(data, x):
    """A number of a tensor's data: all of them reals when one is."""
    return constant(float(x) if any(isinstance(d, float) for d in data) else x)


def indexed(element, indices, sizes):
    """A tensor cell: undefined when an index is, else the element's reading."""
    flags = [i.defined for i in indices]
    if flag(*indices) is False:
        return Value(False, None)
    at = [position(i, s) for i, s in zip(indices, sizes)]
    if None in at or None in flags:
        return OPEN
    v = element(*at)
    return Value(v.defined, v.number, v.error, v.nan)


def ranked(values, rank, largest, whole=False):
    """The value at a rank of the numbers the values carry: undefined where any is undefined or
    reads NaN (the order depends on every value), a real unless whole."""
    if flag(*values) is False:
        return Value(False, None)
    if not all(v.known() for v in values):
        return OPEN
    order = sorted(range(len(values)), key=lambda i: double(values[i]), reverse=largest)
    w = values[order[min(max(rank, 0), len(values) - 1)]]
    return Value(flag(*values), w.number if whole else double(w), max(v.error for v in values))


def choice(c, a, b):
    """if c then a else b: c's number as a truth value; undefined where c is undefined or reads
    NaN (the branch not taken takes no part)."""
    if tainted(c):
        return Value(False, None)
    t = truth(c)
    return OPEN if t is None else (a if t else b)


# -- the models ----------------------------------------------------------------------------------

def decision_values(recipe, decisions):
    """The decisions' exact values: a real as the double it holds, an integer as the allowed value
    (of a recipe's list for its kind) that the double it reads stands for; None where several do."""
    values = []
    for (kind, *_), d in zip(recipe.decisions, decisions):
        v = d.get_value()
        allowed = getattr(recipe, "allowed", {}).get(kind)
        if kind == "continuous":
            values.append(Fraction(v))
        elif allowed is not None:
            hits = [a for a in allowed if float(a) == v]
            values.append(hits[0] if len(hits) == 1 else None)
        else:
            values.append(int(v))
    return values


class Case:
    """A switch condition's case: its number, None where left open."""

    def __init__(self, k):
        self.k = k


def case_values(op, out):
    """A switch condition's watched value and case values (0, 1, 2 or its match terms)."""
    if op[0] == "sc":
        return out[op[1]], [constant(k) for k in range(3)]
    return out[op[1]], [constant(v) if how == "c" else out[v] for how, v in op[2]]


def holding(out, c, which):
    """Whether condition node c holds: for an interval condition which is (low, high), for a
    switch condition (case,); None where left open."""
    if len(which) == 2:
        return inside(out[c], *which)
    k = out[c].k
    return None if k is None else k == which[0]


def conditional(op, out):
    """A conditional aggregate over the terms whose conditions hold."""
    _, name, ts, cs, *which = op
    held = [holding(out, c, which) for c in cs]
    if None in held:
        return OPEN
    active = [i for i, h in enumerate(held) if h]
    base = {"and": "and_", "or": "or_"}.get(name[:-3], name[:-3])
    return aggregate(base, [out[ts[i]] for i in active], active)


def rank_of(op, out):
    """An order statistic's rank: its number, or its term rounded."""
    rank, number = op[2], op[3]
    if rank is None:
        return number
    r = out[rank]
    if not r.known() or position(r, 2**62) is None:
        return None
    return nearest_integer(double(r))


def sorted_values(op, out):
    """A sorting's values in order (int_sorting rounds them; a partial sorting by its direction)."""
    _, name, ts, top, maxi = op
    values = [out[k] for k in ts]
    whole = name == "int_sorting"
    if whole:
        values = [unary("round", v) for v in values]
    return [ranked(values, j, maxi and name == "partial_sorting", whole) for j in range(len(values))]


def node(op, out):
    tag = op[0]
    if tag == "unary":
        return unary(op[1], out[op[2]])
    if tag == "binary":
        _, o, a, b = op
        if o in ("+", "-", "*"):
            return arithmetic(o, out[a], out[b], same=a == b)
        binary = {"/": quotient, "%": remainder, "^": power}.get(o)
        return binary(out[a], out[b]) if binary else compare(o, out[a], out[b])
    if tag == "scalar":
        _, o, a, c, left = op
        return scalar(o, out[a], c, left)
    if tag == "aggregate":
        return aggregate(op[1], [out[k] for k in op[2]])
    if tag in ("cond_interval", "cond_switch"):
        return conditional(op, out)
    if tag == "ic":
        return out[op[1]]
    if tag in ("sc", "sc_terms"):
        return Case(case_of(*case_values(op, out)))
    if tag in ("bool_interval", "bool_switch"):
        h = holding(out, op[1], op[2:])
        return OPEN if h is None else Value(True, int(h))
    if tag == "scalar_product":
        return total([arithmetic("*", out[a], out[b]) for a, b in zip(op[1], op[2])])
    if tag == "tensor_data":
        return indexed(lambda i: datum(op[1], op[1][i]), [out[op[2]]], [len(op[1])])
    if tag == "tensor_terms":
        return indexed(lambda i: out[op[1][i]], [out[op[2]]], [len(op[1])])
    if tag == "tensor2":
        _, data, i, j = op
        return indexed(lambda r, c: datum(sum(data, []), data[r][c]), [out[i], out[j]], [len(data), len(data[0])])
    if tag == "ith":
        if op[2] is not None and tainted(out[op[2]]):
            return Value(False, None)  # the rank: the value depends on it
        rank = rank_of(op, out)
        return OPEN if rank is None else ranked([out[k] for k in op[4]], rank, op[1] == "ith_largest_value")
    if tag == "sorting":
        return sorted_values(op, out)
    if tag == "sorted":
        return out[op[1]][op[2]]
    if tag == "nan_source":
        d = out[op[1]]
        if not d.known() or float(d.number) * op[2] > 709.78:
            # inf - inf from there: NaN (surely beyond the largest exponent the exp of a double takes)
            return Value(d.defined, None, nan=d.known() and float(d.number) * op[2] > 709.79)
        return d
    if tag == "if":
        return choice(out[op[1]], out[op[2]], out[op[3]])
    raise ValueError(tag)


def evaluate_model(recipe, values):
    """Every node of the recipe by the rules, decisions first (an interval condition as the value
    it watches, a switch condition as its Case, a sorting as the list of its values)."""
    out = [Value(True, v) if v is not None else OPEN for v in values]
    for op in recipe.ops:
        out.append(node(op, out))
    return out


def agrees(got, want):
    """A reading (defined, number) against the rules' Value: the same flag where it is known and,
    for a defined number, within the error bound and 1e-12 relative (an integer within 64 bits
    exactly)."""
    if want.defined is None or got[0] != want.defined:
        return want.defined is None
    if not got[0] or not want.known():
        return True
    x = got[1]
    if want.whole:
        return x == float(want.number)
    if math.isnan(x):
        return False
    return abs(Fraction(x) - want.number) <= Fraction(want.error) + Fraction(RELATIVE) * abs(want.number)


def check(where, recipe, nodes, decisions, terms):
    """Every term of a model reads what the rules give at its decisions' values."""
    values = decision_values(recipe, decisions)
    want = evaluate_model(recipe, values)
    wrong = []
    for k in terms:
        got = reading(nodes[k])
        if not agrees(got, want[k]):
            wrong.append(f"node {k}: {recipe.describe(k)} reads {got}, the rules give {describe(want[k])}")
    assert not wrong, f"{where}: " + "; ".join(wrong[:3]) + f"; decisions {values}"


def objective(decisions, point):
    """The solves' objective, the sum of sqr(d - point) over the decisions, by the rules."""
    return total([unary("sqr", scalar("-", Value(True, Fraction(d.get_value())), point, False))
                  for d in decisions])


def holds(recipe, decisions, posted):
    """Whether every posted constraint (node, "leq"/"geq", bound) holds by the rules at the
    decisions' values: its term defined and beyond its bound by less than 1e-5; None where a
    term is left open or lies within its error of that limit."""
    out = evaluate_model(recipe, decision_values(recipe, decisions))
    verdicts = []
    for k, how, bound in posted:
        v = out[k]
        if v.defined is False:
            verdicts.append(False)
            continue
        if not v.known() or v.defined is None:
            return None
        excess = (double(v) - Fraction(bound)) * (1 if how == "leq" else -1)
        slack = v.error + 4 * UNIT * (size(double(v)) + abs(bound))
        verdicts.append(decide(Fraction(1e-5) - excess, slack))
    return None if None in verdicts else all(verdicts)


def check_solve(where, found, status, objective, feasible):
    """A solve returns its objective's value at the decisions it leaves, by the rules, and ends
    timeout or bounded exactly where the posted constraints hold by them (feasible; None: left
    open), infeasibleSolution elsewhere."""
    assert agrees((True, found), objective), (f"{where}: the solve returned {found}, the rules give "
                                              f"{describe(objective)}")
    if feasible is not None:
        want = (tv.timeout, tv.bounded) if feasible else (tv.infeasibleSolution,)
        assert status in want, (f"{where}: status {status.name} where by the rules the constraints "
                                f"{'hold' if feasible else 'break'}")


def describe(v):
    if v.defined is False:
        return "undefined"
    if not v.known():
        return "left open"
    if v.whole:
        return str(v.number)
    return f"{float(v.number)!r} (within {v.error:.3g})"
