/*
 * Checks Value, a number that is a bool, a long or a double and carries a flag, ok or undefined.
 * Most tests are tables: the operation runs while its row is built, and checkTable or checkTruths
 * then compares the outcome and names the row that differs. The tables allow a small numeric
 * margin, so tiny results and longs beyond the exact range of a double have rows and comparisons
 * of their own. Printing a Value changes the precision of the stream and leaves it changed, so the
 * tests that print to std::cout use a fixture that restores it.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "support/output_capture.h"
#include "support/thrown_text.h"
#include "value.h"

using namespace DataStructures;

namespace {

enum class Kind { Bool, Long, Double };

const char* kindName(Kind k) { return k == Kind::Bool ? "bool" : k == Kind::Long ? "long" : "double"; }

// What is neither bool nor long is taken as double, so the three kinds cover each Value.
Kind kindOf(const Value& v) { return isBool(v) ? Kind::Bool : isLong(v) ? Kind::Long : Kind::Double; }

// The parameter type fixes the kind whatever literal is passed: L(3) is a long and D(3) would be a
// double. The flag is ok unless a row gives another.
Value L(long_64 x, ValueType t = ok) { return Value(x, t); }
Value D(double x, ValueType t = ok) { return Value(x, t); }
Value B(bool x, ValueType t = ok) { return Value(x, t); }

// Kind, number and flag of one computed Value.
struct Case {
    const char* name;
    // Computed while the table is built, so a failed check inside an operation surfaces before any
    // row is compared.
    Value result;
    Kind kind;
    // Serves the three kinds: a bool is true when this is not 0, and a long is compared after a
    // cast. Beyond 2^53 a double can no longer hold each integer, so exact large longs do not
    // belong in this field.
    double number;
    ValueType flag;
};

::testing::AssertionResult matches(const Value& v, Kind kind, double number, ValueType flag) {
    // The kind is compared first because getLongValue and getBoolValue fail their own checks on a
    // Value of the wrong kind.
    if (kindOf(v) != kind)
        return ::testing::AssertionFailure() << "kind " << kindName(kindOf(v)) << ", expected " << kindName(kind);
    if (v.getType() != flag)
        return ::testing::AssertionFailure() << "flag " << v.getType() << ", expected " << flag;
    if (kind == Kind::Long && v.getLongValue() != static_cast<long_64>(number))
        return ::testing::AssertionFailure() << "long " << v.getLongValue() << ", expected " << number;
    if (kind == Kind::Bool && v.getBoolValue() != (number != 0))
        return ::testing::AssertionFailure() << "bool " << v.getBoolValue() << ", expected " << number;
    if (kind == Kind::Double) {
        const double d = v.getDoubleValue();
        // The plain equality lets equal infinities pass, since their difference is NaN. Otherwise
        // the margin is 1e-12 for numbers up to 1 and relative above that, so 1.6e19 may be off by
        // 1.6e7. An expected 2.5e-15 would also accept 0, so such rows fix the kind and flag more
        // than the number.
        if (!(d == number || std::fabs(d - number) <= 1e-12 * std::max(1.0, std::fabs(number))))
            return ::testing::AssertionFailure() << "double " << d << ", expected " << number;
    }
    return ::testing::AssertionSuccess();
}

void checkTable(const std::vector<Case>& table) {
    // EXPECT keeps going after a failure, so one run shows all rows that differ.
    for (const Case& c : table) EXPECT_TRUE(matches(c.result, c.kind, c.number, c.flag)) << c.name;
}

// A comparison with its outcome already evaluated to a plain bool.
struct Truth {
    const char* name;
    bool actual;
    bool expected;
};

void checkTruths(const std::vector<Truth>& table) {
    for (const Truth& t : table) EXPECT_EQ(t.actual, t.expected) << t.name;
}

// 2^60 and 2^60 + 1 round to the same double, so they tell an exact integer comparison from one
// made through doubles.
const long_64 TWO60 = long_64(1) << 60;
// 2^53 + 1 is the first positive integer that a double cannot hold.
const long_64 TWO53 = long_64(1) << 53;

}  // namespace

// Bools count as 0 and 1, so true + true is the long 2. Two integral operands give a long where
// the result is a whole number in range, and a double on either side gives a double. The result is
// undefined as soon as one operand is. Division keeps the long kind when it comes out even: 8 / 2
// is the long 4, while 7 / 2 is the double 3.5.
TEST(Value, KindsAndFlagsOfArithmetic) {
    const ValueType U = undefined;
    // A divisor of size below 1e-7 is replaced by 1e-8 and the result is flagged: 7 / 0 gives 7e8.
    // The divisor's sign is lost on the way, so -3 / -5e-8 is -3e8. A divisor of 1e-7 divides
    // normally. The remainder by such a small number is the long 0, flagged, even for 7.5. The div
    // form cuts toward zero, so -7 by 2 is -3, and the remainder takes the sign of the dividend.
    // The smallest long divided by -1 is 2^63, which no long holds.
    checkTable({
        {"default", Value(), Kind::Long, 0, ok},
        {"int constructor keeps the flag", Value(3, U), Kind::Long, 3, U},
        {"float constructor", Value(2.5f), Kind::Double, 2.5, ok},
        {"bit of vector<bool> is a long", [] { std::vector<bool> bits{false, true}; return Value(bits[1], ok); }(),
         Kind::Long, 1, ok},
        {"true + true", B(true) + B(true), Kind::Long, 2, ok},
        {"true * false", B(true) * B(false), Kind::Long, 0, ok},
        {"true * 2.5", B(true) * 2.5, Kind::Double, 2.5, ok},
        {"long 3 + int 4", L(3) + 4, Kind::Long, 7, ok},
        {"long 3 + float 4", L(3) + 4.0f, Kind::Double, 7, ok},
        {"int 10 - long 3", 10 - L(3), Kind::Long, 7, ok},
        {"double 10 - long 3", 10.0 - L(3), Kind::Double, 7, ok},
        {"double 1.5 * long 2", D(1.5) * L(2), Kind::Double, 3, ok},
        {"undefined + ok", L(1, U) + L(2), Kind::Long, 3, U},
        {"undefined * scalar keeps the flag", 2 * L(4, U), Kind::Long, 8, U},
        {"7 / 2", L(7) / L(2), Kind::Double, 3.5, ok},
        {"8 / 2", L(8) / L(2), Kind::Long, 4, ok},
        {"-6 / 4", L(-6) / L(4), Kind::Double, -1.5, ok},
        {"-8 / 4", L(-8) / L(4), Kind::Long, -2, ok},
        {"long 6 / double 3", L(6) / D(3), Kind::Double, 2, ok},
        {"ok / undefined", L(6) / L(3, U), Kind::Long, 2, U},
        {"Value 6 / int 3", L(6) / 3, Kind::Long, 2, ok},
        {"int 6 / Value 3", 6 / L(3), Kind::Long, 2, ok},
        {"int 7 / Value 2", 7 / L(2), Kind::Double, 3.5, ok},
        {"7 / int 0", L(7) / 0, Kind::Double, 7e8, U},
        {"3.0 / Value 5e-8", D(3.0) / D(5e-8), Kind::Double, 3e8, U},
        {"-3 / Value -5e-8 ignores the divisor's sign", L(-3) / D(-5e-8), Kind::Double, -3e8, U},
        {"Value 3 / double 5e-8", L(3) / 5e-8, Kind::Double, 3e8, U},
        {"int 7 / Value 5e-8", 7 / D(5e-8), Kind::Double, 7e8, U},
        {"divisor 1e-7 is not zero", D(1.0) / D(1e-7), Kind::Double, 1e7, ok},
        {"0 / 0", L(0) / L(0), Kind::Double, 0, U},
        {"div 7 2", div(L(7), L(2)), Kind::Long, 3, ok},
        {"div -7 2", div(L(-7), 2), Kind::Long, -3, ok},
        {"div 7.9 Value 1", div(7.9, L(1)), Kind::Long, 7, ok},
        {"div by zero", div(L(7), L(0)), Kind::Long, 700000000, U},
        {"7 % 3", L(7) % L(3), Kind::Long, 1, ok},
        {"-7 % 3", L(-7) % L(3), Kind::Long, -1, ok},
        {"7.5 % long 2", D(7.5) % L(2), Kind::Double, 1.5, ok},
        {"7.5 % int 2", D(7.5) % 2, Kind::Double, 1.5, ok},
        {"long 7 % int 2", L(7) % 2, Kind::Long, 1, ok},
        {"double 7 % Value 2", 7.0 % L(2), Kind::Double, 1, ok},
        {"7 % 0", L(7) % L(0), Kind::Long, 0, U},
        {"7 % 5e-8", L(7) % D(5e-8), Kind::Long, 0, U},
        {"7.5 % 0.0", D(7.5) % 0.0, Kind::Long, 0, U},
        {"int 7 % undefined long 2", 7 % L(2, U), Kind::Long, 1, U},
        {"-true", -B(true), Kind::Long, -1, ok},
        {"-false", -B(false), Kind::Long, 0, ok},
        {"-2.5 keeps the flag", -D(2.5, U), Kind::Double, -2.5, U},
        // Integer corners that must neither trap nor round.
        {"LONG_MIN / -1 is the double 2^63", L(LONG_MIN) / L(-1), Kind::Double, 9223372036854775808.0, ok},
        {"LONG_MIN % -1", L(LONG_MIN) % L(-1), Kind::Long, 0, ok},
        {"2^53+1 / 2^53+1 stays a long", L(TWO53 + 1) / L(TWO53 + 1), Kind::Long, 1, ok},
    });
}

// The in-place division does not follow the rule of the / operator. Dividing 3.0 by 5e-8 really
// divides here and gives 6e7 with the flag ok, whereas 5e-9 leaves the number 3 as it is and marks
// it undefined. Assigning a plain number clears an old flag, while assigning a Value takes over
// the flag of the source.
TEST(Value, InPlaceOperationsAndAssignment) {
    const ValueType U = undefined;
    // Each lambda builds its own object and runs at once. It returns either what the operator
    // returned or the object afterwards, which is how the two rows for true++ tell the old value
    // from the new one.
    checkTable({
        {"++true", [] { Value a(true); return ++a; }(), Kind::Long, 2, ok},
        {"true++ returns the old value", [] { Value a(true); return a++; }(), Kind::Bool, 1, ok},
        {"true++ changes the object", [] { Value a(true); a++; return a; }(), Kind::Long, 2, ok},
        {"--false", [] { Value a(false); return --a; }(), Kind::Long, -1, ok},
        {"--true", [] { Value a(true); return --a; }(), Kind::Long, 0, ok},
        {"++1.5 keeps the flag", [] { Value a(1.5, undefined); return ++a; }(), Kind::Double, 2.5, U},
        {"long 3 *= 2.0", [] { Value a(3); a *= 2.0; return a; }(), Kind::Double, 6, ok},
        {"double 1.5 += 2", [] { Value a(1.5); a += 2; return a; }(), Kind::Double, 3.5, ok},
        {"bool true += 2", [] { Value a(true); a += 2; return a; }(), Kind::Long, 3, ok},
        {"ok += undefined", [] { Value a(1); a += L(2, undefined); return a; }(), Kind::Long, 3, U},
        {"undefined -= ok stays undefined", [] { Value a(5, undefined); a -= L(2); return a; }(), Kind::Long, 3, U},
        {"/= 5e-8 divides", [] { Value a(3.0); a /= D(5e-8); return a; }(), Kind::Double, 6e7, ok},
        {"/= 5e-9 keeps the number", [] { Value a(3); a /= D(5e-9); return a; }(), Kind::Long, 3, U},
        {"8 /= 2", [] { Value a(8); a /= L(2); return a; }(), Kind::Long, 4, ok},
        {"7 /= 2", [] { Value a(7); a /= L(2); return a; }(), Kind::Double, 3.5, ok},
        {"8 /= undefined 2", [] { Value a(8); a /= L(2, undefined); return a; }(), Kind::Long, 4, U},
        {"assigning a double clears the flag", [] { Value a(1, undefined); a = 2.5; return a; }(), Kind::Double, 2.5, ok},
        {"assigning a bool", [] { Value a(1.5, undefined); a = true; return a; }(), Kind::Bool, 1, ok},
        {"copying keeps the flag", [] { Value a; a = L(4, undefined); return a; }(), Kind::Long, 4, U},
    });
}

TEST(Value, TruthAndKindAssertions) {
    // The limit itself counts as true: 1e-8 is true and 5e-9 is false.
    EXPECT_TRUE(D(1e-8).toBool());
    EXPECT_FALSE(D(5e-9).toBool());
    EXPECT_FALSE(toBool(L(0)));
    EXPECT_TRUE(toBool(L(-3)));
    EXPECT_EQ(B(true).getLongValue(), 1);
    // A bool may be read as a long, as the line above shows, but a double may not, and a long may
    // not be read as a bool. Each getter checks the kind instead of converting silently.
    EXPECT_CHECK_FAILS(D(1.5).getLongValue(), "!isDouble\\(\\*this\\)");
    EXPECT_CHECK_FAILS(L(1).getBoolValue(), "!isDouble\\(\\*this\\) && !isLong\\(\\*this\\)");
}

// Differences in [1e-8, 1e-7] with a double involved are neither equal nor ordered.
TEST(Value, ToleranceBand) {
    struct Row {
        const char* name;
        Value a, b;
        // Just three outcomes are given per row, because the other three operators are expected to
        // be their exact negations.
        bool eq, lt, gt;
    };
    // Two margins are at work when a double takes part: numbers less than 1e-8 apart are equal,
    // and an order needs more than 1e-7. A difference of 5e-9 is thus equal, 2e-7 is ordered, and
    // 5e-8 is neither.
    const std::vector<Row> rows = {
        {"1.00000005 vs 1.0", D(1.00000005), D(1.0), false, false, false},
        {"1.0 vs 1.00000005", D(1.0), D(1.00000005), false, false, false},
        {"1.00000002 vs long 1", D(1.00000002), L(1), false, false, false},
        {"1.000000005 vs long 1", D(1.000000005), L(1), true, false, false},
        {"1.0 vs 1.0000002", D(1.0), D(1.0000002), false, true, false},
        {"bool true vs long 1", B(true), L(1), true, false, false},
        {"undefined compares by its number", L(2, undefined), L(2), true, false, false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.a == r.b, r.eq) << r.name;
        EXPECT_EQ(r.a != r.b, !r.eq) << r.name;
        EXPECT_EQ(r.a < r.b, r.lt) << r.name;
        // Since >= is the negation of <, both >= and <= hold inside the band although == does not.
        // Code that reads a <= b as less or equal must expect this.
        EXPECT_EQ(r.a >= r.b, !r.lt) << r.name;
        EXPECT_EQ(r.a > r.b, r.gt) << r.name;
        EXPECT_EQ(r.a <= r.b, !r.gt) << r.name;
    }
    // The same margins hold when one side is a plain number, whichever side it stands on:
    // 2.00000005 is not above 2, but 2.0000002 is.
    checkTruths({
        {"double 2.00000005 > int 2", D(2.00000005) > 2, false},
        {"double 2.00000005 <= int 2", D(2.00000005) <= 2, true},
        {"double 2.0000002 > int 2", D(2.0000002) > 2, true},
        {"int 2 < double 2.00000005", 2 < D(2.00000005), false},
        {"int 2 >= double 2.00000005", 2 >= D(2.00000005), true},
        {"double 1.00000005 == 1.0", D(1.00000005) == 1.0, false},
        {"double 1.00000005 != 1.0", D(1.00000005) != 1.0, true},
        {"double 1.000000005 == long 1", D(1.000000005) == 1L, true},
        {"long 1 == true", L(1) == true, true},
        {"double 2.9 < long 3", 2.9 < L(3), true},
    });
}

// Two integral numbers are ordered exactly; a real scalar always brings the margin.
TEST(Value, ExactIntegerOrder) {
    // As a double, 2^60 + 1 rounds to 2^60. Once either side is a double the two therefore compare
    // equal and unordered, while as longs or integer scalars they stay distinct. A real scalar
    // also brings the margin to small numbers: 3 is not below 3.00000005 but is below 3.0000002.
    checkTruths({
        {"long 3 < long 4", L(3) < L(4), true},
        {"long 3 > long 2", L(3) > L(2), true},
        {"false < true", B(false) < B(true), true},
        {"2^60 < 2^60+1", L(TWO60) < L(TWO60 + 1), true},
        {"2^60+1 > 2^60", L(TWO60 + 1) > L(TWO60), true},
        // Integers are equal only as the same integer; a double is compared through doubles.
        {"2^60 == 2^60+1", L(TWO60) == L(TWO60 + 1), false},
        {"2^60 != 2^60+1", L(TWO60) != L(TWO60 + 1), true},
        {"2^53 == 2^53+1", L(TWO53) == L(TWO53 + 1), false},
        {"2^60+3 == 2^60+3", L(TWO60 + 3) == L(TWO60 + 3), true},
        {"2^63-1 == 2^63-2", L(LONG_MAX) == L(LONG_MAX - 1), false},
        {"2^60 == long scalar 2^60+1", L(TWO60) == TWO60 + 1, false},
        {"bool true == int 1", B(true) == 1, true},
        {"2^60 == double 2^60+1 through the double views", L(TWO60) == D(static_cast<double>(TWO60 + 1)), true},
        {"2^60 == double scalar 2^60+1", L(TWO60) == static_cast<double>(TWO60 + 1), true},
        {"2^60 < long scalar 2^60+1", L(TWO60) < TWO60 + 1, true},
        {"long scalar 2^60 < 2^60+1", TWO60 < L(TWO60 + 1), true},
        {"2^60 < double scalar 2^60+1", L(TWO60) < static_cast<double>(TWO60 + 1), false},
        {"long 3 > int 2", L(3) > 2, true},
        {"int 4 > long 3", 4 > L(3), true},
        {"long 3 <= int 3", L(3) <= 3, true},
        {"long 3 <= int 2", L(3) <= 2, false},
        {"long 3 >= int 4", L(3) >= 4, false},
        {"long 3 < double 3.00000005", L(3) < 3.00000005, false},
        {"long 3 < double 3.0000002", L(3) < 3.0000002, true},
        {"double 3.0 < long 4", D(3.0) < L(4), true},
    });
}

TEST(Value, ExactEqualityMinimumAndMaximum) {
    // The last argument of equal chooses between exact comparison (true) and the tolerant one
    // (false). Exact still means exact in the common type: 2^24 + 1 against a float is compared in
    // float, where it rounds to 2^24, so the two are equal.
    checkTruths({
        {"safe 1.0 vs 1.000000001", equal(D(1.0), D(1.000000001), true), false},
        {"tolerant 1.0 vs 1.000000001", equal(D(1.0), D(1.000000001), false), true},
        {"safe long 3 vs long 3", equal(L(3), L(3), true), true},
        {"safe long 2^60 vs 2^60+1", equal(L(TWO60), L(TWO60 + 1), true), false},
        {"safe long 3 vs 3.0", equal(L(3), 3.0, true), true},
        {"safe int 3 vs long 3", equal(3, L(3), true), true},
        {"safe double 3.0 vs int 3", equal(D(3.0), 3, true), true},
        {"safe long 2^24+1 vs float 2^24", equal(L((1 << 24) + 1), 16777216.0f, true), true},
        {"safe double 1.0000000001 vs 1.0", equal(D(1.0000000001), 1.0, true), false},
    });
    const ValueType U = undefined;
    // The result takes the common kind and not that of the winner: the larger of long 2 and float
    // 1.5 is the double 2. The flag comes from both sides, so an undefined 2 marks the result 5
    // although 2 loses. The order here has no margin: 1.0 is picked over 1.00000005.
    checkTable({
        {"min long 2, double 1.5", minimum(L(2), D(1.5)), Kind::Double, 1.5, ok},
        {"max long 2, long 5, flags OR-ed", maximum(L(2), L(5, U)), Kind::Long, 5, U},
        {"min inside the band has no margin", minimum(D(1.00000005), D(1.0)), Kind::Double, 1.0, ok},
        {"max long 2, int 5", maximum(L(2, U), 5), Kind::Long, 5, U},
        {"min int 5, long 2", minimum(5, L(2)), Kind::Long, 2, ok},
        {"min double 2.5, int 3", minimum(D(2.5), 3), Kind::Double, 2.5, ok},
        {"max long 2, float 1.5", maximum(L(2), 1.5f), Kind::Double, 2, ok},
        {"min bool true, int 4", minimum(B(true), 4), Kind::Long, 1, ok},
    });
}

// Saves the precision of std::cout before each test and restores it afterwards, because std::cout
// is shared by the whole process and the printing under test leaves it changed.
class ValuePrinting : public ::testing::Test {
protected:
    void SetUp() override { saved_ = std::cout.precision(); }
    void TearDown() override { std::cout.precision(saved_); }

private:
    std::streamsize saved_ = 6;
};

TEST_F(ValuePrinting, TextsAndPrecision) {
    struct Row {
        Value v;
        std::string text;
        // The precision that printing this Value leaves behind on the stream: 30 after a bool and
        // 9 after a long or a double.
        std::streamsize precisionAfter;
    };
    // The word for the flag follows the kind directly, without a space of its own. The two blanks
    // after false (bool) belong to the text, so they also stand before the flag there.
    const std::vector<Row> rows = {
        {L(3), "3 (long_64)", 9},
        {L(-12), "-12 (long_64)", 9},
        {L(7, undefined), "7 (long_64)undefined", 9},
        {D(2.5), "2.500000 (double)", 9},
        {D(0.5, undefined), "0.500000 (double)undefined", 9},
        {B(true), "true (bool)", 30},
        {B(false), "false (bool)  ", 30},
        {B(false, undefined), "false (bool)  undefined", 30},
    };
    for (const Row& r : rows) {
        OutputCapture capture;
        // Set again for each row so that the precision read below is the effect of this one print
        // and not of the row before.
        std::cout.precision(6);
        std::cout << r.v;
        EXPECT_EQ(capture.text(), r.text);
        EXPECT_EQ(std::cout.precision(), r.precisionAfter) << r.text;
    }
}

TEST_F(ValuePrinting, PrecisionStaysForLaterPrints) {
    OutputCapture capture;
    std::cout.precision(6);
    // The bool leaves precision 30, so the plain 0.1 that follows shows the digits of the double
    // actually stored. After the long below, 1.0 / 3 shows nine digits.
    std::cout << B(true) << " " << 0.1;
    EXPECT_EQ(capture.text(), "true (bool) 0.100000000000000005551115123126");
    // Drops the first text, so the next comparison sees just the second print.
    capture.clear();
    std::cout << L(1) << " " << 1.0 / 3;
    EXPECT_EQ(capture.text(), "1 (long_64) 0.333333333");

    // Only the stream that was printed to changes.
    std::ostringstream other;
    // A new stream starts at precision 6, so the 9 read afterwards was set by this print.
    other << D(1.0);
    EXPECT_EQ(other.precision(), 9);
    EXPECT_EQ(std::cout.precision(), 9);
}

// The ^ operator is a power here but keeps its C++ precedence, which is below unary minus,
// arithmetic and comparison. So -2 ^ D(0.5) has the base -2, and in longer expressions the power
// needs parentheses.
TEST(Value, Power) {
    const ValueType U = undefined;
    // The form of the operands matters. A Value exponent within the tolerance of an integer counts
    // as one, so -2.0 ^ 3.000000001 is -8, but a plain real exponent does not, and -2.0 ^ 3.0
    // given that way is the long 0, flagged. Zero to -1 is flagged for two Values and is an ok 0
    // when one side is a plain int. For two Values 5e-8 ^ -1 counts as a zero base, while with a
    // plain int exponent it is the real power 2e7. The smallest long as exponent has no positive
    // counterpart in a long, so it cannot simply be negated.
    checkTable({
        // Value ^ Value
        {"2 ^ 10", L(2) ^ L(10), Kind::Long, 1024, ok},
        {"2 ^ -2", L(2) ^ L(-2), Kind::Double, 0.25, ok},
        {"-8.0 ^ 3.0", D(-8.0) ^ D(3.0), Kind::Double, -512, ok},
        {"-8 ^ 3.0", L(-8) ^ D(3.0), Kind::Long, -512, ok},
        {"-2.0 ^ 3.000000001", D(-2.0) ^ D(3.000000001), Kind::Double, -8, ok},
        {"-8.0 ^ 0.5", D(-8.0) ^ D(0.5), Kind::Long, 0, U},
        {"2 ^ 0.5", L(2) ^ D(0.5), Kind::Double, std::sqrt(2.0), ok},
        {"0 ^ 0", L(0) ^ L(0), Kind::Long, 1, ok},
        {"0 ^ -1", L(0) ^ L(-1), Kind::Long, 0, U},
        {"0 ^ 3", L(0) ^ L(3), Kind::Long, 0, ok},
        {"-1 ^ 7", L(-1) ^ L(7), Kind::Long, -1, ok},
        {"-1 ^ -4", L(-1) ^ L(-4), Kind::Long, 1, ok},
        {"3 ^ 0", L(3) ^ L(0), Kind::Long, 1, ok},
        {"1e-9 ^ 0.0", D(1e-9) ^ D(0.0), Kind::Double, 1, ok},
        {"1e-9 ^ 2.0", D(1e-9) ^ D(2.0), Kind::Double, 1e-18, ok},
        {"5e-8 ^ 0", D(5e-8) ^ L(0), Kind::Long, 1, ok},
        {"5e-8 ^ -1", D(5e-8) ^ L(-1), Kind::Long, 0, U},
        {"5e-8 ^ 2", D(5e-8) ^ L(2), Kind::Double, 2.5e-15, ok},
        {"0.5 ^ -2", D(0.5) ^ L(-2), Kind::Double, 4, ok},
        {"undefined exponent", L(2) ^ L(3, U), Kind::Long, 8, U},
        {"2.0 ^ LONG_MIN", D(2.0) ^ L(LONG_MIN), Kind::Double, 0, ok},
        {"-1 ^ LONG_MIN", L(-1) ^ L(LONG_MIN), Kind::Long, 1, ok},
        {"-2.0 ^ 3.0", D(-2.0) ^ D(3.0), Kind::Double, -8, ok},
        // Value ^ scalar
        {"-2.0 ^ double 3.0", D(-2.0) ^ 3.0, Kind::Long, 0, U},
        {"long -2 ^ double 2.0", L(-2) ^ 2.0, Kind::Long, 0, U},
        {"4 ^ double 0.5", L(4) ^ 0.5, Kind::Double, 2, ok},
        {"0 ^ double 0.0", L(0) ^ 0.0, Kind::Double, 1, ok},
        {"5e-9 ^ float 2", D(5e-9) ^ 2.0f, Kind::Double, 2.5e-17, ok},
        {"-5e-8 ^ double 2.0 counts as zero", D(-5e-8) ^ 2.0, Kind::Double, 0, ok},
        {"-5e-8 ^ double 1e-9 counts as zero", D(-5e-8) ^ 1e-9, Kind::Double, 1, ok},
        {"-1e-7 ^ double 2.0 counts as zero", D(-1e-7) ^ 2.0, Kind::Double, 0, ok},
        {"-2e-7 ^ double 2.0", D(-2e-7) ^ 2.0, Kind::Long, 0, U},
        {"undefined 1 ^ int 5", L(1, U) ^ 5, Kind::Long, 1, ok},
        {"undefined 2 ^ int 5", L(2, U) ^ 5, Kind::Long, 32, U},
        {"0 ^ int -1", L(0) ^ -1, Kind::Long, 0, ok},
        {"0 ^ int 0", L(0) ^ 0, Kind::Long, 1, ok},
        {"-1 ^ long 3", L(-1) ^ 3L, Kind::Long, -1, ok},
        {"2 ^ int -1", L(2) ^ -1, Kind::Double, 0.5, ok},
        {"5e-9 ^ int -1", D(5e-9) ^ -1, Kind::Double, 0, ok},
        {"5e-9 ^ int 0", D(5e-9) ^ 0, Kind::Double, 1, ok},
        {"5e-8 ^ int -1 is a real power", D(5e-8) ^ -1, Kind::Double, 2e7, ok},
        {"2.0 ^ int INT_MIN", D(2.0) ^ INT_MIN, Kind::Double, 0, ok},
        // scalar ^ Value
        {"int 2 ^ 10", 2 ^ L(10), Kind::Long, 1024, ok},
        {"long 2 ^ 40", 2L ^ L(40), Kind::Long, 1099511627776.0, ok},
        {"int 2 ^ -1", 2 ^ L(-1), Kind::Double, 0.5, ok},
        {"int 0 ^ -1", 0 ^ L(-1), Kind::Long, 0, ok},
        {"int -1 ^ 3", -1 ^ L(3, U), Kind::Long, -1, U},
        {"int -2 ^ 0.5", -2 ^ D(0.5), Kind::Long, 0, U},
        {"int 0 ^ 0.0", 0 ^ D(0.0), Kind::Double, 1, ok},
        {"int 0 ^ 2.0", 0 ^ D(2.0), Kind::Double, 0, ok},
        {"int 4 ^ 0.5", 4 ^ D(0.5), Kind::Double, 2, ok},
        {"double 2.0 ^ 3", 2.0 ^ L(3), Kind::Double, 8, ok},
        {"double 0.0 ^ -1", 0.0 ^ L(-1), Kind::Double, 0, ok},
        {"double 0.0 ^ 0", 0.0 ^ L(0), Kind::Double, 1, ok},
        {"double -2.0 ^ 0.5", -2.0 ^ D(0.5), Kind::Long, 0, U},
        {"double -5e-8 ^ 2.0", -5e-8 ^ D(2.0), Kind::Long, 0, U},
        {"double 5e-8 ^ 2.0", 5e-8 ^ D(2.0), Kind::Double, 2.5e-15, ok},
        {"float 4 ^ 0.5", 4.0f ^ D(0.5, U), Kind::Double, 2, U},
        // about 0 to a negative real exponent is undefined, as to a negative integer one
        {"0.0 ^ -0.5", D(0.0) ^ D(-0.5), Kind::Double, 0, U},
        {"5e-9 ^ -1.0", D(5e-9) ^ D(-1.0), Kind::Double, 0, U},
        {"0 ^ -1.0", L(0) ^ D(-1.0), Kind::Double, 0, U},
        {"0.0 ^ double -0.5", D(0.0) ^ -0.5, Kind::Double, 0, U},
        {"int 0 ^ -2.0", 0 ^ D(-2.0), Kind::Double, 0, U},
        {"double 0.0 ^ -1.0", 0.0 ^ D(-1.0), Kind::Double, 0, U},
        {"0.0 ^ -1e-9 is about 0", D(0.0) ^ D(-1e-9), Kind::Double, 1, ok},
        {"1e-7 ^ -1.0 is a real power", D(1e-7) ^ D(-1.0), Kind::Double, 1e7, ok},
    });
}

// A result computed from a NaN is undefined (the NaN itself is a number with its own flag); a
// sign change passes it on as it is.
TEST(Value, WhatIsComputedFromANaNIsUndefined) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Building a Value from a NaN does not set the flag. It is taints() that reports that results
    // computed from it will be undefined, and it does so for a flagged ordinary number as well.
    EXPECT_FALSE(D(nan).isUndefined());
    EXPECT_TRUE(D(nan).taints());
    EXPECT_TRUE(D(2.0, undefined).taints());
    EXPECT_FALSE(D(2.0).taints());
    EXPECT_FALSE(L(2).taints());
    // The two powers are there because std::pow returns 1 for NaN ^ 0 and for 1 ^ NaN. Looking at
    // the result alone would miss the NaN, so the operands have to be examined.
    for (const Value& v : {D(nan) + L(1), L(1) - D(nan), D(nan) * D(0.0), D(nan) / L(2), D(nan) + 1.0,
                           2.0 * D(nan), D(nan) ^ L(0), L(1) ^ D(nan), DataStructures::exp(D(nan)),
                           DataStructures::sqrt(D(nan)), DataStructures::minimum(D(nan), L(1))})
        EXPECT_TRUE(v.isUndefined()) << v;
    Value q(4.0);
    q /= D(nan);
    EXPECT_TRUE(q.isUndefined());
    EXPECT_FALSE((-D(nan)).isUndefined());
    // The rule looks at the operands: infinity minus infinity produces a NaN, but neither operand
    // is one, so the result stays unflagged.
    EXPECT_FALSE((D(std::numeric_limits<double>::infinity()) - D(std::numeric_limits<double>::infinity())).isUndefined());
}

// A base below the tolerance gives its exact power to a positive exponent (compared relatively:
// the table's absolute margin would take them for 0). To an exponent of 0 it gives 1, to a
// negative one what it gave before.
TEST(Value, SmallBasesGiveTheirExactPowers) {
    struct Row {
        const char* name;
        Value result;
        double expected;
        ValueType flag;
    };
    const ValueType U = undefined;
    // Most expected values lie far below the 1e-12 margin of checkTable, which would accept 0 in
    // place of 1.25e-25. That is why these rows have their own comparison.
    const std::vector<Row> rows = {
        {"5e-9 ^ 1", D(5e-9) ^ L(1), 5e-9, ok},
        {"5e-9 ^ 1.0", D(5e-9) ^ D(1.0), 5e-9, ok},
        {"5e-9 ^ 3", D(5e-9) ^ L(3), 1.25e-25, ok},
        {"-5e-9 ^ 3", D(-5e-9) ^ L(3), -1.25e-25, ok},
        {"-5e-9 ^ 2.0 (an integer exponent)", D(-5e-9) ^ D(2.0), 2.5e-17, ok},
        {"5e-8 ^ 0.5 flag kept", D(5e-8, U) ^ D(0.5), std::sqrt(5e-8), U},
        {"5e-9 ^ int 1", D(5e-9) ^ 1, 5e-9, ok},
        {"5e-9 ^ long 2", D(5e-9) ^ 2L, 2.5e-17, ok},
        {"5e-9 ^ double 1.5", D(5e-9) ^ 1.5, std::pow(5e-9, 1.5), ok},
        {"double 5e-9 ^ 1", 5e-9 ^ L(1), 5e-9, ok},
        {"double 5e-8 ^ 1.0", 5e-8 ^ D(1.0), 5e-8, ok},
        {"1e-300 ^ 0.5", D(1e-300) ^ D(0.5), 1e-150, ok},
        // unchanged: exponent 0, negative exponents, a zero base
        {"5e-9 ^ 0", D(5e-9) ^ L(0), 1, ok},
        {"5e-9 ^ int 0", D(5e-9) ^ 0, 1, ok},
        {"5e-9 ^ int -1", D(5e-9) ^ -1, 0, ok},
        {"5e-9 ^ -1", D(5e-9) ^ L(-1), 0, U},
        {"0.0 ^ 2.0", D(0.0) ^ D(2.0), 0, ok},
        {"0.0 ^ double 2.0", D(0.0) ^ 2.0, 0, ok},
    };
    for (const Row& r : rows) {
        // A whole expected number, here 0 or 1, may come back as either kind. A fractional one
        // must be a double, as a long could not hold it.
        EXPECT_TRUE(isDouble(r.result) || r.expected == std::round(r.expected)) << r.name;
        // The margin scales with the expected value, so for an expected 0 it is 0 and the result
        // must be exactly 0.
        EXPECT_NEAR(r.result.getDoubleValue(), r.expected, 1e-12 * std::fabs(r.expected)) << r.name;
        EXPECT_EQ(r.result.getType(), r.flag) << r.name;
    }
}

// An integer result that no long holds is the double result, whatever the operation; one that
// fits stays a long, at the very ends of the range too. A power beyond every double is flagged.
TEST(Value, IntegerResultsBeyondTheRangeAreDoubles) {
    const ValueType U = undefined;
    const long_64 big = 4000000000L;  // 4e9: its square is 1.6e19
    // One more than the largest long and a power of two, so a double holds it exactly. It is the
    // first positive integer that no long holds.
    const double two63 = 9223372036854775808.0;
    // The rows come in just past the limits: the square of 3037000500 is 9223372037000250000,
    // slightly above 2^63. The kind in each row proves the change to double, and the number shows
    // that nothing wrapped. In the infinite rows the sign follows the power, so -1001 to the odd
    // exponent 1003 is negative infinity.
    checkTable({
        {"4e9 * 4e9", L(big) * L(big), Kind::Double, 1.6e19, ok},
        {"4e9 * long 4e9", L(big) * big, Kind::Double, 1.6e19, ok},
        {"long 4e9 * 4e9, flag kept", big * L(big, U), Kind::Double, 1.6e19, U},
        {"sqr 4e9", sqr(L(big)), Kind::Double, 1.6e19, ok},
        {"4e9 ^ 2", L(big) ^ L(2), Kind::Double, 1.6e19, ok},
        {"4e9 ^ int 3", L(big) ^ 3, Kind::Double, 6.4e28, ok},
        {"7 ^ 23", L(7) ^ L(23), Kind::Double, 27368747340080916343.0, ok},
        {"int 7 ^ 23", 7 ^ L(23), Kind::Double, 27368747340080916343.0, ok},
        {"long 7 ^ 23", 7L ^ L(23), Kind::Double, 27368747340080916343.0, ok},
        {"-7 ^ 25", L(-7) ^ L(25), Kind::Double, -1341068619663964900807.0, ok},
        {"9e18 + 9e18", L(9000000000000000000L) + L(9000000000000000000L), Kind::Double, 1.8e19, ok},
        {"LONG_MAX + int 2^31-1", L(LONG_MAX) + 2147483647, Kind::Double, two63 + 2147483646.0, ok},
        {"-9e18 - 9e18", L(-9000000000000000000L) - L(9000000000000000000L), Kind::Double, -1.8e19, ok},
        {"int 1 - LONG_MIN", 1 - L(LONG_MIN), Kind::Double, two63 + 1, ok},
        {"-LONG_MIN", -L(LONG_MIN), Kind::Double, two63, ok},
        {"abs LONG_MIN", abs(L(LONG_MIN, U)), Kind::Double, two63, U},
        {"++LONG_MAX", [] { Value a(LONG_MAX); return ++a; }(), Kind::Double, two63, ok},
        {"--LONG_MIN keeps the flag", [] { Value a(LONG_MIN, undefined); return --a; }(), Kind::Double, -two63, U},
        {"LONG_MIN /= -1", [] { Value a(LONG_MIN); a /= L(-1); return a; }(), Kind::Double, two63, ok},
        {"LONG_MIN / int -1", L(LONG_MIN) / -1, Kind::Double, two63, ok},
        {"2 ^ 63", L(2) ^ L(63), Kind::Double, two63, ok},
        {"sqr 3037000500", sqr(L(3037000500L)), Kind::Double, 9223372037000250000.0, ok},
        // Beyond every double: infinite and flagged.
        {"7 ^ 1048", L(7) ^ L(1048), Kind::Double, HUGE_VAL, U},
        {"1001 ^ long 1003", L(1001) ^ 1003L, Kind::Double, HUGE_VAL, U},
        {"int -1001 ^ 1003", -1001 ^ L(1003), Kind::Double, -HUGE_VAL, U},
    });
    // Results that fit, at the very ends of the range too, stay exact longs; a truncated
    // quotient beyond the range saturates as a rounding does.
    struct Exact {
        const char* name;
        Value result;
        // Held as a long because checkTable keeps its numbers in a double, where the largest long
        // would round up to 2^63.
        long_64 expected;
        // Rows that leave the flag out expect ok; the saturating quotient is the one that names
        // another.
        ValueType flag = ok;
    };
    // The long range reaches one further down than up, so (-2)^63 fits as the smallest long, while
    // 2^62 is the highest power of two that fits. The square of 3037000499 is the last square
    // below the limit. The cut quotient of the smallest long by -1 becomes the largest long and is
    // flagged, unlike the / operator, which turns to a double.
    const std::vector<Exact> exact = {
        {"LONG_MAX - 1 + 1", L(LONG_MAX - 1) + L(1), LONG_MAX},
        {"-2^62 * 2", L(-(long_64(1) << 62)) * L(2), LONG_MIN},
        {"-2 ^ 63", L(-2) ^ L(63), LONG_MIN},
        {"2 ^ 62", L(2) ^ L(62), long_64(1) << 62},
        {"3 ^ 39", L(3) ^ L(39), 4052555153018976267L},
        {"sqr 3037000499", sqr(L(3037000499L)), 9223372030926249001L},
        {"-(LONG_MIN + 1)", -L(LONG_MIN + 1), LONG_MAX},
        {"abs (LONG_MIN + 1)", abs(L(LONG_MIN + 1)), LONG_MAX},
        {"LONG_MIN + 1 - 1", L(LONG_MIN + 1) - 1, LONG_MIN},
        {"div LONG_MIN -1", div(L(LONG_MIN), L(-1)), LONG_MAX, U},
    };
    for (const Exact& c : exact) {
        EXPECT_TRUE(isLong(c.result)) << c.name;
        // Guards the getter, which would raise its own failure on a double and end the loop before
        // the remaining rows.
        if (isLong(c.result)) {
            EXPECT_EQ(c.result.getLongValue(), c.expected) << c.name;
        }
        EXPECT_EQ(c.result.getType(), c.flag) << c.name;
    }
}

TEST(Value, MathematicalFunctions) {
    const ValueType U = undefined;
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. The root of -5e-8 counts as the
    // root of 0 and keeps the flag it came with, whereas the root of -1 is the long 0, flagged.
    // The logarithm of 5e-8 is replaced by -1e8 and flagged, while from 1e-7 on it is the real
    // one.
    checkTable({
        {"abs true", abs(B(true)), Kind::Long, 1, ok},
        {"abs -3", abs(L(-3)), Kind::Long, 3, ok},
        {"abs -2.5", abs(D(-2.5, U)), Kind::Double, 2.5, U},
        {"sqr -3", sqr(L(-3)), Kind::Long, 9, ok},
        {"sqr 1.5", sqr(D(1.5)), Kind::Double, 2.25, ok},
        {"sqrt 4", sqrt(L(4)), Kind::Double, 2, ok},
        {"sqrt -5e-8", sqrt(D(-5e-8, U)), Kind::Double, 0, U},
        {"sqrt -1", sqrt(L(-1)), Kind::Long, 0, U},
        {"log 5e-8", log(D(5e-8)), Kind::Double, -1e8, U},
        {"log 1e-7", log(D(1e-7)), Kind::Double, std::log(1e-7), ok},
        {"exp 0", exp(L(0)), Kind::Double, 1, ok},
        {"sin 0", sin(L(0)), Kind::Double, 0, ok},
        {"cos 0", cos(D(0.0)), Kind::Double, 1, ok},
        {"round 2.5", round(D(2.5)), Kind::Long, 3, ok},
        {"round -2.5", round(D(-2.5)), Kind::Long, -3, ok},
        {"trunc -2.7", trunc(D(-2.7)), Kind::Long, -2, ok},
        {"ceil 2.1", ceil(D(2.1)), Kind::Long, 3, ok},
        {"floor -2.1", floor(D(-2.1)), Kind::Long, -3, ok},
        {"round of a long is itself", round(L(TWO53 - 1)), Kind::Long, static_cast<double>(TWO53 - 1), ok},
        {"round of a bool is a long", round(B(true)), Kind::Long, 1, ok},
        {"normCDF 0", normCDF(L(0)), Kind::Double, 0.5, ok},
        {"normCDF 1.959963984540054", normCDF(D(1.959963984540054)), Kind::Double, 0.975, ok},
    });
    // Every rounding keeps an integer beyond 2^53 whole, its flag too.
    typedef Value (*Rounding)(const Value&);
    const Rounding roundings[] = {&DataStructures::round, &DataStructures::trunc, &DataStructures::ceil,
                                  &DataStructures::floor};
    for (Rounding rounding : roundings) {
        // A detour through double would change these: 2^53 + 1 would become 2^53, and the largest
        // long would become 2^63, which is out of range.
        for (const long_64 n : {TWO53 + 1, -(TWO60 + 3), LONG_MAX, LONG_MIN}) {
            const Value r = rounding(Value(n, U));
            EXPECT_TRUE(isLong(r) && r.getLongValue() == n && r.isUndefined()) << n;
        }
    }
    // Beyond the long range a rounding saturates and is flagged.
    const Value up = round(D(1e300)), down = floor(D(-1e300)), nan = trunc(D(std::nan("")));
    EXPECT_TRUE(isLong(up) && up.getLongValue() == LONG_MAX && up.isUndefined());
    EXPECT_TRUE(isLong(down) && down.getLongValue() == LONG_MIN && down.isUndefined());
    EXPECT_TRUE(isLong(nan) && nan.getLongValue() == 0 && nan.isUndefined());
}

TEST(Value, ProbitClamps) {
    // The bounds are not exact mirror images. They part in the eleventh decimal, which the 1e-9
    // margin below does not see.
    const double qLow = -4.753424308822899, qHigh = 4.753424308817089;
    struct Row {
        double x;
        double quantile;
        ValueType flag;
    };
    // Arguments up to 1e-6 and from 0.999999 on give a fixed quantile and the flag undefined, so
    // 1.1e-6 is the smallest one here that is really computed. An argument outside 0 to 1, such as
    // -3.0, is clamped in the same way and does not fail a check.
    const std::vector<Row> rows = {
        {0.5, 0.0, ok},
        {0.3, -0.5244005127080407, ok},
        {1.1e-6, -4.734126951614492, ok},
        {0.0, qLow, undefined},
        {1e-6, qLow, undefined},
        {-3.0, qLow, undefined},
        {0.999999, qHigh, undefined},
        {1.0, qHigh, undefined},
    };
    for (const Row& r : rows) {
        const Value p = probit(D(r.x));
        EXPECT_TRUE(isDouble(p)) << r.x;
        EXPECT_NEAR(p.getDoubleValue(), r.quantile, 1e-9) << r.x;
        EXPECT_EQ(p.getType(), r.flag) << r.x;
    }
    // The two functions undo each other inside the clamped range, which ties the quantiles to
    // normCDF and not just to the listed numbers.
    EXPECT_NEAR(normCDF(probit(D(0.3))).getDoubleValue(), 0.3, 1e-12);
    // A flagged argument stays flagged although 0.5 itself needs no clamping.
    EXPECT_TRUE(probit(D(0.5, undefined)).isUndefined());
}

// Values in a trace line print as the stream prints them, with the same precision left behind.
TEST(ValueTracePrinting, TraceLineMatchesTheStream) {
    const DataStructures::Value values[] = {
        DataStructures::Value(true), DataStructures::Value(false), DataStructures::Value(long_64(-12)),
        DataStructures::Value(2.5), DataStructures::Value(-0.0), DataStructures::Value(1e300),
        DataStructures::Value(3.0, DataStructures::undefined),
        DataStructures::Value(false, DataStructures::undefined),
        DataStructures::Value(long_64(4), DataStructures::undefined)};
    for (const DataStructures::Value& v : values) {
        std::ostringstream expected, actual;
        // The trailing 1.0 / 3 makes the precision left by the Value visible in the text: 30
        // digits after a bool, nine after the others.
        expected << v << " then " << 1.0 / 3;
        // Both streams are new in each round, so a precision left by one value cannot hide a
        // difference in the next.
        Utilities::TraceLine line(actual);
        // The line has to apply the changed precision to its own later insertions, in the middle
        // of the text it is collecting.
        line << v << " then " << 1.0 / 3;
        line.write();
        EXPECT_EQ(actual.str(), expected.str());
        // Equal text is not enough: what is printed to the stream after the line must also see the
        // precision the Value left.
        EXPECT_EQ(actual.precision(), expected.precision());
    }
}
