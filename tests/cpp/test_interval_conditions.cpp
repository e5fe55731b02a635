#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "intervalConditional.h"
#include "support/condition_fixture.h"

using DataStructures::Value;
using Tarvex_Impl::IntervalConditional;
using Tarvex_Impl::MutableData;
using TestConditions::SwitchProbe;

namespace {

struct Bounds {
    double low;
    double up;
};

// The registrations of a probe that are switched on, e.g. "0 2".
std::string onSet(const SwitchProbe* p, int n) {
    std::string s;
    for (int r = 0; r < n; ++r) {
        if (p->isOn(r)) s += (s.empty() ? "" : " ") + std::to_string(r);
    }
    return s;
}

}  // namespace

class IntervalConditionTest : public ConditionTest {
protected:
    // An indicator x at x0, its condition and one probe that registers child r with
    // bounds[r].
    void build(double x0, const std::vector<Bounds>& bounds) {
        x = leaf(x0);
        cond = new IntervalConditional(env, x);
        p = probe({cond});
        for (size_t r = 0; r < bounds.size(); ++r)
            p->join(cond, static_cast<int>(r), bounds[r].low, bounds[r].up);
    }
    // The first pass, then the helper's own update, with the trail cleared afterwards.
    void firstPass() {
        cond->update(false);
        env->update();
        p->clearTrail();
    }
    void moveTo(double v) {
        x->set(Value(v));
        env->update();
    }

    MutableData* x = nullptr;
    IntervalConditional* cond = nullptr;
    SwitchProbe* p = nullptr;
};

