// Declaring decision variables through the public environment handle.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "kestaVariable.h"
#include "support/facade_fixture.h"

using Tarvex::Term;

namespace {

// A declaration kept for later: the tables list the calls, and the loops run each one against the
// fixture's environment after taking counts to compare with.
typedef std::function<Term(Tarvex::Env&)> Declare;

// Compares unequal to everything, itself included, so a plain range test such as `lower > upper`
// does not catch it. That is why the tables have cases for it as a bound and as an initial value.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// What a declaration gives: a variable starting at `start`, or a constant of that value (an
// integer one for an integer domain).
struct DeclarationCase {
    const char* name;
    Declare declare;
    // True if the declaration must raise the environment's variable count by one, false if it must
    // leave the count alone.
    bool variable;
    double start;
    // Looked at for constants alone; for a variable the flag is ignored.
    bool longConstant;
};

// A declaration that must throw, with the whole text expected. The comparison is for equality, so
// a second line naming a NaN has to be part of `text`.
struct RefusalCase {
    const char* name;
    Declare declare;
    std::string text;
};

// The second line of a refusal of a NaN: which number it was.
std::string isNaN(const std::string& which) {
    // Appended to the refusal that the same call would give for an ordinary bad number, so the
    // first line stays the same and the second names the culprit.
    return "The " + which + " is NaN: a decision's bounds and initial value must be numbers.\n";
}

const std::string CONTINUOUS_EMPTY =
    "Error creating continuous variable: Specified interval is empty!\n";
const std::string CONTINUOUS_INITIAL =
    "Error creating continuous variable: Intialization value is not in the given interval!\n";
const std::string CATEGORICAL_EMPTY =
    "Error creating categorical variable: No integer values in interval!\n";
const std::string CATEGORICAL_INITIAL =
    "Error creating categorical variable: Intialization value is not feasible!\n";
// Expected when no allowed value lies in the interval, whether the list was empty, lay outside it,
// or the interval itself is reversed.
const std::string NO_ALLOWED =
    "Error creating categorical variable: Each decision variable must have at least one "
    "allowed value!\n";
// Expected when allowed values remain but the initial value is not among them, such as 5 for {3,
// 7}.
const std::string NOT_ALLOWED =
    "Error creating categorical variable: Initialization value is not integer feasible in the "
    "allowed vector!\n";
const std::string ORDINAL_EMPTY =
    "Error creating ordinal variable: No integer values in interval!\n";
// Categorical and ordinal texts differ beyond the name of the kind: this one also speaks of
// allowed values, which the ordinal declarations here do not take.
const std::string CATEGORICAL_INEXACT =
    "Error creating categorical variable: Bounds, allowed values and initialization value must lie "
    "within -9007199254740991 to 9007199254740991 (2^53 - 1), the whole numbers a decision holds "
    "exactly!\n";
const std::string ORDINAL_INEXACT =
    "Error creating ordinal variable: Bounds and initialization value must lie within "
    "-9007199254740991 to 9007199254740991 (2^53 - 1), the whole numbers a decision holds exactly!\n";
// The first whole number past the accepted range. TWO_53 - 1 is still exact as a double and must
// be accepted. 2^53 + 1 has no double of its own, so the cases that need it write it as an integer
// literal.
const double TWO_53 = 9007199254740992.0;

}  // namespace

class FacadeVariableTest : public FacadeTest {};

