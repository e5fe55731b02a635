// The anti-diversity penalty: the ring of remembered antitheses as numbers, its distances
// measured from them, the terms built on activation and their release.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "constantData.h"
#include "kestaVariable.h"
#include "support/failing_allocation.h"
#include "support/eager_anti_diversity.h"
#include "support/facade_fixture.h"
#include "support/term_census.h"

using Tarvex::Term;

namespace {

template <class T>
size_t liveCount(const std::vector<T*>& list) {
    size_t n = 0;
    for (T* p : list) n += p != nullptr;
    return n;
}

size_t parentCount(const Term& t) { return ::parentCount(t.impl->repeatTerm); }

struct Registries {
    size_t composites;
    size_t data;
    size_t objects;
};

Registries liveRegistries(Tarvex_Impl::Env* e) {
    return {liveCount(e->composites), liveCount(e->data), liveCount(e->objects)};
}

}  // namespace

class AntiDiversityTest : public FacadeTest {
protected:
    Term categorical(double l, double h) { return handleOf(env.impl->categorical(l, h)); }
    void moveTo(size_t variable, double v) {
        impl()->kestaVariables[variable]->setRepeat(v);
        env.evaluate();
    }
    // A slot's distance term, which exists once the structure was activated.
    double slot(size_t s) { return impl()->diffPenalties[s].get_value(); }
    // A slot's distance computed from the ring's numbers.
    double distance(size_t s) { return impl()->antiDiffDistance(s); }
};

TEST_F(AntiDiversityTest, SetUpBuildsTermsPerVariableOnlyAndActivationAddsTheSlots) {
    Term x = continuous(0, 10, 4);
    Term c = categorical(0, 3);
    impl()->maxAntiIndex = 3;
    const Registries before = liveRegistries(impl());
    const size_t parentsOfX = parentCount(x);
    const size_t parentsOfC = parentCount(c);
    impl()->initAntiDiff();
    // Per variable: two bound distances (floor, two constants, two differences, two maxima), a
    // reference value and a change indicator; then the count of changes, the bounds and the
    // two bound penalties. No slot has a term yet.
    const size_t n = 2;
    const size_t slots = 3;
    const size_t setUp = 5 * n + 11;
    const Registries built = liveRegistries(impl());
    EXPECT_EQ(built.composites - before.composites, setUp);
    EXPECT_EQ(built.data - before.data, 4 * n + 4);
    EXPECT_EQ(built.objects - before.objects, setUp + 4 * n + 4);
    EXPECT_EQ(impl()->antis.size(), slots);
    EXPECT_TRUE(impl()->diffPenalties.empty() && impl()->antiLeaves.empty());
    EXPECT_EQ(impl()->antiDiversityTarget.impl, nullptr);
    EXPECT_EQ(impl()->dDist.size(), n);

    // Per slot and continuous variable 10 composites over 7 leaves, per slot and categorical
    // variable one comparison over one leaf, one sum per slot; then the minimum, its negation
    // and the two sums of the target.
    impl()->activateAntiDiff(0, 2);
    const size_t withSlots = setUp + slots * (10 + 1 + 1) + 4;
    EXPECT_EQ(liveRegistries(impl()).composites - before.composites, withSlots);
    EXPECT_EQ(liveRegistries(impl()).data - before.data, 4 * n + 4 + slots * (7 + 1));
    EXPECT_EQ(impl()->antiLeaves.size(), slots);
    EXPECT_EQ(impl()->diffPenalties.size(), slots);

    impl()->cleanUpAntiDiff();
    const Registries after = liveRegistries(impl());
    EXPECT_EQ(after.composites, before.composites);
    EXPECT_EQ(after.data, before.data);
    EXPECT_EQ(after.objects, before.objects);
    EXPECT_EQ(parentCount(x), parentsOfX);
    EXPECT_EQ(parentCount(c), parentsOfC);
    EXPECT_TRUE(impl()->aDist.empty() && impl()->bDist.empty() && impl()->cDist.empty() &&
                impl()->dDist.empty() && impl()->antis.empty() && impl()->diffPenalties.empty() &&
                impl()->antiLeaves.empty());
    EXPECT_EQ(impl()->target, impl()->targetSafe);

    // The model still evaluates, and the next structure covers every variable afresh.
    moveTo(1, 2);
    EXPECT_EQ(c.get_value(), 2);
    impl()->initAntiDiff();
    EXPECT_EQ(impl()->aDist.size(), n);
    EXPECT_EQ(liveRegistries(impl()).composites - before.composites, setUp);
    impl()->cleanUpAntiDiff();
}

