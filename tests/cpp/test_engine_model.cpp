// The search engine over a real model environment built in C++.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "cont-kesta.h"
#include "convexCombinationObject.h"
#include "envImpl.h"
#include "kestaVariable.h"
#include "operatorFactories.h"
#include "support/evaluation_fixture.h"
#include "support/fake_evaluator.h"
#include "support/output_capture.h"
#include "support/random_stream.h"
#include "termWrapper.h"

namespace {

using Tarvex_Impl::TermWrapper;

// A model without the solve's anti-diversity penalty: thrown antitheses are not recorded.
class PlainModelEnv : public Tarvex_Impl::Env {
public:
    explicit PlainModelEnv(bool stochastic = false) : Tarvex_Impl::Env(nullptr, stochastic) {}
    void setDiffPenalty(double*) override {}
};

// A step-limited search of the model; returns the best value and its assignment.
double search(Tarvex_Impl::Env* env, double steps, std::vector<double>& best) {
    // The engine takes a plain array of descriptors, and the position in it is the index of the
    // decision in best and in the environment. The vector has to live as long as the engine below.
    std::vector<Dialectic::Variable*> descriptors(env->kestaVariables.begin(), env->kestaVariables.end());
    TestSupport::FixedParameters lp;
    Dialectic::CKesta<false> k(static_cast<int>(descriptors.size()), descriptors.data(), env, lp[0],
                               lp[1], lp[2], lp[3], lp[4], lp[5], lp[6], lp[7], lp[8], lp[9], lp[10],
                               lp[11], lp[12], lp[13], lp[14], 50, {}, 1e9, 5, env->envID, -1, 0,
                               false, false);
    // The lower bound of -1 lies below what the models here can reach (sums of squares, and a
    // weighted sum of non-negative items), so the step limit ends the search and not the bound.
    const double result = k.minimize(steps, -1, false);
    // The engine and its arrays are gone when this function returns, so the assignment is copied
    // out first. The environment stays and holds the best point, which the tests read back from
    // it.
    best.assign(k.best, k.best + descriptors.size());
    return result;
}

// sum_i (x_i - t_i)^2 over continuous and ordinal decisions in [0, 10].
struct QuadraticModel {
    explicit QuadraticModel(const std::vector<double>& targets) : env(new PlainModelEnv()) {
        std::vector<TermWrapper*> squares;
        for (size_t i = 0; i < targets.size(); ++i) {
            // Even positions are continuous and odd ones ordinal, so a target at an odd position
            // must be a whole number for the optimum to be 0.
            const Dialectic::VarType t = i % 2 == 0 ? Dialectic::continuous : Dialectic::ordinal;
            TermWrapper* x = env->createVariable(t, 0.0, 10.0, true, 5.0);
            TermWrapper* d = Tarvex_Impl::binaryOperator(Tarvex::Bminus, x, DataStructures::Value(targets[i]));
            // The square is the product of one difference term with itself, so both factors refer
            // to the same term.
            squares.push_back(Tarvex_Impl::aggregateOperator(Tarvex_Impl::Aprod, d, d));
        }
        TermWrapper* objective = env->createAggregator(Tarvex::Asum, squares);
        // Search value and real objective are the same term, set before prepareEvaluation is
        // called on the finished model.
        env->target = env->realTarget = objective;
        env->prepareEvaluation();
    }
    ~QuadraticModel() { delete env; }

    double run(double steps, std::vector<double>& best) { return search(env, steps, best); }

    Tarvex_Impl::Env* env;
};

}  // namespace

TEST(EngineOnModel, ReachesTheOptimumAndReproducesInAFreshEnvironment) {
    const std::vector<double> targets = {1.5, 3, 7.25, 9, 0.5, 6};
    std::vector<double> first, second;
    double v1, v2;
    {
        OutputCapture out;
        SeededStream seed(12177);
        QuadraticModel m(targets);
        v1 = m.run(1500, first);
        for (size_t i = 0; i < targets.size(); ++i) {
            EXPECT_NEAR(first[i], targets[i], 1e-3) << i;
            // Checks that the search leaves its best point in the environment and not the last
            // trial it made.
            EXPECT_NEAR(m.env->getValue(static_cast<int>(i)), first[i], 1e-12) << i;  // holds the best
        }
        EXPECT_NEAR(v1, 0, 1e-5);
    }
    {
        OutputCapture out;
        // The same seed is set again and the model is rebuilt, so the second run can share nothing
        // with the first but its inputs. The limit counts steps, not seconds, which is why the
        // results below can be compared exactly.
        SeededStream seed(12177);
        QuadraticModel m(targets);
        v2 = m.run(1500, second);
    }
    EXPECT_EQ(first, second);
    EXPECT_EQ(v1, v2);
}

// sum (k + 1) * item at position k is smallest with the items in decreasing order.
class EngineOnPermutationModel : public EvaluationTest {};

TEST_F(EngineOnPermutationModel, StaysAPermutationAndSortsTheItems) {
    env = new PlainModelEnv();
    const int p = permutation({0, 1, 2, 3, 4, 5});
    prepare(weightedSum(env->permutations[0]));
    SeededStream seed(7);
    std::vector<double> best;
    const double value = search(env, 2000, best);
    EXPECT_EQ(best, std::vector<double>({5, 4, 3, 2, 1, 0}));
    // This adds up to 35. The sixth term, 6 * 0, is left out.
    EXPECT_EQ(value, 1 * 5 + 2 * 4 + 3 * 3 + 4 * 2 + 5 * 1);
    EXPECT_EQ(items(p), std::vector<long_64>({5, 4, 3, 2, 1, 0}));
    // The inverses are compared with ones computed afresh from the items, so the two arrays cannot
    // drift apart unnoticed.
    EXPECT_EQ(inverses(p), inverted(items(p)));
}

// The weights of a convex combination stay non-negative and sum to 1 whatever the search does
// to its decisions.
TEST(EngineOnModel, ConvexCombinationWeightsStayAMixture) {
    for (bool stochastic : {false, true}) {
        OutputCapture out;
        SeededStream seed(17);
        PlainModelEnv env(stochastic);
        auto* mix = Tarvex_Impl::ConvexCombination::create(&env, {0.25, 0.25, 0.25, 0.25});
        // The targets are themselves a mixture summing to 1, so the constrained optimum is 0 and
        // the weights can be compared with them directly.
        const std::vector<double> targets = {0.1, 0.2, 0.3, 0.4};
        std::vector<TermWrapper*> squares;
        for (int i = 0; i < 4; ++i) {
            TermWrapper* d = Tarvex_Impl::binaryOperator(Tarvex::Bminus, mix->get(i),
                                                         DataStructures::Value(targets[i]));
            squares.push_back(Tarvex_Impl::aggregateOperator(Tarvex_Impl::Aprod, d, d));
        }
        env.target = env.realTarget = env.createAggregator(Tarvex::Asum, squares);
        env.prepareEvaluation();
        std::vector<double> best;
        const double value = search(&env, 1500, best);
        double total = 0;
        for (int i = 0; i < 4; ++i) {
            const double w = mix->get(i)->getValue();
            EXPECT_GE(w, 0) << stochastic;
            EXPECT_NEAR(w, targets[i], 1e-3) << stochastic;
            total += w;
        }
        // Much tighter than the tolerance on the single weights: four errors of 1e-3 could put the
        // sum off by 4e-3 and still pass above. The sum has to hold by construction, not by the
        // search coming close.
        EXPECT_NEAR(total, 1, 1e-9) << stochastic;
        EXPECT_LT(value, 1e-5) << stochastic;
    }
}
