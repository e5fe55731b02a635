/*
 * Exercises the environment object from construction to destruction, then variable descriptors,
 * the learned percentage model and the id counter. Each environment test creates its own Env on
 * the heap and deletes it itself, because ownership is part of what is checked: terms and objects
 * registered with an Env are released by it, and so is the twin of a stochastic one. Numbers from
 * running counters are compared relative to a first reading, so the tests do not depend on the
 * order in which they run.
 */
#include <gtest/gtest.h>

#include <boost/random/mersenne_twister.hpp>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "env.h"
#include "eval.h"
#include "kestaID.h"
#include "learnParam.h"
#include "support/facade_fixture.h"
#include "support/term_graph_fixture.h"
#include "support/thrown_text.h"
#include "variable.h"

using DataStructures::Value;
using Tarvex_Impl::Env;

namespace {

// A row of the parameter table is 12 doubles, 11 weights and then the intercept, so row 2 starts
// at index 24. The model reads features through pointers, which is why an array of addresses is
// built first. Both arrays are locals, so the percentage must be computed before returning.
double percentageOfRow(Env* env, int row) {
    double features[11] = {0.3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    double* refs[11];
    for (int i = 0; i < 11; ++i) refs[i] = &features[i];
    Dialectic::LP lp(11, env->parameters + 12 * row);
    lp.setFeatures(refs);
    return lp.getPercentage();
}

}  // namespace

TEST(EnvCore, NumbersEnvironmentsAndTheirTwins) {
    OutputCapture capture;
    Env* plain = new Env(nullptr, false);
    Env* stoch = new Env(nullptr, true);
    Env* next = new Env(nullptr, false);
    // Construction order fixes the ids: if plain gets k, stoch gets k + 1, its twin k + 2 and next
    // k + 3, which leaves the counter at k + 4.
    EXPECT_EQ(stoch->envID, plain->envID + 1);
    ASSERT_NE(stoch->getStochasticEnvironment(), nullptr);
    EXPECT_EQ(stoch->getStochasticEnvironment()->envID, plain->envID + 2);
    EXPECT_EQ(stoch->getStochasticEnvironment()->getStochasticEnvironment(), nullptr);
    EXPECT_EQ(next->envID, plain->envID + 3);
    EXPECT_EQ(plain->getStochasticEnvironment(), nullptr);
    EXPECT_EQ(Tarvex_Impl::envID_ctr.load(), next->envID + 1);
    delete plain;
    delete stoch;
    delete next;
}

TEST(EnvCore, EachEnvironmentOwnsItsStream) {
    OutputCapture capture;
    const boost::random::mt19937 fresh(12177);
    for (bool stochastic : {false, true}) {
        // The caller's generator is seeded with 99 and advanced by one draw so that its state
        // differs from a fresh 12177 one. An Env that reseeded or drew from the shared stream
        // would then fail the last comparison with this copy.
        Utilities::mySRand(99);
        Utilities::myRand(0, 100);
        const boost::random::mt19937 callers = Utilities::DrawingStream::current();
        Env* env = new Env(nullptr, stochastic);
        // Comparing two mt19937 objects compares their state, so the new stream must still stand
        // before its first draw, even after a twin was built.
        EXPECT_TRUE(env->randomStream == fresh) << stochastic;
        EXPECT_EQ(env->envSeed, 12177);
        env->seed(7);
        EXPECT_TRUE(env->randomStream == boost::random::mt19937(7));
        EXPECT_EQ(env->envSeed, 7);
        if (stochastic) {
            EXPECT_EQ(env->getStochasticEnvironment()->envSeed, 7);
        }
        // the caller's stream is left as it was
        EXPECT_TRUE(Utilities::DrawingStream::current() == callers);
        delete env;
    }
}

TEST(EnvCore, StartsWithTheDocumentedLayout) {
    OutputCapture capture;
    Env* env = new Env(nullptr, true);
    std::vector<int> perm;
    // The starting permutation is the identity, 0 to 34, and the twin must start with the same
    // one.
    for (int i = 0; i < 35; ++i) perm.push_back(i);
    EXPECT_EQ(env->redScenarioPerm, perm);
    EXPECT_EQ(env->layers, 1);
    EXPECT_EQ(env->maxScenarios, 500);
    EXPECT_EQ(env->redScenarios, 35);
    EXPECT_EQ(env->scenarioInData.size(), 1u);
    EXPECT_TRUE(env->scenarioInData[0].empty());
    EXPECT_EQ(env->scenarioOutData.size(), 1u);
    EXPECT_EQ(env->sceneAggregators.size(), 1u);
    EXPECT_TRUE(env->layerTransductors.empty());
    EXPECT_TRUE(env->layerDynamicMessages.empty());
    EXPECT_EQ(env->status, Tarvex::unoptimized);
    EXPECT_EQ(env->toBeUpdated, nullptr);
    EXPECT_EQ(env->processID, -1);
    EXPECT_EQ(env->maxAntiIndex, 2000);
    EXPECT_DOUBLE_EQ(env->altWeightFac, 1.03);
    EXPECT_DOUBLE_EQ(env->reportInterval, 50.0);
    EXPECT_TRUE(env->initialAssigned);
    EXPECT_EQ(env->ll.impl, nullptr);
    // 15 rows of 12 values.
    EXPECT_EQ(env->numParameters, 180);
    EXPECT_EQ(env->getStochasticEnvironment()->redScenarioPerm, perm);
    delete env;
}

TEST(EnvCore, DefaultLearnedParameters) {
    OutputCapture capture;
    Env* env = new Env(nullptr, false);
    // With all weights 0 the features drop out and the percentage is 100 / (1 + exp(intercept)):
    // intercept 0 gives 50, log(3) gives 25. Values at or near 0 and 100 need a large positive or
    // negative intercept, hence the tolerance below.
    const double expected[15] = {15, 100, 100, 10, 10, 0, 15, 50, 15, 25, 100, 10, 0.1, 1, 20};
    for (int row = 0; row < 15; ++row) {
        for (int j = 0; j < 11; ++j) EXPECT_EQ(env->parameters[12 * row + j], 0.0);
        EXPECT_NEAR(percentageOfRow(env, row), expected[row], 1e-9) << "row " << row;
    }
    // Index 155 is the intercept of row 12, whose percentage is 0.1: 100 / 0.1 - 1 = 999.
    EXPECT_NEAR(env->parameters[12 * 13 - 1], std::log(999.0), 1e-12);
    delete env;
}

TEST(EnvCore, ParameterTablesOfOtherShapes) {
    OutputCapture capture;
    Env* env = new Env(nullptr, false);
    // Two lengths are accepted. 180 values are the plain table; 191 values carry 11 more that
    // scale the weights in per mille, so the 1000 used here leaves each weight unchanged.
    std::vector<double> table(191, 0.0);
    for (int i = 0; i < 180; ++i) table[static_cast<size_t>(i)] = 0.5 * i;
    for (int j = 180; j < 191; ++j) table[static_cast<size_t>(j)] = 1000;

    const double before = env->parameters[11];
    // The refused lengths sit right beside the accepted ones. 192 is longer than the table itself,
    // so the length must be checked before the data is read that far.
    for (int bad : {1, 179, 181, 190, 192}) {
        try {
            env->setParameters(bad, table.data());
            ADD_FAILURE() << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Error in Parameter Structure!\n");
        }
    }
    EXPECT_EQ(env->parameters[11], before);

    // The 180 form is stored as given: index 37 holds 0.5 * 37.
    env->setParameters(180, table.data());
    EXPECT_EQ(env->parameters[37], 18.5);

    env->setParameters(191, table.data());
    EXPECT_EQ(env->parameters[12 * 2 + 3], 0.5 * 27);  // a weight scaled by 1000 per mille
    // In the 191 form the last column holds a value p that is converted to an intercept: the
    // chance is 10^(-p / 250), and log(1 / chance - 1) inverts the model's formula. Here p = 17.5,
    // the chance is about 0.851 and the intercept about -1.744.
    const double p = 0.5 * (12 * 2 + 11);
    EXPECT_NEAR(env->parameters[12 * 2 + 11], std::log(1 / std::pow(10.0, -p / 250) - 1), 1e-12);
    delete env;
}

TEST(EnvCore, SignInKeepsTheRegistries) {
    OutputCapture capture;
    Env* env = new Env(nullptr, false);
    int deaths = 0;
    TestTerms::CountedObject* first = new TestTerms::CountedObject(env, &deaths);
    // Drops the first object's output, so the expected text covers the second registration alone.
    capture.clear();
    TestTerms::CountedObject* second = new TestTerms::CountedObject(env, &deaths);
    std::ostringstream expected;
    expected << "EnvObject(Tarvex_Impl::Env*)\n"
             << "Tarvex_Impl::Env::signInObject(EnvObject*)  "
             << static_cast<Tarvex_Impl::EnvObject*>(second) << " 1\n";
    EXPECT_EQ(capture.text(), expected.str());
    EXPECT_EQ(env->objects.size(), 2u);
    EXPECT_EQ(first->getHandle(), -1);

    // Both flags are raised by hand so that their reset is visible: a new variable makes the two
    // generated maps stale. The null pointer still counts as an entry, and the destructor has to
    // cope with it.
    env->prioritiesMapGenerated = true;
    env->assignmentPreferenceMapGenerated = true;
    capture.clear();
    env->signInVariable(nullptr);
    EXPECT_EQ(capture.text(), "Tarvex_Impl::Env::signInVariable(VariableTerm*)\n");
    EXPECT_FALSE(env->prioritiesMapGenerated);
    EXPECT_FALSE(env->assignmentPreferenceMapGenerated);
    EXPECT_EQ(env->variables.size(), 1u);
    delete env;
    // The test deletes neither object; the environment does, once each.
    EXPECT_EQ(deaths, 2);
}

TEST(EnvCore, DestructionReleasesEverythingIncludingTheTwin) {
    OutputCapture capture;
    Env* env = new Env(nullptr, true);
    Env* twin = env->getStochasticEnvironment();
    int deaths = 0;
    for (Env* e : {env, twin}) {
        // Nothing built here is deleted by the test, since each constructor is given the
        // environment that will own the result. x and s are used by more than one parent, so
        // release must go by registration and not by walking from parent to child, or they would
        // be freed twice.
        Tarvex_Impl::MutableData* x = new Tarvex_Impl::MutableData(e, 0, 0, Value(1.0));
        Tarvex_Impl::ConstantData* k = new Tarvex_Impl::ConstantData(e, Value(long_64(2)));
        TestTerms::RecordingTerm* s = new TestTerms::RecordingTerm(e, {x, k});
        new TestTerms::ProductTerm(e, {s, x});
        new Tarvex_Impl::TermWrapper(e, s, {});
        new Tarvex_Impl::TermWrapper(e, 3.5);
        new TestTerms::CountedObject(e, &deaths);
        x->set(Value(4.0));  // leave work in the queue
    }
    env->initialAssignment = new double[3];
    env->prepareEvaluation();
    delete env;  // the twin goes with it; leak checkers see the rest
    EXPECT_EQ(deaths, 2);
}

TEST(EnvCore, ScenarioAggregationRefusesDeterministicTerm) {
    CoutFormatGuard format;
    OutputCapture capture;
    Env* env = new Env(nullptr, false);
    Tarvex_Impl::TermWrapper* c = env->createConstant(Value(2.0));
    EXPECT_EQ(thrownText([&] { env->aggregator(c, Tarvex::Amean); }),
              "Creating a Scenario Aggregator for a deterministic term!\n");
    // The refusal must come before a layer is added, so the count keeps its starting value.
    EXPECT_EQ(env->layers, 1);
    Dialectic::Eval* eval = env;
    delete eval;  // through the evaluator's virtual destructor
}

TEST(DialecticVariable, DescriptorsFromRanges) {
    struct Case {
        Dialectic::VarType kind;
        double low, high;
        Dialectic::VarType type;
        double rlow, rhigh;
        std::vector<long> allowed;
    };
    // An ordinal range of three values becomes categorical, while one of four stays ordinal.
    // Categorical bounds are rounded inwards, 0.3 to 2.7 giving 1 to 2, but with a tolerance:
    // 1.0000000001 counts as 1 and not as 2. Continuous bounds stay as they are.
    const Case cases[] = {
        {Dialectic::ordinal, 0, 2, Dialectic::categorical, 0, 2, {0, 1, 2}},
        {Dialectic::ordinal, 0, 3, Dialectic::ordinal, 0, 3, {}},
        {Dialectic::categorical, 0.3, 2.7, Dialectic::categorical, 1, 2, {1, 2}},
        {Dialectic::categorical, 1.0000000001, 3, Dialectic::categorical, 1, 3, {1, 2, 3}},
        {Dialectic::continuous, 0.3, 2.7, Dialectic::continuous, 0.3, 2.7, {}},
    };
    for (const Case& c : cases) {
        Dialectic::Variable v(c.kind, c.low, c.high);
        EXPECT_EQ(v.type, c.type) << c.low << " " << c.high;
        EXPECT_EQ(v.low, c.rlow);
        EXPECT_EQ(v.high, c.rhigh);
        // The length is the distance between the bounds, not the number of values: 0 to 2 has
        // length 2 but three allowed values.
        EXPECT_EQ(v.length, c.rhigh - c.rlow);
        EXPECT_EQ(v.catAllowed, c.allowed);
        EXPECT_EQ(v.catOAllowed, c.allowed);
        EXPECT_EQ(v.collIndex, -1);
        EXPECT_EQ(v.index, -1);
    }
}

TEST(DialecticVariable, AllowedListsPositionsAndWeights) {
    // An explicit list is kept as given, with its order and duplicates.
    Dialectic::Variable listed(0, 10, {7, 3, 3});
    EXPECT_EQ(listed.catAllowed, (std::vector<long>{7, 3, 3}));
    try {
        // 8 lies above the upper bound 7.5, and one value outside the range is enough for a
        // refusal.
        Dialectic::Variable bad(2.5, 7.5, {3, 8});
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), std::string("Internal Error! Please report error code 200 to ") +
                                             Utilities::SUPPORT_ADDRESS + "\n");
    }
    // These two types have constructors of their own, used below, and are refused by the general
    // one.
    for (Dialectic::VarType t : {Dialectic::permutation, Dialectic::ccomb}) {
        try {
            Dialectic::Variable bad(t, 0, 1);
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Internal Error! Please report error code 229 to ") +
                                                 Utilities::SUPPORT_ADDRESS + "\n");
        }
    }

    // Four elements give the values 0 to 3; the next two arguments become collIndex and index.
    Dialectic::Variable position(4, 1, 2, true);
    EXPECT_EQ(position.type, Dialectic::permutation);
    EXPECT_EQ(position.high, 3);
    EXPECT_EQ(position.collIndex, 1);
    EXPECT_EQ(position.index, 2);
    EXPECT_EQ(position.catAllowed, (std::vector<long>{0, 1, 2, 3}));

    Dialectic::Variable weight(5, 3);
    EXPECT_EQ(weight.type, Dialectic::ccomb);
    EXPECT_EQ(weight.length, 1);
    EXPECT_EQ(weight.collIndex, 5);
    EXPECT_TRUE(weight.catAllowed.empty());

    // A withdrawn value comes back on reset.
    Dialectic::Variable cat(Dialectic::categorical, 0, 4);
    // catAllowed is the working list and catOAllowed the full one that reset copies back.
    cat.catAllowed.erase(cat.catAllowed.begin() + 1);
    cat.reset();
    EXPECT_EQ(cat.catAllowed, (std::vector<long>{0, 1, 2, 3, 4}));
    EXPECT_EQ(cat.catOAllowed, cat.catAllowed);
    EXPECT_CHECK_FAILS(weight.reset(), "type == categorical");
}