// Registrations [0, 10], [5, 15], [20, 30] and [4, 4]; each move switches exactly the
// registrations whose bounds x crossed, bounds included.
TEST_F(IntervalConditionTest, SweepsFollowTheIndicatorWithInclusiveBounds) {
    build(3, {{0, 10}, {5, 15}, {20, 30}, {4, 4}});
    firstPass();
    ASSERT_EQ(onSet(p, 4), "0");

    struct Step {
        double x;
        const char* on;
        const char* calls;
    };
    const Step steps[] = {
        {12, "1", "+1 -0"},
        {3, "0", "-1 +0"},
        {10, "0 1", "+1"},
        {10.5, "1", "-0"},
        {4, "0 3", "-1 +0 +3"},
        {4.00000005, "0", "-3"},
        {3.99999995, "0", ""},
        {25, "2", "+2 -0"},
        {2, "0", "-2 +0"},
        {-1, "", "-0"},
        {31, "", ""},
        {20, "2", "+2"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE("x = " + std::to_string(s.x));
        p->clearTrail();
        moveTo(s.x);
        EXPECT_EQ(onSet(p, 4), s.on);
        EXPECT_EQ(p->trail(), s.calls);
    }
    EXPECT_EQ(p->informs, 0);
}

// The lower bound lies within the comparison margin above 0.7 - 0.4: the falling sweep must
// not switch the registration on, and the rise to 0.4 then switches it on once.
TEST_F(IntervalConditionTest, BoundsCloseToTheIndicatorAreComparedExactly) {
    build(0.6, {{0.3, 0.5}});
    firstPass();
    EXPECT_EQ(onSet(p, 1), "");

    moveTo(0.7 - 0.4);
    EXPECT_EQ(onSet(p, 1), "");
    EXPECT_EQ(p->trail(), "");

    moveTo(0.4);
    EXPECT_EQ(onSet(p, 1), "0");
    EXPECT_EQ(p->trail(), "+0");
}

TEST_F(IntervalConditionTest, UnchangedIndicatorSwitchesNothing) {
    build(5, {{0, 10}, {5, 5}, {6, 7}});
    firstPass();
    cond->update(false);
    EXPECT_EQ(p->trail(), "");
    moveTo(5.000000001);  // below the notification threshold: the condition is not asked
    EXPECT_EQ(p->trail(), "");
    EXPECT_EQ(onSet(p, 3), "0 1");
}

// Two moves too small to notify the condition carry x above the value its last pass saw;
// the next notified move is a fall from the old value but a rise from that pass, and the
// lower bound it crossed must still be found.
TEST_F(IntervalConditionTest, UnnotifiedDriftDoesNotHideACrossedBound) {
    build(2, {{2.000000003, 3}});
    firstPass();
    x->set(Value(2.000000009));
    x->set(Value(2.000000018));
    EXPECT_EQ(p->trail(), "");
    moveTo(2.000000005);
    EXPECT_EQ(onSet(p, 1), "0");
    moveTo(1.5);
    EXPECT_EQ(onSet(p, 1), "");
}

// Every registration is switched exactly once by the first pass, by the exact test, in
// registration order; update(true) and update(false) do the same and inform nobody.
TEST_F(IntervalConditionTest, FirstPassSwitchesEveryRegistrationOnce) {
    for (bool init : {false, true}) {
        SCOPED_TRACE(init ? "update(true)" : "update(false)");
        build(5.00000005, {{0, 5}, {5, 6}, {7, 8}, {5.00000005, 5.00000005}});
        // The registration reports the state as the passes test it, exactly: [0, 5] starts
        // off, as the first pass leaves it.
        EXPECT_EQ(onSet(p, 4), "1 3");
        Value v = cond->update(init);
        EXPECT_TRUE(DataStructures::isLong(v));
        EXPECT_EQ(v.getLongValue(), 0);
        EXPECT_EQ(p->trail(), "-0 +1 -2 +3");
        EXPECT_EQ(p->informs, 0);
        EXPECT_FALSE(cond->firstRun);
        EXPECT_EQ(cond->currentSet->card, 2);
        EXPECT_EQ(cond->lowIndex, 2);  // all lower bounds but 7 are at most x
        EXPECT_EQ(cond->upIndex, 1);   // [0, 5] alone ends below x
    }
}

// fromScratch switches every registration and then informs each once, on its first call
// and on later ones.
TEST_F(IntervalConditionTest, FromScratchSwitchesAllAndInformsEveryRegistration) {
    build(2, {{0, 3}, {4, 6}});
    EXPECT_EQ(cond->fromScratch().getLongValue(), 0);
    EXPECT_EQ(p->trail(), "+0 -1 ! !");
    env->update();
    x->value = Value(5.0);  // changed behind the condition's back
    p->clearTrail();
    cond->fromScratch();
    EXPECT_EQ(p->trail(), "-0 +1 ! !");
    EXPECT_EQ(onSet(p, 2), "1");
    env->update();
    p->clearTrail();
    moveTo(0.5);  // the rebuilt sort orders serve the sweeps
    EXPECT_EQ(p->trail(), "-1 +0");
}

// A registration reports the state as the passes would switch it, exactly (with the margin
// x = 5 would count in [5.00000005, 6] at registration and drop out at the next pass); an
// interval empty beyond the margin is refused.
TEST_F(IntervalConditionTest, SignUpRefusesEmptyIntervalsAndReportsTheStateExactly) {
    build(5, {});
    struct Case {
        double low, up;
        bool registered, holds;
    };
    const Case cases[] = {
        {5, 3, false, false},          {3, 5, true, true},
        {5, 5, true, true},            {5.00000005, 6, true, false},
        {6, 7, true, false},           {5, 4.99999995, true, false},
        {4.99999995, 5, true, true},
        {5.0000002, 4.9999998, false, false},
    };
    size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.low) + " " + std::to_string(c.up));
        EXPECT_EQ(cond->signUp(p, 7, Value(c.low), Value(c.up)), c.holds);
        if (c.registered) ++n;
        EXPECT_EQ(cond->helper.size(), n);
        EXPECT_EQ(cond->collectionIndex.size(), n);
        EXPECT_EQ(cond->lowThreshold.size(), n);
        EXPECT_EQ(cond->upThreshold.size(), n);
    }
}

