#ifndef VALUE_VALUE_H
#define VALUE_VALUE_H

#include <cmath>
#include <limits>
#include <ostream>
#include <type_traits>
#include <vector>

#include "general_includes.h"

namespace DataStructures {

enum ValueType { ok = 0, undefined = 1 };

class Value;

// The scalar types that Value combines with directly; others are converted to a Value first.
template <typename T>
struct IsValueScalar
    : std::integral_constant<bool, std::is_same<T, int>::value || std::is_same<T, long_64>::value ||
                                       std::is_same<T, float>::value || std::is_same<T, double>::value> {};

template <typename T, typename R = Value>
using IfScalar = std::enable_if_t<IsValueScalar<T>::value, R>;

// Equality also accepts a bool scalar.
template <typename T, typename R = bool>
using IfScalarOrBool = std::enable_if_t<IsValueScalar<T>::value || std::is_same<T, bool>::value, R>;

bool isDouble(const Value& v);
bool isLong(const Value& v);
bool isBool(const Value& v);

// A number of one of three kinds plus a flag. Invalid operations never throw: they yield a
// substitute number flagged undefined, and the flag travels into every later result.
class Value {
public:
    static constexpr double DoublePrecision = 1e-7;

    Value() : value(long_64(0)), type(ok) {}

    template <typename T, typename = std::enable_if_t<std::is_arithmetic<T>::value>>
    Value(T v, ValueType t = ok) : value(store(v)), type(t) {}

    // A bit of a vector<bool> is a number here, not a truth value.
    Value(std::vector<bool>::reference v, ValueType t = ok) : value(long_64(v ? 1 : 0)), type(t) {}

    template <typename T, typename = std::enable_if_t<std::is_arithmetic<T>::value>>
    Value& operator=(T v) {
        value = store(v);
        type = ok;
        return *this;
    }

    bool isUndefined() const { return type == undefined; }
    // Whether a result computed from this value depends on no valid number: it is flagged, or
    // its number is NaN (a NaN source itself, such as inf - inf, reads NaN with its own flag).
    bool taints() const { return type == undefined || (value.which() == 2 && std::isnan(value.asDouble())); }
    // The flag a result computed from this value carries.
    ValueType getType() const { return taints() ? undefined : ok; }
    void setUndefined() { type = undefined; }

    double getDoubleValue() const {
        switch (value.which()) {
            case 0: return value.asBool() ? 1.0 : 0.0;
            case 1: return static_cast<double>(value.asLong());
            default: return value.asDouble();
        }
    }
    long_64 getLongValue() const {
        TARVEX_ASSERT(!isDouble(*this));
        if (value.which() == 0) return value.asBool() ? 1 : 0;
        return value.asLong();
    }
    bool getBoolValue() const {
        TARVEX_ASSERT(!isDouble(*this) && !isLong(*this));
        return value.asBool();
    }
    bool toBool() const;

    // Two integers are equal only when they are the same integer (beyond 2^53 neighbours share
    // a double); otherwise the numbers, read as doubles, differ by less than the tolerance.
    bool operator==(const Value& b) const {
        if (!isDouble(*this) && !isDouble(b)) return getLongValue() == b.getLongValue();
        return std::fabs(getDoubleValue() - b.getDoubleValue()) < Utilities::EPSILON;
    }
    bool operator!=(const Value& b) const { return !(*this == b); }
    bool operator<(const Value& b) const;
    bool operator>(const Value& b) const;
    bool operator<=(const Value& b) const { return !(*this > b); }
    bool operator>=(const Value& b) const { return !(*this < b); }

    template <typename T>
    IfScalarOrBool<T> operator==(T x) const {
        if (std::is_integral<T>::value && !isDouble(*this)) return getLongValue() == static_cast<long_64>(x);
        return std::fabs(getDoubleValue() - static_cast<double>(x)) < Utilities::EPSILON;
    }
    template <typename T>
    IfScalarOrBool<T> operator!=(T x) const { return !(*this == x); }
    template <typename T>
    IfScalar<T, bool> operator<(T x) const {
        if (std::is_integral<T>::value && !isDouble(*this)) return getLongValue() < static_cast<long_64>(x);
        return getDoubleValue() + DoublePrecision < static_cast<double>(x);
    }
    template <typename T>
    IfScalar<T, bool> operator>(T x) const {
        if (std::is_integral<T>::value && !isDouble(*this)) return getLongValue() > static_cast<long_64>(x);
        return getDoubleValue() > static_cast<double>(x) + DoublePrecision;
    }
    template <typename T>
    IfScalar<T, bool> operator<=(T x) const { return !(*this > x); }
    template <typename T>
    IfScalar<T, bool> operator>=(T x) const { return !(*this < x); }

