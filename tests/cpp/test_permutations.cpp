/*
 * Checks the two ways a permutation is held: as position and inverse lists made by
 * createEfficientPermutation, and as a Permutation object that decodes ranks. The tests build an
 * environment with makeEnv, with or without a twin, change it through the engine's evaluation,
 * setPermutationEntry or direct writes to rank decisions, and then read both lists back. After a
 * change the inverse list must equal the inverse computed afresh from the positions, and a twin
 * must agree with the main environment.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "efficientPermutationWrapper.h"
#include "kestaVariable.h"
#include "permutationObject.h"
#include "permutationWrapper.h"
#include "variableTerm.h"
#include "support/evaluation_fixture.h"
#include "support/random_stream.h"

using Tarvex_Impl::EfficientPermutationWrapper;
using Tarvex_Impl::TermWrapper;

namespace {

// Reads each handle's main-environment term, selected by index -1, and keeps the order of the
// handles, so entry i of the result belongs to ws[i].
std::vector<long_64> mainValues(const std::vector<TermWrapper*>& ws) {
    std::vector<long_64> out;
    for (TermWrapper* w : ws) out.push_back(w->getTerm(-1)->getValue().getLongValue());
    return out;
}

// One accepted call and the two lists it must yield, tied by inverse[positions[i]] == i. For {2,
// 0, 1} element 2 stands at position 0, so inverse[2] is 0, and the whole inverse is {1, 2, 0}.
struct ArrangementCase {
    const char* name;
    int n;
    // Empty asks for the identity.
    std::vector<int> init;
    std::vector<long_64> positions;  // element in each position
    std::vector<long_64> inverse;    // position of each element
};

struct RefusalCase {
    int n;
    std::vector<int> init;
    const char* text;
};

}  // namespace

class PermutationTest : public EvaluationTest {};

TEST_F(PermutationTest, ArrangementsOfTheFactory) {
    // The three-element case is a cycle and so differs from its inverse; the identity and the swap
    // equal theirs and could not reveal exchanged lists.
    const ArrangementCase cases[] = {
        {"identity", 4, {}, {0, 1, 2, 3}, {0, 1, 2, 3}},
        {"given arrangement", 3, {2, 0, 1}, {2, 0, 1}, {1, 2, 0}},
        {"two positions swapped", 2, {1, 0}, {1, 0}, {1, 0}},
    };
    for (const ArrangementCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new environment per case, as the checks below count on this permutation being the
        // first and the sole one.
        makeEnv(false);
        EfficientPermutationWrapper* p = env->createEfficientPermutation(c.n, c.init);
        EXPECT_EQ(mainValues(p->getPermutation()), c.positions);
        EXPECT_EQ(mainValues(p->getPermutationInverse()), c.inverse);
        EXPECT_EQ(p->getVariables(), p->getPermutation());
        ASSERT_EQ(env->permutations.size(), 1u);
        EXPECT_EQ(env->permutations[0], p->getPermutation());
        EXPECT_EQ(env->permutationInverses[0], p->getPermutationInverse());
        EXPECT_EQ(env->maxPermutation, c.n);
        for (int i = 0; i < c.n; ++i) {
            EXPECT_EQ(p->getPermutation(i), p->getPermutation()[static_cast<size_t>(i)]);
            EXPECT_EQ(p->getPermutationInverse(i), p->getPermutationInverse()[static_cast<size_t>(i)]);
        }
    }
}

TEST_F(PermutationTest, SmallPermutationsHoldNoDecision) {
    makeEnv(false);
    // Both ways of asking for a single element, without a list and with {0}, must give the same
    // result.
    for (const std::vector<int>& init : {std::vector<int>{}, std::vector<int>{0}}) {
        const size_t kesta = env->kestaVariables.size();
        EfficientPermutationWrapper* one = env->createEfficientPermutation(1, init);
        ASSERT_EQ(one->getPermutation().size(), 1u);
        // With one element, the position and its inverse share one handle.
        EXPECT_EQ(one->getPermutation(), one->getPermutationInverse());
        EXPECT_EQ(one->getPermutation(0)->getTerm(-1)->getValue().getLongValue(), 0);
        EXPECT_TRUE(one->getVariables().empty());
        EXPECT_EQ(env->kestaVariables.size(), kesta);
    }
    EfficientPermutationWrapper* none = env->createEfficientPermutation(0, {});
    EXPECT_TRUE(none->getPermutation().empty());
    EXPECT_TRUE(none->getPermutationInverse().empty());
    EXPECT_TRUE(none->getVariables().empty());
    // Neither the single-element permutations nor the empty one were registered with the
    // environment.
    EXPECT_TRUE(env->permutations.empty());
}

TEST_F(PermutationTest, RefusedArrangementsCreateNothing) {
    const RefusalCase cases[] = {
        {1, {1}, "Permutation initialization fails!\nAll values must be between 0 and n-1\n"},
        {1, {0, 1}, "Permutation initialization fails!\nMust specify n values\n"},
        {3, {0, 1}, "Permutation initialization fails!\nMust specify n values\n"},
        {3, {0, 0, 1}, "Permutation initialization fails!\nInitialization does nor define a permutation\n"},
        {3, {0, 3, 1}, "Permutation initialization fails!\nAll values must be between 0 and n-1\n"},
        {3, {-1, 0, 1}, "Permutation initialization fails!\nAll values must be between 0 and n-1\n"},
    };
    for (const RefusalCase& c : cases) {
        makeEnv(true);
        // Counted after makeEnv, since a new environment may already own objects.
        const size_t objects = env->objects.size();
        const size_t data = env->data.size();
        try {
            env->createEfficientPermutation(c.n, c.init);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.text);
        }
        EXPECT_EQ(env->objects.size(), objects);
        EXPECT_EQ(env->data.size(), data);
        EXPECT_TRUE(env->kestaVariables.empty());
        EXPECT_TRUE(env->permutations.empty());
    }
}

TEST_F(PermutationTest, GettersRefuseIndicesOutsideThePermutation) {
    makeEnv(false);
    EfficientPermutationWrapper* p = env->createEfficientPermutation(3, {});
    EXPECT_THROW(p->getPermutation(3), std::runtime_error);
    EXPECT_THROW(p->getPermutation(-1), std::runtime_error);
    EXPECT_THROW(p->getPermutationInverse(3), std::runtime_error);
    EXPECT_EQ(p->getVariable(2), p->getPermutation(2));
    EXPECT_THROW(p->getVariable(3), std::runtime_error);
    // A permutation of one element has no decision, so even index 0 is out of range.
    EXPECT_THROW(env->createEfficientPermutation(1, {})->getVariable(0), std::runtime_error);
}

TEST_F(PermutationTest, TwinCopiesAndEngineRecords) {
    makeEnv(true);
    EfficientPermutationWrapper* a = env->createEfficientPermutation(3, {2, 0, 1});
    EfficientPermutationWrapper* b = env->createEfficientPermutation(2, {});
    for (EfficientPermutationWrapper* p : {a, b}) {
        for (TermWrapper* w : p->getPermutation()) EXPECT_EQ(w->scenTerms.size(), 1u);
        for (TermWrapper* w : p->getPermutationInverse()) EXPECT_EQ(w->scenTerms.size(), 1u);
    }
    EXPECT_EQ(items(0, true), (std::vector<long_64>{2, 0, 1}));
    EXPECT_EQ(inverses(0, true), (std::vector<long_64>{1, 2, 0}));
    ASSERT_EQ(env->kestaVariables.size(), 5u);
    // Expected numbering of the five records: collIndex is the permutation in creation order,
    // index the position inside it. Record 3, for example, is position 0 of the second
    // permutation.
    const int coll[] = {0, 0, 0, 1, 1};
    const int index[] = {0, 1, 2, 0, 1};
    for (size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(env->kestaVariables[k]->type, Dialectic::permutation);
        EXPECT_EQ(env->kestaVariables[k]->collIndex, coll[k]);
        EXPECT_EQ(env->kestaVariables[k]->index, index[k]);
    }
    EXPECT_EQ(env->getPermutationDimensions(), (std::vector<int>{3, 2}));
    // The largest size so far; the later permutation of 2 does not lower it.
    EXPECT_EQ(env->maxPermutation, 3);
}

// Random moves through the engine's move evaluation: both lists keep describing one
// permutation in the main environment and in the twin.
TEST_F(PermutationTest, RandomMovesKeepPermutationsAndInverses) {
    for (bool stochastic : {false, true}) {
        SCOPED_TRACE(stochastic ? "with twin" : "deterministic");
        makeEnv(stochastic);
        SeededStream stream(17);
        EfficientPermutationWrapper* a = env->createEfficientPermutation(6, {5, 3, 1, 0, 2, 4});
        env->createEfficientPermutation(4, {});
        std::vector<TermWrapper*> all(env->permutations[0]);
        all.insert(all.end(), env->permutations[1].begin(), env->permutations[1].end());
        // The evaluated sum takes in all ten positions, six of the first permutation and four of
        // the second.
        prepare(weightedSum(all));
        const int sizes[] = {6, 4};
        for (int step = 0; step < 200; ++step) {
            const int p = Utilities::myRand(0, 1);
            const int n = sizes[p];
            // Records are numbered across permutations: the first takes 0 to 5, the second 6 to 9.
            // Position 2 of the second is thus record 8.
            const int first = p == 0 ? 0 : 6;
            const int i = Utilities::myRand(0, n - 1);
            // v may be the item already at that position, so moves that change nothing are covered
            // as well.
            const int v = Utilities::myRand(0, n - 1);
            env->eval(first + i, v, -1, 0, false, false, false);
            // Both permutations are checked after every move, so a move in one that disturbs the
            // other is caught.
            for (int q : {0, 1}) {
                std::vector<long_64> sorted = items(q);
                std::sort(sorted.begin(), sorted.end());
                std::vector<long_64> identity(static_cast<size_t>(sizes[q]));
                std::iota(identity.begin(), identity.end(), 0);
                // Sorted items equal to 0 to n-1 mean that none is missing or doubled.
                ASSERT_EQ(sorted, identity);
                ASSERT_EQ(inverses(q), inverted(items(q)));
                if (stochastic) {
                    ASSERT_EQ(items(q, true), items(q));
                    ASSERT_EQ(inverses(q, true), inverses(q));
                }
            }
            ASSERT_EQ(items(p)[static_cast<size_t>(i)], v);
        }
        EXPECT_EQ(mainValues(a->getPermutation()), items(0));
        EXPECT_TRUE(env->checkPermutations(stochastic));
    }
}

// A value given from outside to a position (its item) or to an inverse leaf (its item's
// position) moves the item there by a swap, in the main environment and in the twin alike.
TEST_F(PermutationTest, ValuesSetFromOutsideKeepPermutationsAndInverses) {
    for (bool stochastic : {false, true}) {
        SCOPED_TRACE(stochastic ? "with twin" : "deterministic");
        makeEnv(stochastic);
        SeededStream stream(23);
        EfficientPermutationWrapper* p = env->createEfficientPermutation(5, {4, 2, 0, 1, 3});
        for (int step = 0; step < 100; ++step) {
            const int at = Utilities::myRand(0, 4);
            const int value = Utilities::myRand(0, 4);
            const bool inverse = Utilities::myRand(0, 1) == 1;
            TermWrapper* w = inverse ? p->getPermutationInverse(at) : p->getPermutation(at);
            ASSERT_TRUE(env->setPermutationEntry(w, value));
            ASSERT_EQ(inverses(0), inverted(items(0)));
            // An inverse entry names an item: setting entry 3 to 1 sends item 3 to position 1.
            // From {4, 2, 0, 1, 3} that swaps it with item 2 and gives {4, 3, 0, 1, 2}.
            if (inverse)
                ASSERT_EQ(items(0)[static_cast<size_t>(value)], at);
            else
                ASSERT_EQ(items(0)[static_cast<size_t>(at)], value);
            if (stochastic) {
                ASSERT_EQ(items(0, true), items(0));
                ASSERT_EQ(inverses(0, true), inverses(0));
            }
        }
        EXPECT_TRUE(env->checkPermutations(stochastic));
        // A handle that is no permutation entry is declined with false, while a permutation entry
        // given a value outside 0 to 4 or a fraction throws.
        EXPECT_FALSE(env->setPermutationEntry(env->createConstant(DataStructures::Value(1.0)), 0));
        EXPECT_THROW(env->setPermutationEntry(p->getPermutation(0), 5), std::runtime_error);
        EXPECT_THROW(env->setPermutationEntry(p->getPermutationInverse(0), 0.5), std::runtime_error);
    }
}

// Permutations decoded from ranks: decision l picks among the elements not yet placed.
TEST_F(PermutationTest, RankCodesDecodeToEveryPermutationOnce) {
    makeEnv(false);
    Tarvex_Impl::Permutation* p = new Tarvex_Impl::Permutation(env, 3);
    Tarvex_Impl::PermutationWrapper* w = new Tarvex_Impl::PermutationWrapper(env, p);
    // Both ranks start at 0. Taking 0 from the pool {0, 1, 2} puts the last element in its slot,
    // leaving {2, 1}; rank 0 then picks 2, and 1 remains.
    EXPECT_EQ(mainValues(w->getPermutation()), (std::vector<long_64>{0, 2, 1}));
    EXPECT_EQ(mainValues(w->getPermutationInverse()), (std::vector<long_64>{0, 2, 1}));
    EXPECT_TRUE(env->variables.empty());
    // The last element has no choice left, so n elements need n-1 decisions.
    ASSERT_EQ(p->getDecisions().size(), 2u);
    struct Code {
        int r0, r1;
        std::vector<long_64> permutation;
    };
    // Three choices for r0 times two for r1 give the six permutations. For {1, 1}, taking 1 leaves
    // {0, 2}, rank 1 picks 2, and 0 comes last.
    const Code codes[] = {{0, 0, {0, 2, 1}}, {0, 1, {0, 1, 2}}, {1, 0, {1, 0, 2}},
                          {1, 1, {1, 2, 0}}, {2, 0, {2, 0, 1}}, {2, 1, {2, 1, 0}}};
    for (const Code& c : codes) {
        static_cast<Tarvex_Impl::VariableTerm*>(p->getDecisions()[0])->set(c.r0);
        static_cast<Tarvex_Impl::VariableTerm*>(p->getDecisions()[1])->set(c.r1);
        // Brings the decoded terms up to date with the ranks just set; the lists are read after
        // it.
        env->update();
        const std::vector<long_64> perm = mainValues(w->getPermutation());
        EXPECT_EQ(perm, c.permutation);
        EXPECT_EQ(mainValues(w->getPermutationInverse()), inverted(perm));
    }
    EXPECT_EQ(w->getVariable(1)->repeatTerm, p->getDecisions()[1]);
    EXPECT_THROW(w->getVariable(2), std::runtime_error);
    EXPECT_THROW(w->getPermutation(3), std::runtime_error);
    EXPECT_THROW(p->getPermutationInverse(-1), std::runtime_error);
}

TEST_F(PermutationTest, RankDecodedPermutationWithTwinCopy) {
    makeEnv(true);
    // The two objects are built separately, one per environment and both with four elements; the
    // wrapper then pairs their entries index by index.
    Tarvex_Impl::Permutation* main = new Tarvex_Impl::Permutation(env, 4);
    Tarvex_Impl::Permutation* copy = new Tarvex_Impl::Permutation(twin, 4);
    Tarvex_Impl::PermutationWrapper* w = new Tarvex_Impl::PermutationWrapper(env, main, copy);
    const std::vector<TermWrapper*> inv = w->getPermutationInverse();
    ASSERT_EQ(inv.size(), 4u);
    for (size_t v = 0; v < 4; ++v) {
        EXPECT_EQ(inv[v]->repeatTerm, main->getPermutationInverse()[v]);
        ASSERT_EQ(inv[v]->scenTerms.size(), 1u);
        EXPECT_EQ(inv[v]->scenTerms[0], copy->getPermutationInverse()[v]);
    }
    // Four elements, three rank decisions.
    EXPECT_EQ(w->getVariables().size(), 3u);
    EXPECT_TRUE(env->variables.empty());
    EXPECT_TRUE(twin->variables.empty());
}
