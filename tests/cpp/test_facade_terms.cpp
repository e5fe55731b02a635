// The term handle's operators and value access, through the public handles.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "facadeTexts.h"
#include "support/facade_fixture.h"

using Tarvex::Term;

namespace {

struct OperatorCase {
    const char* name;
    std::function<Term(const Term&)> build;
    double expected;
};

}  // namespace

class FacadeTermTest : public FacadeTest {};

TEST_F(FacadeTermTest, OperatorsKeepTheScalarsSideAndReadHandValues) {
    const Term t = env.convert<int>(4);
    const std::vector<OperatorCase> cases = {
        {"2 - t", [](const Term& a) { return 2 - a; }, -2},
        {"2 / t", [](const Term& a) { return 2 / a; }, 0.5},
        {"2 % t", [](const Term& a) { return 2 % a; }, 2},
        {"2 ^ t", [](const Term& a) { return 2 ^ a; }, 16},
        {"t - 2", [](const Term& a) { return a - 2; }, 2},
        {"t / 2", [](const Term& a) { return a / 2; }, 2},
        {"t ^ 2", [](const Term& a) { return a ^ 2; }, 16},
        {"t % 3L", [](const Term& a) { return a % 3L; }, 1},
        {"t + 1.5", [](const Term& a) { return a + 1.5; }, 5.5},
        {"3 * t", [](const Term& a) { return 3 * a; }, 12},
        {"t * t", [](const Term& a) { return a * a; }, 16},
        {"t - t", [](const Term& a) { return a - a; }, 0},
        {"t / t", [](const Term& a) { return a / a; }, 1},
        {"-t", [](const Term& a) { return -Term(a); }, -4},
        {"!t", [](const Term& a) { return !Term(a); }, 0},
        {"t < 5", [](const Term& a) { return a < 5; }, 1},
        {"t <= 4", [](const Term& a) { return a <= 4; }, 1},
        {"t > 4.0", [](const Term& a) { return a > 4.0; }, 0},
        {"t >= 4.0f", [](const Term& a) { return a >= 4.0f; }, 1},
        {"t == 4", [](const Term& a) { return a == 4; }, 1},
        {"t != 4", [](const Term& a) { return a != 4; }, 0},
        {"5 > t", [](const Term& a) { return 5 > a; }, 1},
        {"t && false", [](const Term& a) { return a && false; }, 0},
        {"true && t", [](const Term& a) { return true && a; }, 1},
        {"t || false", [](const Term& a) { return a || false; }, 1},
        {"(t < 3) + (t > 1)", [](const Term& a) { return (a < 3) + (a > 1); }, 1},
    };
    for (const OperatorCase& c : cases) {
        Term r = c.build(t);
        ASSERT_NE(r.impl, nullptr) << c.name;
        EXPECT_DOUBLE_EQ(r.get_value(), c.expected) << c.name;
    }
}

TEST_F(FacadeTermTest, ComparisonsAndNegationFollowTheirOperand) {
    Term t = leaf(2);
    Term less = t < 3;
    Term negated = !t;
    EXPECT_EQ(less.get_value(), 1.0);
    EXPECT_EQ(negated.get_value(), 0.0);
    t.set_value<double>(3);
    env.evaluate();
    EXPECT_EQ(less.get_value(), 0.0);
    t.set_value<double>(0);
    env.evaluate();
    EXPECT_EQ(negated.get_value(), 1.0);
}

TEST_F(FacadeTermTest, AFloatOperandIsTheSinglePrecisionValue) {
    Term zero = env.convert<double>(0.0);
    EXPECT_EQ((zero + 0.1f).get_value(), static_cast<double>(0.1f));
    EXPECT_NE((zero + 0.1f).get_value(), 0.1);
}

TEST_F(FacadeTermTest, EmptyOperandsGiveEmptyResultsAndBuildNothing) {
    const Term empty;
    const Term t = env.convert<int>(1);
    const size_t composites = env.impl->composites.size();
    const size_t data = env.impl->data.size();
    EXPECT_EQ((empty + t).impl, nullptr);
    EXPECT_EQ((t - empty).impl, nullptr);
    EXPECT_EQ((empty * 2).impl, nullptr);
    EXPECT_EQ((2.0 / empty).impl, nullptr);
    EXPECT_EQ((empty && true).impl, nullptr);
    EXPECT_EQ((-Term()).impl, nullptr);
    EXPECT_EQ((!Term()).impl, nullptr);
    EXPECT_EQ(env.impl->composites.size(), composites);
    EXPECT_EQ(env.impl->data.size(), data);
}

