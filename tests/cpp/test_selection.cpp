// Which decisions the environment hands the search engine: priorities, block conditions,
// preferred values, their aggregation, the weighted reservoir sampling, and freezing.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "envImpl.h"
#include "kestaVariable.h"
#include "mutableData.h"
#include "operatorFactories.h"
#include "permutation.h"
#include "support/evaluation_fixture.h"
#include "support/factory_fixture.h"
#include "support/random_stream.h"
#include "termWrapper.h"
#include "variableTerm.h"

using DataStructures::Value;
using Tarvex_Impl::TermWrapper;
using Tarvex_Impl::VariableTerm;

namespace {

// The cast is unchecked, so w must wrap a decision. Index -1 asks for the term outside the
// scenarios, which is the one the registration calls in these tests are given.
VariableTerm* var(TermWrapper* w) { return static_cast<VariableTerm*>(w->getTerm(-1)); }

// Index -1 receives v and index 0, the first scenario, receives twinValue. Without exactly one
// scenario term twinValue is ignored, which is why tests without scenarios pass 0 for it. Terms
// computed from the leaf are read only after update().
void setLeaf(TermWrapper* w, double v, double twinValue) {
    static_cast<Tarvex_Impl::MutableData*>(w->getTerm(-1))->set(Value(v));
    if (w->scenTerms.size() == 1)
        static_cast<Tarvex_Impl::MutableData*>(w->getTerm(0))->set(Value(twinValue));
}

// The random order of n variables that a selection draws first, from the given seed.
std::vector<int> candidateOrder(int seed, int n) {
    // Reseeding moves the shared generator, so a test must make its selection before calling this.
    // A call between the test's own seeding and the selection would shift the draws being
    // compared.
    Utilities::mySRand(seed);
    DataStructures::Permutation<int> p(n);
    p.permute();
    std::vector<int> out;
    for (int i = 0; i < n; ++i) out.push_back(p[i]);
    return out;
}

// The set drops repeats, so equal sizes mean that no index occurs twice. Empty picks pass, as the
// cases that select nothing need.
bool distinctWithin(const std::vector<int>& picks, int n) {
    std::set<int> seen(picks.begin(), picks.end());
    return seen.size() == picks.size() &&
           std::all_of(picks.begin(), picks.end(), [n](int i) { return i >= 0 && i < n; });
}

}  // namespace

// Every test starts with makeEnv(), then builds its decisions and registers priorities, blocks or
// preferences on them. The picks are indices into env->variables, so the tests rely on decision i
// of a new environment having index i.
class SelectionTest : public EvaluationTest {
public:
    // n continuous decisions in [0, 10].
    std::vector<TermWrapper*> decisions(int n) {
        std::vector<TermWrapper*> out;
        for (int i = 0; i < n; ++i) out.push_back(decision(Dialectic::continuous, 0, 10, 1));
        return out;
    }
    // Carries changed leaves through to the terms built on them. Both environments need it when
    // there is a twin, or scenario values would stay behind.
    void update() {
        env->update();
        if (twin != nullptr) twin->update();
    }
};

TEST_F(SelectionTest, WithoutPrioritiesEveryPickIsRandom) {
    struct Case {
        int n, p, o;
        size_t expected;
    };
    // The expected size is min(p + o, n): 3 + 2 gives 5 of 8 decisions, but only 4 when there are
    // 4. Asking for nothing, or having no decisions, gives an empty result and no error.
    const Case cases[] = {{8, 3, 2, 5}, {4, 3, 2, 4}, {6, 0, 6, 6}, {6, 0, 0, 0}, {0, 2, 2, 0}};
    for (const Case& c : cases) {
        makeEnv(false);
        decisions(c.n);
        const std::vector<int> picks = env->selectVariables(c.p, c.o, false);
        EXPECT_EQ(picks.size(), c.expected) << c.n << " " << c.p << " " << c.o;
        EXPECT_TRUE(distinctWithin(picks, c.n));
    }
}

TEST_F(SelectionTest, RandomPicksAreTheFirstCandidatesOfTheDrawnOrder) {
    makeEnv(false);
    decisions(9);
    Utilities::mySRand(77);
    const std::vector<int> picks = env->selectVariables(0, 4, false);
    // Replays the shuffle from the same seed. The comparison covers the order of the picks as well
    // as their membership.
    const std::vector<int> order = candidateOrder(77, 9);
    EXPECT_EQ(picks, std::vector<int>(order.begin(), order.begin() + 4));
}