// A registration made after the first pass is sorted in by the next pass.
TEST_F(IntervalConditionTest, LateRegistrationJoinsAtTheNextPass) {
    build(1, {{0, 2}});
    firstPass();
    EXPECT_FALSE(p->join(cond, 1, 3.0, 5.0));
    EXPECT_TRUE(p->join(cond, 2, 1.0, 1.0));
    moveTo(4);
    EXPECT_EQ(onSet(p, 3), "1");
    EXPECT_GE(cond->currentSet->maxCard, 3);
    EXPECT_EQ(cond->lowSort.size(), 3u);
    p->clearTrail();
    moveTo(1);
    EXPECT_EQ(onSet(p, 3), "0 2");
    EXPECT_EQ(p->trail(), "-1 +0 +2");
}

// A helper on the condition's layer is switched within the update; one on a higher layer
// only when that layer's messages are delivered, informs included.
TEST_F(IntervalConditionTest, HelpersOnAnotherLayerAreSwitchedThroughQueuedMessages) {
    addLayer();
    x = leaf(1.0);
    cond = new IntervalConditional(env, x);
    SwitchProbe* near = probe({cond}, "n");
    SwitchProbe* far = probe({cond}, "f", 1);
    ASSERT_EQ(far->getLayer(), 1);
    near->join(cond, 0, 0.0, 2.0);
    far->join(cond, 0, 0.0, 2.0);
    far->join(cond, 1, 3.0, 4.0);
    cond->update(false);
    env->update();
    deliverLayer1();
    near->clearTrail();
    far->clearTrail();

    moveTo(3.5);
    EXPECT_EQ(near->trail(), "-0");
    EXPECT_TRUE(far->events.empty());
    EXPECT_EQ(env->layerDynamicMessages[1][0].size(), 2u);
    deliverLayer1();
    EXPECT_EQ(far->trail(), "+1 -0");
    EXPECT_TRUE(env->layerDynamicMessages[1][0].empty());

    far->clearTrail();
    cond->fromScratch();
    EXPECT_TRUE(far->events.empty());
    deliverLayer1();
    EXPECT_EQ(far->trail(), "-0 +1 ! !");
}

// Random bounds on a coarse grid (so that bounds coincide) and a random walk that often
// lands on a bound or within the comparison margin of one: after every move the active
// registrations are exactly those with low <= x <= up, and every call flips a state.
TEST_F(IntervalConditionTest, RandomWalksAgreeWithTheExactTest) {
    std::mt19937 gen(20240607);
    const double nudges[] = {0, 0, 0, 5e-8, -5e-8, 2e-7, -2e-7, 0.25};
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<Bounds> bounds;
        for (int r = 0; r < 40; ++r) {
            const double a = static_cast<double>(gen() % 11) * 0.5;
            const double w = (gen() % 4 == 0) ? 0.0 : static_cast<double>(gen() % 6) * 0.5;
            bounds.push_back({a, a + w});
        }
        build(2.5, bounds);
        firstPass();
        std::vector<bool> before(bounds.size());
        for (int step = 0; step < 300; ++step) {
            for (size_t r = 0; r < bounds.size(); ++r) before[r] = p->isOn(static_cast<int>(r));
            const double v = static_cast<double>(gen() % 13) * 0.5 - 0.5 + nudges[gen() % 8];
            p->clearTrail();
            moveTo(v);
            const double now = x->getValue().getDoubleValue();
            size_t flips = 0;
            for (size_t r = 0; r < bounds.size(); ++r) {
                const bool on = bounds[r].low <= now && now <= bounds[r].up;
                ASSERT_EQ(p->isOn(static_cast<int>(r)), on) << "registration " << r << " x " << now;
                if (on != before[r]) ++flips;
            }
            ASSERT_EQ(p->events.size(), flips);
        }
    }
}