TEST_F(FacadeTermTest, TermsOfTwoEnvironmentsAreRefused) {
    EndingEnv second;
    Term a = env.convert<int>(1);
    Term b = second.convert<int>(2);
    EXPECT_EQ(thrownText([&] { a + b; }),
              "Created operator on two terms that do not belong to the same enviornment.\n");
    EXPECT_EQ(thrownText([&] { a < b; }),
              "Created operator on two terms that do not belong to the same enviornment.\n");
}

TEST_F(FacadeTermTest, UndefinedValuesAreReportedAndRecover) {
    Term x = leaf(0);
    Term r = 1 / x;
    EXPECT_FALSE(r.status_ok());
    EXPECT_EQ(thrownText([&] { r.get_value(); }),
              "Cannot return the value of this term at the current setting of decision "
              "variables!\nTerm value is undefined\n");
    x.set_value<double>(4);
    env.evaluate();
    EXPECT_TRUE(r.status_ok());
    EXPECT_EQ(r.get_value(), 0.25);
}

TEST_F(FacadeTermTest, ValueAccessOfADistributionIsRefused) {
    Term t = leaf(1);
    t.impl->repeatTerm->setNonDeterministic();
    EXPECT_FALSE(t.is_deterministic());
    EXPECT_EQ(thrownText([&] { t.get_value(); }),
              "Cannot return single value for a non-deterministic term which represents a "
              "distribution!\nPlease use Term::get_values() instead\n");
    Term c = env.convert<int>(1);
    EXPECT_TRUE(c.is_deterministic());
    EXPECT_EQ(thrownText([&] { c.get_values(); }),
              "Cannot return distribution for a deterministic term!\n");
}

TEST_F(FacadeTermTest, EmptyHandlesAreRefusedWhereATermIsNeeded) {
    Term empty;
    const std::string text = Tarvex::Facade::EMPTY_TERM;
    EXPECT_EQ(thrownText([&] { empty.get_value(); }), text);
    EXPECT_EQ(thrownText([&] { empty.get_values(); }), text);
    EXPECT_EQ(thrownText([&] { empty.status_ok(); }), text);
    EXPECT_EQ(thrownText([&] { empty.is_deterministic(); }), text);
    EXPECT_EQ(thrownText([&] { empty.set_value<long>(1); }), text);
}

TEST_F(FacadeTermTest, SetValueMovesDependantsAtTheNextUpdate) {
    Term x = leaf(1);
    Term s = x + 10;
    for (double v : {3.0, 5.0, 3.0}) {
        x.set_value<double>(v);
        env.evaluate();
        EXPECT_EQ(s.get_value(), v + 10);
    }
    x.set_value<long>(7);
    env.evaluate();
    EXPECT_EQ(s.get_value(), 17);
    EXPECT_TRUE(DataStructures::isLong(valueOf(x)));
    x.set_value<bool>(true);
    EXPECT_TRUE(DataStructures::isBool(valueOf(x)));
}

TEST_F(FacadeTermTest, WritingTheHeldValueNotifiesNobody) {
    Term x = leaf(2);
    Term s = x + 1;
    out.clear();
    x.set_value<double>(2);
    EXPECT_EQ(out.text().find("notifying parent"), std::string::npos);
    x.set_value<double>(3);
    EXPECT_NE(out.text().find("notifying parent"), std::string::npos);
    env.evaluate();
    EXPECT_EQ(s.get_value(), 4);
}

TEST_F(FacadeTermTest, SetValueWritesEveryScenarioCopy) {
    EndingEnv stochastic(true);
    Term x = leaf(stochastic, 1);
    ASSERT_EQ(x.impl->scenTerms.size(), 1u);
    x.set_value<long>(7);
    EXPECT_EQ(valueOf(x).getDoubleValue(), 7);
    EXPECT_EQ(x.impl->scenTerms[0]->getValue().getDoubleValue(), 7);
}

// A written constant reaches its readers as a decision's change does: a difference, which no
// evaluation recomputes in full, as well as a sum.
TEST_F(FacadeTermTest, AWrittenConstantReachesEveryDependant) {
    Term c = env.convert<int>(2);
    Term d = c - 1;
    Term s = c + 1;
    c.set_value<long>(5);
    env.evaluate();
    EXPECT_EQ(c.get_value(), 5);
    EXPECT_EQ(d.get_value(), 4);
    EXPECT_EQ(s.get_value(), 6);
}