    Value operator%(const Value& b) const;
    template <typename T>
    IfScalar<T> operator%(T x) const;

    // Power, not a bitwise operation.
    Value operator^(const Value& j) const;
    template <typename T>
    IfScalar<T> operator^(T j) const;

    Value& operator+=(const Value& b);
    Value& operator-=(const Value& b);
    Value& operator*=(const Value& b);
    Value& operator/=(const Value& b);
    template <typename T>
    IfScalar<T, Value&> operator*=(T x);
    template <typename T>
    IfScalar<T, Value&> operator+=(T x);

    Value& operator++();
    Value operator++(int);
    Value& operator--();
    Value operator--(int);
    Value operator-() const;

    friend bool isDouble(const Value& v);
    friend bool isLong(const Value& v);
    friend bool isBool(const Value& v);

private:
    // The number and which of the three kinds it is (0 bool, 1 long, 2 double): plain bytes,
    // so that a Value is copied and read without a visitor (values are copied at every step of
    // an update pass).
    class Storage {
    public:
        Storage(bool v) : kind(0) { number.b = v; }
        Storage(long_64 v) : kind(1) { number.l = v; }
        Storage(double v) : kind(2) { number.d = v; }
        int which() const { return kind; }
        bool asBool() const { return number.b; }
        long_64 asLong() const { return number.l; }
        double asDouble() const { return number.d; }

    private:
        union {
            bool b;
            long_64 l;
            double d;
        } number;
        int kind;
    };

    template <typename T>
    static Storage store(T v) {
        if constexpr (std::is_same<T, bool>::value) return Storage(v);
        else if constexpr (std::is_integral<T>::value) return Storage(static_cast<long_64>(v));
        else return Storage(static_cast<double>(v));
    }

