// The environment's answers to the search engine besides evaluation: the learned-parameter
// table and its setters, categorical pruning, the alternative objective and the safe-evaluation
// self-check.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "envImpl.h"
#include "kestaVariable.h"
#include "learnParam.h"
#include "mutableData.h"
#include "support/evaluation_fixture.h"
#include "support/factory_fixture.h"
#include "termWrapper.h"

using DataStructures::Value;
using Tarvex_Impl::TermWrapper;

namespace {

const std::string SUPPORT = Utilities::SUPPORT_ADDRESS;

// Builds the whole message, so that a test compares the exact text and not just the code. The
// self-check's error 105 is worded differently and is spelled out in its own test.
std::string tarvexError(int code) {
    return "Internal Tarvex Error - Please report error code " + std::to_string(code) + " to " +
           SUPPORT + "!\n";
}

}  // namespace

class SearchHooksTest : public EvaluationTest {};

// The table holds 15 rows of 12 entries, the intercept last, so row k has its intercept at 12k +
// 11: entry 155 belongs to row 12. A likelihood p is stored as log((1 - p) / p), which gives 0 for
// 0.5 and log 4 for 0.2. The ends, where the logarithm is infinite, are stored as 100 for 0 and
// -100 for 1, and arguments outside [0, 1] are clamped to these ends.
TEST_F(SearchHooksTest, SettersMoveTheInterceptsOfTheirRows) {
    struct Case {
        const char* setter;
        std::function<void(Tarvex_Impl::Env*)> call;
        std::vector<std::pair<int, double>> entries;  // (entry, intercept)
    };
    const Case cases[] = {
        {"restart likelihood 0.5", [](Tarvex_Impl::Env* e) { e->setRestartLikelihood(0.5); },
         {{155, 0.0}}},
        {"exploration 0.2, 0.3", [](Tarvex_Impl::Env* e) { e->setExplorationSize(0.2, 0.3); },
         {{107, std::log(4.0)}, {119, std::log(7.0 / 3)}}},
        {"local improvement 1", [](Tarvex_Impl::Env* e) { e->setLocalImprovementSize(1); },
         {{11, -100}, {83, -100}}},
        {"global improvement 0.25", [](Tarvex_Impl::Env* e) { e->setGlobalImprovementSize(0.25); },
         {{59, std::log(3.0)}}},
        {"restart size 0.05, 0.4", [](Tarvex_Impl::Env* e) { e->setRestartSize(0.05, 0.4); },
         {{167, std::log(19.0)}, {179, std::log(1.5)}}},
        {"clamped below: -3", [](Tarvex_Impl::Env* e) { e->setRestartLikelihood(-3); },
         {{155, 100}}},
        {"clamped above: 7", [](Tarvex_Impl::Env* e) { e->setGlobalImprovementSize(7); },
         {{59, -100}}},
    };
    for (const Case& c : cases) {
        // A fresh environment for each case keeps one setter's change out of the next comparison.
        makeEnv(false);
        std::vector<double> before(env->parameters, env->parameters + 180);
        c.call(env);
        for (const auto& [entry, intercept] : c.entries) {
            EXPECT_NEAR(env->parameters[entry], intercept, 1e-12) << c.setter << " entry " << entry;
            // The expected entry was checked just above; copying it over leaves the comparison of
            // the whole table to catch the other entries alone.
            before[static_cast<size_t>(entry)] = env->parameters[entry];
        }
        // Nothing else in the table moved.
        EXPECT_EQ(std::vector<double>(env->parameters, env->parameters + 180), before) << c.setter;
    }
}

TEST_F(SearchHooksTest, SettersRefuseNaNBeforeChangingAnything) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::function<void(Tarvex_Impl::Env*)> calls[] = {
        [&](Tarvex_Impl::Env* e) { e->setLocalImprovementSize(nan); },
        [&](Tarvex_Impl::Env* e) { e->setGlobalImprovementSize(nan); },
        [&](Tarvex_Impl::Env* e) { e->setExplorationSize(0.2, nan); },
        [&](Tarvex_Impl::Env* e) { e->setExplorationSize(nan, 0.2); },
        [&](Tarvex_Impl::Env* e) { e->setRestartSize(0.1, nan); },
        [&](Tarvex_Impl::Env* e) { e->setRestartLikelihood(nan); },
    };
    makeEnv(false);
    const std::vector<double> before(env->parameters, env->parameters + 180);
    for (const auto& call : calls) {
        EXPECT_EQ(thrownText([&] { call(env); }),
                  "Error in search parameter: the value is not a number\n");
        // One environment serves all the calls, so the same snapshot has to match after each
        // refusal.
        EXPECT_EQ(std::vector<double>(env->parameters, env->parameters + 180), before);
    }
}