// Rounding leaves a running sum away from its children; the explicit evaluation recomputes
// the sums from their children and passes the corrections up, through a term that is no
// aggregate, into the sum above. A frozen sum keeps its value.
TEST_F(FacadeTermTest, EvaluationRecomputesDriftedSums) {
    Term y = env.continuous(-1e10, 1e10, 0.0);
    Term z = env.continuous(-1, 1, 0.25);
    Term w = env.continuous(-1, 1, 0.5);
    Term inner = env.sum({y * y, z * z, w * w});
    Term outer = env.sum({inner - 1.0, z, w});
    Term frozen = env.sum({y * y, z, w});
    env.evaluate();
    env.freeze_term(frozen);
    const double kept = frozen.get_value();
    // Squares of ordinary size coming and going leave the rounding of the sums they passed
    // through behind, below what the sums' parents may lag by: no notification rule mends that.
    for (double v : {31.7, 977.31, 12.345, 3.3, 511.7, 0.5}) {
        y.set_value<double>(v);
        env.impl->update();
    }
    EXPECT_NE(inner.get_value(), 0.5625);
    EXPECT_LT(std::fabs(inner.get_value() - 0.5625), 1e-8);
    env.evaluate();
    EXPECT_EQ(inner.get_value(), 0.25 + 0.0625 + 0.25);
    EXPECT_EQ(outer.get_value(), (0.25 + 0.0625 + 0.25 - 1.0) + 0.25 + 0.5);
    EXPECT_EQ(frozen.get_value(), kept);
}

// A summand far larger than the sum it leaves behind takes the others' share with it when it
// is taken out again: 4e20 + 4 - 4e20 reads 0. Such a step recomputes the running value, so
// that the search, which reads the model without evaluate(), sees what the summands give.
TEST_F(FacadeTermTest, AHugeSummandTakenOutAgainLeavesTheOthersInTheRunningValue) {
    Term y = env.continuous(-1e10, 1e10, 0.0);
    Term z = env.continuous(-1, 1, 0.25);
    Term w = env.continuous(-1, 1, 0.5);
    const std::vector<std::pair<const char*, Term>> cases = {
        {"sum", env.sum({y * y, z * z, w * w})},
        {"scalar product", env.scalar_product({y, z, w}, {y, z, w})},
        {"mean", env.mean({y * y, z * z, w * w}) * 3.0},
    };
    env.evaluate();
    for (double v : {1e10, 0.5}) {
        y.set_value<double>(v);
        env.impl->update();
    }
    for (auto [name, running] : cases)
        EXPECT_EQ(running.get_value(), 0.25 + 0.0625 + 0.25) << name;
}

// Rounding in the running sums, below the notification tolerance: the inner sum ends over 4e-9
// off, as much as a full pass over its hundred members (zeros but three) may round. The term
// between the two sums must be recomputed from the corrected inner sum before the outer sum is
// recomputed; a correction passed on afterwards leaves the outer sum a
// rounding away from its exact value.
TEST_F(FacadeTermTest, EvaluationMakesNestedSumsExactThroughTheTermsBetweenThem) {
    Term a = env.continuous(0, 3e7, 14289520.4);
    std::vector<Term> members = {a, env.convert(0.7), env.convert(0.35)};
    members.resize(100, env.convert(0.0));
    Term inner = env.sum(members);
    Term between = inner - 1.0;
    Term outer = env.sum({between, env.convert(1e7), env.convert(2.0)});
    env.evaluate();
    for (int cycle = 0; cycle < 15; ++cycle) {
        for (double v : {5022947.26, 23687636.0, 14289520.4}) {
            a.set_value<double>(v);
            env.impl->update();
        }
    }
    const double exactInner = 14289520.4 + 0.7 + 0.35;
    EXPECT_GT(std::fabs(inner.get_value() - exactInner), 4e-9);
    env.evaluate();
    EXPECT_EQ(inner.get_value(), exactInner);
    EXPECT_EQ(between.get_value(), exactInner - 1.0);
    EXPECT_EQ(outer.get_value(), exactInner - 1.0 + 1e7 + 2.0);
}
