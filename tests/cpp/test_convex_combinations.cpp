/*
 * Checks how the weights of a convex combination follow from the continuous decisions behind them.
 * The tests create a combination from a start list or a count, read weights through get() and
 * decisions through getVariables(), and compare both with values worked out here. Two weights rest
 * on one decision p, as p and 1 - p; with three or more, each weight has its own decision and is
 * that decision divided by the sum of those that count. An environment must be made before a
 * combination is created in it, and the tests that move decisions call prepare before the first
 * eval.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "convexCombinationObject.h"
#include "kestaVariable.h"
#include "support/evaluation_fixture.h"
#include "support/random_stream.h"

using Tarvex_Impl::ConvexCombination;
using Tarvex_Impl::TermWrapper;

namespace {

// Reads the current values in list order. A scen of -1 reads the main environment; the random
// moves below also pass 0 to read the twin.
std::vector<double> values(const std::vector<TermWrapper*>& ws, long_64 scen = -1) {
    std::vector<double> out;
    for (TermWrapper* w : ws) out.push_back(w->getTerm(scen)->getValue().getDoubleValue());
    return out;
}

// The size check is an ASSERT because the loop indexes want by the positions of got. On a mismatch
// it ends this helper alone, and the calling test runs on.
void expectNear(const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << "weight " << i;
}

struct StartCase {
    const char* name;
    std::vector<double> init;
    std::vector<double> weights;
    size_t decisions;
};

struct RefusalCase {
    const char* name;
    std::vector<double> init;
    const char* trace;
    const char* text;
};

const char* const SUM_TEXT =
    "Initialization of convex combination fails as initialization vector does not sum to 1!\n";
const char* const RANGE_TEXT =
    "Initialization of convex combination fails as initialization vector contains values outisde "
    "of [0,1]!\n";
const char* const COUNT_TEXT =
    "Error in ConvexCombination! A convex combination needs at least two weights\n";

}  // namespace

class ConvexCombinationTest : public EvaluationTest {};

TEST_F(ConvexCombinationTest, WeightsFromStartLists) {
    // The third list sums to 1.0005, which is accepted, and the weights come out divided by that
    // sum, so 0.2 becomes about 0.1999.
    const StartCase cases[] = {
        {"two weights", {0.3, 0.7}, {0.3, 0.7}, 1},
        {"one weight zero", {0.5, 0.5, 0.0}, {0.5, 0.5, 0.0}, 3},
        {"sum within tolerance", {0.2, 0.3, 0.5005}, {0.2 / 1.0005, 0.3 / 1.0005, 0.5005 / 1.0005}, 3},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        makeEnv(false);
        ConvexCombination* cc = ConvexCombination::create(env, c.init);
        expectNear(values(cc->get()), c.weights);
        EXPECT_EQ(cc->getVariables().size(), c.decisions);
        if (c.decisions > 1) {
            for (size_t l = 0; l < c.decisions; ++l) {
                EXPECT_EQ(env->kestaVariables[l]->type, Dialectic::ccomb);
                EXPECT_EQ(env->kestaVariables[l]->collIndex, (int)c.init.size());
                EXPECT_EQ(env->kestaVariables[l]->index, (int)l);
            }
        }
    }
}

// Decisions below 0.00001 count as 0; when nothing counts every weight is 1/n.
TEST_F(ConvexCombinationTest, ThresholdOfTheDecisions) {
    struct Case {
        const char* name;
        std::vector<double> decisions;
        std::vector<double> weights;
    };
    // In the second case 0.000001 and 0.000009 lie below the threshold and drop out, so the sum is
    // 0.3 and the second weight 0.3 / 0.3 = 1.
    const Case cases[] = {
        {"all below", {0.000001, 0.000009, 0.0, 0.0}, {0.25, 0.25, 0.25, 0.25}},
        {"one counts", {0.000001, 0.3, 0.0, 0.000009}, {0.0, 1.0, 0.0, 0.0}},
        {"threshold itself counts", {0.00001, 0.0, 0.0, 0.0}, {1.0, 0.0, 0.0, 0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeEnv(false);
        ConvexCombination* cc = ConvexCombination::create(env, std::vector<double>{0.25, 0.25, 0.25, 0.25});
        prepare(weightedSum(cc->get()));
        for (int l = 0; l < 4; ++l)
            env->eval(l, c.decisions[static_cast<size_t>(l)], -1, 0, false, false, false);
        expectNear(values(cc->get()), c.weights);
    }
}

TEST_F(ConvexCombinationTest, RefusedStartsAndCountsCreateNothing) {
    // 1.2 and -0.2 sum to 1, so it is the range rule that refuses them. The single 1.0 meets both
    // the sum and the range rule and fails on the count; its empty trace is found in any output.
    const RefusalCase cases[] = {
        {"sum too small", {0.5, 0.4}, "convex init sum -> 0.9\n", SUM_TEXT},
        {"first bad value named", {1.2, -0.2}, "convex init val -> 1.2\n", RANGE_TEXT},
        {"empty list", {}, "convex init sum -> 0\n", SUM_TEXT},
        {"single weight", {1.0}, "", COUNT_TEXT},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        makeEnv(true);
        // Cleared after makeEnv, so that the trace found below was written by create.
        capture.clear();
        const size_t objects = env->objects.size();
        EXPECT_THROW(
            {
                try {
                    ConvexCombination::create(env, c.init);
                } catch (const std::runtime_error& e) {
                    // The message is compared first, then the rethrow lets EXPECT_THROW see the
                    // exception.
                    EXPECT_EQ(std::string(e.what()), c.text);
                    throw;
                }
            },
            std::runtime_error);
        EXPECT_NE(capture.text().find(c.trace), std::string::npos) << capture.text();
        EXPECT_EQ(env->objects.size(), objects);
        EXPECT_TRUE(env->kestaVariables.empty());
    }
    for (int n : {-1, 0, 1}) {
        makeEnv(false);
        SeededStream stream(8);
        EXPECT_THROW(ConvexCombination::create(env, n), std::runtime_error);
        EXPECT_TRUE(env->objects.empty());
        // Position 0 shows that the count is refused before any start value is drawn.
        EXPECT_EQ(stream.enginePosition(), 0);
    }
}

TEST_F(ConvexCombinationTest, RandomStartsDrawInOrder) {
    makeEnv(false);
    SeededStream stream(5);
    // One draw measures how many engine steps a start value takes, so the positions below need no
    // fixed number. Each mySRand(5) takes the stream back to its start, from where the position
    // counts anew.
    Utilities::myDRand(0, 1);
    const long drawLength = stream.enginePosition();
    Utilities::mySRand(5);
    std::vector<double> expected;
    for (int l = 0; l < 4; ++l) expected.push_back(Utilities::myDRand(0, 1));
    Utilities::mySRand(5);
    ConvexCombination* cc = ConvexCombination::create(env, 4);
    // The decisions hold the raw draws, which need not sum to 1; the division by the sum happens
    // in the weights.
    expectNear(values(cc->getVariables()), expected);
    EXPECT_EQ(stream.enginePosition(), 4 * drawLength);
    capture.clear();
    Utilities::mySRand(5);
    ConvexCombination* pair = ConvexCombination::create(env, 2);
    EXPECT_EQ(stream.enginePosition(), drawLength);  // the pair rests on one decision
    EXPECT_NEAR(values(pair->get())[0], expected[0], 1e-15);
    EXPECT_NEAR(values(pair->get())[1], 1 - expected[0], 1e-15);
    EXPECT_NE(capture.text().find("Tarvex_Impl::ConvexCombination(Env,int)\n"), std::string::npos);
    EXPECT_NE(capture.text().find("Creating 1 continuous variables\n"), std::string::npos);
    EXPECT_THROW(cc->get(4), std::runtime_error);
    EXPECT_THROW(cc->getVariable(-1), std::runtime_error);
}

// Moves of the engine on the decisions keep every weight in [0, 1] and their sum at 1, in
// the main environment and in the twin.
TEST_F(ConvexCombinationTest, RandomMovesStayOnTheSimplex) {
    for (bool stochastic : {false, true}) {
        SCOPED_TRACE(stochastic ? "with twin" : "deterministic");
        makeEnv(stochastic);
        SeededStream stream(23);
        ConvexCombination* cc = ConvexCombination::create(env, 5);
        prepare(weightedSum(cc->get()));
        for (int step = 0; step < 150; ++step) {
            const int l = Utilities::myRand(0, 4);
            double v = Utilities::myDRand(0, 1);
            // Scales v into [0, 0.00002], so that these moves fall on both sides of 0.00001;
            // unscaled draws would hardly ever land below it.
            if (Utilities::myRand(0, 3) == 0) v = v * 0.00002;  // around the threshold
            env->eval(l, v, -1, 0, false, false, false);
            std::vector<long_64> scens{-1};
            if (stochastic) scens.push_back(0);
            for (long_64 s : scens) {
                const std::vector<double> d = values(cc->getVariables(), s);
                // The comparison with the threshold is the values' tolerant one.
                auto counted = [](double x) { return x + DataStructures::Value::DoublePrecision < 0.00001 ? 0 : x; };
                double raw = 0;
                for (double x : d) raw += counted(x);
                const std::vector<double> w = values(cc->get(), s);
                double sum = 0;
                for (size_t k = 0; k < w.size(); ++k) {
                    ASSERT_GE(w[k], 0);
                    ASSERT_LE(w[k], 1 + 1e-9);  // the running sum rounds
                    const double x = counted(d[k]);
                    // raw is either 0 or at least about 0.00001, so 1e-8 separates the two cases
                    // clearly. With nothing counted the five weights are 1/5 = 0.2 each.
                    ASSERT_NEAR(w[k], raw > 1e-8 ? x / raw : 0.2, 1e-9);
                    sum += w[k];
                }
                ASSERT_NEAR(sum, 1.0, 1e-9);
            }
        }
    }
}
