// The environment handle: lifecycle, queries, conversion of numbers and lists, freezing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "baseTerm.h"
#include "variableTerm.h"
#include "facadeTexts.h"
#include "support/facade_fixture.h"

using Tarvex::Term;

namespace {

// These look at the kind of the stored value. Comparing get_value with a number would not tell a
// long 7 from a double 7.
bool holdsBool(const Term& t) { return DataStructures::isBool(t.impl->repeatTerm->getValue()); }
bool holdsLong(const Term& t) { return DataStructures::isLong(t.impl->repeatTerm->getValue()); }
bool holdsDouble(const Term& t) { return DataStructures::isDouble(t.impl->repeatTerm->getValue()); }

}  // namespace

class FacadeEnvTest : public FacadeTest {};

TEST_F(FacadeEnvTest, ANewEnvironmentIsEmptyAndRemembersItsCreatingHandle) {
    EXPECT_EQ(env.impl->tarvexEnv, &env);
    EXPECT_EQ(env.get_number_variables(), 0);
    EXPECT_EQ(env.get_number_constraints(), 0);
    EXPECT_EQ(env.get_number_evaluations(), 0);
    EXPECT_EQ(env.version(), "Mervale Tarvex Version 2.1.0");
    // The copy shares the model, but the model's back pointer must go on naming the handle that
    // created it.
    Tarvex::Env copy(env);
    EXPECT_EQ(copy.impl, env.impl);
    EXPECT_EQ(env.impl->tarvexEnv, &env);
}

// Two handles share one model. Ending through the first empties that handle and marks the model as
// gone for the second, and ending either of them again must do no harm.
TEST_F(FacadeEnvTest, EndReleasesOnceAndRefusesLaterUse) {
    Tarvex::Env e;
    Tarvex::Env copy = e;
    e.end();
    EXPECT_EQ(e.impl, nullptr);
    // The copy keeps its pointer but knows the model is gone: it refuses use and ends nothing.
    EXPECT_TRUE(copy.impl.ended());
    copy.end();
    EXPECT_EQ(copy.impl, nullptr);
    e.end();
    // The version text needs no model, so it is still available where the calls below throw.
    EXPECT_EQ(e.version(), "Mervale Tarvex Version 2.1.0");
    const std::string ended = Tarvex::Facade::ENDED_ENVIRONMENT;
    EXPECT_EQ(thrownText([&] { e.seed(3); }), ended);
    EXPECT_EQ(thrownText([&] { e.get_number_variables(); }), ended);
    EXPECT_EQ(thrownText([&] { e.get_number_constraints(); }), ended);
    EXPECT_EQ(thrownText([&] { e.get_number_evaluations(); }), ended);
    EXPECT_EQ(thrownText([&] { e.evaluate(); }), ended);
    EXPECT_EQ(thrownText([&] { e.convert(true); }), ended);
    EXPECT_EQ(thrownText([&] { e.convert<double>(1.0); }), ended);
    // Even a list without elements is refused, so the environment is checked whether or not there
    // is something to convert. The same goes for the empty list given to freeze_terms.
    EXPECT_EQ(thrownText([&] { e.convert(std::vector<int>{}); }), ended);
    EXPECT_EQ(thrownText([&] { e.freeze_terms({}); }), ended);
    EXPECT_EQ(thrownText([&] { Term(e, DataStructures::Value(1)); }), ended);
}