// A domain with a single value gives a constant, and one with more gives a variable. Without an
// initial value the start is the smallest feasible one: categorical(0.5, 3.5) starts at 1.
TEST_F(FacadeVariableTest, DeclarationsGiveVariablesOrConstants) {
    typedef Tarvex::Env E;
    // Initial values are treated by kind. Categorical ones are rounded first, so 2.5 starts at 3,
    // and 5.4 is accepted under an upper bound of 5 because it rounds to 5. Ordinal ones are
    // pulled to the nearest bound: 12 becomes 10 and -3 becomes 0 in the interval from 0 to 10.
    const std::vector<DeclarationCase> cases = {
        {"continuous(2, 2)", [](E& e) { return e.continuous(2, 2); }, false, 2, false},
        {"continuous(0, 1, 1)", [](E& e) { return e.continuous(0, 1, 1); }, true, 1, false},
        {"continuous(2, 2, 2)", [](E& e) { return e.continuous(2, 2, 2); }, false, 2, false},
        {"categorical(0.5, 3.5)", [](E& e) { return e.categorical(0.5, 3.5); }, true, 1, false},
        {"categorical(2.5, 3.5)", [](E& e) { return e.categorical(2.5, 3.5); }, false, 3, true},
        {"categorical(0, 5, 2.5)", [](E& e) { return e.categorical(0, 5, 2.5); }, true, 3, false},
        {"categorical(0, 5, 5.4)", [](E& e) { return e.categorical(0, 5, 5.4); }, true, 5, false},
        {"ordinal(0, 10, 12)", [](E& e) { return e.ordinal(0, 10, 12); }, true, 10, false},
        {"ordinal(0, 10, -3)", [](E& e) { return e.ordinal(0, 10, -3); }, true, 0, false},
        {"ordinal(1.5, 2)", [](E& e) { return e.ordinal(1.5, 2); }, false, 2, true},
        {"categorical(0, 10, [7, 3, 3, 12, -1])",
         [](E& e) { return e.categorical(0, 10, {7, 3, 3, 12, -1}); }, true, 3, false},
        {"categorical(0, 10, [4, 4])", [](E& e) { return e.categorical(0, 10, {4, 4}); }, false,
         4, true},
        {"categorical(0, 10, [3, 7], 7)", [](E& e) { return e.categorical(0, 10, {3, 7}, 7); },
         true, 7, false},
        {"categorical(0, 10, [3, 7], 6.6)",
         [](E& e) { return e.categorical(0, 10, {3, 7}, 6.6); }, true, 7, false},
        {"categorical(0, 10, [7], 7)", [](E& e) { return e.categorical(0, 10, {7}, 7); }, false,
         7, true},
        {"ordinal(2^53 - 10, 2^53 - 1, 2^53 - 1)",
         [](E& e) { return e.ordinal(TWO_53 - 10, TWO_53 - 1, TWO_53 - 1); }, true, TWO_53 - 1, false},
        {"categorical(-2^53 + 1, 0, [-2^53 + 1, -5])",
         [](E& e) { return e.categorical(-TWO_53 + 1, 0, {-9007199254740991, -5}); }, true, -TWO_53 + 1, false},
    };
    for (const DeclarationCase& c : cases) {
        // Taken afresh for each case, because all cases declare into the same environment and its
        // count grows along the table.
        const int before = env.get_number_variables();
        Term t = c.declare(env);
        ASSERT_NE(t.impl, nullptr) << c.name;
        EXPECT_EQ(t.get_value(), c.start) << c.name;
        EXPECT_EQ(env.get_number_variables(), before + (c.variable ? 1 : 0)) << c.name;
        // A fixed continuous domain must give a double and a fixed integer domain a long. The
        // value comparison above cannot tell them apart, since get_value() compares equal for 2
        // and 2.0.
        if (!c.variable) {
            EXPECT_EQ(DataStructures::isLong(valueOf(t)), c.longConstant) << c.name;
            EXPECT_EQ(DataStructures::isDouble(valueOf(t)), !c.longConstant) << c.name;
        }
    }
}

TEST_F(FacadeVariableTest, AllowedValuesAreFilteredSortedAndUnique) {
    std::vector<long_64> allowed = {7, 3, 3, 12, -1};
    // 12 and -1 fall outside 0 to 10 and the second 3 is a repeat, which leaves {3, 7} in
    // ascending order.
    env.categorical(0, 10, allowed);
    // The newest variable is last in the list, so this must be read before anything else is
    // declared.
    EXPECT_EQ(impl()->kestaVariables.back()->catAllowed, (std::vector<long>{3, 7}));
    // The caller's vector keeps its order and its repeats; filtering and sorting must not reach
    // it.
    EXPECT_EQ(allowed, (std::vector<long_64>{7, 3, 3, 12, -1}));
    env.categorical(0.5, 3.5);
    // The form without a list fills the same field with the whole numbers of the interval: 0.5
    // rounds up to 1 and 3.5 down to 3.
    EXPECT_EQ(impl()->kestaVariables.back()->catAllowed, (std::vector<long>{1, 2, 3}));
}

