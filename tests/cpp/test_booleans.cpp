/*
 * Checks boolean indicator terms, which tell whether a switch case holds, a value lies in an
 * interval or an item sits in a part. A condition signals its indicators when a leaf moves, and
 * the next update of the environment turns the last signal into a value and reports a change to
 * the parents. The tests thus set a leaf, run the update, and then read the value, the reports
 * recorded by a parent term, or the captured log. Later tests go through the environment's
 * factories, which wrap a main term together with its copies in a twin environment, and check that
 * refused calls build nothing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "boolean.h"
#include "constSwitchConditional.h"
#include "intervalConditionWrapper.h"
#include "intervalConditional.h"
#include "kestaVariable.h"
#include "partition.h"
#include "partitionWrapper.h"
#include "support/condition_fixture.h"
#include "switchConditionWrapper.h"
#include "termWrapper.h"

using DataStructures::Value;
using Tarvex_Impl::Boolean;
using Tarvex_Impl::ConstSwitchConditional;
using Tarvex_Impl::Env;
using Tarvex_Impl::IntervalConditional;
using Tarvex_Impl::MutableData;
using Tarvex_Impl::Term;
using Tarvex_Impl::TermWrapper;
using TestTerms::RecordingTerm;

namespace {

// Resumes one character after each match, so overlapping matches count as well: "aa" occurs twice
// in "aaa".
size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

bool truth(const Term* t) { return t->getValue().getBoolValue(); }

// What the environment holds; a refused factory call must leave all of it unchanged.
struct Census {
    // Copies the sizes, so the snapshot stays fixed while the environment grows. It compares
    // counts alone, so an object exchanged for another of the same kind would go unnoticed.
    explicit Census(const Env* e)
        : composites(e->composites.size()), data(e->data.size()), objects(e->objects.size()),
          variables(e->variables.size()), records(e->kestaVariables.size()) {}
    bool operator==(const Census& o) const {
        return composites == o.composites && data == o.data && objects == o.objects &&
               variables == o.variables && records == o.records;
    }
    size_t composites, data, objects, variables, records;
};

}  // namespace

// Adds small builders to the condition fixture. They allocate with new and hand back raw pointers,
// and the tests never delete what they get, so a new test should follow the same pattern.
class BooleanTest : public ConditionTest {
protected:
    // x in {0, 1, 2} as three cases.
    ConstSwitchConditional* cases(MutableData* x) {
        return new ConstSwitchConditional(env, {x}, 3);
    }
    // Setting the leaf and running the pass belong together: an indicator shows its new state only
    // after the update, so a check placed between the two would still read the old one.
    void moveTo(MutableData* x, Value v) {
        x->set(v);
        env->update();
    }
    // A wrapper over a main-environment leaf and, with a twin, `copies` twin leaves.
    TermWrapper* handle(MutableData* main, int copies, bool random) {
        std::vector<Term*> scen;
        // Without a twin there is no environment to put copies in, so copies must then be 0.
        Env* twin = env->getStochasticEnvironment();
        for (int s = 0; s < copies; ++s)
            scen.push_back(new MutableData(twin, 0, 0, main->getValue()));
        // Marks the main leaf alone. This has to happen before a condition is built over it, since
        // the tests expect conditions and indicators to be random from their construction.
        if (random) main->setNonDeterministic();
        return new TermWrapper(env, main, scen);
    }
    // Replaces the environment the fixture made. Call it before building anything, because terms
    // made earlier would still refer to the deleted one.
    void useTwin() {
        delete env;
        env = new Env(nullptr, true);
    }
};

// An indicator built while its case holds starts true, turns false after the update that
// leaves the case, and tells its parent once per change; the condition of another case
// mirrors it.
TEST_F(BooleanTest, SwitchCaseIndicatorFollowsItsCase) {
    MutableData* x = leaf(long_64(1));
    ConstSwitchConditional* f = cases(x);
    Boolean* one = new Boolean(env, f, 1);
    Boolean* two = new Boolean(env, f, 2);
    // The order of the list matters: the parent records the position of the child that reports, 0
    // for `one` and 1 for `two`.
    RecordingTerm* parent = sum({one, two});
    EXPECT_TRUE(DataStructures::isBool(one->getValue()));
    EXPECT_TRUE(truth(one));
    EXPECT_FALSE(truth(two));
    EXPECT_EQ(one->getLevel(), f->getLevel() + 1);
    EXPECT_EQ(one->getLayer(), f->getLayer());
    EXPECT_TRUE(one->isDeterministic());

    moveTo(x, Value(long_64(2)));
    EXPECT_FALSE(truth(one));
    EXPECT_TRUE(truth(two));
    std::vector<int> told = parent->reports;
    // Sorted because the test does not fix which of the two indicators reports first; it requires
    // one report from each.
    std::sort(told.begin(), told.end());
    EXPECT_EQ(told, (std::vector<int>{0, 1}));
    // Both children changed in the same pass, yet the parent is recomputed once, after both
    // reports.
    EXPECT_EQ(parent->updates, 1);

    moveTo(x, Value(2.4));  // still case 2
    EXPECT_EQ(parent->reports.size(), 2u);
    moveTo(x, Value(long_64(7)));  // no case at all
    EXPECT_FALSE(truth(one));
    EXPECT_FALSE(truth(two));
    // Only `two` changes here, since `one` was already false, so the count rises from 2 to 3.
    EXPECT_EQ(parent->reports.size(), 3u);
}

// Inclusive bounds; an empty interval registers nothing and stays false.
TEST_F(BooleanTest, IntervalIndicatorFollowsItsBounds) {
    MutableData* x = leaf(5.0);
    IntervalConditional* f = new IntervalConditional(env, x);
    // The leaf starts exactly on the upper bound 5, so the indicator is true from the beginning
    // only if that bound is included.
    Boolean* in = new Boolean(env, f, Value(2.0), Value(5.0));
    Boolean* empty = new Boolean(env, f, Value(5.0), Value(2.0));
    RecordingTerm* parent = sum({in, empty});
    EXPECT_TRUE(truth(in));
    EXPECT_FALSE(truth(empty));
    EXPECT_EQ(f->helper.size(), 1u);
    EXPECT_EQ(in->getLevel(), f->getLevel() + 1);

    const struct {
        double x;
        bool in;
    } steps[] = {{6, false}, {2, true}, {1.5, false}, {3.5, true}, {5, true}, {5.5, false}};
    // The sequence touches both bounds, 2 and 5, and leaves on both sides. Starting from true, the
    // states are false, true, false, true, true, false, which makes five changes in six steps.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.x);
        moveTo(x, Value(s.x));
        EXPECT_EQ(truth(in), s.in);
        EXPECT_FALSE(truth(empty));
    }
    // One report per change of `in` (the step to 5 changes nothing); none from `empty`.
    EXPECT_EQ(parent->reports, (std::vector<int>(5, 0)));
}

// Signals before the next update leave only the last one; an activation undone within the
// same pass changes nothing and notifies nobody.
TEST_F(BooleanTest, OnlyTheLastSignalOfAPassCounts) {
    MutableData* x = leaf(long_64(0));
    ConstSwitchConditional* f = cases(x);
    Boolean* b = new Boolean(env, f, 1);
    RecordingTerm* parent = sum({b});
    // The signals are sent by hand while the leaf stays at 0, so the condition itself has nothing
    // to add. The indicator starts false, and the last signal leaves it false.
    b->activateChild(5);
    b->deactivateChild(-1);
    env->update();
    EXPECT_FALSE(truth(b));
    EXPECT_TRUE(parent->reports.empty());

    b->deactivateChild(-1);
    b->activateChild(-1);
    env->update();
    // True although the leaf still selects case 0: the indicator goes by the signals it gets and
    // does not ask the condition.
    EXPECT_TRUE(truth(b));
    EXPECT_EQ(parent->reports.size(), 1u);
    // Recomputing from scratch returns the signalled state as well, so it cannot undo a signal by
    // looking at the leaf.
    EXPECT_TRUE(b->fromScratch().getBoolValue());
}

// A condition that informs its helpers queues the indicator, which keeps its signalled state.
TEST_F(BooleanTest, ConditionRecomputationKeepsTheIndicatorInStep) {
    MutableData* x = leaf(3.0);
    IntervalConditional* f = new IntervalConditional(env, x);
    Boolean* b = new Boolean(env, f, Value(1.0), Value(4.0));
    // Drops what building the terms logged, so the count below covers this one recomputation.
    capture.clear();
    f->fromScratch();
    env->update();
    EXPECT_TRUE(truth(b));
    // The indicator is updated once even though 3 was and is inside 1 to 4; being queued does not
    // imply a change of value.
    EXPECT_EQ(countOf(capture.text(), "Boolean: update is called!\n"), 1u);
    // Writes the field directly instead of calling set, so no signal goes out. Only the
    // recomputation below makes the condition see 8, outside 1 to 4, and tell the indicator.
    x->value = Value(8.0);  // behind the condition's back
    f->fromScratch();
    env->update();
    EXPECT_FALSE(truth(b));
}

// Randomness passes from the leaf through the condition to the indicator. The fixed leaf gives the
// counterexample, so an indicator that was always random would fail.
TEST_F(BooleanTest, RandomConditionsMakeRandomIndicators) {
    MutableData* x = leaf(long_64(1));
    x->setNonDeterministic();
    Boolean* byCase = new Boolean(env, cases(x), 1);
    Boolean* byInterval = new Boolean(env, new IntervalConditional(env, x), Value(0.0), Value(1.0));
    MutableData* y = leaf(long_64(1));
    Boolean* fixed = new Boolean(env, cases(y), 1);
    EXPECT_FALSE(byCase->isDeterministic());
    EXPECT_FALSE(byInterval->isDeterministic());
    EXPECT_TRUE(fixed->isDeterministic());
}

// A partition indicator follows its own item only: moves of other items do not even queue
// it.
TEST_F(BooleanTest, PartitionIndicatorFollowsItsItemOnly) {
    // The first argument is the number of parts and the second the number of items: here parts 0
    // to 2 and items 0 to 4.
    Tarvex_Impl::PartitionWrapper* pw = env->createPartition(3, 5);
    capture.clear();
    TermWrapper* w = env->createBoolean(pw, 3, 1);
    EXPECT_NE(capture.text().find("Boolean(Tarvex_Impl::Env*,int,Partition*,int,int)\n"
                                  "item is 3  partition is 1\n"),
              std::string::npos);
    Boolean* b = dynamic_cast<Boolean*>(w->repeatTerm);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(w->scenTerms.empty());
    EXPECT_FALSE(truth(b));
    EXPECT_TRUE(b->isDeterministic());
    // Compared with the condition of item 3 itself, because the indicator has to be updated after
    // it. The conditions of other items do not matter for it.
    EXPECT_EQ(b->getLevel(), pw->partr->getCondition(3)->getLevel() + 1);

    const struct {
        int item;
        double part;
        bool value;
        // How often the indicator is expected to run in the move's pass; 0 means it was not even
        // queued.
        size_t indicatorUpdates;
    } moves[] = {{3, 1, true, 1}, {2, 1, true, 0}, {4, 2, true, 0}, {3, 2, false, 1},
                 {3, 1, true, 1}, {0, 1, true, 0}};
    // The moves build on each other. Item 2 enters the watched part while item 3 is in it, which
    // must cause no work, and item 3 then leaves for part 2 and returns, with one update each
    // time.
    for (const auto& m : moves) {
        SCOPED_TRACE(std::to_string(m.item) + " to " + std::to_string(m.part));
        capture.clear();
        // The variable with the item's number decides its part. This relies on the partition's
        // variables being the first ones of this environment.
        env->kestaVariables[static_cast<size_t>(m.item)]->setRepeat(m.part);
        env->update();
        EXPECT_EQ(truth(b), m.value);
        EXPECT_EQ(countOf(capture.text(), "Boolean: update is called!\n"), m.indicatorUpdates);
    }
}

// Item and part are checked before anything is built; negative ones too.
TEST_F(BooleanTest, FactoriesRefuseUnknownItemsPartsAndCasesBeforeBuilding) {
    // Three parts and two items, so 2 is the first bad item and 3 the first bad part. Different
    // sizes reveal a check that mixes up the two limits.
    Tarvex_Impl::PartitionWrapper* pw = env->createPartition(3, 2);
    MutableData* x = leaf(long_64(0));
    TermWrapper* xw = new TermWrapper(env, x, {});
    std::vector<TermWrapper*> terms = {xw};
    for (int k = 0; k < 3; ++k) terms.push_back(new TermWrapper(env, k));
    Tarvex_Impl::SwitchConditionWrapper* sw = env->createSwitchCondition(terms);

    using TestConditions::caseError;
    using TestConditions::partError;
    const std::string itemText = "Error in Partition! Item index is out of range\n";
    // Taken after the partition and the switch are complete, so anything counted beyond it was
    // left behind by a refused factory call.
    const Census before(env);
    const struct {
        int item;
        int part;
        std::string text;
    } partitionCases[] = {
        {2, 0, itemText}, {-1, 0, itemText}, {0, 3, partError(3, 3)}, {0, -1, partError(-1, 3)}};
    for (const auto& c : partitionCases) {
        SCOPED_TRACE(std::to_string(c.item) + " " + std::to_string(c.part));
        try {
            env->createBoolean(pw, c.item, c.part);
            // Records the failure without throwing, so the catch below does not swallow it and the
            // remaining cases still run.
            ADD_FAILURE() << "no refusal";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.text);
        }
    }
    // Cases 0 to 2 exist: 3 is the first one past the end, and -1 checks the lower side.
    for (int c : {3, 4, -1}) {
        SCOPED_TRACE(c);
        try {
            env->createBoolean(sw, c);
            ADD_FAILURE() << "no refusal";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), caseError(c, 3));
        }
    }
    // One comparison after all the refusals is enough, because a single object left by any of them
    // would change a count.
    EXPECT_TRUE(Census(env) == before);
    EXPECT_THROW(pw->partr->getCondition(2), std::runtime_error);
    EXPECT_THROW(pw->partr->getCondition(-1), std::runtime_error);
}

// Without a twin the handles have no scenario terms; the main term watches the main
// condition.
TEST_F(BooleanTest, FactoriesBuildOnTheMainConditions) {
    MutableData* x = leaf(long_64(2));
    TermWrapper* xw = new TermWrapper(env, x, {});
    // The selector comes first, followed by one value for each case, so three values make cases 0,
    // 1 and 2.
    std::vector<TermWrapper*> terms = {xw};
    for (int k = 0; k < 3; ++k) terms.push_back(new TermWrapper(env, k));
    Tarvex_Impl::SwitchConditionWrapper* sw = env->createSwitchCondition(terms);
    Tarvex_Impl::IntervalConditionWrapper* iw = env->createIntervalCondition(xw);

    TermWrapper* c2 = env->createBoolean(sw, 2);
    TermWrapper* c1 = env->createBoolean(sw, 1);
    TermWrapper* i = env->createBoolean(iw, 1.5, 2.0);
    for (TermWrapper* w : {c2, c1, i}) {
        EXPECT_EQ(w->getEnvironment(), env);
        EXPECT_TRUE(w->scenTerms.empty());
        EXPECT_NE(dynamic_cast<Boolean*>(w->repeatTerm), nullptr);
    }
    EXPECT_TRUE(truth(c2->repeatTerm));
    EXPECT_FALSE(truth(c1->repeatTerm));
    // The leaf is 2, exactly the upper bound, so this relies on the bound being included. The move
    // to 1 below falls under 1.5 and turns it off.
    EXPECT_TRUE(truth(i->repeatTerm));
    moveTo(x, Value(long_64(1)));
    EXPECT_FALSE(truth(c2->repeatTerm));
    EXPECT_TRUE(truth(c1->repeatTerm));
    EXPECT_FALSE(truth(i->repeatTerm));
}

// With a twin: one copy per scenario condition, copy s over condition copy s; a shared
// twin condition gives one copy; a partition indicator gets one copy over the twin
// partition.
TEST_F(BooleanTest, FactoriesBuildOneCopyPerTwinCondition) {
    useTwin();
    // Fetched after useTwin, since a pointer taken from the old environment would be dangling.
    Env* twin = env->getStochasticEnvironment();
    MutableData* x = leaf(long_64(1));
    TermWrapper* random = handle(x, env->redScenarios, true);
    MutableData* y = leaf(long_64(1));
    TermWrapper* fixed = handle(y, 1, false);

    // The two handles differ in the number of scenario copies and in randomness: redScenarios
    // copies over a random leaf, against one copy over a fixed leaf that all scenarios share.
    for (TermWrapper* xw : {random, fixed}) {
        const size_t copies = xw == random ? static_cast<size_t>(env->redScenarios) : 1u;
        std::vector<TermWrapper*> terms = {xw};
        for (int k = 0; k < 3; ++k) terms.push_back(new TermWrapper(env, k));
        Tarvex_Impl::SwitchConditionWrapper* sw = env->createSwitchCondition(terms);
        Tarvex_Impl::IntervalConditionWrapper* iw = env->createIntervalCondition(xw);
        ASSERT_EQ(sw->scenSC.size(), copies);
        ASSERT_EQ(iw->scenIC.size(), copies);

        TermWrapper* c = env->createBoolean(sw, 1);
        TermWrapper* i = env->createBoolean(iw, 0.5, 1.5);
        ASSERT_EQ(c->scenTerms.size(), copies);
        ASSERT_EQ(i->scenTerms.size(), copies);
        EXPECT_EQ(c->repeatTerm->isDeterministic(), xw == fixed);
        for (size_t s = 0; s < copies; ++s) {
            Term* cs = c->scenTerms[s];
            Term* is = i->scenTerms[s];
            EXPECT_EQ(cs->getEnv(), twin);
            // Compared pairwise by s, so a copy built over another scenario's condition is noticed
            // if the levels differ.
            EXPECT_EQ(cs->getLevel(), sw->scenSC[s]->getLevel() + 1);
            EXPECT_TRUE(truth(cs));
            EXPECT_TRUE(truth(is));
            EXPECT_EQ(static_cast<Boolean*>(is)->getLayer(), iw->scenIC[s]->getLayer());
        }
        // The newest helper of the last scenario condition must be the last indicator copy itself,
        // which ties the two by identity where the level and layer checks cannot.
        EXPECT_EQ(iw->scenIC.back()->helper.back(), static_cast<Boolean*>(i->scenTerms.back()));
    }

    // Moving the twin's copy 7 of x switches only indicator copy 7.
    TermWrapper* c = env->createBoolean(env->createSwitchCondition(
                                            {random, new TermWrapper(env, 0), new TermWrapper(env, 1)}),
                                        1);
    static_cast<MutableData*>(random->scenTerms[7])->set(Value(long_64(0)));
    // Only the twin is updated, as the changed leaf lives there. Copy 7 moves to case 0 and its
    // indicator turns false, while the other copies stay on case 1.
    twin->update();
    for (size_t s = 0; s < c->scenTerms.size(); ++s) EXPECT_EQ(truth(c->scenTerms[s]), s != 7) << s;

    // Two parts and three items with given starting parts: item 1 starts in part 1, so both the
    // main indicator and its twin copy are true without an update.
    Tarvex_Impl::PartitionWrapper* pw = env->createPartition(2, 3, {0, 1, 0});
    TermWrapper* p = env->createBoolean(pw, 1, 1);
    ASSERT_EQ(p->scenTerms.size(), 1u);
    EXPECT_EQ(p->scenTerms[0]->getEnv(), twin);
    EXPECT_TRUE(truth(p->repeatTerm));
    EXPECT_TRUE(truth(p->scenTerms[0]));
}

TEST(BooleanAggregate, IsTrueForNothingAndTheFirstValueOtherwise) {
    EXPECT_TRUE(Boolean::aggregate({}).getBoolValue());
    EXPECT_TRUE(DataStructures::isBool(Boolean::aggregate({})));
    // The first value comes back unconverted, as the double 2.5 rather than a truth value, and the
    // false behind it has no influence.
    Value v = Boolean::aggregate({Value(2.5), Value(false)});
    EXPECT_DOUBLE_EQ(v.getDoubleValue(), 2.5);
}
