/*
 * Exercises integer, real and partial sortings end to end through the environment that creates
 * them. Each test builds an environment with makeEnv, makes input terms, asks for a sorting, and
 * mostly then changes inputs, calls env->update() and reads the outputs again. A sorting exposes
 * three linked outputs: the sorted values, the permutation from sorted position to input index,
 * and its inverse from input index to position. The tests check these against fixed tables,
 * against a plainly sorted copy under random changes, and against each other. The last two cover
 * scenario copies and refused arguments.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "doubleSortingObject.h"
#include "extremeSortingObject.h"
#include "longSortingObject.h"
#include "mutableData.h"
#include "sortingWrapper.h"
#include "support/structured_fixture.h"
#include "support/random_stream.h"

using Tarvex_Impl::MutableData;
using Tarvex_Impl::SortingWrapper;
using Tarvex_Impl::TermWrapper;

namespace {

enum class Kind { Int, Real, Partial };

}  // namespace

class SortingTest : public StructuredTest {
public:
    // Gives the tests one call for all three sortings. k and max reach only the partial sorting;
    // the integer and real ones ignore them and always sort ascending. makeEnv has to run first,
    // because the sorting is created through env.
    SortingWrapper* build(Kind kind, const std::vector<TermWrapper*>& c, int k = 1, bool max = false) {
        switch (kind) {
            case Kind::Int: return env->createLongSorting(c);
            case Kind::Real: return env->createDoubleSorting(c);
            default: return env->createExtremeSorting(c, k, max);
        }
    }
};

// Checks all three outputs right after creation. In the first row 2.5, -2.5, 0.4 round to 3, -3,
// 0, so the sorted values are -3, 0, 3. Position 0 holds input 1, giving permutation {1, 2, 0},
// and input 0 sits at position 2, giving inverse {2, 0, 1}.
TEST_F(SortingTest, SortedValuesPermutationAndInverse) {
    struct Case {
        const char* name;
        Kind kind;
        std::vector<double> values;
        std::vector<double> sorted;
        std::vector<double> permutation;
        std::vector<double> inverse;
    };
    const Case cases[] = {
        {"integers round halves away from zero", Kind::Int, {2.5, -2.5, 0.4}, {-3, 0, 3}, {1, 2, 0}, {2, 0, 1}},
        {"reals", Kind::Real, {3.0, 1.0, 2.0}, {1.0, 2.0, 3.0}, {1, 2, 0}, {2, 0, 1}},
        {"partial with k = n orders all", Kind::Partial, {3.0, 1.0, 2.0}, {1.0, 2.0, 3.0}, {1, 2, 0}, {2, 0, 1}},
        {"two terms", Kind::Real, {-1.5, -2.5}, {-2.5, -1.5}, {1, 0}, {1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeEnv(false);
        // Passing k = n makes the partial sorting order every position, so its row can expect a
        // full result like the others.
        SortingWrapper* w = build(c.kind, leaves(c.values), static_cast<int>(c.values.size()));
        EXPECT_EQ(valuesOf(w->get()), c.sorted);
        EXPECT_EQ(valuesOf(w->getPermutation()), c.permutation);
        EXPECT_EQ(valuesOf(w->getPermutationInverse()), c.inverse);
        for (int j = 0; j < (int)c.values.size(); ++j) {
            Tarvex::Term one = w->get(j);
            // get(j) and get()[j] must share the same repeatTerm, so they can't drift apart in
            // value, while the next check requires their impl objects to differ.
            EXPECT_EQ(one.impl->repeatTerm, w->get()[static_cast<size_t>(j)].impl->repeatTerm);
            EXPECT_NE(one.impl, w->get()[static_cast<size_t>(j)].impl);
            EXPECT_EQ(w->getOriginalPosition(j).impl->repeatTerm->getValue().getDoubleValue(), c.permutation[static_cast<size_t>(j)]);
            EXPECT_EQ(w->getPosition(j).impl->repeatTerm->getValue().getDoubleValue(), c.inverse[static_cast<size_t>(j)]);
            EXPECT_TRUE(one.impl->scenTerms.empty());
        }
    }
}

TEST_F(SortingTest, ChangedTermGoesBeforeAnEqualUnchangedOne) {
    makeEnv(false);
    std::vector<TermWrapper*> c = leaves({1, 2, 3});
    SortingWrapper* w = env->createLongSorting(c);
    set(c[2], 2);
    env->update();
    // Input 2 drops from 3 to 2 and ties with input 1. The changed input takes position 1 and
    // pushes the unchanged one to position 2, so the permutation is {0, 2, 1} although both values
    // are 2.
    EXPECT_EQ(valuesOf(w->getPermutation()), (std::vector<double>{0, 2, 1}));
    EXPECT_EQ(valuesOf(w->get()), (std::vector<double>{1, 2, 2}));
}

TEST_F(SortingTest, IntegerSortingOfValuesWithoutIntegerIsUndefined) {
    makeEnv(false);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Two inputs have no integer value: 1e300 lies far beyond the 64-bit range and NaN has no
    // order at all. The test repairs them one at a time to separate their effects.
    std::vector<TermWrapper*> c = leaves({1e300, 1.0, nan, 2.0});
    SortingWrapper* w = env->createLongSorting(c);
    std::vector<Tarvex::Term> sorted = w->get();
    std::vector<Tarvex::Term> perm = w->getPermutation();
    // a NaN input leaves every position undefined: the order depends on it
    for (size_t j = 0; j < sorted.size(); ++j) EXPECT_TRUE(sorted[j].impl->repeatTerm->getValue().isUndefined()) << j;
    set(c[2], 3);
    env->update();
    for (size_t j = 0; j < sorted.size(); ++j) {
        const long_64 input = perm[j].impl->repeatTerm->getValue().getLongValue();
        // With the NaN gone, only the position holding input 0 may be undefined, and the other
        // three must have values. Looking the input up through perm avoids assuming where 1e300 is
        // placed.
        EXPECT_EQ(sorted[j].impl->repeatTerm->getValue().isUndefined(), input == 0) << j;
    }
    set(c[0], 5);
    env->update();
    EXPECT_FALSE(w->getPosition(0).impl->repeatTerm->getValue().isUndefined());
    EXPECT_EQ(valuesOf(w->get()).back(), 5);
}

// Counts log messages to tell a re-sort from a cheap update. A re-sort is expected to write 3 * n
// outputs, 15 for five terms and 9 for three, matching value, permutation and inverse at each
// position. In the last row 7 becomes 6 and is still the maximum, yet a changed kept value
// re-sorts anyway.
TEST_F(SortingTest, PartialSortingResortsOnlyWhenTheKeptPositionsChange) {
    struct Case {
        const char* name;
        std::vector<double> values;
        int k;
        bool max;
        size_t changed;
        double to;
        std::vector<double> kept;  // values of the first k positions afterwards
        size_t outputsWritten;     // sets after the change: 1 when nothing is re-sorted
    };
    const Case cases[] = {
        {"value outside stays outside", {1, 2, 3, 4, 5}, 2, false, 4, 6, {1, 2}, 1},
        {"value beats the last kept", {1, 2, 3, 4, 5}, 2, false, 4, 0, {0, 1}, 15},
        {"equal to the last kept stays outside", {4, 7, 5}, 1, true, 0, 7, {7}, 1},
        {"kept value changes", {4, 7, 5}, 1, true, 1, 6, {6}, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeEnv(false);
        std::vector<TermWrapper*> t = leaves(c.values);
        SortingWrapper* w = env->createExtremeSorting(t, c.k, c.max);
        set(t[c.changed], c.to);
        // Clearing after set and before update drops the messages from building the sorting, so
        // the count covers the update alone.
        capture.clear();
        env->update();
        EXPECT_EQ(countOf(capture.text(), "setting new variable value"), c.outputsWritten);
        std::vector<double> sorted = valuesOf(w->get());
        EXPECT_EQ(std::vector<double>(sorted.begin(), sorted.begin() + c.k), c.kept);
        const std::vector<double> perm = valuesOf(w->getPermutation());
        const std::vector<double> inv = valuesOf(w->getPermutationInverse());
        // This runs over all n positions, not just the first k. The order beyond k is left open,
        // but the permutation must still be a true one and each sorted value must match the input
        // it points to.
        for (size_t j = 0; j < perm.size(); ++j) {
            EXPECT_EQ(inv[static_cast<size_t>(perm[j])], (double)j);
            EXPECT_EQ(sorted[j], t[static_cast<size_t>(perm[j])]->getTerm(-1)->getValue().getDoubleValue());
        }
    }
    makeEnv(false);
    std::vector<TermWrapper*> t = leaves({1, 2, 3, 4, 5});
    SortingWrapper* w = env->createExtremeSorting(t, 2, false);
    set(t[4], 0);
    env->update();
    EXPECT_EQ(w->getOriginalPosition(0).impl->repeatTerm->getValue().getLongValue(), 4);
}

// Random changes of one or several terms per update: the outputs equal a sorted copy.
TEST_F(SortingTest, RandomChangesEqualASortedCopy) {
    const Kind kinds[] = {Kind::Int, Kind::Real, Kind::Partial};
    for (Kind kind : kinds) {
        for (int n : {2, 3, 7, 40}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + " over " + std::to_string(n));
            makeEnv(false);
            // The seed depends only on n, so a failure can be reproduced and the three kinds start
            // from the same seed for a given size.
            SeededStream stream(31 + n);
            std::vector<double> v;
            for (int i = 0; i < n; ++i) v.push_back(std::floor(Utilities::myDRand(-20, 20) * 4) / 4);
            std::vector<TermWrapper*> t = leaves(v);
            const int k = Utilities::myRand(1, n);
            const bool max = Utilities::myRand(0, 1) == 1;
            SortingWrapper* w = build(kind, t, k, max);
            // These terms are fetched once and read again after each update, so the sorting must
            // refresh its existing outputs rather than hand out new ones.
            const std::vector<Tarvex::Term> sorted = w->get();
            const std::vector<Tarvex::Term> perm = w->getPermutation();
            const std::vector<Tarvex::Term> inv = w->getPermutationInverse();
            for (int step = 0; step < 60; ++step) {
                // Up to half the inputs change before a single update, for example 1 to 20 when n
                // is 40. The same index may be drawn twice in a step; v then keeps the last value,
                // as the input does.
                const int changes = Utilities::myRand(1, std::max(1, n / 2));
                for (int c = 0; c < changes; ++c) {
                    const int i = Utilities::myRand(0, n - 1);
                    // Ties are frequent: values on a quarter grid, some copied from others.
                    v[static_cast<size_t>(i)] = Utilities::myRand(0, 2) == 0
                                                     ? v[static_cast<size_t>(Utilities::myRand(0, n - 1))]
                                                     : std::floor(Utilities::myDRand(-20, 20) * 4) / 4;
                    set(t[static_cast<size_t>(i)], v[static_cast<size_t>(i)]);
                }
                env->update();
                std::vector<double> expected = v;
                // std::round takes halves away from zero, the same rule the integer sorting
                // follows, so -2.5 is expected as -3.
                if (kind == Kind::Int)
                    for (double& x : expected) x = std::round(x);
                // keys stays in input order while expected is sorted below, so the permutation can
                // be checked against it. The copy must come after the rounding and before the
                // sort.
                std::vector<double> keys = expected;
                if (max) {
                    std::sort(expected.begin(), expected.end(), std::greater<double>());
                } else {
                    std::sort(expected.begin(), expected.end());
                }
                const std::vector<double> got = valuesOf(sorted);
                if (kind == Kind::Partial) {
                    // Only the first k positions have a defined order in a partial sorting, so the
                    // rest is left to the permutation checks below.
                    ASSERT_EQ(std::vector<double>(got.begin(), got.begin() + k),
                              std::vector<double>(expected.begin(), expected.begin() + k));
                } else {
                    // max may have sorted expected in descending order, but the integer and real
                    // sortings ignore max, so it is put back in ascending order.
                    std::sort(expected.begin(), expected.end());
                    ASSERT_EQ(got, expected);
                }
                const std::vector<double> p = valuesOf(perm);
                const std::vector<double> q = valuesOf(inv);
                for (size_t j = 0; j < p.size(); ++j) {
                    // With ties several permutations are valid, so none is prescribed. Requiring
                    // the inverse to lead back to j for each position rules out an input appearing
                    // twice.
                    ASSERT_EQ(q[static_cast<size_t>(p[j])], (double)j);
                    ASSERT_EQ(got[j], keys[static_cast<size_t>(p[j])]);
                }
            }
        }
    }
}

TEST_F(SortingTest, ScenarioCopiesFollowTheInputs) {
    makeEnv(true);
    std::vector<TermWrapper*> fixed = leaves({3, 1, 2});
    SortingWrapper* w = env->createDoubleSorting(fixed);
    // Inputs without randomness need just one copy, which lives in the twin environment, instead
    // of one per scenario.
    ASSERT_EQ(w->ds.size(), 1u);
    for (const Tarvex::Term& t : w->get()) EXPECT_EQ(t.impl->scenTerms.size(), 1u);
    EXPECT_EQ(w->ds[0]->getEnv(), twin);

    // One random input: one copy per reduced scenario, each over that scenario's term.
    std::vector<TermWrapper*> mixed = leaves({10, -10});
    mixed.push_back(randomLeaf(0));
    SortingWrapper* r = env->createExtremeSorting(mixed, 1, true);
    ASSERT_EQ((int)r->es.size(), env->redScenarios);
    const Tarvex::Term top = r->get(0);
    ASSERT_EQ((int)top.impl->scenTerms.size(), env->redScenarios);
    for (int s = 0; s < env->redScenarios; ++s) {
        // Compares pointers: the scenario term must be the output of that scenario's own copy, not
        // merely an equal value. The expected maximum is max(10, s), so s = 3 gives 10 and s = 12
        // would give 12.
        EXPECT_EQ(top.impl->scenTerms[static_cast<size_t>(s)], r->es[static_cast<size_t>(s)]->get(0));
        EXPECT_DOUBLE_EQ(top.impl->scenTerms[static_cast<size_t>(s)]->getValue().getDoubleValue(), std::max(10.0, double(s)));
    }
    // One random input among fixed ones is enough to make the result non-deterministic.
    EXPECT_FALSE(top.impl->repeatTerm->isDeterministic());
}

TEST_F(SortingTest, RefusedRequests) {
    makeEnv(false);
    const std::string count = "Error when creating Sorting!\nA sorting needs at least two terms\n";
    for (Kind kind : {Kind::Int, Kind::Real, Kind::Partial}) {
        try {
            build(kind, leaves({1}), 1);
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            // count is a std::string, so this compares the text of the message and not the address
            // returned by what().
            EXPECT_EQ(e.what(), count);
        }
        EXPECT_THROW(build(kind, {}, 1), std::runtime_error);
    }
    // k must lie between 1 and the number of terms; 0 and 3 fall just outside that range for two
    // terms.
    EXPECT_THROW(env->createExtremeSorting(leaves({1, 2}), 0, false), std::runtime_error);
    EXPECT_THROW(env->createExtremeSorting(leaves({1, 2}), 3, false), std::runtime_error);
    const size_t composites = env->composites.size();
    SortingWrapper* w = env->createLongSorting(leaves({1, 2}));
    EXPECT_EQ(env->composites.size(), composites + 1);
    // Positions run from 0 to n - 1, so with two terms both 2 and -1 must throw.
    EXPECT_THROW(w->get(2), std::runtime_error);
    EXPECT_THROW(w->getPosition(-1), std::runtime_error);
    EXPECT_THROW(w->getOriginalPosition(2), std::runtime_error);
}