// A check that fails in a call ends the environment the call holds, not the program: the call
// raises the check, every later call on that environment names it, and another environment goes
// on. The broken model is left as it is (nothing walks it), here deleted by the test itself.
TEST_F(FacadeEnvTest, AFailedCheckEndsTheEnvironmentOfItsCallOnly) {
    Tarvex::Env broken;
    Term x = broken.continuous(0, 10, 1);
    // Kept aside because the handle is ended further down, while the test still has to delete the
    // model.
    Tarvex_Impl::Env* model = broken.impl;
    {
        // Registers the model as being used by a running call. The inner braces matter: the hold
        // is released at their end, before the next public calls are made on the same environment.
        const Tarvex_Impl::EnvUse::Hold call(model->use, Tarvex::Facade::EVALUATE);
        EXPECT_CHECK_FAILS(model->actual(false), "Assertion `realTarget != nullptr' failed");
    }
    // The refusal begins with the fixed text for a failed check and also contains the condition
    // that failed. Later calls, through the term x as well as through the environment, must repeat
    // it word for word.
    const std::string ended = thrownText([&] { broken.evaluate(); });
    EXPECT_EQ(ended.find(Tarvex::Facade::ENDED_BY_CHECK), 0u) << ended;
    EXPECT_NE(ended.find("realTarget != nullptr"), std::string::npos) << ended;
    EXPECT_EQ(thrownText([&] { x.get_value(); }), ended);
    EXPECT_EQ(thrownText([&] { broken.continuous(0, 1, 0); }), ended);
    Term z = env.continuous(0, 1, 0.5);
    env.evaluate();
    EXPECT_DOUBLE_EQ(z.get_value(), 0.5);
    // A check that fails where no call holds an environment ends none.
    EXPECT_CHECK_FAILS(Utilities::acceptProb(2), "p >= 0");
    EXPECT_DOUBLE_EQ(z.get_value(), 0.5);
    // Ending the environment explicitly replaces the check's text with the ordinary one for an
    // ended environment.
    broken.end();
    EXPECT_EQ(thrownText([&] { broken.evaluate(); }), Tarvex::Facade::ENDED_ENVIRONMENT);
    delete model;
}

// Every handle into an ended model, as subject or as operand next to a live model, refuses
// with the environment's own text instead of reading freed memory.
TEST_F(FacadeEnvTest, HandlesOfAnEndedEnvironmentRefuseEveryUse) {
    Tarvex::Env gone;
    Term x = gone.continuous(0, 10, 1);
    Tarvex::Partition part = gone.partition(2, 3);
    Tarvex::Constraint c = gone.leq(x, 3);
    Tarvex::Sorting sorting = gone.float_sorting({x, x});
    Tarvex::Env copy = gone;
    gone.end();
    const std::string ended = Tarvex::Facade::ENDED_ENVIRONMENT;
    Term z = env.continuous(0, 1, 0.5);
    EXPECT_EQ(thrownText([&] { x.get_value(); }), ended);
    EXPECT_EQ(thrownText([&] { x.set_value(1.0); }), ended);
    EXPECT_EQ(thrownText([&] { x + 1; }), ended);
    EXPECT_EQ(thrownText([&] { -x; }), ended);
    // The subject z is alive here, so looking at the left operand alone would miss the ended one.
    EXPECT_EQ(thrownText([&] { z * x; }), ended);
    EXPECT_EQ(thrownText([&] { env.sum({z, x}); }), ended);
    EXPECT_EQ(thrownText([&] { env.enforce(c, "c"); }), ended);
    EXPECT_EQ(thrownText([&] { c && c; }), ended);
    EXPECT_EQ(thrownText([&] { part.get_variables(); }), ended);
    EXPECT_EQ(thrownText([&] { sorting.get_permutation(); }), ended);
    EXPECT_EQ(thrownText([&] { copy.continuous(0, 1); }), ended);
    // The refused mixtures must leave the live environment usable.
    Term fresh = env.convert(2.0);
    EXPECT_EQ(fresh.get_value(), 2.0);
}

TEST_F(FacadeEnvTest, TheStochasticFlagMakesTheTwinAndEvaluationsCountBoth) {
    EndingEnv stochastic(true);
    ASSERT_NE(stochastic.impl->getStochasticEnvironment(), nullptr);
    // The counters are set by hand to different numbers, with no evaluation run, so that 2 + 3 = 5
    // can come only from adding the environment and its twin.
    stochastic.impl->numberEvals = 2;
    stochastic.impl->getStochasticEnvironment()->numberEvals = 3;
    EXPECT_EQ(stochastic.get_number_evaluations(), 5);
}

