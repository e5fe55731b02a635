/*
 * Carries out arithmetic, comparison, printing and the elementary functions on numbers that are a
 * bool, a long or a double with an undefined flag. An operator first looks at the kinds of its
 * operands: without a double it stays in checked integer arithmetic, which moves to a double when
 * no long holds the result, and otherwise it reads both operands as doubles. The flags of the
 * operands are joined into the result, and an input outside an operation's domain yields a
 * substitute number that is flagged, not an exception. Mixed Value and scalar operations reach the
 * detail functions through the templates of the header, and powers meet in a few shared helpers
 * that split the cases by the size of the base.
 */
#include "value.h"

#include <algorithm>
#include <climits>
#include <string>

#include <boost/math/distributions/normal.hpp>

namespace DataStructures {

namespace {

// Inputs closer to zero than this count as zero in the binary divisions, the remainders and the
// logarithm. The /= operator and several power branches test against Utilities::EPSILON instead,
// so swapping one tolerance for the other can change which inputs count as zero.
const double DP = Value::DoublePrecision;

// The divisor -1 is answered without the hardware division, which traps for LONG_MIN / -1.
inline bool divides(long_64 a, long_64 b) { return b == -1 || a % b == 0; }
// Dividing by -1 is a checked negation: LONG_MIN / -1 becomes the double 2^63, which no long
// holds. For other divisors the caller must have ruled out zero, and a / b drops a remainder
// unless divides() was asked first.
inline Value quotient(long_64 a, long_64 b, ValueType t) { return b == -1 ? checkedSub(0, a, t) : Value(a / b, t); }
inline long_64 rest(long_64 a, long_64 b) { return b == -1 ? 0 : a % b; }

// Dividing by the tolerance instead of by zero keeps the sign of the dividend and gives a large
// number; a dividend of 0 stays 0. The flag marks the number as a substitute.
inline Value zeroDivisor(double dividend) { return Value(dividend / Utilities::EPSILON, undefined); }
inline Value undefinedZero() { return Value(long_64(0), undefined); }

// A double that no long can hold (or NaN) saturates and is flagged.
Value toLong(double d, ValueType t) {
    // NaN must go first: it fails both range tests below and would reach the cast, which is
    // undefined for it.
    if (std::isnan(d)) return Value(long_64(0), undefined);
    // The bound is 2^63, one more than LONG_MAX, because LONG_MAX itself has no exact double.
    // Hence >= here, but a strict < below, since -2^63 is exactly LONG_MIN and still converts.
    if (d >= 9223372036854775808.0) return Value(LONG_MAX, undefined);
    if (d < -9223372036854775808.0) return Value(LONG_MIN, undefined);
    return Value(static_cast<long_64>(d), t);
}

// An integer is its own rounding, kept whole (its double view would lose the last digits
// beyond 2^53); a double is rounded by `rounding` and saturates as toLong does.
Value whole(const Value& v, double (*rounding)(double)) {
    // A bool leaves here as the long 0 or 1.
    if (!isDouble(v)) return Value(v.getLongValue(), v.getType());
    return toLong(rounding(v.getDoubleValue()), v.getType());
}

// x^n for any n, a negative n through the reciprocal; n = LONG_MIN has no positive negation.
double realIntPower(double x, long_64 n) {
    if (n >= 0) return Utilities::recursiveIntPower(x, n);
    const double r = 1.0 / x;
    // LONG_MIN is -2^63, so the power needed is r^(2^63): r^LONG_MAX supplies all factors but one,
    // and the last multiplication adds it.
    if (n == LONG_MIN) return Utilities::recursiveIntPower(r, LONG_MAX) * r;
    return Utilities::recursiveIntPower(r, -n);
}

// The remainder of a negative odd number is -1, not 1, so the test compares with 0: for n = -3 it
// gives -1.
inline long_64 signByParity(long_64 n) { return n % 2 == 0 ? 1 : -1; }

// h^n for n >= 0 by repeated squaring; false when a step leaves the long range. A square is
// taken only while a higher bit of n remains, which multiplies it into the result.
bool checkedIntPower(long_64 h, long_64 n, long_64& power) {
    // For h = 3 and n = 5 the result becomes 3, the base goes to 9 and then 81, and the last bit
    // gives 3 * 81 = 243.
    long_64 result = 1, base = h;
    while (n > 0) {
        if ((n & 1) != 0 && __builtin_mul_overflow(result, base, &result)) return false;
        n >>= 1;
        // Without the n > 0 test, 2^62 would fail: its last factor is 2^32, and squaring that once
        // more overflows although the result itself fits.
        if (n > 0 && __builtin_mul_overflow(base, base, &base)) return false;
    }
    power = result;
    return true;
}

// A base of magnitude 2 or more: exact for n >= 0 while the power fits a long, otherwise the
// double nearest to it (flagged where it is not finite); a double for n < 0.
Value bigBasePower(long_64 h, long_64 n, ValueType t) {
    // The callers answer 0, 1 and -1 themselves, because those bases never outgrow a long and need
    // their own rules for negative exponents.
    TARVEX_ASSERT(h > 1 || h < -1);
    if (n < 0) return Value(realIntPower(static_cast<double>(h), n), t);
    long_64 exact;
    // 10^18 stays an exact long; 10^19 does not fit and goes on as a double. 2^2000 exceeds the
    // double range as well and comes back infinite and flagged.
    if (checkedIntPower(h, n, exact)) return Value(exact, t);
    const double d = std::pow(static_cast<double>(h), static_cast<double>(n));
    return Value(d, std::isfinite(d) ? t : undefined);
}

// A base below the tolerance still gives its exact power to a positive exponent; to an exponent
// of about zero or below, it counts as zero: anything to the power of about zero is 1, and zero
// to a negative power is undefined (0 flagged), as it is to a negative integer exponent.
inline Value smallBase(double base, double exponent, ValueType t) {
    if (base > 0 && exponent > 0) return Value(std::exp(exponent * std::log(base)), t);
    if (std::fabs(exponent) < Utilities::EPSILON) return Value(1.0, t);
    return Value(0.0, exponent < 0 ? undefined : t);
}

// Takes its flag from the caller, which has already joined those of base and exponent. An integer
// base keeps an integer result where one fits, while a double base gives a double, except for the
// long 1 or the flagged 0 of a base near zero.
Value integerExponentPower(const Value& h, long_64 n, ValueType t) {
    if (isDouble(h)) {
        const double hd = h.getDoubleValue();
        if (std::fabs(hd) >= DP || n > 0) return Value(realIntPower(hd, n), t);
        if (n == 0) return Value(long_64(1), t);
        return undefinedZero();
    }
    const long_64 b = h.getLongValue();
    if (b == 1) return Value(long_64(1), t);
    if (b == -1) return Value(signByParity(n), t);
    if (b == 0) {
        if (n == 0) return Value(long_64(1), t);
        if (n < 0) return undefinedZero();
        return Value(long_64(0), t);
    }
    return bigBasePower(b, n, t);
}

typedef boost::math::policies::policy<boost::math::policies::domain_error<boost::math::policies::ignore_error>,
                                      boost::math::policies::overflow_error<boost::math::policies::ignore_error>,
                                      boost::math::policies::evaluation_error<boost::math::policies::ignore_error>>
    QuietPolicy;
// Never throws: a NaN argument gives NaN.
typedef boost::math::normal_distribution<double, QuietPolicy> StandardNormal;

}  // namespace

bool Value::toBool() const {
    switch (value.which()) {
        case 0: return value.asBool();
        case 1: return value.asLong() != 0;
        // NaN fails this comparison and so reads as false. The undefined flag plays no part in the
        // truth value.
        default: return std::fabs(value.asDouble()) >= Utilities::EPSILON;
    }
}

bool toBool(const Value& v) { return v.toBool(); }

// As soon as a double takes part, the gap must exceed 1e-7: 1.0 < 1.00000005 is false. Since <=
// and >= are negations of > and <, both hold for such a pair.
bool Value::operator<(const Value& b) const {
    if (!isDouble(*this) && !isDouble(b)) return getLongValue() < b.getLongValue();
    return getDoubleValue() + DoublePrecision < b.getDoubleValue();
}

bool Value::operator>(const Value& b) const {
    if (!isDouble(*this) && !isDouble(b)) return getLongValue() > b.getLongValue();
    return getDoubleValue() > b.getDoubleValue() + DoublePrecision;
}

Value operator+(const Value& a, const Value& b) {
    if (isDouble(a) || isDouble(b)) {
        const double x = a.getDoubleValue(), y = b.getDoubleValue();
        return Value(x + y, flagOfNumbers(a, b, x, y));
    }
    // A sum beyond the long range turns into a double: LONG_MAX + 1 gives 2^63.
    return checkedAdd(a.getLongValue(), b.getLongValue(), flagOfIntegers(a, b));
}

Value operator-(const Value& a, const Value& b) {
    if (isDouble(a) || isDouble(b)) {
        const double x = a.getDoubleValue(), y = b.getDoubleValue();
        return Value(x - y, flagOfNumbers(a, b, x, y));
    }
    return checkedSub(a.getLongValue(), b.getLongValue(), flagOfIntegers(a, b));
}

Value operator*(const Value& a, const Value& b) {
    if (isDouble(a) || isDouble(b)) {
        const double x = a.getDoubleValue(), y = b.getDoubleValue();
        return Value(x * y, flagOfNumbers(a, b, x, y));
    }
    return checkedMul(a.getLongValue(), b.getLongValue(), flagOfIntegers(a, b));
}

// Two integers give a long when the division comes out even and a double otherwise: 6 / 2 is the
// long 3, 7 / 2 the double 3.5. The test for a near-zero divisor must come before divides(), which
// would take a remainder by zero.
Value operator/(const Value& a, const Value& b) {
    const double db = b.getDoubleValue();
    if (std::fabs(db) < DP) return zeroDivisor(a.getDoubleValue());
    if (isDouble(a) || isDouble(b)) {
        const double x = a.getDoubleValue();
        return Value(x / db, flagOfNumbers(a, b, x, db));
    }
    const ValueType t = flagOfIntegers(a, b);
    // The divisor's long view is exact also where its double view would round.
    const long_64 la = a.getLongValue(), lb = b.getLongValue();
    if (divides(la, lb)) return quotient(la, lb, t);
    return Value(static_cast<double>(la) / db, t);
}

Value div(const Value& a, const Value& b) {
    // Integers skip operator/ because an uneven quotient would pass through a double there and
    // could round before the cut. With a double operand the quotient is cut towards zero: 7.5 and
    // 2 give 3.75 and then the long 3.
    if (!isDouble(a) && !isDouble(b)) return detail::wholeQuotient(a.getLongValue(), b.getLongValue(), flagOf(a, b));
    return detail::truncateQuotient(a / b);
}

namespace detail {

Value divide(const Value& v, long_64 x) {
    // An integer divisor is zero only when it is exactly 0, so no tolerance is needed, unlike in
    // the overload for a double.
    if (x == 0) return zeroDivisor(v.getDoubleValue());
    if (!isDouble(v) && divides(v.getLongValue(), x)) return quotient(v.getLongValue(), x, v.getType());
    return Value(v.getDoubleValue() / static_cast<double>(x), v.getType());
}

Value divide(const Value& v, double x) {
    if (std::fabs(x) < DP) return zeroDivisor(v.getDoubleValue());
    return Value(v.getDoubleValue() / x, v.getType());
}

Value divide(long_64 x, const Value& v) {
    const double dv = v.getDoubleValue();
    if (std::fabs(dv) < DP) return zeroDivisor(static_cast<double>(x));
    if (!isDouble(v) && divides(x, v.getLongValue())) return quotient(x, v.getLongValue(), v.getType());
    return Value(static_cast<double>(x) / dv, v.getType());
}

Value divide(double x, const Value& v) {
    const double dv = v.getDoubleValue();
    if (std::fabs(dv) < DP) return zeroDivisor(x);
    return Value(x / dv, v.getType());
}

// Two integers divide in integer arithmetic: beyond 2^53 their quotient through doubles would
// round before it is truncated.
Value wholeQuotient(long_64 a, long_64 b, ValueType t) {
    if (b == 0) return truncateQuotient(zeroDivisor(static_cast<double>(a)));
    // The quotient is normally a long and passes through unchanged. Only LONG_MIN by -1 arrives as
    // the double 2^63, which truncation saturates to LONG_MAX and flags.
    return truncateQuotient(quotient(a, b, t));
}

Value truncateQuotient(const Value& q) {
    if (!isDouble(q)) return q;
    return toLong(q.getDoubleValue(), q.getType());
}

Value remainder(const Value& v, long_64 x) {
    if (x == 0) return undefinedZero();
    if (isDouble(v)) return Value(std::fmod(v.getDoubleValue(), static_cast<double>(x)), v.getType());
    // The remainder takes the sign of the dividend, as fmod does for doubles: -7 by 3 leaves -1.
    return Value(rest(v.getLongValue(), x), v.getType());
}

Value remainder(const Value& v, double x) {
    if (std::fabs(x) < DP) return undefinedZero();
    return Value(std::fmod(v.getDoubleValue(), x), v.getType());
}

Value remainder(long_64 x, const Value& v) {
    const double dv = v.getDoubleValue();
    if (std::fabs(dv) < DP) return undefinedZero();
    if (isDouble(v)) return Value(std::fmod(static_cast<double>(x), dv), v.getType());
    return Value(rest(x, v.getLongValue()), v.getType());
}

Value remainder(double x, const Value& v) {
    const double dv = v.getDoubleValue();
    if (std::fabs(dv) < DP) return undefinedZero();
    return Value(std::fmod(x, dv), v.getType());
}

Value power(const Value& h, long_64 j) {
    const ValueType t = h.getType();
    if (isDouble(h)) {
        const double hd = h.getDoubleValue();
        if (std::fabs(hd) >= Utilities::EPSILON || j > 0) return Value(realIntPower(hd, j), t);
        return Value(j == 0 ? 1.0 : 0.0, t);
    }
    const long_64 b = h.getLongValue();
    if (b == 1) return Value(long_64(1), ok);
    if (b == -1) return Value(signByParity(j), t);
    if (b == 0) return Value(long_64(j == 0 ? 1 : 0), t);
    return bigBasePower(b, j, t);
}

Value power(const Value& h, double d) {
    // An integer base is tested exactly, a double one with the tolerance, so -1e-8 goes on to the
    // small-base rule. A base that is clearly negative is refused here even for a whole exponent
    // such as 2.0, because exp and log cannot take it.
    const bool negative = isDouble(h) ? h.getDoubleValue() + DP < 0 : h.getLongValue() < 0;
    if (negative) return undefinedZero();
    const double hd = h.getDoubleValue();
    // A base just below zero that passed the tolerant test counts as zero, not as a logarithm's NaN.
    if (std::fabs(hd) < Utilities::EPSILON || hd < 0) return smallBase(hd, d, h.getType());
    return Value(std::exp(d * std::log(hd)), h.getType());
}

Value power(long_64 a, const Value& v) {
    const ValueType t = v.getType();
    if (isDouble(v)) {
        const double d = v.getDoubleValue();
        if (a < 0) return undefinedZero();
        // Zero is sent away before the logarithm: a positive exponent gives 0, one near zero gives
        // 1, and a negative one gives a flagged 0.
        if (a == 0) return smallBase(0.0, d, t);
        return Value(std::exp(d * std::log(static_cast<double>(a))), t);
    }
    const long_64 j = v.getLongValue();
    if (a == 1) return Value(long_64(1), t);
    if (a == -1) return Value(signByParity(j), t);
    if (a == 0) return Value(long_64(j == 0 ? 1 : 0), t);
    return bigBasePower(a, j, t);
}

Value power(double x, const Value& v) {
    const ValueType t = v.getType();
    if (isDouble(v)) {
        const double d = v.getDoubleValue();
        if (x < 0) return undefinedZero();
        if (std::fabs(x) >= DP) return Value(std::exp(d * std::log(x)), t);
        return smallBase(x, d, t);
    }
    const long_64 j = v.getLongValue();
    if (std::fabs(x) >= Utilities::EPSILON || j > 0) return Value(realIntPower(x, j), t);
    return Value(j == 0 ? 1.0 : 0.0, t);
}

}  // namespace detail

Value Value::operator%(const Value& b) const {
    const double db = b.getDoubleValue();
    if (std::fabs(db) < DoublePrecision) return undefinedZero();
    const ValueType t = flagOf(*this, b);
    if (isDouble(*this) || isDouble(b)) return Value(std::fmod(getDoubleValue(), db), t);
    return Value(rest(getLongValue(), b.getLongValue()), t);
}

// An integer exponent, bool included, goes through exact integer powers where it can. A double
// exponent on a non-negative base uses exp and log and gives a double even when it is whole.
Value Value::operator^(const Value& j) const {
    const ValueType t = flagOf(*this, j);
    if (!isDouble(j)) return integerExponentPower(*this, j.getLongValue(), t);
    const double jd = j.getDoubleValue();
    const double hd = getDoubleValue();
    if (hd >= 0) {
        if (std::fabs(hd) < Utilities::EPSILON) return smallBase(hd, jd, t);
        return Value(std::exp(jd * std::log(hd)), t);
    }
    // A negative base takes only an exponent that is an integer up to the tolerance.
    const double n = std::round(jd);
    // Both tests are negated so that a NaN exponent is refused too. The bound 9.2e18 lies just
    // under 2^63, which keeps the cast to long defined. With an integer base -2 and exponent 3.0
    // the result is the long -8.
    if (!(std::fabs(jd - n) < Utilities::EPSILON) || !(std::fabs(n) < 9.2e18)) return undefinedZero();
    return integerExponentPower(*this, static_cast<long_64>(n), t);
}

// The compound forms replace the whole Value, so a long may turn into a double on overflow, and
// the flag of either operand stays with the result.
Value& Value::operator+=(const Value& b) { return *this = *this + b; }
Value& Value::operator-=(const Value& b) { return *this = *this - b; }
Value& Value::operator*=(const Value& b) { return *this = *this * b; }

// Treats only divisors below EPSILON as zero, and then keeps the number.
Value& Value::operator/=(const Value& b) {
    // The flag is settled before the number changes, because taints() also looks for a NaN in the
    // current number.
    if (b.taints() || taints()) type = undefined;
    const double db = b.getDoubleValue();
    if (std::fabs(db) < Utilities::EPSILON) {
        type = undefined;
        return *this;
    }
    if (isDouble(*this) || isDouble(b)) {
        // Assigning to the member changes only the number. Assigning a plain double to *this would
        // reset the flag to ok.
        value = getDoubleValue() / db;
        return *this;
    }
    const long_64 la = getLongValue(), lb = b.getLongValue();
    if (divides(la, lb)) return *this = quotient(la, lb, type);
    value = static_cast<double>(la) / db;
    return *this;
}

// A bool becomes a long here, and LONG_MAX steps on to the double 2^63. The flag is kept in each
// case.
Value& Value::operator++() {
    if (isDouble(*this)) value = getDoubleValue() + 1.0;
    else *this = checkedAdd(getLongValue(), 1, type);
    return *this;
}

Value Value::operator++(int) {
    Value old(*this);
    ++*this;
    return old;
}

Value& Value::operator--() {
    if (isDouble(*this)) value = getDoubleValue() - 1.0;
    else *this = checkedSub(getLongValue(), 1, type);
    return *this;
}

Value Value::operator--(int) {
    Value old(*this);
    --*this;
    return old;
}

// A sign change passes a NaN on as it is (maximisation negates an objective that may read one).
Value Value::operator-() const {
    if (isDouble(*this)) return Value(-getDoubleValue(), type);
    // LONG_MIN has no positive long, so its negation is the double 2^63.
    return checkedSub(0, getLongValue(), type);
}

// The exact form still compares as doubles when one side is a double, so the long 2^53 + 1 equals
// the double 2^53.
bool equal(const Value& a, const Value& b, bool safe) {
    if (!safe) return a == b;
    if (isDouble(a) || isDouble(b)) return a.getDoubleValue() == b.getDoubleValue();
    return a.getLongValue() == b.getLongValue();
}

// If either side is a double the result is one, even when the integer wins: the minimum of 2 and
// 3.5 is 2.0. An undefined operand flags the result even when the other one is chosen.
Value minimum(const Value& a, const Value& b) {
    if (isDouble(a) || isDouble(b))
        return Value(Utilities::minimum(a.getDoubleValue(), b.getDoubleValue()), flagOf(a, b));
    return Value(Utilities::minimum(a.getLongValue(), b.getLongValue()), flagOf(a, b));
}

Value maximum(const Value& a, const Value& b) {
    if (isDouble(a) || isDouble(b))
        return Value(Utilities::maximum(a.getDoubleValue(), b.getDoubleValue()), flagOf(a, b));
    return Value(Utilities::maximum(a.getLongValue(), b.getLongValue()), flagOf(a, b));
}

std::ostream& operator<<(std::ostream& out, const Value& v) {
    out.precision(30);
    if (isBool(v)) {
        out << (v.getBoolValue() ? "true (bool)" : "false (bool)  ");
        if (v.isUndefined()) out << "undefined";
        return out;
    }
    // The digits are made by std::to_string, so a hexadecimal or digit-grouping setting of the
    // stream does not alter them.
    if (isLong(v)) out << std::to_string(v.getLongValue()) << " (long_64)";
    else out << Utilities::fixedText(v.getDoubleValue()) << " (double)";
    if (v.isUndefined()) out << "undefined";
    out.precision(9);
    return out;
}

void keepPrecisionOfPrinting(std::ostream& out, const Value& v) { out.precision(isBool(v) ? 30 : 9); }

// A silent line only sets the precision that printing would leave, a direct one uses the stream
// operator, and the rest is written piece by piece. The texts and the final precision repeat those
// of the stream operator, so a change to one belongs in the other as well.
Utilities::TraceLine& operator<<(Utilities::TraceLine& line, const Value& v) {
    if (line.silent()) {
        keepPrecisionOfPrinting(line.stream(), v);
        return line;
    }
    if (line.direct()) {
        line.stream() << v;
        return line;
    }
    line.stream().precision(30);
    if (isBool(v)) {
        line << (v.getBoolValue() ? "true (bool)" : "false (bool)  ");
        if (v.isUndefined()) line << "undefined";
        return line;
    }
    if (isLong(v)) line << v.getLongValue() << " (long_64)";
    else line.fixed(v.getDoubleValue()) << " (double)";
    if (v.isUndefined()) line << "undefined";
    line.stream().precision(9);
    return line;
}

Value abs(const Value& v) {
    if (isDouble(v)) return Value(std::fabs(v.getDoubleValue()), v.getType());
    const long_64 l = v.getLongValue();
    // The checked negation turns the magnitude of LONG_MIN into the double 2^63.
    return l < 0 ? checkedSub(0, l, v.getType()) : Value(l, v.getType());
}

Value sqr(const Value& v) {
    if (isDouble(v)) return Value(v.getDoubleValue() * v.getDoubleValue(), v.getType());
    // The square of 3037000500 is just over the long range and therefore comes back as a double.
    return checkedMul(v.getLongValue(), v.getLongValue(), v.getType());
}

Value sqrt(const Value& v) {
    const double x = v.getDoubleValue();
    if (x < -DP) return undefinedZero();
    // Slightly negative input, such as -1e-8 from rounding, counts as 0. The order of the
    // arguments matters: std::max returns its first one when the comparison fails, so a NaN passes
    // through and flags the result.
    return Value(std::sqrt(std::max(x, 0.0)), v.getType());
}

Value exp(const Value& v) { return Value(std::exp(v.getDoubleValue()), v.getType()); }

Value log(const Value& v) {
    const double x = v.getDoubleValue();
    // Stands in for minus infinity with a finite number, for zero and negative input alike. A NaN
    // fails the test above and goes through std::log, flagged.
    if (x < DP) return Value(-1.0 / Utilities::EPSILON, undefined);
    return Value(std::log(x), v.getType());
}

Value sin(const Value& v) { return Value(std::sin(v.getDoubleValue()), v.getType()); }
Value cos(const Value& v) { return Value(std::cos(v.getDoubleValue()), v.getType()); }
// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. The result is a long, as for trunc,
// ceil and floor, which take -2.7 to -2, -2 and -3.
Value round(const Value& v) { return whole(v, std::round); }
Value trunc(const Value& v) { return whole(v, std::trunc); }
Value ceil(const Value& v) { return whole(v, std::ceil); }
Value floor(const Value& v) { return whole(v, std::floor); }

Value normCDF(const Value& v) {
    return Value(boost::math::cdf(StandardNormal(0.0, 1.0), v.getDoubleValue()), v.getType());
}

// The quantile is taken within [1e-6, 0.999999]; a clamped argument flags the result.
Value probit(const Value& v) {
    const double lo = 1e-6, hi = 0.999999;
    const double x = v.getDoubleValue();
    const StandardNormal normal(0.0, 1.0);
    // The limits themselves count as clamped, so an argument of exactly 1e-6 is flagged too. A NaN
    // fails both tests and reaches the last line, where getType() flags it.
    if (x <= lo) return Value(boost::math::quantile(normal, lo), undefined);
    if (x >= hi) return Value(boost::math::quantile(normal, hi), undefined);
    return Value(boost::math::quantile(normal, x), v.getType());
}

}  // namespace DataStructures