TEST_F(SelectionTest, APrefixNoLongerThanThePicksIsTakenWhole) {
    // Three candidates: the prefix holds round(3 * [0.4, 0.7)) <= 2 of them, so two priority
    // picks are the first two candidates whatever their priorities.
    makeEnv(false);
    std::vector<TermWrapper*> x = decisions(3);
    // The priorities are 0, 10 and 20, so a selection that did consult them would lean towards
    // variable 2 and depart from the drawn order for some seeds.
    for (int i = 0; i < 3; ++i) env->addVariablePriority(var(x[static_cast<size_t>(i)]), data(10.0 * i, 0));
    for (int seed : {1, 2, 3, 4, 5}) {
        Utilities::mySRand(seed);
        const std::vector<int> picks = env->selectVariables(2, 0, false);
        const std::vector<int> order = candidateOrder(seed, 3);
        EXPECT_EQ(picks, std::vector<int>(order.begin(), order.begin() + 2)) << seed;
    }
}

TEST_F(SelectionTest, HighPrioritiesArePickedFarMoreOften) {
    makeEnv(false);
    const int n = 10;
    std::vector<TermWrapper*> x = decisions(n);
    // The eight variables in between have no priority and count as 0, so variable 9 stands far
    // above the rest and variable 0 below them.
    env->addVariablePriority(var(x[9]), data(1000, 0));
    env->addVariablePriority(var(x[0]), data(-5, 0));
    std::map<int, int> count;
    Utilities::mySRand(5);
    const int calls = 3000;
    for (int k = 0; k < calls; ++k) {
        const std::vector<int> picks = env->selectVariables(1, 0, false);
        // An assertion, not an expectation, because picks[0] below would read past the end of an
        // empty result.
        ASSERT_EQ(picks.size(), 1u);
        ++count[picks[0]];
    }
    // Variable 9 is chosen whenever it lies in the random prefix (about half the time); a
    // uniform pick would choose it a tenth of the time.
    EXPECT_GT(count[9], calls * 35 / 100);
    // A uniform pick would give variable 0 about 300 of the 3000 calls. Its negative priority must
    // bring it below that.
    EXPECT_LT(count[0], calls / 10);
}

TEST_F(SelectionTest, MixedPicksHoldPriorityAndRandomVariables) {
    makeEnv(false);
    std::vector<TermWrapper*> x = decisions(12);
    for (int i = 0; i < 12; ++i) env->addVariablePriority(var(x[static_cast<size_t>(i)]), data(i, 0));
    Utilities::mySRand(11);
    for (int k = 0; k < 50; ++k) {
        const std::vector<int> picks = env->selectVariables(2, 3, false);
        EXPECT_EQ(picks.size(), 5u);
        // Both kinds of pick share one result, so this also checks that a variable taken for its
        // priority is not taken again at random.
        EXPECT_TRUE(distinctWithin(picks, 12));
    }
}

TEST_F(SelectionTest, BlockedVariablesAreNeverPicked) {
    makeEnv(false);
    std::vector<TermWrapper*> x = decisions(6);
    TermWrapper* block = data(1, 1);
    env->addVariableBlock(var(x[2]), block);
    env->addVariableBlock(var(x[4]), data(0, 0));
    env->addVariableBlock(var(x[4]), data(1, 1));  // either of two conditions blocks
    Utilities::mySRand(3);
    // Six picks are asked of six variables, two of them blocked, so each call must return exactly
    // the four free ones.
    for (int k = 0; k < 40; ++k) {
        const std::vector<int> picks = env->selectVariables(0, 6, false);
        EXPECT_EQ(picks.size(), 4u);
        EXPECT_EQ(std::count(picks.begin(), picks.end(), 2), 0);
        EXPECT_EQ(std::count(picks.begin(), picks.end(), 4), 0);
    }
    // Lifts the only block on variable 2. Variable 4 is still held by its second condition, so
    // five variables become available, not six.
    setLeaf(block, 0, 0);
    update();
    EXPECT_EQ(env->selectVariables(0, 6, false).size(), 5u);
    // With no priority registered the result is empty, not a row of zeros, even though blocks
    // exist.
    EXPECT_EQ(env->getVariablePriorities(false), std::vector<double>());
}