TEST_F(FacadeEnvTest, SeedIsStoredAndReseedsTheEnvironmentsStream) {
    // A copy of the generator's state, taken before seeding. Comparing it afterwards shows that
    // seeding one environment leaves the caller's current stream where it was.
    const boost::random::mt19937 callers = Utilities::DrawingStream::current();
    env.seed(5);
    EXPECT_EQ(env.impl->envSeed, 5);
    // Generators compare equal only in the same state, so this also shows that nothing has been
    // drawn since the seeding.
    EXPECT_TRUE(env.impl->randomStream == boost::random::mt19937(5));
    EXPECT_TRUE(Utilities::DrawingStream::current() == callers);
}

TEST_F(FacadeEnvTest, ScalarsConvertInTheKindOfTheirType) {
    // Earlier output is dropped so that the line printed by the next conversion stands at position
    // 0, where the rfind call looks for it.
    out.clear();
    Term b = env.convert(true);
    EXPECT_EQ(out.text().rfind("Tarvex::Term(Tarvex::Env,template<T>) called\n", 0), 0u);
    EXPECT_TRUE(holdsBool(b));
    EXPECT_TRUE(holdsLong(env.convert<int>(7)));
    EXPECT_TRUE(holdsLong(env.convert<long>(7)));
    EXPECT_TRUE(holdsDouble(env.convert<double>(7)));
    // The float is widened as it is. The expected value is cast in the same way because 0.1f as a
    // double differs from 0.1.
    EXPECT_EQ(env.convert<float>(0.1f).get_value(), static_cast<double>(0.1f));
    EXPECT_EQ(env.convert<int>(7).get_value(), 7);
}

// Nested lists come back with the same nesting, and their constants are appended row by row.
// Unlike a single bool, which keeps its kind, bools in a list become longs.
TEST_F(FacadeEnvTest, ListsKeepTheirShapeAndConvertInRowMajorOrder) {
    std::vector<Term> bools = env.convert(std::vector<bool>{true, false});
    ASSERT_EQ(bools.size(), 2u);
    EXPECT_TRUE(holdsLong(bools[0]));
    EXPECT_EQ(bools[0].get_value(), 1);
    EXPECT_EQ(bools[1].get_value(), 0);

    EXPECT_TRUE(env.convert(std::vector<double>{}).empty());

    const size_t before = env.impl->data.size();
    // The empty middle row must survive as an empty row and add no constant, so three numbers make
    // three new entries.
    Tarvex::Vector2<Term> ragged = env.convert(Tarvex::Vector2<long>{{1, 2}, {}, {3}});
    ASSERT_EQ(ragged.size(), 3u);
    EXPECT_EQ(ragged[0].size(), 2u);
    EXPECT_TRUE(ragged[1].empty());
    ASSERT_EQ(ragged[2].size(), 1u);
    EXPECT_EQ(ragged[2][0].get_value(), 3);
    ASSERT_EQ(env.impl->data.size(), before + 3);
    // Checks the order within the model itself: offsets 0, 1 and 2 hold 1, 2 and 3, following the
    // rows from left to right.
    for (size_t k = 0; k < 3; ++k)
        EXPECT_EQ(env.impl->data[before + k]->getValue().getDoubleValue(), k + 1.0);

    Tarvex::Vector6<Term> deep = env.convert(Tarvex::Vector6<float>{{{{{{2.5f}}}}}});
    ASSERT_EQ(deep[0][0][0][0][0].size(), 1u);
    EXPECT_EQ(deep[0][0][0][0][0][0].get_value(), 2.5);
    Tarvex::Vector3<Term> bools3 = env.convert(Tarvex::Vector3<bool>{{{true}}});
    EXPECT_TRUE(holdsLong(bools3[0][0][0]));
}

