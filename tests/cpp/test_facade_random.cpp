/*
 * Sends user-defined evaluators and aggregates of random terms through the public environment
 * handle and checks which operands are refused, which are left out and which values come back. Two
 * small evaluators record what they are called with, so that a test can see whether and with how
 * many values the environment reached them. Foreign operands must be turned down before an
 * evaluator runs, and an ended environment must refuse in the same way. The last test compares
 * aggregates with figures worked out from the drawn values themselves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "env.h"
#include "facadeTexts.h"
#include "support/facade_fixture.h"
#include "support/thrown_text.h"

namespace {

class Total : public Tarvex::UserEvalTerm {
public:
    double evaluate(std::vector<double> values) override {
        ++calls;
        seen = values.size();
        // The start value 0.0 makes the sum run in double and gives 0 for an empty list.
        return std::accumulate(values.begin(), values.end(), 0.0);
    }
    bool incremental() const override { return false; }
    int calls = 0;
    size_t seen = 0;
};

class Pair : public Tarvex::UserEvalVector {
public:
    std::vector<double> recompute(std::vector<double> values) override {
        seen = values.size();
        // Needs at least one value; with exactly one, both results are the same. The two results
        // match the count of 2 that the tests pass along with the evaluator.
        return {values.front(), values.back()};
    }
    bool incremental() const override { return false; }
    size_t seen = 0;
};

}  // namespace

class FacadeRandomTest : public FacadeTest {};

TEST_F(FacadeRandomTest, OperandsOfAnotherEnvironmentAreRefused) {
    EndingEnv other(true);
    EndingEnv stochastic(true);
    Tarvex::Term x = other.normal(0, 1);
    Tarvex::Term y = stochastic.normal(0, 1);
    EXPECT_EQ(thrownText([&] { stochastic.aggregate_mean(x); }),
              "Aggregate operator on terms that do not share the same environment!\n");
    // The first operand belongs here and the second does not, so looking at the leading operand
    // alone would not be enough.
    EXPECT_EQ(thrownText([&] { stochastic.aggregate_relative_frequency_geq(y, other.convert(1.0)); }),
              "Aggregate operator on terms that do not share the same environment!\n");
    Total total;
    EXPECT_EQ(thrownText([&] { stochastic.user_defined_term({y, x}, total); }),
              "UserDefined operator called on terms that do not share the same environment!\n");
    // The refusal must come before the evaluator is called for the first time.
    EXPECT_EQ(total.calls, 0);
    EXPECT_EQ(thrownText([&] { stochastic.aggregate_quantile(Tarvex::Term(), 0.5, false); }),
              "Empty term handle: this operation needs a term of an environment!\n");
}

// An empty handle in a list is skipped rather than refused: from 1, empty, 3 the evaluator sees
// two values and returns 1 and 3, so the second output is 3.
TEST_F(FacadeRandomTest, VectorFormsLeaveEmptyHandlesOutAndEndedEnvironmentsRefuse) {
    Pair pair;
    const std::vector<Tarvex::Term> out =
        env.user_defined_vector({leaf(1), Tarvex::Term(), leaf(3)}, pair, 2);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(pair.seen, 2u);
    EXPECT_DOUBLE_EQ(valueOf(out[1]).getDoubleValue(), 3);
    Tarvex::Env ended(false);
    // Made while the environment is alive, so that the later refusals are due to its end and not
    // to an empty term.
    Tarvex::Term a = ended.convert(1.0);
    ended.end();
    Total total;
    const std::string text = Tarvex::Facade::ENDED_ENVIRONMENT;
    EXPECT_EQ(thrownText([&] { ended.user_defined_term({a}, total); }), text);
    EXPECT_EQ(thrownText([&] { ended.user_defined_vector({a}, pair, 2); }), text);
    EXPECT_EQ(total.calls, 0);
}

TEST_F(FacadeRandomTest, AggregatesOfRandomDataThroughTheHandles) {
    EndingEnv stochastic(true);
    stochastic.seed(17);
    Tarvex::Term d = stochastic.categorical_distribution<long, long>({1, 1}, {2, 4});
    Tarvex::Term m = stochastic.aggregate_mean(d);
    Tarvex::Term share = stochastic.aggregate_relative_frequency_eq(d, 4L);
    stochastic.evaluate();
    const std::vector<double> v = d.get_values();
    ASSERT_EQ(v.size(), 500u);
    // The expected figures come from counting the draws, so the test does not depend on which
    // values the seed yields. With 240 fours among 500, the mean would be (2 * 260 + 4 * 240) /
    // 500 = 2.96 and the share 240 / 500 = 0.48.
    const double fours = static_cast<double>(std::count(v.begin(), v.end(), 4.0));
    EXPECT_DOUBLE_EQ(valueOf(m).getDoubleValue(), (2 * (500 - fours) + 4 * fours) / 500);
    EXPECT_DOUBLE_EQ(valueOf(share).getDoubleValue(), fours / 500);
    // Aggregating turns a random term into a deterministic one.
    EXPECT_TRUE(m.is_deterministic());
}
