/*
 * Tests the four switch conditions, which compare an indicator term with case values and switch
 * children of registered helpers on or off, and the factory that picks a class for given inputs.
 * Typed tests run one protocol over all four classes through Maker, and the bucket classes again
 * with case values that move. A test typically signs a SwitchProbe up with join, changes a leaf
 * with set, runs env->update() and compares the probe's trail: "-1 +2" means child 1 off, then
 * child 2 on, and "!" means informed. The last tests cover the wrappers that add scenario copies,
 * for interval conditions too.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "constSwitchConditional.h"
#include "fullSwitchConditional.h"
#include "intSwitchConditional.h"
#include "intervalConditionWrapper.h"
#include "intervalConditional.h"
#include "mapIntSwitchConditional.h"
#include "support/condition_fixture.h"
#include "support/thrown_text.h"
#include "switchConditionWrapper.h"
#include "termWrapper.h"

using DataStructures::Value;
using Tarvex_Impl::ConstSwitchConditional;
using Tarvex_Impl::DynamicMessage;
using Tarvex_Impl::Env;
using Tarvex_Impl::FullSwitchConditional;
using Tarvex_Impl::IntSwitchConditional;
using Tarvex_Impl::IntervalConditional;
using Tarvex_Impl::IntervalConditionWrapper;
using Tarvex_Impl::MapIntSwitchConditional;
using Tarvex_Impl::MutableData;
using Tarvex_Impl::SwitchConditional;
using Tarvex_Impl::SwitchConditionWrapper;
using Tarvex_Impl::Term;
using Tarvex_Impl::TermWrapper;
using TestConditions::SwitchProbe;

namespace {

// Gives a pointer as stream insertion prints it, so that the log checks below can look for the
// entry of one particular object.
std::string addressOf(const void* p) {
    std::ostringstream s;
    s << p;
    return s.str();
}

// Builds each class over an indicator and case values; the constant form keeps only the
// indicator and takes the case values to be 0, 1, 2, ...
template <class T>
struct Maker;

template <>
struct Maker<ConstSwitchConditional> {
    // Of the cases only their number is passed on, so a caller must list 0, 1, 2, ... in that
    // order for the condition to agree with the other classes.
    static ConstSwitchConditional* make(Env* e, Term* x, const std::vector<Term*>& cases) {
        return new ConstSwitchConditional(e, {x}, static_cast<int>(cases.size()));
    }
};

template <>
struct Maker<MapIntSwitchConditional> {
    // The list is taken by value because the indicator is put in front of it: the indicator
    // becomes entry 0, and case j becomes entry j + 1.
    static MapIntSwitchConditional* make(Env* e, Term* x, std::vector<Term*> cases) {
        cases.insert(cases.begin(), x);
        // The last argument bounds the values the map can index. The typed tests go up to 10, so
        // 20 leaves room.
        return new MapIntSwitchConditional(e, cases, 20);
    }
};

template <>
struct Maker<IntSwitchConditional> {
    static IntSwitchConditional* make(Env* e, Term* x, std::vector<Term*> cases) {
        cases.insert(cases.begin(), x);
        return new IntSwitchConditional(e, cases);
    }
};

template <>
struct Maker<FullSwitchConditional> {
    static FullSwitchConditional* make(Env* e, Term* x, std::vector<Term*> cases) {
        cases.insert(cases.begin(), x);
        return new FullSwitchConditional(e, cases);
    }
};

// Returns the number of registrations after checking the bookkeeping: helper and collectionIndex
// run in parallel, and the groups of all cases together hold as many entries as there are
// registrations.
template <class T>
size_t registrations(T* c) {
    size_t filed = 0;
    for (const std::vector<int>& g : c->helperGroup) filed += g.size();
    EXPECT_EQ(c->helper.size(), c->collectionIndex.size());
    EXPECT_EQ(filed, c->helper.size());
    return c->helper.size();
}

// The type is tested first, so a real 0.0 does not pass: the passes must return the integer zero.
bool isZero(const Value& v) { return DataStructures::isLong(v) && v.getLongValue() == 0; }

}  // namespace

// The protocol every switch condition shares, over cases with the values 0, 1, 2.
template <class T>
class SwitchProtocolTest : public ConditionTest {
protected:
    T* build(Term* x) {
        return Maker<T>::make(env, x, {constant(0), constant(1), constant(2)});
    }
    // A helper with child j filed under case j, settled by a first pass.
    SwitchProbe* helperOverAllCases(T* c, int minLayer = 0) {
        // Child j stands for case j, so the numbers in a trail can be read as cases. With minLayer
        // 1 the switches go into the message queue of layer 1 and env->update() does not deliver
        // them; such a test has to call deliverLayer1() and clear the trail again itself.
        SwitchProbe* h = probe({c}, "h", minLayer);
        for (int j = 0; j < 3; ++j) h->join(c, j, j);
        c->fromScratch();
        env->update();
        h->clearTrail();
        switches.clear();
        return h;
    }
};

typedef ::testing::Types<ConstSwitchConditional, MapIntSwitchConditional, IntSwitchConditional,
                         FullSwitchConditional>
    SwitchClasses;
TYPED_TEST_SUITE(SwitchProtocolTest, SwitchClasses);

TYPED_TEST(SwitchProtocolTest, SignUpReportsTheCaseAndRefusesCasesOutOfRange) {
    MutableData* x = this->leaf(long_64(2));
    TypeParam* c = this->build(x);
    SwitchProbe* h = this->probe({c});
    // join returns whether the case holds at this moment: the indicator is 2, so case 2 gives true
    // and case 1 below gives false.
    EXPECT_TRUE(h->join(c, 0, 2));
    EXPECT_FALSE(h->join(c, 1, 1));
    // With three cases the valid numbers are 0 to 2; these lie just above, just below and far
    // above that range.
    for (int bad : {3, -1, 40}) {
        try {
            h->join(c, 7, bad);
            ADD_FAILURE() << "case " << bad << " was accepted";
        } catch (const std::runtime_error& err) {
            EXPECT_EQ(err.what(), TestConditions::caseError(bad, 3)) << bad;
        }
    }
    // The three refused calls must leave nothing behind: only the two accepted registrations are
    // counted.
    EXPECT_EQ(registrations(c), 2u);
    EXPECT_EQ(c->helperGroup[2], std::vector<int>({0}));
    EXPECT_EQ(c->helperGroup[1], std::vector<int>({1}));
    EXPECT_EQ(c->numberOfCases, 3);
}

TYPED_TEST(SwitchProtocolTest, SwitchesAHelperOnItsLayerWithinTheSameUpdate) {
    MutableData* x = this->leaf(long_64(1));
    TypeParam* c = this->build(x);
    SwitchProbe* h = this->helperOverAllCases(c);
    ASSERT_TRUE(h->isOn(1));
    x->set(Value(long_64(2)));
    this->env->update();
    // The old case is switched off before the new one is switched on, and both reach the helper
    // directly because it shares the condition's layer.
    EXPECT_EQ(h->trail(), "-1 +2");
    EXPECT_TRUE(h->isOn(2));
    EXPECT_FALSE(h->isOn(1));
    EXPECT_EQ(h->getValue().getLongValue(), 1);
    // A pass uses up its list of changed children; a leftover entry would be handled again by the
    // next pass.
    EXPECT_TRUE(c->todo.empty());
}

TYPED_TEST(SwitchProtocolTest, QueuesTheSwitchForAHelperOnAnotherLayer) {
    this->addLayer();
    MutableData* x = this->leaf(long_64(1));
    TypeParam* c = this->build(x);
    SwitchProbe* h = this->helperOverAllCases(c, 1);
    ASSERT_EQ(h->getLayer(), 1);
    this->deliverLayer1();
    ASSERT_TRUE(h->isOn(1));
    // Trail and captured log are emptied so that what is found below can stem only from the change
    // of the indicator, not from the first delivery.
    h->clearTrail();
    this->capture.clear();

    x->set(Value(long_64(2)));
    this->env->update();
    EXPECT_EQ(h->trail(), "");
    // The queue is indexed by layer and then by scenario. It is held by reference, so it reads as
    // empty once layer 1 has consumed it at the end of the test.
    const std::vector<DynamicMessage>& queued = this->env->layerDynamicMessages[1][0];
    ASSERT_EQ(queued.size(), 2u);
    // The first field tells off from on and the last names the child. The order matters, as the
    // helper applies the messages in sequence: child 1 leaves before child 2 enters.
    EXPECT_EQ(queued[0], DynamicMessage(false, h, 1));
    EXPECT_EQ(queued[1], DynamicMessage(true, h, 2));
    EXPECT_NE(this->capture.text().find("deactivate message to term " + addressOf(h) +
                                        " on layer 1\n"),
              std::string::npos);

    // The layered evaluation delivers them when layer 1 evaluates scenario 0.
    this->env->layerUpdate(false);
    EXPECT_EQ(h->trail(), "-1 +2");
    EXPECT_TRUE(h->isOn(2));
    EXPECT_EQ(h->getValue().getLongValue(), 1);
    EXPECT_TRUE(this->env->layerDynamicMessages[1][0].empty());
}

TYPED_TEST(SwitchProtocolTest, FromScratchSwitchesEveryRegistrationThenInformsEach) {
    MutableData* x = this->leaf(long_64(2));
    TypeParam* c = this->build(x);
    SwitchProbe* h = this->probe({c}, "h");
    SwitchProbe* b = this->probe({c}, "b");
    h->join(c, 0, 0);
    h->join(c, 1, 2);  // one helper under two cases: two registrations
    b->join(c, -1, 2);  // a helper registered as a whole
    h->join(c, 2, 1);
    EXPECT_TRUE(isZero(c->fromScratch()));
    // Switching goes case by case: child 0 (case 0), child 2 (case 1), then child 1 and b (case
    // 2). Informing follows the order of signing up instead, h h b h, and starts after the last
    // switch. "b+-1" is helper b, on, child -1.
    EXPECT_EQ(this->switches, std::vector<std::string>({"h-0", "h-2", "h+1", "b+-1", "h!", "h!",
                                                        "b!", "h!"}));
    this->env->update();
    // h was informed three times, once per registration, yet it is updated once in the pass.
    EXPECT_EQ(h->updates, 1);
    EXPECT_EQ(b->updates, 1);
    EXPECT_TRUE(b->isOn(-1));

    this->switches.clear();
    x->set(Value(long_64(0)));
    this->env->update();
    // Leaving case 2 switches both of its registrations off, in the order they signed up, before
    // case 0 is switched on.
    EXPECT_EQ(this->switches, std::vector<std::string>({"h-1", "b--1", "h+0"}));
}

TYPED_TEST(SwitchProtocolTest, FromScratchWithoutRegistrationsInformsNobody) {
    MutableData* x = this->leaf(long_64(1));
    TypeParam* c = this->build(x);
    EXPECT_TRUE(isZero(c->fromScratch()));
    EXPECT_TRUE(isZero(c->update(false)));
    // With no registration there is no helper to inform, so nothing may be queued, neither by the
    // complete pass nor by the ordinary one.
    EXPECT_TRUE(this->env->updateQueue.empty());
}

TYPED_TEST(SwitchProtocolTest, InformsAHelperOnAnotherLayerByMessage) {
    this->addLayer();
    MutableData* x = this->leaf(long_64(0));
    TypeParam* c = this->build(x);
    SwitchProbe* h = this->probe({c}, "h", 1);
    h->join(c, 4, 0);
    c->fromScratch();
    const std::vector<DynamicMessage>& queued = this->env->layerDynamicMessages[1][0];
    ASSERT_EQ(queued.size(), 2u);
    // The message carries the child number 4 given to join, not the case number 0.
    EXPECT_EQ(queued[0], DynamicMessage(true, h, 4));
    // Informing travels as a message with false and child -1, behind the switch, and arrives at
    // the probe as "!".
    EXPECT_EQ(queued[1], DynamicMessage(false, h, -1));
    this->deliverLayer1();
    EXPECT_EQ(h->trail(), "+4 !");
    EXPECT_EQ(h->updates, 1);
}

TEST_F(ConditionTest, ConstantCasesSwitchOnlyTheOldAndTheNewCase) {
    struct Case {
        double from, to;
        std::string trail;
    };
    // The cases are 0, 1 and 2. An indicator outside them, such as 7, -1 or 3, matches none, so
    // only the other half of the switch is seen. 1.4 and 0.6 both round to 1, so that move
    // switches nothing.
    const std::vector<Case> cases = {
        {1, 2, "-1 +2"}, {1, 7, "-1"}, {7, 0, "+0"}, {1.4, 0.6, ""}, {-1, 2, "+2"}, {2, 3, "-2"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.from) + " -> " + std::to_string(k.to));
        MutableData* x = leaf(k.from);
        ConstSwitchConditional* c = new ConstSwitchConditional(env, {x}, 3);
        SwitchProbe* h = probe({c});
        for (int j = 0; j < 3; ++j) h->join(c, j, j);
        // No pass has run yet, so the condition must already know the old case from construction
        // and sign-up to switch it off here.
        x->set(Value(k.to));
        env->update();
        EXPECT_EQ(h->trail(), k.trail);
    }
}

TEST_F(ConditionTest, ConstantCasesCompletePassFollowsTheRoundedIndicator) {
    MutableData* x = leaf(1.4);
    ConstSwitchConditional* c = new ConstSwitchConditional(env, {x}, 3);
    SwitchProbe* h = probe({c});
    for (int j = 0; j < 3; ++j) h->join(c, j, j);
    // A complete pass goes through all cases and sends each its state: 1.4 rounds to 1, which
    // gives "-0 +1 -2". Unlike fromScratch it does not inform the helper, so no "!" follows.
    EXPECT_TRUE(isZero(c->update(true)));
    EXPECT_EQ(h->trail(), "-0 +1 -2");
    EXPECT_NE(capture.text().find("ConstSwitchConditional(Tarvex_Impl::Env*,vector<Tarvex_Impl::"
                                  "Term*>,int) -- " + addressOf(c) + "\nNumber of values that "
                                  "matches can take: 3\nDONE CONSTRUCTOR\n"),
              std::string::npos);
    EXPECT_NE(capture.text().find("ConstSwitchConditional update called -- " + addressOf(c) +
                                  "\nconditional update done\n"),
              std::string::npos);
}

// The first update of the bucket classes builds the buckets and switches everything, even
// when nothing changed; the constant form has no first pass.
TYPED_TEST(SwitchProtocolTest, FirstUpdateIsACompletePassForTheBucketClasses) {
    MutableData* x = this->leaf(long_64(1));
    TypeParam* c = this->build(x);
    SwitchProbe* h = this->probe({c});
    for (int j = 0; j < 3; ++j) h->join(c, j, j);
    c->update(false);
    const bool buckets = !std::is_same<TypeParam, ConstSwitchConditional>::value;
    // The bucket classes report each case on their first pass although nothing moved; the constant
    // form has nothing to report.
    EXPECT_EQ(h->trail(), buckets ? "-0 +1 -2" : "");
    h->clearTrail();
    // The buckets now exist, so a further pass without changes must stay silent for all the
    // classes.
    c->update(false);
    EXPECT_EQ(h->trail(), "");
}

// Case values are leaves here, so that they can move.
template <class T>
class BucketSwitchTest : public ConditionTest {
protected:
    T* build(Term* x, const std::vector<Term*>& cases) { return Maker<T>::make(env, x, cases); }
};

// The constant form is left out because it holds no case values that could move.
typedef ::testing::Types<MapIntSwitchConditional, IntSwitchConditional, FullSwitchConditional>
    BucketClasses;
TYPED_TEST_SUITE(BucketSwitchTest, BucketClasses);

// With k = 2 there are three children: one change is incremental, two exceed a third and
// make the pass complete.
TYPED_TEST(BucketSwitchTest, MoreThanAThirdChangedMakesACompletePass) {
    MutableData* x = this->leaf(long_64(1));
    MutableData* m0 = this->leaf(long_64(1));
    MutableData* m1 = this->leaf(long_64(3));
    TypeParam* c = this->build(x, {m0, m1});
    SwitchProbe* h = this->probe({c});
    h->join(c, 0, 0);
    h->join(c, 1, 1);
    this->env->update();
    // The first pass is complete whatever has changed, so it is run here to keep it from hiding
    // the choice between the two kinds of pass below.
    c->update(false);
    EXPECT_EQ(h->trail(), "+0 -1");
    h->clearTrail();

    // One of three children changed, which is not more than a third: the pass is incremental and
    // touches just the case left and the case entered.
    x->set(Value(long_64(3)));
    this->env->update();
    EXPECT_EQ(h->trail(), "-0 +1");
    h->clearTrail();

    // Incrementally this would read "-0 +1 +0"; the complete pass goes through the cases.
    x->set(Value(long_64(1)));
    // Indicator and case value changed, two of three children, so the pass is complete.
    m1->set(Value(long_64(1)));
    this->env->update();
    // A complete pass sends the state of each case without regard to the previous one: child 1
    // gets "+1" although it was already on.
    EXPECT_EQ(h->trail(), "+0 +1");
    EXPECT_TRUE(h->isOn(0));
    EXPECT_TRUE(h->isOn(1));
}

TYPED_TEST(BucketSwitchTest, IndicatorStepUsesTheBucketsBeforeTheCaseMoves) {
    MutableData* x = this->leaf(long_64(2));
    std::vector<MutableData*> m;
    // Seven cases and the indicator make eight children, so the two changes below stay under a
    // third and the pass remains incremental. With few cases it would turn complete and the order
    // under test would not show.
    for (long_64 v : {2, 2, 5, 7, 8, 9, 10}) m.push_back(this->leaf(v));
    TypeParam* c = this->build(x, std::vector<Term*>(m.begin(), m.end()));
    SwitchProbe* h = this->probe({c});
    for (int j = 0; j < 3; ++j) h->join(c, j, j);
    c->fromScratch();
    this->env->update();
    EXPECT_TRUE(h->isOn(0) && h->isOn(1) && !h->isOn(2));
    h->clearTrail();

    x->set(Value(long_64(5)));
    m[1]->set(Value(long_64(5)));
    this->env->update();
    // The indicator moves first, from 2 to 5, over the old buckets: cases 0 and 1 leave and case 2
    // enters. Only then does case 1 move to 5, where it matches and is switched on again.
    EXPECT_EQ(h->trail(), "-0 -1 +2 +1");
    EXPECT_TRUE(!h->isOn(0) && h->isOn(1) && h->isOn(2));

    // Case 1 now shares the bucket of case 2: both leave together.
    h->clearTrail();
    x->set(Value(long_64(2)));
    this->env->update();
    // Case 1 joined the bucket of value 5 after case 2, and the bucket is gone through in that
    // order.
    EXPECT_EQ(h->trail(), "-2 -1 +0");
}

TYPED_TEST(BucketSwitchTest, ACaseThatKeepsItsRoundedValueIsLeftAlone) {
    MutableData* x = this->leaf(4.0);
    MutableData* m0 = this->leaf(4.0);
    MutableData* m1 = this->leaf(6.0);
    TypeParam* c = this->build(x, {m0, m1});
    SwitchProbe* h = this->probe({c});
    h->join(c, 0, 0);
    c->fromScratch();
    this->env->update();
    h->clearTrail();
    // The rounding classes see 4.2 as 4; the full one compares within 1e-8.
    const double to =
        std::is_same<TypeParam, FullSwitchConditional>::value ? 4.000000005 : 4.2;
    m0->set(Value(to));
    this->env->update();
    EXPECT_EQ(h->trail(), "");
    EXPECT_TRUE(h->isOn(0));
    // The change was looked at and dropped: it must not stay on the list merely because it
    // switched nothing.
    EXPECT_TRUE(c->todo.empty());
}

TEST_F(ConditionTest, MapConditionSharesBucketsOfEqualValues) {
    MutableData* x = leaf(long_64(2));
    MutableData* m1 = leaf(long_64(2));
    MapIntSwitchConditional* c =
        new MapIntSwitchConditional(env, {x, constant(2), m1, constant(5)}, 6);
    SwitchProbe* h = probe({c});
    for (int j = 0; j < 3; ++j) h->join(c, j, j);
    env->update();  // nothing queued yet: the first pass comes with the first change
    c->update(false);
    EXPECT_EQ(h->trail(), "+0 +1 -2");
    // matchMap gives the bucket of a value, or -1 when no case has that value, as for 0 below.
    ASSERT_GE(c->matchMap[2], 0);
    EXPECT_EQ(c->buckets.size(c->matchMap[2]), 2);
    EXPECT_EQ(c->matchMap[0], -1);
    EXPECT_EQ(c->matchSet.card, 2);

    h->clearTrail();
    x->set(Value(long_64(5)));
    env->update();
    EXPECT_EQ(h->trail(), "-0 -1 +2");

    // Case 1 joins value 5 and is switched on; value 2 keeps case 0.
    h->clearTrail();
    m1->set(Value(long_64(5)));
    env->update();
    // One of four children changed, so the pass is incremental and mentions only the case that
    // moved.
    EXPECT_EQ(h->trail(), "+1");
    const int atTwo = c->matchMap[2];
    const int atFive = c->matchMap[5];
    EXPECT_EQ(c->buckets.size(atTwo), 1);
    // Buckets hold case numbers, counted from 0 for the first case value, not positions in the
    // term list, where the indicator comes first.
    EXPECT_TRUE(c->buckets.contains(atTwo, 0));
    EXPECT_EQ(c->buckets.size(atFive), 2);
    // There is one bucket per case, and each is either free or in use: here values 2 and 5 use two
    // of the three.
    EXPECT_EQ(c->freeSet.card + c->freeSetCompl.card, 3);
    EXPECT_EQ(c->freeSetCompl.card, 2);

    // Moving the last case away frees the value's bucket.
    h->clearTrail();
    m1->set(Value(long_64(3)));
    env->update();
    EXPECT_EQ(h->trail(), "-1");
    EXPECT_GE(c->matchMap[3], 0);
    // Values 2, 5 and 3 now have one case each, so all three buckets are in use.
    EXPECT_EQ(c->freeSetCompl.card, 3);
    EXPECT_NE(capture.text().find("MapIntSwitchConditional update called -- " + addressOf(c)),
              std::string::npos);
}

TEST_F(ConditionTest, IntegerConditionKeepsValuesOfAnyRange) {
    MutableData* x = leaf(long_64(-3));
    IntSwitchConditional* c = new IntSwitchConditional(
        env, {x, constant(-3), constant(12000), constant(long_64(4294967296LL))});
    SwitchProbe* h = probe({c});
    for (int j = 0; j < 3; ++j) h->join(c, j, j);
    c->fromScratch();
    EXPECT_EQ(h->trail(), "+0 -1 -2 ! ! !");
    h->clearTrail();
    x->set(Value(long_64(12000)));
    env->update();
    EXPECT_EQ(h->trail(), "-0 +1");
    // A value beyond the int range is not mistaken for its low bits.
    h->clearTrail();
    // Case 2 is 4294967296, whose low 32 bits are all zero. Cut down to an int it would equal the
    // indicator 0, and "+2" would appear in the trail.
    x->set(Value(long_64(0)));
    env->update();
    EXPECT_EQ(h->trail(), "-1");
}

// The full condition matches values that differ by less than 1e-8, the tolerance of value
// equality; each exact value has its own bucket.
TEST_F(ConditionTest, FullConditionComparesWithinItsTolerance) {
    MutableData* x = leaf(0.5);
    MutableData* m2 = leaf(2.0);
    FullSwitchConditional* c =
        new FullSwitchConditional(env, {x, constant(0.5), constant(0.500000005), m2, constant(3.0)});
    SwitchProbe* h = probe({c});
    for (int j = 0; j < 4; ++j) h->join(c, j, j);
    c->fromScratch();
    env->update();
    EXPECT_EQ(h->trail(), "+0 +1 -2 -3 ! ! ! !");
    // The keys are exact: 0.5 and 0.500000005 both match the indicator but stay separate entries,
    // next to 2.0 and 3.0.
    EXPECT_EQ(c->matchMap.size(), 4u);

    h->clearTrail();
    x->set(Value(2.0));
    env->update();
    EXPECT_EQ(h->trail(), "-0 -1 +2");

    // Within the tolerance the case keeps holding; 5e-8 away it no longer does.
    h->clearTrail();
    x->set(Value(2.000000005));
    c->update(false);
    EXPECT_EQ(h->trail(), "");
    x->set(Value(2.00000005));
    env->update();
    EXPECT_EQ(h->trail(), "-2");

    // A case value moving to within 5e-9 of the indicator is switched on and gets a bucket
    // of its own value.
    x->set(Value(3.0));
    env->update();
    // The move to 3.0 has switched case 3 on; that is cleared so that the trail shows only what
    // the case value does.
    h->clearTrail();
    m2->set(Value(3.000000005));
    env->update();
    EXPECT_EQ(h->trail(), "+2");
    // The key 2.0 has gone with its last case and 3.000000005 has come in, so the count stays at
    // four. It does not merge with 3.0, though both match.
    EXPECT_EQ(c->matchMap.size(), 4u);
    EXPECT_EQ(c->buckets.size(c->matchMap.find(3.000000005)->second), 1);

    // Moving the indicator below the tolerance switches the cases whose edge it crosses.
    h->clearTrail();
    x->set(Value(2.999999993));
    // The pass is called directly, so the indicator, child 0, is marked as changed by hand.
    c->todo.push_back(0);
    c->update(false);
    // The indicator 2.999999993 is 7e-9 from case 3, which keeps holding, but 1.2e-8 from case 2
    // at 3.000000005, which is beyond 1e-8 and is switched off.
    EXPECT_EQ(h->trail(), "-2");
    EXPECT_TRUE(h->isOn(3));

    h->clearTrail();
    x->set(Value(0.5));
    env->update();
    EXPECT_EQ(h->trail(), "-3 +0 +1");
}

TEST_F(ConditionTest, FullConditionSignUpUsesTheValueEquality) {
    MutableData* x = leaf(1.0);
    FullSwitchConditional* c =
        new FullSwitchConditional(env, {x, constant(1.000000005), constant(1.00000005)});
    SwitchProbe* h = probe({c});
    EXPECT_TRUE(h->join(c, 0, 0));   // within 1e-8
    EXPECT_FALSE(h->join(c, 1, 1));  // 5e-8 away: the passes leave it off as well
    // The complete pass must come to the same answer as join did; otherwise a helper would start
    // in a state that the first pass contradicts.
    c->update(true);
    EXPECT_TRUE(h->isOn(0));
    EXPECT_FALSE(h->isOn(1));
}

TEST_F(ConditionTest, ConditionsWithoutCaseValuesDoNothing) {
    MutableData* x = leaf(long_64(1));
    std::vector<SwitchConditional*> conditions = {
        new MapIntSwitchConditional(env, {x}, 4), new IntSwitchConditional(env, {x}),
        new FullSwitchConditional(env, {x})};
    for (SwitchConditional* c : conditions) {
        EXPECT_TRUE(isZero(c->update(false)));
        EXPECT_TRUE(isZero(c->fromScratch()));
        SwitchProbe* h = probe({c});
        // With no case values even case 0 is out of range, so signing up is refused.
        EXPECT_THROW(h->join(c, 0, 0), std::runtime_error);
    }
    x->set(Value(long_64(2)));
    env->update();
    // The change of the indicator must be taken off the list even when there is nothing to compare
    // it with.
    for (SwitchConditional* c : conditions) EXPECT_TRUE(c->todo.empty());
}

class SwitchFactoryTest : public ConditionTest {
protected:
    // The type of the literal picks the overload: k(0.0) makes a real constant and k(0L) an
    // integer one. A plain int literal would be ambiguous.
    TermWrapper* k(double v) { return env->createConstant(Value(v)); }
    TermWrapper* k(long_64 v) { return env->createConstant(Value(v)); }
    // Neither a constant nor a decision.
    TermWrapper* otherTerm() { return new TermWrapper(env, sum({leaf(1.0)}), {}); }
    std::vector<TermWrapper*> cases(TermWrapper* x, std::vector<TermWrapper*> values) {
        values.insert(values.begin(), x);
        return values;
    }
    // The class built and its number of cases ("const 5"), and for the map form its value
    // range ("map 4 range 5").
    static std::string describe(SwitchConditional* c) {
        if (auto* s = dynamic_cast<ConstSwitchConditional*>(c))
            return "const " + std::to_string(s->numberOfCases);
        if (auto* s = dynamic_cast<MapIntSwitchConditional*>(c))
            return "map " + std::to_string(s->numberOfCases) + " range " +
                   std::to_string(s->matchMap.size());
        if (auto* s = dynamic_cast<IntSwitchConditional*>(c))
            return "int " + std::to_string(s->numberOfCases);
        if (auto* s = dynamic_cast<FullSwitchConditional*>(c))
            return "full " + std::to_string(s->numberOfCases);
        return "?";
    }
};

TEST_F(SwitchFactoryTest, ChoosesTheCheapestClassTheInputsAllow) {
    struct Case {
        std::string what;
        std::vector<TermWrapper*> terms;
        std::string built;
    };
    // The table shows the order of preference: const for values 0, 1, 2, ... in order, map for
    // whole numbers from 0 to 10000, int for other whole numbers, full for the rest. The
    // indicator's bounds count too: [-2,2] gives int although its cases are 0 and 1. Sizes follow
    // the largest value: an upper bound of 3 gives 5, the constant 7 gives 8.
    TermWrapper* cat3 = env->categorical(0, 3);
    TermWrapper* cat2 = env->categorical(0, 2);
    const std::vector<Case> table = {
        {"0..3 in order", cases(cat3, {k(0L), k(1L), k(2L), k(3L)}), "const 5"},
        {"n-case form", cases(cat2, {k(0L), k(1L), k(2L)}), "const 4"},
        {"real constants 0.0 1.0", cases(cat2, {k(0.0), k(1.0)}), "const 4"},
        {"within 1e-8", cases(cat2, {k(0L), k(1L), k(2.000000005)}), "const 4"},
        {"not within 1e-8", cases(cat2, {k(0L), k(1L), k(2.00001)}), "full 3"},
        {"out of order", cases(cat3, {k(3L), k(1L)}), "map 2 range 5"},
        {"variable case value", cases(k(1L), {k(0L), cat3}), "map 2 range 5"},
        {"constant indicator", cases(k(7L), {k(0L), k(1L)}), "const 8"},
        {"bounds [0,10000]", cases(env->categorical(0, 10000), {k(5L), k(7L)}),
         "map 2 range 10002"},
        {"bounds [0,10001]", cases(env->categorical(0, 10001), {k(5L), k(7L)}), "int 2"},
        {"ordinal [-2,2]", cases(env->ordinal(-2, 2), {k(0L), k(1L)}), "int 2"},
        {"constant -1", cases(cat2, {k(0L), k(-1L)}), "int 2"},
        {"constant 10001", cases(cat2, {k(10001L)}), "int 1"},
        {"continuous", cases(env->continuous(0, 3), {k(0L), k(1L)}), "full 2"},
        {"constant 0.5", cases(cat2, {k(0L), k(0.5)}), "full 2"},
        {"other term", cases(otherTerm(), {k(0L)}), "full 1"},
        {"no case values, discrete", {cat3}, "const 5"},
        {"no case values, [0,10001]", {env->ordinal(0, 10001)}, "int 0"},
        {"no case values, continuous", {env->continuous(0, 1)}, "full 0"},
    };
    for (const Case& c : table) {
        SwitchConditionWrapper* w = env->createSwitchCondition(c.terms);
        EXPECT_TRUE(isZero(w->repeatSC->update(false))) << c.what;
        EXPECT_EQ(describe(w->repeatSC), c.built) << c.what;
        // The environment of this fixture has no twin, so no scenario copies are built.
        EXPECT_TRUE(w->scenSC.empty()) << c.what;
    }
}

// The constant form keeps a case per value of its indicator, but registrations may name only
// the cases of the values given: a further case would silently mean "the indicator equals it".
TEST_F(SwitchFactoryTest, TheNCaseFormAcceptsOnlyTheCasesOfItsValues) {
    TermWrapper* x = env->categorical(0, 5);
    SwitchConditionWrapper* w = env->createSwitchCondition(cases(x, {k(0L), k(1L), k(2L)}));
    SwitchConditional* c = w->repeatSC;
    ASSERT_NE(dynamic_cast<ConstSwitchConditional*>(c), nullptr);
    SwitchProbe* h = probe({c});
    // 3 and 4 lie within the indicator's bounds 0 to 5, yet they are refused like 6 and -1, and
    // the error names the three cases given.
    for (int bad : {3, 4, 6, -1})
        EXPECT_EQ(thrownText([&] { h->join(c, 7, bad); }), TestConditions::caseError(bad, 3));
    EXPECT_EQ(registrations(c), 0u);
    EXPECT_FALSE(h->join(c, 0, 2));
    // The decision starts at 0, so case 0 holds at sign-up. The child numbers are crossed on
    // purpose: child 2 is filed under case 0.
    EXPECT_TRUE(h->join(c, 2, 0));
    c->fromScratch();
    EXPECT_FALSE(h->isOn(0));
    EXPECT_TRUE(h->isOn(2));
    EXPECT_EQ(w->getEnvironment(), env);
    EXPECT_EQ(env->objects.back(), w);
    EXPECT_NE(capture.text().find("Tarvex_Impl::SwitchConditionWrapper(Tarvex_Impl::"
                                  "SwitchConditional*, vector<SwitchConditional*>)\n"),
              std::string::npos);
    // A constant form without case values has no case at all.
    SwitchConditional* bare = env->createSwitchCondition({x})->repeatSC;
    // The limit in the message is 0, the number of case values given, although this class sizes
    // itself by the indicator.
    EXPECT_EQ(thrownText([&] { bare->checkCase(0); }), TestConditions::caseError(0, 0));
}

class SwitchFactoryTwinTest : public ::testing::Test {
protected:
    void SetUp() override { env = new Env(nullptr, true); }
    void TearDown() override { delete env; }

    // A member is constructed before SetUp runs and destroyed after TearDown, so the capture
    // covers the whole life of env.
    OutputCapture capture;
    Env* env = nullptr;
};

TEST_F(SwitchFactoryTwinTest, BuildsOneCopyForDeterministicInputsAndOnePerScenarioOtherwise) {
    Env* twin = env->getStochasticEnvironment();
    TermWrapper* x = env->categorical(0, 2);
    SwitchConditionWrapper* w = env->createSwitchCondition(
        {x, env->createConstant(Value(long_64(0))), env->createConstant(Value(long_64(1)))});
    ASSERT_EQ(w->scenSC.size(), 1u);
    ASSERT_NE(dynamic_cast<ConstSwitchConditional*>(w->scenSC[0]), nullptr);
    EXPECT_EQ(w->scenSC[0]->getEnv(), twin);
    EXPECT_EQ(w->scenSC[0]->child[0], x->getScenTerm(0));
    EXPECT_EQ(w->getScenarioSC(0), w->scenSC[0]);
    // With deterministic inputs a single copy serves all scenarios, so any scenario number leads
    // to it.
    EXPECT_EQ(w->getScenarioSC(34), w->scenSC[0]);
    EXPECT_EQ(w->getEnvironment(), env);

    // A random indicator: one condition per reduced scenario over its scenario copies, of
    // the class chosen from the main terms.
    MutableData* r = new MutableData(env, 0, 0, Value(0.5));
    // This marks the indicator as random, which is what makes the factory build one condition per
    // reduced scenario instead of a single copy.
    r->setNonDeterministic();
    std::vector<Term*> copies;
    // Each copy has its scenario number as value, so the copies can be told apart and scenario 3
    // is the one that equals the case value 3. The test needs more than three reduced scenarios.
    for (int s = 0; s < env->redScenarios; ++s)
        copies.push_back(new MutableData(twin, 0, 0, Value(static_cast<double>(s))));
    TermWrapper* random = new TermWrapper(env, r, copies);
    SwitchConditionWrapper* rw =
        env->createSwitchCondition({random, env->createConstant(Value(long_64(3)))});
    ASSERT_NE(dynamic_cast<FullSwitchConditional*>(rw->repeatSC), nullptr);
    ASSERT_EQ((int)rw->scenSC.size(), env->redScenarios);
    for (int s = 0; s < env->redScenarios; ++s) {
        SwitchConditional* c = rw->getScenarioSC(s);
        EXPECT_NE(dynamic_cast<FullSwitchConditional*>(c), nullptr);
        EXPECT_EQ(c->getEnv(), twin);
        EXPECT_EQ(c->child[0], copies[static_cast<size_t>(s)]);
    }
    // Scenario 3 matches its case value.
    SwitchProbe* h = new SwitchProbe(twin, {rw->scenSC[3]});
    EXPECT_TRUE(h->join(rw->scenSC[3], 0, 0));
}

TEST_F(SwitchFactoryTwinTest, IntervalConditionsFollowTheirIndicator) {
    Env* twin = env->getStochasticEnvironment();
    TermWrapper* x = env->continuous(0, 10);
    IntervalConditionWrapper* w = env->createIntervalCondition(x);
    ASSERT_NE(w->repeatIC, nullptr);
    EXPECT_EQ(w->repeatIC->child[0], x->repeatTerm);
    // The layout is that of the switch wrapper: one main condition, and a single scenario copy in
    // the twin that answers for all scenarios while the indicator is deterministic.
    ASSERT_EQ(w->scenIC.size(), 1u);
    EXPECT_EQ(w->scenIC[0]->getEnv(), twin);
    EXPECT_EQ(w->scenIC[0]->child[0], x->getScenTerm(0));
    EXPECT_EQ(w->getScenarioIC(20), w->scenIC[0]);
    EXPECT_EQ(w->getEnvironment(), env);
    EXPECT_EQ(env->objects.back(), w);
    EXPECT_NE(capture.text().find("Tarvex_Impl::IntervalConditionWrapper(Tarvex_Impl::"
                                  "IntervalConditional*, vector<Tarvex_Impl::"
                                  "IntervalConditional*>)\n"),
              std::string::npos);

    MutableData* r = new MutableData(env, 0, 0, Value(0.5));
    r->setNonDeterministic();
    std::vector<Term*> copies;
    for (int s = 0; s < env->redScenarios; ++s)
        copies.push_back(new MutableData(twin, 0, 0, Value(static_cast<double>(s))));
    IntervalConditionWrapper* rw = env->createIntervalCondition(new TermWrapper(env, r, copies));
    ASSERT_EQ((int)rw->scenIC.size(), env->redScenarios);
    // Scenario 7 must get the condition over its own copy of the indicator; the test needs at
    // least eight reduced scenarios.
    EXPECT_EQ(rw->getScenarioIC(7)->child[0], copies[7]);
}

TEST_F(ConditionTest, IntervalFactoryWithoutTwinBuildsOneCondition) {
    TermWrapper* x = env->continuous(0, 10);
    IntervalConditionWrapper* w = env->createIntervalCondition(x);
    EXPECT_EQ(w->repeatIC->child[0], x->repeatTerm);
    // Without a twin only the main condition exists, and the scenario list stays empty.
    EXPECT_TRUE(w->scenIC.empty());
    EXPECT_EQ(w->getEnvironment(), env);
}