// The set-up's constants (the bounds and the floor of each decision's distances) are out of
// the user's reach and never change: they keep no list of readers. The model's constants keep
// theirs through the set-up and its release, and a value set on one still reaches its reader.
TEST_F(AntiDiversityTest, TheSetUpsConstantsKeepNoReadersAndTheModelsKeepTheirs) {
    const Term x = continuous(0, 10, 4);
    Term k(env, DataStructures::Value(3.0));
    Term shifted = x - k;
    const std::vector<Tarvex_Impl::BaseTerm*> model(impl()->data.begin(), impl()->data.end());
    impl()->initAntiDiff();
    size_t own = 0;
    size_t ownWithReaders = 0;
    for (Tarvex_Impl::BaseTerm* t : impl()->data) {
        const auto* constant = dynamic_cast<Tarvex_Impl::ConstantData*>(t);
        if (constant == nullptr || std::find(model.begin(), model.end(), t) != model.end()) continue;
        ++own;
        ownWithReaders += constant->parent != nullptr;
    }
    // three for the decision, and the weights of the two bound penalties
    EXPECT_EQ(own, 3u + 2u);
    EXPECT_EQ(ownWithReaders, 0u);
    EXPECT_EQ(parentCount(k), 1u);
    impl()->cleanUpAntiDiff();
    EXPECT_EQ(parentCount(k), 1u);
    k.set_value(5.0);
    env.evaluate();
    EXPECT_EQ(shifted.get_value(), -1.0);
}

// The release ends every solve, one that ran out of memory included: it allocates nothing,
// even with updates of its terms still waiting.
TEST_F(AntiDiversityTest, TheReleaseAllocatesNothing) {
    Term x = continuous(0, 10, 4);
    Term c = categorical(0, 3);
    impl()->maxAntiIndex = 3;
    const Registries before = liveRegistries(impl());
    impl()->initAntiDiff();
    impl()->activateAntiDiff(0, 2);
    impl()->kestaVariables[0]->setRepeat(7);
    ASSERT_GT(impl()->updateQueue.getSize(), 0);
    {
        FailingAllocation failing(0);
        impl()->cleanUpAntiDiff();
        EXPECT_FALSE(failing.fired());
    }
    EXPECT_EQ(liveRegistries(impl()).composites, before.composites);
    EXPECT_TRUE(impl()->aDist.empty() && impl()->antis.empty() && impl()->diffPenalties.empty());
    env.evaluate();
    EXPECT_EQ(x.get_value(), 7);
    EXPECT_EQ(c.get_value(), 0);
}

TEST_F(AntiDiversityTest, AFullRingForOneDecisionIsReleasedAsWell) {
    Term c = categorical(0, 1);
    const Registries before = liveRegistries(impl());
    impl()->initAntiDiff();
    EXPECT_EQ(impl()->antis.size(), 2000u);
    EXPECT_EQ(liveRegistries(impl()).composites - before.composites, 5 + 11u);
    moveTo(0, 1);
    EXPECT_EQ(distance(1999), 1);
    impl()->activateAntiDiff(0, 1);
    EXPECT_EQ(liveRegistries(impl()).composites - before.composites, 5 + 2000 * 2 + 11 + 4u);
    EXPECT_EQ(slot(1999), 1);
    impl()->cleanUpAntiDiff();
    EXPECT_EQ(liveRegistries(impl()).composites, before.composites);
    EXPECT_EQ(parentCount(c), 0u);
}

TEST_F(AntiDiversityTest, AFreshStructureRemembersTheStartEverywhere) {
    continuous(0, 10, 4);
    categorical(0, 3);
    impl()->kestaVariables[1]->setRepeat(2);
    env.evaluate();
    impl()->maxAntiIndex = 4;
    impl()->initAntiDiff();
    ASSERT_EQ(impl()->antis.size(), 4u);
    for (size_t s = 0; s < 4; ++s) {
        EXPECT_EQ(impl()->antiSlot(s), (std::vector<double>{4, 2})) << s;
        EXPECT_EQ(distance(s), 0) << s;
    }
    EXPECT_EQ(impl()->currentAntiIndex, 0);
    EXPECT_EQ(impl()->getAntiDiffValue(false), 0);
    EXPECT_EQ(impl()->target, impl()->targetSafe);
    impl()->cleanUpAntiDiff();
}