TEST_F(SearchHooksTest, LearnedParametersCopyTheTableAtTheStartOfASolve) {
    makeEnv(false);
    // With all features at zero the weights drop out, and a row's percentage depends on its
    // intercept alone.
    double features[11] = {0};
    double* addresses[11];
    for (int j = 0; j < 11; ++j) addresses[j] = &features[j];
    env->setRestartLikelihood(0.5);
    env->initLearningParameters();
    // The order must be that of the table's rows, since the loop below compares rows[k] with the
    // twelve entries from 12k on.
    Dialectic::LP* rows[15] = {env->gV,  env->cOG, env->cGAR, env->rV,  env->mV,
                               env->cRG, env->aV,  env->caG,  env->aMin, env->aMax,
                               env->cRM, env->cIM, env->cR,   env->rMin, env->rMax};
    for (int k = 0; k < 15; ++k) {
        ASSERT_NE(rows[k], nullptr) << k;
        EXPECT_EQ(rows[k]->nf, 11);
        for (int j = 0; j < 12; ++j) EXPECT_EQ(rows[k]->params[j], env->parameters[12 * k + j]);
        rows[k]->setFeatures(addresses);
    }
    // An intercept of 0 gives 100 / (1 + e^0) = 50. The other two percentages come from the
    // table's initial intercepts, which no setter has touched here.
    EXPECT_NEAR(env->cR->getPercentage(), 50, 1e-9);
    EXPECT_NEAR(env->caG->getPercentage(), 50, 1e-9);
    EXPECT_NEAR(env->gV->getPercentage(), 15, 1e-9);

    // A change between two solves reaches the next solve only.
    env->setRestartLikelihood(0.25);
    // The row works on its own copy of the parameters, so the setter changes the table but not a
    // row already set up.
    EXPECT_NEAR(env->cR->getPercentage(), 50, 1e-9);
    env->initLearningParameters();
    // The features are attached again after the second set-up, before the row is read.
    env->cR->setFeatures(addresses);
    EXPECT_NEAR(env->cR->getPercentage(), 25, 1e-9);

    env->deleteLearningParameters();
    EXPECT_EQ(env->gV, nullptr);
    EXPECT_EQ(env->rMax, nullptr);
    env->initLearningParameters();  // the destructor releases what a solve left behind
}

TEST_F(SearchHooksTest, StochasticAndConstraintCount) {
    for (bool stochastic : {false, true}) {
        makeEnv(stochastic);
        EXPECT_EQ(env->stochastic(), stochastic);
        EXPECT_EQ(env->numberConstraints(), 0);
        EXPECT_TRUE(env->getPermutationDimensions().empty());
        TermWrapper* x = decision(Dialectic::continuous, 0, 10, 4);
        env->addLowerEqual(x, env->createConstant(Value(3.0)), "x<=3");
        env->addGreaterEqual(x, env->createConstant(Value(1.0)), "x>=1");
        // The decision holds 4, which violates x<=3: a constraint counts whether or not it holds.
        EXPECT_EQ(env->numberConstraints(), 2);
    }
}

TEST_F(SearchHooksTest, CategoricalPruningFollowsItsConditions) {
    // A categorical decision allowed 1..4 (holding 2), pruned by entries whose conditions are
    // settable leaves.
    struct Case {
        const char* name;
        std::vector<std::pair<double, long>> entries;  // (condition value, value to prune)
        std::vector<long> allowed;
    };
    // A condition prunes its value up to and including 0.5 and leaves it from 0.51 on. Naming 4
    // twice gives the same list as naming it once. In the last case both entries ask for pruning
    // in one call: 1 goes, but 2 stays because the decision holds it.
    const Case cases[] = {
        {"a condition of 0.5 prunes", {{0.5, 3}}, {1, 2, 4}},
        {"a condition of 0.51 holds", {{0.51, 3}}, {1, 2, 3, 4}},
        {"two entries prune one occurrence each", {{0, 4}, {0, 4}}, {1, 2, 3}},
        {"a value not allowed changes nothing", {{0, 9}}, {1, 2, 3, 4}},
        {"the value the decision holds stays", {{0, 2}, {0, 1}}, {2, 3, 4}},
    };
    for (bool stochastic : {false, true}) {
        for (const Case& c : cases) {
            makeEnv(stochastic);
            TermWrapper* x = env->categorical(0, 5, {1, 2, 3, 4}, 2);
            std::vector<TermWrapper*> conditions;
            std::vector<TermWrapper*> vars;
            std::vector<long> values;
            for (const auto& [cond, v] : c.entries) {
                conditions.push_back(data(cond, cond));
                vars.push_back(x);
                values.push_back(v);
            }
            // The three vectors run in parallel: position i gives one condition, the decision it
            // acts on and the value to prune.
            env->appendCategoricalConditions(conditions, vars, values);
            env->categoricalCallback();
            EXPECT_EQ(env->kestaVariables[0]->catAllowed, c.allowed) << c.name;
            // Pruning shortens catAllowed only; catOAllowed keeps the declared values.
            EXPECT_EQ(env->kestaVariables[0]->catOAllowed, std::vector<long>({1, 2, 3, 4}));
            EXPECT_EQ(x->getValue(), 2.0);
        }
    }
}