TEST_F(FacadeVariableTest, RefusalsComeBeforeAnythingIsBuilt) {
    typedef Tarvex::Env E;
    // Several cases fix which complaint wins. An empty interval is reported before a bad initial
    // value. A number beyond 2^53 - 1 is refused even where a smaller one would be filtered out or
    // pulled to a bound, as with -2^53 - 1 in an allowed list for -10 to 10. The interval from 0
    // to 1e7 holds 10,000,001 whole numbers, one more than the limit.
    const std::vector<RefusalCase> cases = {
        {"continuous(2, 1)", [](E& e) { return e.continuous(2, 1); }, CONTINUOUS_EMPTY},
        {"continuous(2, 1, 1)", [](E& e) { return e.continuous(2, 1, 1); }, CONTINUOUS_EMPTY},
        {"continuous(NaN, 1)", [](E& e) { return e.continuous(NaN, 1); }, CONTINUOUS_EMPTY + isNaN("lower bound")},
        {"continuous(0, 1, 1.5)", [](E& e) { return e.continuous(0, 1, 1.5); }, CONTINUOUS_INITIAL},
        {"continuous(0, 1, NaN)", [](E& e) { return e.continuous(0, 1, NaN); }, CONTINUOUS_INITIAL + isNaN("initial value")},
        {"categorical(3.2, 3.8)", [](E& e) { return e.categorical(3.2, 3.8); }, CATEGORICAL_EMPTY},
        {"categorical(0, 5, -0.5)", [](E& e) { return e.categorical(0, 5, -0.5); },
         CATEGORICAL_INITIAL},
        {"categorical(0, 5, NaN)", [](E& e) { return e.categorical(0, 5, NaN); },
         CATEGORICAL_INITIAL + isNaN("initial value")},
        {"ordinal(0.2, 0.8)", [](E& e) { return e.ordinal(0.2, 0.8); }, ORDINAL_EMPTY},
        {"ordinal(0.2, 0.8, 1)", [](E& e) { return e.ordinal(0.2, 0.8, 1); }, ORDINAL_EMPTY},
        {"ordinal(0, 10, NaN)", [](E& e) { return e.ordinal(0, 10, NaN); },
         "Error creating ordinal variable: Intialization value is not feasible!\n" + isNaN("initial value")},
        {"categorical(0, 10, [12, -1])", [](E& e) { return e.categorical(0, 10, {12, -1}); },
         NO_ALLOWED},
        {"categorical(0, 10, [], 3)", [](E& e) { return e.categorical(0, 10, {}, 3); },
         NO_ALLOWED},
        {"categorical(5, 1, [3])",
         [](E& e) { return e.categorical(5, 1, std::vector<long_64>{3}); }, NO_ALLOWED},
        {"categorical(NaN, 10, [3])",
         [](E& e) { return e.categorical(NaN, 10, std::vector<long_64>{3}); },
         NO_ALLOWED + isNaN("lower bound")},
        {"categorical(0, 10, [3, 7], 5)", [](E& e) { return e.categorical(0, 10, {3, 7}, 5); },
         NOT_ALLOWED},
        {"categorical(0, 1e12)", [](E& e) { return e.categorical(0, 1e12); },
         "Error creating categorical variable: The interval holds more than 10,000,000 integer "
         "values!\n"},
        {"categorical(0, 1e7)", [](E& e) { return e.categorical(0, 1e7); },
         "Error creating categorical variable: The interval holds more than 10,000,000 integer "
         "values!\n"},
        {"categorical(0, 1e12, 5)", [](E& e) { return e.categorical(0, 1e12, 5); },
         "Error creating categorical variable: The interval holds more than 10,000,000 integer "
         "values!\n"},
        {"ordinal(-1e12, 0, 0)", [](E& e) { return e.ordinal(-1e12, 0, 0); },
         "Error creating ordinal variable: The interval holds more than 10,000,000 integer "
         "values!\n"},
        // whole numbers beyond 2^53 - 1, which a decision would not hold exactly
        {"categorical(2^63 - 512, 2^63 - 1)",
         [](E& e) { return e.categorical(9223372036854775296.0, 9223372036854775807.0); }, CATEGORICAL_INEXACT},
        {"categorical(2^53, 2^53 + 2)", [](E& e) { return e.categorical(TWO_53, TWO_53 + 2); },
         CATEGORICAL_INEXACT},
        {"categorical(0, 10, 2^53)", [](E& e) { return e.categorical(0, 10, TWO_53); }, CATEGORICAL_INEXACT},
        {"categorical(0, 2^60, [3, 2^53 + 1])",
         [](E& e) { return e.categorical(0, 1152921504606846976.0, {3, 9007199254740993}); },
         CATEGORICAL_INEXACT},
        {"categorical(-10, 10, [3, -2^53 - 1], 3)",
         [](E& e) { return e.categorical(-10, 10, {3, -9007199254740993}, 3); }, CATEGORICAL_INEXACT},
        {"ordinal(-2^53, 0)", [](E& e) { return e.ordinal(-TWO_53, 0); }, ORDINAL_INEXACT},
        {"ordinal(0, 10, 2^60)", [](E& e) { return e.ordinal(0, 10, 1152921504606846976.0); },
         ORDINAL_INEXACT},
    };
    for (const RefusalCase& c : cases) {
        // Both sizes are taken before the call, so a declaration that throws after creating an
        // object or a data node fails here even if its text is right.
        const size_t objects = impl()->objects.size();
        const size_t data = impl()->data.size();
        EXPECT_EQ(thrownText([&] { c.declare(env); }), c.text) << c.name;
        EXPECT_EQ(impl()->objects.size(), objects) << c.name;
        EXPECT_EQ(impl()->data.size(), data) << c.name;
        // Compared with zero rather than an earlier count, since no case in this table may
        // succeed. One that did would make the cases after it fail here too.
        EXPECT_EQ(env.get_number_variables(), 0) << c.name;
    }
}