TEST_F(AntiDiversityTest, AContinuousDistanceGrowsLinearlyTowardsTheBound) {
    continuous(0, 10, 4);
    impl()->maxAntiIndex = 2;
    impl()->initAntiDiff();
    impl()->activateAntiDiff(0, 1);
    EXPECT_EQ(impl()->target, impl()->antiDiversityTarget.impl);
    moveTo(0, 7);
    EXPECT_DOUBLE_EQ(slot(0), 1);
    EXPECT_DOUBLE_EQ(distance(0), 1);
    moveTo(0, 5);
    EXPECT_DOUBLE_EQ(slot(0), 1.0 / 3);
    EXPECT_DOUBLE_EQ(distance(0), 1.0 / 3);
    EXPECT_DOUBLE_EQ(impl()->getAntiDiffValue(false), -1.0 / 3);
    impl()->freezeAntiDiff();
    EXPECT_EQ(impl()->target, impl()->targetSafe);
    moveTo(0, 9);
    EXPECT_DOUBLE_EQ(slot(0), 1.0 / 3);
    EXPECT_DOUBLE_EQ(distance(0), 1.0 / 3);
    EXPECT_DOUBLE_EQ(impl()->getAntiDiffValue(false), -1.0 / 3);
    impl()->cleanUpAntiDiff();
}

// The bound distances stand frozen at the set-up's value; the remembered value moves instead.
TEST_F(AntiDiversityTest, TheNumbersMeasureAContinuousDistanceFromTheFrozenBoundDistances) {
    struct Case {
        double atSetUp, remembered, expected;
    };
    const Case cases[] = {{7, 4, 1}, {5, 4, 1.0 / 3}, {4, 4, 0}, {0, 0, 0}, {10, 0, 1}};
    for (const Case& k : cases) {
        EndingEnv e;
        e.continuous(0, 10, k.atSetUp);
        e.impl->maxAntiIndex = 2;
        e.impl->initAntiDiff();
        double thrown[] = {k.remembered};
        e.impl->setDiffPenalty(thrown);
        e.impl->kestaVariables[0]->setRepeat(k.remembered);
        e.evaluate();
        EXPECT_NEAR(e.impl->antiDiffDistance(0), k.expected, 1e-12) << k.atSetUp << " " << k.remembered;
        EXPECT_EQ(e.impl->antiDiffDistance(1), 0);
        e.impl->cleanUpAntiDiff();
    }
}

TEST_F(AntiDiversityTest, ACategoricalDistanceCountsADifferentValueEvenWhileFrozen) {
    categorical(0, 3);
    impl()->maxAntiIndex = 2;
    impl()->initAntiDiff();
    moveTo(0, 2);
    EXPECT_EQ(distance(0), 1);
    moveTo(0, 0);
    EXPECT_EQ(distance(1), 0);
    double thrown[] = {3};
    impl()->setDiffPenalty(thrown);
    EXPECT_EQ(distance(0), 1);
    moveTo(0, 3);
    EXPECT_EQ(distance(0), 0);
    EXPECT_EQ(distance(1), 1);
    impl()->cleanUpAntiDiff();
}

TEST_F(AntiDiversityTest, TheRingOverwritesItsOldestSlot) {
    continuous(0, 10, 4);
    categorical(0, 3);
    impl()->maxAntiIndex = 3;
    impl()->initAntiDiff();
    std::vector<std::vector<double>> thrown = {{1, 1}, {2, 2}, {3, 3}, {6, 0}};
    const std::vector<int> next = {1, 2, 0, 1};
    for (size_t k = 0; k < thrown.size(); ++k) {
        impl()->setDiffPenalty(thrown[k].data());
        EXPECT_EQ(impl()->currentAntiIndex, next[k]);
    }
    EXPECT_EQ(impl()->antis[0], thrown[3]);
    EXPECT_EQ(impl()->antis[1], thrown[1]);
    EXPECT_EQ(impl()->antis[2], thrown[2]);
    // With the bound distances frozen at x = 4: slot 0 remembers x = 6 (2/3) and the
    // categorical value 0 it holds; slot 1 remembers x = 2 (1/2) and a different value (1).
    EXPECT_DOUBLE_EQ(distance(0), 2.0 / 3);
    EXPECT_DOUBLE_EQ(distance(1), 1.5);
    impl()->activateAntiDiff(0, 2);
    EXPECT_DOUBLE_EQ(slot(0), 2.0 / 3);
    EXPECT_DOUBLE_EQ(slot(1), 1.5);
    impl()->cleanUpAntiDiff();
}

