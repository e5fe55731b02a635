// The environment's named mathematical functions.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "facadeTexts.h"
#include "support/facade_fixture.h"

using Tarvex::Term;

namespace {

// One row of the table: the operand becomes a double constant, build applies the function to it,
// and name labels a failure.
struct FunctionCase {
    const char* name;
    double operand;
    std::function<Term(Tarvex::Env&, Term)> build;
    double expected;
};

}  // namespace

class FacadeFunctionTest : public FacadeTest {};

// Pins down conventions that are easy to change by accident. The functions eucl(4, 1) and eucl(1,
// 4) give the squared difference 9, without a root. Division drops the fraction towards zero, so
// div(-7, 2) turns -3.5 into -3, whereas floor takes -2.2 down to -3. Halves round up at 2.5,
// giving 3.
TEST_F(FacadeFunctionTest, FunctionsReadHandValues) {
    typedef Tarvex::Env E;
    // The rounding forms differ visibly from the plain ones: power_round_exp(2, 2.6) gives 2 to
    // the power 3 = 8 rather than about 6.06, and round_div(7.6, 2) gives 4 where cutting off 3.8
    // would give 3. Plain numbers appear on either side and as int, long, float and double.
    const std::vector<FunctionCase> cases = {
        {"abs", -2.5, [](E& e, Term t) { return e.abs(t); }, 2.5},
        {"sqr", -3, [](E& e, Term t) { return e.sqr(t); }, 9},
        {"norm_cdf", 0, [](E& e, Term t) { return e.norm_cdf(t); }, 0.5},
        {"probit", 0.5, [](E& e, Term t) { return e.probit(t); }, 0},
        {"sqrt", 9, [](E& e, Term t) { return e.sqrt(t); }, 3},
        {"exp", 0, [](E& e, Term t) { return e.exp(t); }, 1},
        {"log", 1, [](E& e, Term t) { return e.log(t); }, 0},
        {"min_0 of 3", 3, [](E& e, Term t) { return e.min_0(t); }, 0},
        {"min_0 of -2", -2, [](E& e, Term t) { return e.min_0(t); }, -2},
        {"max_0 of 3", 3, [](E& e, Term t) { return e.max_0(t); }, 3},
        {"max_0 of -2", -2, [](E& e, Term t) { return e.max_0(t); }, 0},
        {"sin", 0, [](E& e, Term t) { return e.sin(t); }, 0},
        {"cos", 0, [](E& e, Term t) { return e.cos(t); }, 1},
        {"ceil", 2.2, [](E& e, Term t) { return e.ceil(t); }, 3},
        {"floor", -2.2, [](E& e, Term t) { return e.floor(t); }, -3},
        {"round", 2.5, [](E& e, Term t) { return e.round(t); }, 3},
        {"trunc", -2.7, [](E& e, Term t) { return e.trunc(t); }, -2},
        {"abs(2, 5)", 5, [](E& e, Term t) { return e.abs(2, t); }, 3},
        {"abs(5, 2)", 5, [](E& e, Term t) { return e.abs(t, 2); }, 3},
        {"abs(t, t)", 5, [](E& e, Term t) { return e.abs(t, t); }, 0},
        {"eucl(4, 1)", 4, [](E& e, Term t) { return e.eucl(t, 1); }, 9},
        {"eucl(1, 4)", 4, [](E& e, Term t) { return e.eucl(1L, t); }, 9},
        {"power(2, 3)", 3, [](E& e, Term t) { return e.power(2, t); }, 8},
        {"power(3, 2)", 3, [](E& e, Term t) { return e.power(t, 2.0); }, 9},
        {"power_round_exp(2, 2.6)", 2.6, [](E& e, Term t) { return e.power_round_exp(2, t); }, 8},
        {"div(7, 2)", 2, [](E& e, Term t) { return e.div(7, t); }, 3},
        {"div(-7, 2)", 2, [](E& e, Term t) { return e.div(-7, t); }, -3},
        {"round_div(7.6, 2)", 2, [](E& e, Term t) { return e.round_div(7.6, t); }, 4},
        {"round_mod(7.4, 3)", 3, [](E& e, Term t) { return e.round_mod(7.4f, t); }, 1},
        {"round_mod(t, t)", 3, [](E& e, Term t) { return e.round_mod(t, t); }, 0},
    };
    for (const FunctionCase& c : cases) {
        Term r = c.build(env, env.convert<double>(c.operand));
        // Reading the value needs a real term, so an empty result ends the test and names the
        // function.
        ASSERT_NE(r.impl, nullptr) << c.name;
        // A small tolerance is allowed because results such as the normal distribution's are
        // computed in floating point.
        EXPECT_NEAR(r.get_value(), c.expected, 1e-12) << c.name;
    }
}

TEST_F(FacadeFunctionTest, DivisionByZeroHoldsAnUndefinedValue) {
    // Building the quotient does not throw. The term exists, and its status is what tells that it
    // has no usable value.
    EXPECT_FALSE(env.div(leaf(3), 0).status_ok());
}

// Functions answer an empty operand, on either side, with an empty term, unlike the comparisons,
// which throw on one.
TEST_F(FacadeFunctionTest, EmptyOperandsGiveEmptyTermsAndAnEndedEnvironmentRefuses) {
    Term t = env.convert<int>(1);
    EXPECT_EQ(env.abs(Term()).impl, nullptr);
    EXPECT_EQ(env.power(Term(), t).impl, nullptr);
    EXPECT_EQ(env.power(t, Term()).impl, nullptr);
    EXPECT_EQ(env.div(Term(), 2).impl, nullptr);
    EXPECT_EQ(env.div(2, Term()).impl, nullptr);
    Tarvex::Env ended;
    ended.end();
    const std::string text = Tarvex::Facade::ENDED_ENVIRONMENT;
    // The term t lives in another, running environment, yet the text must be the one for an ended
    // environment, so that check comes before the one for foreign operands.
    EXPECT_EQ(thrownText([&] { ended.sqrt(t); }), text);
    EXPECT_EQ(thrownText([&] { ended.eucl(t, t); }), text);
    EXPECT_EQ(thrownText([&] { ended.eucl(1, t); }), text);
    // The ended environment also takes precedence over the empty operand, which on its own would
    // give an empty term.
    EXPECT_EQ(thrownText([&] { ended.abs(Term()); }), text);
}

TEST_F(FacadeFunctionTest, TermsOfAnotherEnvironmentAreRefused) {
    EndingEnv second;
    Term mine = env.convert<int>(1);
    Term foreign = second.convert<int>(2);
    const std::string unary =
        "Unary operator on term that does not belong to the invoking environment!\n";
    const std::string binary = "Binary operator on terms that do not share the same environment!\n";
    // Counted after both constants exist. The refused calls must leave no half-built function
    // behind.
    const size_t composites = env.impl->composites.size();
    EXPECT_EQ(thrownText([&] { env.exp(foreign); }), unary);
    EXPECT_EQ(thrownText([&] { env.power(mine, foreign); }), binary);
    EXPECT_EQ(thrownText([&] { env.power(foreign, mine); }), binary);
    // A term paired with a plain number counts as a binary operation, so the binary text is
    // expected although there is just one term.
    EXPECT_EQ(thrownText([&] { env.div(foreign, 2); }), binary);
    EXPECT_EQ(thrownText([&] { env.power_round_exp(2.0, foreign); }), binary);
    EXPECT_EQ(env.impl->composites.size(), composites);
}