TEST_F(SelectionTest, TheSearchReadsTheFirstScenarioUnlessRepeated) {
    makeEnv(true);
    std::vector<TermWrapper*> x = decisions(3);
    env->addVariableBlock(var(x[1]), data(0, 1));  // blocked in the twin only
    env->addVariablePriority(var(x[0]), data(4, 7));
    env->prepareEvaluation();
    for (int k = 0; k < 10; ++k) {
        // The flag false reads the second value given to data(), so the block on variable 1 holds
        // here. The flag true reads the first value, 0, and all three variables are free.
        const std::vector<int> picks = env->selectVariables(0, 3, false);
        EXPECT_EQ(std::count(picks.begin(), picks.end(), 1), 0);
        EXPECT_EQ(env->selectVariables(0, 3, true).size(), 3u);
    }
    // A blocked variable shows as -1e30 and one with no priority as 0. Variable 0 shows 7 here and
    // 4 under the other flag.
    EXPECT_EQ(env->getVariablePriorities(false), std::vector<double>({7, -1e30, 0}));
    EXPECT_EQ(env->getVariablePriorities(true), std::vector<double>({4, 0, 0}));
}

TEST_F(SelectionTest, PrioritiesAddUpAndReaggregationRetiresOnlyItsOwnSums) {
    makeEnv(false);
    std::vector<TermWrapper*> x = decisions(3);
    TermWrapper* a = data(2, 0);
    TermWrapper* b = data(3, 0);
    // The user's own sum, registered alone for variable 1.
    TermWrapper* own = env->createAggregator(Tarvex::Asum, {a, b});
    env->addVariablePriority(var(x[0]), a);
    env->addVariablePriority(var(x[0]), b);
    env->addVariablePriority(var(x[1]), own);
    // Variable 0 adds its two registrations, 2 + 3, while variable 1 gets the same 5 from the
    // user's single term.
    EXPECT_EQ(env->getVariablePriorities(false), std::vector<double>({5, 5, 0}));
    TermWrapper* firstSum = env->variablePriorities[0];
    // A single registration is used directly, with no sum around it. Retiring the old sums must
    // therefore leave this entry alone, since it belongs to the user.
    EXPECT_EQ(env->variablePriorities[1], own);

    // A new registration makes the next selection aggregate again.
    env->addVariablePriority(var(x[2]), b);
    // Called for its side effect of rebuilding the sums; the picks do not matter.
    env->selectVariables(1, 0, false);
    EXPECT_NE(env->variablePriorities[0], firstSum);
    setLeaf(a, 10, 0);
    update();
    // With a at 10 and b at 3, both sums give 13, and variable 2 has b alone.
    EXPECT_EQ(env->getVariablePriorities(false), std::vector<double>({13, 13, 3}));
    EXPECT_EQ(firstSum->getValue(), 5.0);  // retired: no longer follows its children
    EXPECT_EQ(own->getValue(), 13.0);      // the user's term still does
}

TEST_F(SelectionTest, FreezingTakesDecisionsOutAndCompositesOffTheGraph) {
    makeEnv(false);
    std::vector<TermWrapper*> x = decisions(3);
    TermWrapper* a = data(2, 0);
    TermWrapper* sum = env->createAggregator(Tarvex::Asum, {a, data(1, 0)});
    TermWrapper* constant = env->createConstant(Value(4.0));

    env->freezeTerm(constant);
    EXPECT_EQ(constant->getValue(), 4.0);

    // Freezing takes the decision out of env->variables, so three requested picks can yield only
    // two.
    env->freezeTerm(x[1]);
    EXPECT_EQ(env->variables.size(), 2u);
    EXPECT_EQ(std::count(env->variables.begin(), env->variables.end(), var(x[1])), 0);
    Utilities::mySRand(1);
    EXPECT_EQ(env->selectVariables(0, 3, false).size(), 2u);
    env->unfreezeTerm(x[1]);
    // The decision returns to its old index, not to the end. Otherwise the indices of the
    // variables after it would change their meaning.
    EXPECT_EQ(env->variables[1], var(x[1]));

    env->freezeTerm(sum);
    // An attached sum would become 5 + 1 = 6. The frozen one keeps 2 + 1 = 3, and after
    // unfreezing, the next change of a, to 6, gives 7.
    setLeaf(a, 5, 0);
    update();
    EXPECT_EQ(sum->getValue(), 3.0);
    env->unfreezeTerm(sum);
    setLeaf(a, 6, 0);
    update();
    EXPECT_EQ(sum->getValue(), 7.0);
}