// A slot takes memory when an antithesis reaches it; until then it remembers the start without
// a copy of its own, so that a short solve holds little more than the model.
TEST_F(AntiDiversityTest, TheRingHoldsMemoryOnlyForTheSlotsAntithesesReached) {
    const size_t n = 50;
    for (size_t i = 0; i < n; ++i) continuous(0, 10, 4);
    const auto slotsHeld = [&] {
        size_t held = 0;
        for (const std::vector<double>& slot : impl()->antis) held += slot.capacity() != 0;
        return held;
    };
    struct Case {
        int arrived;
        size_t held;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {3, 3}, {2000, 2000}, {2005, 2000}};
    for (const Case& c : cases) {
        impl()->initAntiDiff();
        ASSERT_EQ(impl()->antis.size(), 2000u);
        std::vector<double> thrown(n, 6);
        for (int k = 0; k < c.arrived; ++k) impl()->setDiffPenalty(thrown.data());
        EXPECT_EQ(slotsHeld(), c.held) << c.arrived;
        impl()->cleanUpAntiDiff();
    }
}

TEST_F(AntiDiversityTest, TheTwoThousandAndFirstAntithesisOverwritesSlotZero) {
    continuous(0, 10, 4);
    categorical(0, 3);
    impl()->initAntiDiff();
    ASSERT_EQ(impl()->maxAntiIndex, 2000);
    for (int k = 0; k < 2001; ++k) {
        EXPECT_EQ(impl()->currentAntiIndex, k % 2000);
        std::vector<double> thrown = {static_cast<double>(k % 11), static_cast<double>(k % 4)};
        thrown[0] = std::min(thrown[0], 10.0);
        impl()->setDiffPenalty(thrown.data());
    }
    EXPECT_EQ(impl()->currentAntiIndex, 1);
    EXPECT_EQ(impl()->antis[0], (std::vector<double>{2000 % 11, 2000 % 4}));
    EXPECT_EQ(impl()->antis[1], (std::vector<double>{1, 1}));
    EXPECT_EQ(impl()->antis[1999], (std::vector<double>{1999 % 11, 1999 % 4}));
    impl()->cleanUpAntiDiff();
}

// The ring's numbers reach no term: storing an antithesis leaves a pending change pending.
TEST_F(AntiDiversityTest, StoringAnAntithesisRunsNoUpdateWhileNoDistanceIsBuilt) {
    Term x = continuous(0, 10, 4);
    Term doubled = x * 2;
    impl()->maxAntiIndex = 2;
    impl()->initAntiDiff();
    impl()->kestaVariables[0]->setRepeat(5);
    double thrown[] = {1};
    impl()->setDiffPenalty(thrown);
    EXPECT_EQ(doubled.get_value(), 8);
    env.evaluate();
    EXPECT_EQ(doubled.get_value(), 10);
    impl()->cleanUpAntiDiff();
}

TEST_F(AntiDiversityTest, LeavingTheRangeOfChangedVariablesCostsPerVariableBeyondIt) {
    const size_t n = 7;
    for (size_t i = 0; i < n; ++i) categorical(0, 3);
    impl()->maxAntiIndex = 1;
    impl()->initAntiDiff();
    impl()->activateAntiDiff(2, 5);
    for (size_t i = 0; i < n; ++i) impl()->kestaVariables[i]->setRepeat(1);
    env.evaluate();
    // Nearest memory 7 apart; 7 changed against at most 5: (1 + 2) * 7 above the range.
    EXPECT_EQ(impl()->antiDiversityTarget.get_value(), -7.0 + 3 * 7);
    EXPECT_EQ(impl()->getAntiDiffValue(false), -7.0 + 3 * 7);
    EXPECT_EQ(impl()->antiDiffValueFromNumbers(), -7.0 + 3 * 7);
    impl()->setAntiDiffBounds(0, 7);
    env.evaluate();
    EXPECT_EQ(impl()->antiDiversityTarget.get_value(), -7.0);
    EXPECT_EQ(impl()->antiDiffValueFromNumbers(), -7.0);
    impl()->cleanUpAntiDiff();
}