TEST(DialecticLearnParam, PercentageStaysFinite) {
    double f[2] = {2.0, -1.0};
    double* refs[2] = {&f[0], &f[1]};
    struct Case {
        double w0, w1, intercept, percent;
    };
    // The percentage is 100 / (1 + exp(w0 * 2 - w1 + intercept)). Weights 1 and 2 cancel to 0 and
    // give 50; 0.5 * 2 + log(3) - 1 is log(3) and gives 25. The huge intercepts check that an
    // overflowing or vanishing exponential still ends at 0 or 100 and not at NaN.
    const Case cases[] = {{0, 0, 0, 50},          {0, 0, std::log(3.0), 25}, {0, 0, 1000, 0},
                          {0, 0, -1000, 100},     {0, 0, -1e308, 100},       {1, 2, 0, 50},
                          {0.5, 0, std::log(3.0) - 1, 25}};
    for (const Case& c : cases) {
        double params[3] = {c.w0, c.w1, c.intercept};
        Dialectic::LP lp(2, params);
        params[2] = 12345;  // the coefficients were copied
        lp.setFeatures(refs);
        const double p = lp.getPercentage();
        EXPECT_FALSE(std::isnan(p));
        EXPECT_NEAR(p, c.percent, 1e-9) << c.intercept;
    }
    // The features are read at every call.
    double params[3] = {1, 0, 0};
    Dialectic::LP lp(2, params);
    lp.setFeatures(refs);
    // A model that had kept the old value 2 would return about 11.9 instead of 50.
    f[0] = 0;
    EXPECT_NEAR(lp.getPercentage(), 50, 1e-12);
}

TEST(DialecticKestaID, CountsUpByOne) {
    const int first = Dialectic::atomic_get_new_kestaID();
    // Only a lower bound is checked, because other tests in the same process may have drawn ids
    // before.
    EXPECT_GE(first, 1);
    EXPECT_EQ(Dialectic::atomic_get_new_kestaID(), first + 1);
}