TEST_F(SelectionTest, PreferredValuesAreProposedWhileTheirConditionHolds) {
    makeEnv(false);
    TermWrapper* x = decision(Dialectic::continuous, 0, 10, 1);
    TermWrapper* cond = data(1, 1);
    env->addVariableAssignmentPreference(var(x), data(7.5, 0), cond);
    Utilities::mySRand(9);
    int preferred = 0;
    for (int k = 0; k < 1000; ++k) {
        const double v = env->selectValue(0, false);
        EXPECT_GE(v, 0);
        EXPECT_LT(v, 10);
        // Exact comparison works because 7.5 has an exact binary form, and a random draw from the
        // continuous range practically never hits it.
        if (v == 7.5) ++preferred;
    }
    // About 850 hits are expected with a standard deviation near 11, so both bounds lie more than
    // four deviations away.
    EXPECT_GT(preferred, 800);
    EXPECT_LT(preferred, 900);  // 15 per cent stay random
    setLeaf(cond, 0, 0);
    for (int k = 0; k < 200; ++k) EXPECT_NE(env->selectValue(0, false), 7.5);
}

TEST_F(SelectionTest, RandomValuesStayInTheDomain) {
    makeEnv(false);
    decision(Dialectic::ordinal, 2, 5, 3);
    env->categorical(0, 9, {4, 6}, 4);
    env->categorical(0, 9, {1, 3}, 3);
    // Emptied after creation, so variable 2 has a current value but nothing to choose from.
    env->kestaVariables[2]->catAllowed.clear();
    Utilities::mySRand(2);
    std::set<double> ordinals;
    std::set<double> categoricals;
    for (int k = 0; k < 300; ++k) {
        ordinals.insert(env->selectValue(0, false));
        categoricals.insert(env->selectValue(1, false));
        EXPECT_EQ(env->selectValue(2, false), 3.0);  // nothing allowed: keeps its value
    }
    // Equality of the sets checks two things: nothing outside the domain was proposed, and every
    // permitted value turned up within the 300 draws.
    EXPECT_EQ(ordinals, std::set<double>({2, 3, 4, 5}));
    EXPECT_EQ(categoricals, std::set<double>({4, 6}));
}

TEST(ReservoirSampleJumps, DistinctPositionsDrawnByWeight) {
    SeededStream stream(31);
    // The shapes run from a single pick, through nearly all positions (4 of 5), to a few from many
    // (3 of 200).
    const struct {
        int n, k;
    } shapes[] = {{5, 1}, {5, 4}, {40, 7}, {200, 3}};
    for (const auto& s : shapes) {
        std::vector<double> w(static_cast<size_t>(s.n), 1.0 / s.n);
        for (int rep = 0; rep < 20; ++rep) {
            const std::vector<int> picks = Tarvex_Impl::ReservoirSampleJumps(w.data(), s.n, s.k);
            EXPECT_EQ(static_cast<int>(picks.size()), s.k);
            EXPECT_TRUE(distinctWithin(picks, s.n));
        }
    }
    // One pick out of four with weights 0.7, 0.1, 0.1, 0.1.
    std::vector<double> w = {0.7, 0.1, 0.1, 0.1};
    std::map<int, int> count;
    const int calls = 4000;
    for (int rep = 0; rep < calls; ++rep) ++count[Tarvex_Impl::ReservoirSampleJumps(w.data(), 4, 1)[0]];
    // Over 4000 calls the share has a standard deviation of about 0.007, so the tolerance of 0.04
    // leaves room for chance but not for a uniform share of 0.25.
    EXPECT_NEAR(count[0] / double(calls), 0.7, 0.04);
    EXPECT_NEAR(count[3] / double(calls), 0.1, 0.03);
}

TEST_F(SelectionTest, SelectionsRepeatInAFreshEnvironmentWithTheSameSeed) {
    std::vector<std::vector<int>> runs[2];
    // Each run builds its model anew, so a selection that depended on object addresses or on state
    // left from the first run could make the two differ.
    for (auto& run : runs) {
        makeEnv(false);
        std::vector<TermWrapper*> x = decisions(15);
        for (int i = 0; i < 15; i += 2) env->addVariablePriority(var(x[static_cast<size_t>(i)]), data(i % 5, 0));
        env->addVariableBlock(var(x[3]), data(1, 1));
        // Seeded after the model is built, so that the selections start from the same generator
        // state in both runs.
        Utilities::mySRand(123);
        // Priority picks cycle through 0 to 3 and random picks through 1, 2, 0, so 30 calls cover
        // all twelve pairs, including k = 8, which asks for none.
        for (int k = 0; k < 30; ++k) run.push_back(env->selectVariables(k % 4, (k + 1) % 3, false));
    }
    EXPECT_EQ(runs[0], runs[1]);
}