TEST_F(AntiDiversityTest, ATwinReleasesItsCopiesToo) {
    EndingEnv stochastic(true);
    stochastic.continuous(0, 10, 4);
    stochastic.categorical(0, 3);
    Tarvex_Impl::Env* main = stochastic.impl;
    Tarvex_Impl::Env* twin = main->getStochasticEnvironment();
    main->maxAntiIndex = 2;
    const Registries mainBefore = liveRegistries(main);
    const Registries twinBefore = liveRegistries(twin);
    main->initAntiDiff();
    const Registries twinSetUp = liveRegistries(twin);
    EXPECT_GT(twinSetUp.composites, twinBefore.composites);
    EXPECT_GT(twinSetUp.data, twinBefore.data);
    main->activateAntiDiff(0, 2);
    EXPECT_GT(liveRegistries(twin).composites, twinSetUp.composites);
    EXPECT_GT(liveRegistries(twin).data, twinSetUp.data);
    main->cleanUpAntiDiff();
    EXPECT_EQ(liveRegistries(main).composites, mainBefore.composites);
    EXPECT_EQ(liveRegistries(main).data, mainBefore.data);
    EXPECT_EQ(liveRegistries(main).objects, mainBefore.objects);
    EXPECT_EQ(liveRegistries(twin).composites, twinBefore.composites);
    EXPECT_EQ(liveRegistries(twin).data, twinBefore.data);
}

TEST_F(AntiDiversityTest, AModelWithoutDecisionsBuildsEmptyDistances) {
    impl()->maxAntiIndex = 3;
    const Registries before = liveRegistries(impl());
    const auto warnings = [&] {
        size_t count = 0;
        for (size_t at = out.text().find("Warning: Your model aggregates over an empty list");
             at != std::string::npos;
             at = out.text().find("Warning: Your model aggregates over an empty list", at + 1))
            ++count;
        return count;
    };
    out.clear();
    impl()->initAntiDiff();
    EXPECT_EQ(warnings(), 1u);
    EXPECT_EQ(impl()->getAntiDiffValue(false), 0);
    impl()->activateAntiDiff(0, 0);
    EXPECT_EQ(warnings(), 1u + 3u);
    EXPECT_EQ(impl()->antiDiversityTarget.get_value(), 0);
    impl()->cleanUpAntiDiff();
    EXPECT_EQ(liveRegistries(impl()).composites, before.composites);
    EXPECT_EQ(liveRegistries(impl()).data, before.data);
}

TEST_F(AntiDiversityTest, ATargetSavedWhileActiveDoesNotOutliveTheRelease) {
    continuous(0, 10, 4);
    impl()->maxAntiIndex = 1;
    impl()->initAntiDiff();
    impl()->activateAntiDiff(0, 1);
    env.evaluate();
    ASSERT_EQ(impl()->targetSafe, impl()->antiDiversityTarget.impl);
    impl()->cleanUpAntiDiff();
    EXPECT_EQ(impl()->targetSafe, nullptr);
    EXPECT_EQ(impl()->target, nullptr);
}

// The deferred structure against the one built in full at set-up, in the same environment:
// the same remembered numbers, distances and target values through stored antitheses, moves,
// activation, freezing and a second activation.
class AntiDiversityEquivalenceTest : public ::testing::TestWithParam<bool> {
protected:
    CoutFormatGuard format;
    OutputCapture out;
};