    Storage value;
    ValueType type;
};

inline bool isBool(const Value& v) { return v.value.which() == 0; }
inline bool isLong(const Value& v) { return v.value.which() == 1; }
inline bool isDouble(const Value& v) { return v.value.which() == 2; }
inline bool isNaN(const Value& v) { return isDouble(v) && std::isnan(v.getDoubleValue()); }

// A value may straddle two cache lines: both are asked for.
inline void prefetch(const Value& v) {
    Utilities::prefetch(&v);
    Utilities::prefetch(reinterpret_cast<const char*>(&v + 1) - 1);
}
bool toBool(const Value& v);

// A number that holds every long and every double without rounding, so that integers beyond
// 2^53 and doubles are ordered exactly, also against each other.
typedef long double ExactNumber;
static_assert(std::numeric_limits<ExactNumber>::digits >= 64, "a long double must hold every long exactly");
inline ExactNumber exactNumber(const Value& v) {
    if (isDouble(v)) return v.getDoubleValue();
    return static_cast<ExactNumber>(v.getLongValue());
}

// The number v carries, of its own kind (a bool as the integer 0 or 1), flagged defined.
inline Value numberOf(const Value& v) {
    if (isDouble(v)) return Value(v.getDoubleValue());
    return Value(v.getLongValue());
}

inline ValueType flagOf(const Value& a, const Value& b) {
    return (a.taints() || b.taints()) ? undefined : ok;
}
// The same for two Values of which neither is a double (so neither is NaN).
inline ValueType flagOfIntegers(const Value& a, const Value& b) {
    return (a.isUndefined() || b.isUndefined()) ? undefined : ok;
}
// The same where a and b are read as the doubles x and y: one unordered test finds a NaN.
inline ValueType flagOfNumbers(const Value& a, const Value& b, double x, double y) {
    return (a.isUndefined() || b.isUndefined() || std::isunordered(x, y)) ? undefined : ok;
}

// Integer arithmetic is checked: a result that no long holds is the double result (a product
// of two longs and a sum are always finite), so it never wraps.
inline Value checkedAdd(long_64 a, long_64 b, ValueType t) {
    long_64 r;
    if (__builtin_add_overflow(a, b, &r)) return Value(static_cast<double>(a) + static_cast<double>(b), t);
    return Value(r, t);
}
inline Value checkedSub(long_64 a, long_64 b, ValueType t) {
    long_64 r;
    if (__builtin_sub_overflow(a, b, &r)) return Value(static_cast<double>(a) - static_cast<double>(b), t);
    return Value(r, t);
}
inline Value checkedMul(long_64 a, long_64 b, ValueType t) {
    long_64 r;
    if (__builtin_mul_overflow(a, b, &r)) return Value(static_cast<double>(a) * static_cast<double>(b), t);
    return Value(r, t);
}

// A double that no long holds (NaN included).
inline bool outsideLongRange(const Value& v) {
    return isDouble(v) && !(std::fabs(v.getDoubleValue()) < 9223372036854775808.0);
}

// Adds a change to a running sum; false, the sum then being unusable, where only a full pass
// gives the exact result: a change that is no finite number, a change that no long holds to a
// sum still held as an integer (integers that overflowed on their way), or a sum that comes
// back into the long range from beyond it (such integers, or a huge value gone, whose
// roundings the sum would keep). A sum held as a double takes a huge change as it takes any
// other: the rounding it takes in is the running sum's to bound (RoundingBound).
inline bool addToRunningSum(Value& sum, const Value& change) {
    if (outsideLongRange(change) && (!isDouble(sum) || !std::isfinite(change.getDoubleValue()))) return false;
    const bool wasOutside = outsideLongRange(sum);
    sum += change;
    return !wasOutside || outsideLongRange(sum);
}

Value operator+(const Value& a, const Value& b);
Value operator-(const Value& a, const Value& b);
Value operator*(const Value& a, const Value& b);
Value operator/(const Value& a, const Value& b);
Value div(const Value& a, const Value& b);

namespace detail {
Value divide(const Value& v, long_64 x);
Value divide(const Value& v, double x);
Value divide(long_64 x, const Value& v);
Value divide(double x, const Value& v);
Value truncateQuotient(const Value& q);
Value wholeQuotient(long_64 a, long_64 b, ValueType t);
Value remainder(const Value& v, long_64 x);
Value remainder(const Value& v, double x);
Value remainder(long_64 x, const Value& v);
Value remainder(double x, const Value& v);
Value power(const Value& h, long_64 j);
Value power(const Value& h, double d);
Value power(long_64 a, const Value& v);
Value power(double x, const Value& v);

template <typename T>
using Widened = std::conditional_t<std::is_integral<T>::value, long_64, double>;
}  // namespace detail

template <typename T>
IfScalar<T> operator+(const Value& v, T x) {
    if (std::is_integral<T>::value && !isDouble(v))
        return checkedAdd(v.getLongValue(), static_cast<long_64>(x), v.getType());
    return Value(v.getDoubleValue() + static_cast<double>(x), v.getType());
}
template <typename T>
IfScalar<T> operator+(T x, const Value& v) { return v + x; }

template <typename T>
IfScalar<T> operator-(const Value& v, T x) {
    if (std::is_integral<T>::value && !isDouble(v))
        return checkedSub(v.getLongValue(), static_cast<long_64>(x), v.getType());
    return Value(v.getDoubleValue() - static_cast<double>(x), v.getType());
}
template <typename T>
IfScalar<T> operator-(T x, const Value& v) {
    if (std::is_integral<T>::value && !isDouble(v))
        return checkedSub(static_cast<long_64>(x), v.getLongValue(), v.getType());
    return Value(static_cast<double>(x) - v.getDoubleValue(), v.getType());
}

template <typename T>
IfScalar<T> operator*(const Value& v, T x) {
    if (std::is_integral<T>::value && !isDouble(v))
        return checkedMul(v.getLongValue(), static_cast<long_64>(x), v.getType());
    return Value(v.getDoubleValue() * static_cast<double>(x), v.getType());
}
template <typename T>
IfScalar<T> operator*(T x, const Value& v) { return v * x; }

template <typename T>
IfScalar<T> operator/(const Value& v, T x) { return detail::divide(v, static_cast<detail::Widened<T>>(x)); }
template <typename T>
IfScalar<T> operator/(T x, const Value& v) { return detail::divide(static_cast<detail::Widened<T>>(x), v); }

template <typename T>
IfScalar<T> div(const Value& v, T x) {
    if (std::is_integral<T>::value && !isDouble(v))
        return detail::wholeQuotient(v.getLongValue(), static_cast<long_64>(x), v.getType());
    return detail::truncateQuotient(v / x);
}
template <typename T>
IfScalar<T> div(T x, const Value& v) {
    if (std::is_integral<T>::value && !isDouble(v))
        return detail::wholeQuotient(static_cast<long_64>(x), v.getLongValue(), v.getType());
    return detail::truncateQuotient(x / v);
}

template <typename T>
IfScalar<T> Value::operator%(T x) const { return detail::remainder(*this, static_cast<detail::Widened<T>>(x)); }
template <typename T>
IfScalar<T> operator%(T x, const Value& v) { return detail::remainder(static_cast<detail::Widened<T>>(x), v); }

template <typename T>
IfScalar<T> Value::operator^(T j) const { return detail::power(*this, static_cast<detail::Widened<T>>(j)); }
template <typename T>
IfScalar<T> operator^(T a, const Value& v) {
    if constexpr (std::is_integral<T>::value)
        return detail::power(static_cast<long_64>(a), v);
    else
        return detail::power(static_cast<double>(a), v);
}

template <typename T>
IfScalar<T, Value&> Value::operator*=(T x) { return *this = *this * x; }
template <typename T>
IfScalar<T, Value&> Value::operator+=(T x) { return *this = *this + x; }

template <typename T>
IfScalar<T, bool> operator<(T x, const Value& v) {
    if (std::is_integral<T>::value && !isDouble(v)) return static_cast<long_64>(x) < v.getLongValue();
    return static_cast<double>(x) + Value::DoublePrecision < v.getDoubleValue();
}
template <typename T>
IfScalar<T, bool> operator>(T x, const Value& v) {
    if (std::is_integral<T>::value && !isDouble(v)) return static_cast<long_64>(x) > v.getLongValue();
    return static_cast<double>(x) > v.getDoubleValue() + Value::DoublePrecision;
}
template <typename T>
IfScalar<T, bool> operator<=(T x, const Value& v) { return !(x > v); }
template <typename T>
IfScalar<T, bool> operator>=(T x, const Value& v) { return !(x < v); }

// With safe set the test is exact; otherwise it is the tolerant ==.
bool equal(const Value& a, const Value& b, bool safe);
template <typename T>
IfScalar<T, bool> equal(const Value& a, T x, bool safe) {
    if (!safe) return a == x;
    if (isDouble(a)) return a.getDoubleValue() == static_cast<double>(x);
    if constexpr (std::is_integral<T>::value) return a.getLongValue() == static_cast<long_64>(x);
    else if constexpr (std::is_same<T, float>::value) return static_cast<float>(a.getLongValue()) == x;
    else return static_cast<double>(a.getLongValue()) == x;
}
template <typename T>
IfScalar<T, bool> equal(T x, const Value& a, bool safe) { return equal(a, x, safe); }

Value minimum(const Value& a, const Value& b);
Value maximum(const Value& a, const Value& b);
template <typename T>
IfScalar<T> minimum(const Value& v, T x) {
    if (std::is_integral<T>::value && !isDouble(v))
        return Value(Utilities::minimum(v.getLongValue(), static_cast<long_64>(x)), v.getType());
    return Value(Utilities::minimum(v.getDoubleValue(), x), v.getType());
}
template <typename T>
IfScalar<T> minimum(T x, const Value& v) { return minimum(v, x); }
template <typename T>
IfScalar<T> maximum(const Value& v, T x) {
    if (std::is_integral<T>::value && !isDouble(v))
        return Value(Utilities::maximum(v.getLongValue(), static_cast<long_64>(x)), v.getType());
    return Value(Utilities::maximum(v.getDoubleValue(), x), v.getType());
}
template <typename T>
IfScalar<T> maximum(T x, const Value& v) { return maximum(v, x); }

// Leaves the stream's precision at 30 after a bool and at 9 after a number; the trace lines
// of the term classes print their doubles with that setting.
std::ostream& operator<<(std::ostream& out, const Value& v);
Utilities::TraceLine& operator<<(Utilities::TraceLine& line, const Value& v);
// Leaves the stream with the precision that printing v leaves it with, without printing: a
// trace that is not written keeps what later lines depend on.
void keepPrecisionOfPrinting(std::ostream& out, const Value& v);

Value abs(const Value& v);
Value sqr(const Value& v);
Value sqrt(const Value& v);
Value exp(const Value& v);
Value log(const Value& v);
Value sin(const Value& v);
Value cos(const Value& v);
Value round(const Value& v);
Value trunc(const Value& v);
Value ceil(const Value& v);
Value floor(const Value& v);
Value normCDF(const Value& v);
Value probit(const Value& v);

}  // namespace DataStructures

#endif
