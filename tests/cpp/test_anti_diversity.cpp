// The anti-diversity penalty: its structure, its distances, the ring of remembered
// antitheses and its release.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "kestaVariable.h"
#include "support/facade_fixture.h"

using Tarvex::Term;

namespace {

template <class T>
size_t liveCount(const std::vector<T*>& list) {
    size_t n = 0;
    for (T* p : list) n += p != nullptr;
    return n;
}

int parentCount(const Term& t) {
    auto* bag = t.impl->repeatTerm->parent;
    int n = 0;
    for (int h = bag->start(); h != 0; h = bag->nextItem(h)) ++n;
    return n;
}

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
    double slot(size_t s) { return impl()->diffPenalties[s].get_value(); }
};

TEST_F(AntiDiversityTest, BuildsTheCountedTermsAndItsCleanUpReleasesThem) {
    Term x = continuous(0, 10, 4);
    Term c = categorical(0, 3);
    impl()->maxAntiIndex = 3;
    const Registries before = liveRegistries(impl());
    const int parentsOfX = parentCount(x);
    const int parentsOfC = parentCount(c);
    impl()->initAntiDiff();
    // Per variable: two bound distances (floor, two constants, two differences, two maxima)
    // and a reference value; per slot and continuous variable 10 composites over 7 leaves,
    // per slot and categorical variable one comparison over one leaf, one sum per slot; then
    // the change indicators, their count, the bounds and the target.
    const size_t n = 2;
    const size_t slots = 3;
    const size_t composites = 4 * n + slots * (10 + 1 + 1) + n + 15;
    const size_t data = 4 * n + slots * (7 + 1) + 4;
    const Registries built = liveRegistries(impl());
    EXPECT_EQ(built.composites - before.composites, composites);
    EXPECT_EQ(built.data - before.data, data);
    EXPECT_EQ(built.objects - before.objects, composites + data);
    EXPECT_EQ(impl()->antis.size(), slots);
    EXPECT_EQ(impl()->diffPenalties.size(), slots);
    EXPECT_EQ(impl()->dDist.size(), n);

    impl()->cleanUpAntiDiff();
    const Registries after = liveRegistries(impl());
    EXPECT_EQ(after.composites, before.composites);
    EXPECT_EQ(after.data, before.data);
    EXPECT_EQ(after.objects, before.objects);
    EXPECT_EQ(parentCount(x), parentsOfX);
    EXPECT_EQ(parentCount(c), parentsOfC);
    EXPECT_TRUE(impl()->aDist.empty() && impl()->bDist.empty() && impl()->cDist.empty() &&
                impl()->dDist.empty() && impl()->antis.empty() && impl()->diffPenalties.empty());
    EXPECT_EQ(impl()->target, impl()->targetSafe);

    // The model still evaluates, and the next structure covers every variable afresh.
    moveTo(1, 2);
    EXPECT_EQ(c.get_value(), 2);
    impl()->initAntiDiff();
    EXPECT_EQ(impl()->aDist.size(), n);
    EXPECT_EQ(liveRegistries(impl()).composites - before.composites, composites);
    impl()->cleanUpAntiDiff();
}

TEST_F(AntiDiversityTest, AFullRingForOneDecisionIsReleasedAsWell) {
    Term c = categorical(0, 1);
    const Registries before = liveRegistries(impl());
    impl()->initAntiDiff();
    EXPECT_EQ(impl()->antis.size(), 2000u);
    EXPECT_EQ(liveRegistries(impl()).composites - before.composites, 4 + 2000 * 2 + 1 + 15u);
    moveTo(0, 1);
    EXPECT_EQ(slot(1999), 1);
    impl()->cleanUpAntiDiff();
    EXPECT_EQ(liveRegistries(impl()).composites, before.composites);
    EXPECT_EQ(parentCount(c), 0);
}

TEST_F(AntiDiversityTest, AFreshStructureRemembersTheStartEverywhere) {
    continuous(0, 10, 4);
    categorical(0, 3);
    impl()->maxAntiIndex = 4;
    impl()->initAntiDiff();
    for (size_t s = 0; s < 4; ++s) EXPECT_EQ(slot(s), 0) << s;
    EXPECT_EQ(impl()->antiDiversityTarget.get_value(), 0);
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
    moveTo(0, 5);
    EXPECT_DOUBLE_EQ(slot(0), 1.0 / 3);
    EXPECT_DOUBLE_EQ(impl()->getAntiDiffValue(false), -1.0 / 3);
    impl()->freezeAntiDiff();
    EXPECT_EQ(impl()->target, impl()->targetSafe);
    moveTo(0, 9);
    EXPECT_DOUBLE_EQ(slot(0), 1.0 / 3);
    impl()->cleanUpAntiDiff();
}

TEST_F(AntiDiversityTest, ACategoricalDistanceCountsADifferentValueEvenWhileFrozen) {
    categorical(0, 3);
    impl()->maxAntiIndex = 2;
    impl()->initAntiDiff();
    moveTo(0, 2);
    EXPECT_EQ(slot(0), 1);
    moveTo(0, 0);
    EXPECT_EQ(slot(1), 0);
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
    EXPECT_EQ(impl()->antis[0][0].get_value(), 6);
    EXPECT_EQ(impl()->antis[0][1].get_value(), 0);
    EXPECT_EQ(impl()->antis[1][0].get_value(), 2);
    // With the bound distances frozen at x = 4: slot 0 remembers x = 6 (2/3) and the
    // categorical value 0 it holds; slot 1 remembers x = 2 (1/2) and a different value (1).
    EXPECT_DOUBLE_EQ(slot(0), 2.0 / 3);
    EXPECT_DOUBLE_EQ(slot(1), 1.5);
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
    impl()->setAntiDiffBounds(0, 7);
    env.evaluate();
    EXPECT_EQ(impl()->antiDiversityTarget.get_value(), -7.0);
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
    EXPECT_GT(liveRegistries(twin).composites, twinBefore.composites);
    EXPECT_GT(liveRegistries(twin).data, twinBefore.data);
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
    out.clear();
    impl()->initAntiDiff();
    size_t warnings = 0;
    for (size_t at = out.text().find("Warning: Your model aggregates over an empty list");
         at != std::string::npos;
         at = out.text().find("Warning: Your model aggregates over an empty list", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 3u + 1u);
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