// Pruned values last for the solve that pruned them: the next starts from the declared values.
TEST_F(SearchHooksTest, ASolveStartsFromTheDeclaredValues) {
    makeEnv(false);
    TermWrapper* x = env->categorical(0, 5, {1, 2, 3, 4}, 2);
    env->appendCategoricalCondition(data(0, 0), x, 3);
    env->categoricalCallback();
    // Without proof that 3 was pruned first, the check after the restore would pass even if the
    // restore did nothing.
    ASSERT_EQ(env->kestaVariables[0]->catAllowed, std::vector<long>({1, 2, 4}));
    env->restoreFreshState();
    EXPECT_EQ(env->kestaVariables[0]->catAllowed, std::vector<long>({1, 2, 3, 4}));
}

// A user may name any term of the model: one the search does not set has nothing to prune.
TEST_F(SearchHooksTest, PruningANonDecisionChangesNothing) {
    makeEnv(false);
    // This decision allows 2, the very value named for the other term, so a pruning applied to the
    // wrong variable would show in its list.
    env->categorical(0, 5, {1, 2, 3}, 1);
    TermWrapper* notADecision = data(2, 2);
    env->appendCategoricalCondition(data(0, 0), notADecision, 2);
    // This is the text thrownText returns when the call ends normally.
    EXPECT_EQ(thrownText([&] { env->categoricalCallback(); }), "<nothing thrown>");
    EXPECT_EQ(env->kestaVariables[0]->catAllowed, std::vector<long>({1, 2, 3}));
}

TEST_F(SearchHooksTest, AlternativeObjectiveWeighsTheConstraintPenalties) {
    for (bool stochastic : {false, true}) {
        makeEnv(stochastic);
        // With no constraint there is nothing to weigh, so creation reports false and resetting
        // the weights is refused.
        EXPECT_FALSE(env->createAlternativeObjective());
        EXPECT_EQ(thrownText([&] { env->resetAltWeights(); }),
                  "No alternative objective has been set up!\n");
        TermWrapper* x = decision(Dialectic::continuous, 0, 10, 8);
        env->addLowerEqual(x, env->createConstant(Value(3.0)), "x<=3");  // violated
        env->addGreaterEqual(x, env->createConstant(Value(1.0)), "x>=1");  // holds
        ASSERT_TRUE(env->createAlternativeObjective());
        ASSERT_EQ(env->altWeights.size(), 2u);
        EXPECT_EQ(env->nextAltWeights, std::vector<double>({1.0, 1.0}));
        EXPECT_EQ(env->altWeightsSum, 2.0);
        EXPECT_FALSE(env->existsAltTarget());

        const double violated = env->constraints[0]->getValue();
        const double held = env->constraints[1]->getValue();
        // A constraint's value above 2 marks it as violated, and up to 2 as held. The weight
        // changes below depend on which side each one lies, so the test stops here if the set-up
        // is wrong.
        ASSERT_GT(violated, 2.0);
        ASSERT_LE(held, 2.0);
        // One entry for each decision, here the 8 that x already holds.
        double ass[1] = {8};
        EXPECT_NEAR(env->altEval(ass, false), violated + held, 1e-9);

        // The violated constraint's weight grows by the factor; the other keeps its weight.
        env->adjustAlternativeObjective();
        EXPECT_NEAR(env->nextAltWeights[0], 1.03, 1e-12);
        EXPECT_NEAR(env->nextAltWeights[1], 1.0, 1e-12);
        // The sum follows the weights: 1.03 + 1.
        EXPECT_NEAR(env->altWeightsSum, 2.03, 1e-12);
        capture.clear();
        // The adjustment wrote nextAltWeights; the evaluation is compared with the new weights
        // once this call has handed them over.
        env->updateAltConstraintsWeights();
        EXPECT_EQ(capture.text().substr(0, 18), "updating weights!\n");
        EXPECT_NEAR(env->altEval(ass, false), 1.03 * violated + held, 1e-9);

        env->reduceAltConstraintsWeights();
        // Reducing halves the weights and their sum alike: 1.03 to 0.515 and 2.03 to 1.015. The
        // proportion between the constraints stays the same.
        EXPECT_NEAR(env->nextAltWeights[0], 0.515, 1e-12);
        EXPECT_NEAR(env->altWeightsSum, 1.015, 1e-12);

        env->resetAltWeights();
        EXPECT_EQ(env->nextAltWeights, std::vector<double>({1.0, 1.0}));
        // After a reset the evaluation is back at weights of one without a separate update call.
        EXPECT_NEAR(env->altEval(ass, false), violated + held, 1e-9);

        // Set last, because in this stage both reducing the weights and setting the alternative
        // target are refused with internal errors.
        env->infeasibilityStage = true;
        EXPECT_EQ(thrownText([&] { env->reduceAltConstraintsWeights(); }), tarvexError(100));
        EXPECT_EQ(thrownText([&] { env->setAlternativeTarget(); }), tarvexError(101));
    }
}