// Equal numbers are not shared, neither within one list nor between two conversions, so a change
// to one constant cannot reach another.
TEST_F(FacadeEnvTest, ConvertingTwiceMakesDistinctConstantsAlsoInTheTwin) {
    EndingEnv stochastic(true);
    const std::vector<int> data = {4, 4};
    std::vector<Term> first = stochastic.convert(data);
    std::vector<Term> second = stochastic.convert(data);
    EXPECT_NE(first[0].impl, first[1].impl);
    EXPECT_NE(first[0].impl, second[0].impl);
    // The index used next is valid only if this holds. In a stochastic environment the constant
    // has a single scenario term with the same value.
    ASSERT_EQ(first[0].impl->scenTerms.size(), 1u);
    EXPECT_EQ(first[0].impl->scenTerms[0]->getValue().getDoubleValue(), 4);
}

// Freezing removes a decision from the counted variables and unfreezing puts it back. The two must
// alternate for each decision: a second freeze throws, and so does unfreezing y, which was not
// frozen.
TEST_F(FacadeEnvTest, FreezingADecisionTakesItOutOfTheSearchUntilUnfrozen) {
    Term x = continuous(0, 10, 2);
    Term y = continuous(0, 10, 3);
    EXPECT_EQ(env.get_number_variables(), 2);
    env.freeze_term(x);
    EXPECT_EQ(env.get_number_variables(), 1);
    EXPECT_EQ(thrownText([&] { env.freeze_term(x); }),
              "You cannot freeze the same variable multiple times!");
    EXPECT_EQ(thrownText([&] { env.unfreeze_term(y); }),
              "Cannot reinstall variable that is currently installed!\nThe decision is not frozen: "
              "unfreeze_term takes back only a decision that freeze_term froze and that is not unfrozen yet\n");
    env.unfreeze_term(x);
    EXPECT_EQ(env.get_number_variables(), 2);
    // back in its place, before the decision made after it
    EXPECT_EQ(static_cast<Tarvex_Impl::Term*>(env.impl->variables.front()), x.impl->repeatTerm);
    env.freeze_terms({x, y});
    EXPECT_EQ(env.get_number_variables(), 0);
    // Given in the opposite order to the freezing, which must be accepted.
    env.unfreeze_terms({y, x});
    EXPECT_EQ(env.get_number_variables(), 2);
}

TEST_F(FacadeEnvTest, FreezingAComputedTermKeepsItsValue) {
    Term a = leaf(1);
    Term s = a + 1;
    Term c = env.convert<int>(5);
    env.freeze_term(c);
    EXPECT_EQ(c.get_value(), 5);
    // Fixes s at its present value 1 + 1 = 2. After a becomes 4, an evaluation leaves it at 2
    // instead of 5.
    env.freeze_term(s);
    a.set_value<double>(4);
    env.evaluate();
    EXPECT_EQ(s.get_value(), 2);
    env.unfreeze_term(s);
    // Once unfrozen, s follows its operand again: 6 + 1 = 7 after the evaluation.
    a.set_value<double>(6);
    env.evaluate();
    EXPECT_EQ(s.get_value(), 7);
}

TEST_F(FacadeEnvTest, FreezingRefusesEmptyAndForeignHandlesBeforeFreezingAny) {
    EndingEnv second;
    Term x = continuous(0, 1, 0);
    Term foreign = second.convert<int>(1);
    EXPECT_EQ(thrownText([&] { env.freeze_term(Term()); }), Tarvex::Facade::EMPTY_TERM);
    // The valid x stands before the foreign term on purpose. The variable count of 1 below shows
    // that x was not frozen before the list was refused.
    EXPECT_EQ(thrownText([&] { env.freeze_terms({x, foreign}); }),
              "Cannot freeze or unfreeze a term that does not belong to the invoking "
              "environment!\n");
    EXPECT_EQ(env.get_number_variables(), 1);
}