TEST_P(AntiDiversityEquivalenceTest, TheDeferredStructureGivesTheValuesOfTheEagerOne) {
    const bool stochastic = GetParam();
    EndingEnv env(stochastic);
    env.continuous(0, 10, 4);
    env.categorical(0, 3, 1);
    env.ordinal(-5, 5, 0);
    env.continuous(-1, 1, 1);
    Tarvex::Permutation p = env.permutation(3);
    (void)p;
    Tarvex_Impl::Env* e = env.impl;
    const size_t n = e->kestaVariables.size();
    const int slots = 5;
    e->maxAntiIndex = slots;
    e->initAntiDiff();
    TestSupport::EagerAntiDiversity eager(env, slots);
    unsigned state = 3;
    // Nine points of a continuous range, every value of a discrete one.
    const auto draw = [&](size_t i) {
        state = state * 1664525u + 1013904223u;
        const Tarvex_Impl::KestaVariable* k = e->kestaVariables[i];
        const unsigned r = state >> 8;
        if (k->type == Dialectic::continuous) return k->low + (r % 9) * (k->high - k->low) / 8;
        return k->low + static_cast<double>(r % static_cast<unsigned>(k->high - k->low + 1));
    };
    const auto store = [&](int count) {
        for (int a = 0; a < count; ++a) {
            std::vector<double> thrown(n);
            for (size_t i = 0; i < n; ++i) thrown[i] = draw(i);
            e->setDiffPenalty(thrown.data());
            eager.setDiffPenalty(thrown.data());
            ASSERT_EQ(e->currentAntiIndex, eager.current);
        }
    };
    // Brings the main terms and, in a stochastic environment, their twin copies up to date.
    const auto settle = [&] {
        env.evaluate();
        if (stochastic) e->getStochasticEnvironment()->update();
    };
    // Moves of the decisions that are no permutation positions: the permutation keeps its
    // items apart.
    const auto move = [&](int count) {
        for (int m = 0; m < count; ++m) {
            const size_t i = static_cast<size_t>(m) % 4;
            const double v = draw(i);
            e->kestaVariables[i]->setRepeat(v);
            if (stochastic) e->kestaVariables[i]->setScenario(v);
        }
        settle();
    };
    const auto sameValues = [&](const char* when) {
        SCOPED_TRACE(when);
        for (size_t s = 0; s < static_cast<size_t>(slots); ++s) {
            for (size_t i = 0; i < n; ++i)
                EXPECT_EQ(e->antiSlot(s)[i], eager.antis[s][i].get_value()) << s << " " << i;
            EXPECT_NEAR(e->antiDiffDistance(s), eager.slot(s), 1e-9) << s;
            if (e->antiDistancesBuilt()) {
                EXPECT_NEAR(e->diffPenalties[s].get_value(), eager.slot(s), 1e-9) << s;
            }
        }
        for (bool reduced : {false, true})
            EXPECT_NEAR(e->getAntiDiffValue(reduced), eager.value(stochastic && reduced), 1e-9);
    };
    sameValues("after the set-up");
    store(3);
    move(5);
    sameValues("frozen, after antitheses and moves");
    store(4);
    move(3);
    sameValues("frozen, after the ring went round");
    // Bounds that the current changes leave, so that the eager target, reconnected with the
    // value it was frozen at, hears of its bound penalty and recomputes; the deferred target is
    // built with its current value.
    e->activateAntiDiff(5, 6);
    eager.activate(5, 6);
    settle();
    sameValues("activated");
    move(4);
    store(2);
    move(2);
    sameValues("active, after moves and antitheses");
    EXPECT_NEAR(e->getAntiDiffValue(false), e->antiDiffValueFromNumbers(), 1e-9);
    e->freezeAntiDiff();
    eager.freeze();
    move(3);
    store(3);
    move(1);
    sameValues("frozen again");
    e->activateAntiDiff(1, 2);
    eager.activate(1, 2);
    move(2);
    sameValues("activated again");
    e->cleanUpAntiDiff();
}

INSTANTIATE_TEST_SUITE_P(DeterministicAndStochastic, AntiDiversityEquivalenceTest,
                         ::testing::Bool());

// A solve measures no distance to its remembered antitheses: its set-up grows with the
// decisions, not with the 2000 slots of the ring.
TEST_F(AntiDiversityTest, ASolveOverFiveHundredContinuousDecisionsBuildsTermsPerDecisionOnly) {
    const size_t n = 500;
    std::vector<Term> squares;
    for (size_t i = 0; i < n; ++i) {
        const Term x = env.continuous(-10, 10, 0);
        squares.push_back(env.sqr(x - static_cast<double>(i % 7)));
    }
    const Term objective = env.sum(squares);
    const size_t composites = impl()->composites.size();
    const size_t data = impl()->data.size();
    env.minimize_det(objective, 3, -1e9);
    EXPECT_EQ(impl()->maxAntiIndex, 2000);
    EXPECT_TRUE(impl()->antis.empty());
    // Set-up: 5 per decision and a dozen besides; the solve itself a few.
    EXPECT_LE(impl()->composites.size() - composites, 5 * n + 30);
    EXPECT_LE(impl()->data.size() - data, 4 * n + 30);
}