TEST_F(SearchHooksTest, LargeWeightsAreDampedBeforeTheyGrow) {
    makeEnv(false);
    TermWrapper* x = decision(Dialectic::continuous, 0, 10, 8);
    env->addLowerEqual(x, env->createConstant(Value(3.0)), "x<=3");
    ASSERT_TRUE(env->createAlternativeObjective());
    env->nextAltWeights[0] = 8;
    // The sum is set by hand together with the weight, as it is the sum that is held against the
    // limit of 5 per constraint.
    env->altWeightsSum = 8;  // above 5 per constraint
    env->adjustAlternativeObjective();
    // s = 8 / (16 * (1 + 1)); 8 * 3/16 + s, then grown by 1.03 for the violation.
    EXPECT_NEAR(env->nextAltWeights[0], (1.5 + 0.25) * 1.03, 1e-12);
    // The damped weight is 1.5 + 0.25 = 1.75, and the growth takes it to 1.8025. With a single
    // constraint the sum equals that weight.
    EXPECT_NEAR(env->altWeightsSum, (1.5 + 0.25) * 1.03, 1e-12);
}

TEST_F(SearchHooksTest, TheObjectiveJoinsTheAlternativeOnlyWhenInUse) {
    makeEnv(false);
    TermWrapper* x = decision(Dialectic::continuous, 0, 10, 8);
    env->addLowerEqual(x, env->createConstant(Value(3.0)), "x<=3");
    ASSERT_TRUE(env->createAlternativeObjective());
    env->optTarget = x;
    TermWrapper* before = env->altTarget;
    env->moveAltObjectiveToOptimization();
    // While altTargetExists is false the call leaves the target as it was, even though an
    // objective is set.
    EXPECT_EQ(env->altTarget, before);
    env->altTargetExists = true;
    env->moveAltObjectiveToOptimization();
    ASSERT_EQ(env->altWeights.size(), 2u);
    // The objective is appended after the constraint weights, with a weight of 2.5.
    EXPECT_EQ(env->nextAltWeights[1], 2.5);
    double ass[1] = {8};
    // The constraint still has weight 1 and x is 8, so the objective adds 20 to the constraint's
    // value.
    EXPECT_NEAR(env->altEval(ass, false), env->constraints[0]->getValue() + 2.5 * 8, 1e-9);
}

TEST_F(SearchHooksTest, SafeEvaluationSelfCheckEndsInItsInternalError) {
    makeEnv(false);
    // The set-up mixes continuous, ordinal and categorical decisions, so the check has to assign
    // each kind. They are indexed in the order of creation, which makes the last one number 3.
    decision(Dialectic::continuous, 0, 1, 0.5);
    decision(Dialectic::ordinal, 0, 3, 1);
    env->categorical(0, 5, {2, 4}, 2);
    TermWrapper* none = env->categorical(0, 5, {1, 3}, 1);
    env->kestaVariables[3]->catAllowed.clear();  // nothing allowed: keeps its value
    capture.clear();
    // The self-check ends by throwing error 105 even on this small model, so the exception is the
    // expected outcome here.
    EXPECT_EQ(thrownText([&] { env->checkSafeEval(); }),
              "Internal Error! Please report error code 105 to " + SUPPORT + "\n");
    // The comparison is exact: the check prints its heading and nothing more before it ends.
    EXPECT_EQ(capture.text(), "\n\nrunning safeEvalcheck\n");
    EXPECT_EQ(none->getValue(), 1.0);
}
