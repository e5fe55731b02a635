/*
 * Checks two combinatorial generators, Binom for k-element subsets and Permutation for
 * arrangements, both as enumerators and as random samplers. The enumeration tests call next()
 * until it returns false and then expect the generator to stand at its first state again. The
 * sampling tests seed the shared stream with mySRand and let the generator draw, then compare the
 * result with a reference shuffle on a separate mt19937 of the same seed, and the stream's state
 * with the one streamAfter gives for the expected draw ranges.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include <boost/random/mersenne_twister.hpp>
#include <boost/random/uniform_int_distribution.hpp>

#include "KESTALIB/binom.h"
#include "KESTALIB/general_includes.h"
#include "KESTALIB/permutation.h"
#include "support/output_capture.h"
#include "support/random_stream.h"
#include "support/thrown_text.h"

namespace {

// The draws of a forward Fisher-Yates pass over i = 0 .. last - 1 on n elements,
// skipping the one-point range.
Draws shuffleRanges(int n, int count) {
    // With n = 4 and count = 4 the ranges are (0, 3), (1, 3) and (2, 3); i = 3 would leave only
    // itself to choose. With n = 1 the list is empty.
    Draws d;
    for (int i = 0; i < count && i < n - 1; ++i) d.emplace_back(i, n - 1);
    return d;
}

// Keeps the order in which the generator holds its elements, so comparisons with the result check
// order as well as membership.
std::vector<int> subsetOf(const DataStructures::Binom<int>& b, int k) {
    std::vector<int> s;
    for (int i = 0; i < k; ++i) s.push_back(b[i]);
    return s;
}

std::vector<int> arrangementOf(const DataStructures::Permutation<int>& p, int n) {
    std::vector<int> a;
    for (int i = 0; i < n; ++i) a.push_back(p[i]);
    return a;
}

// After step i, r is the binomial coefficient (n - k + i) over i, so the integer division leaves
// no remainder: 6 over 3 runs through 4, 10 and 20. For k = 0 the loop is skipped and the result
// is 1.
long binomial(int n, int k) {
    long r = 1;
    for (int i = 1; i <= k; ++i) r = r * (n - k + i) / i;
    return r;
}

}  // namespace

// ---- Binom -----------------------------------------------------------------------------

TEST(Binom, EnumeratesSubsetsInLexicographicOrder) {
    DataStructures::Binom<int> b(5, 2);
    std::vector<std::vector<int>> seen = {subsetOf(b, 2)};
    while (b.next()) seen.push_back(subsetOf(b, 2));
    const std::vector<std::vector<int>> expected = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2},
                                                    {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(subsetOf(b, 2), (std::vector<int>{0, 1}));  // back to the first subset
}

TEST(Binom, EnumerationVisitsEverySubsetOnce) {
    for (auto [n, k] : std::vector<std::pair<int, int>>{{0, 0}, {4, 0}, {1, 1}, {4, 4}, {6, 3},
                                                        {7, 1}, {8, 5}}) {
        DataStructures::Binom<int> b(n, k);
        std::set<std::vector<int>> seen;
        long steps = 0;
        // The constructed generator already stands on the first subset, so the body runs before
        // the first next(). The bound of 1000 ends the loop if next() keeps returning true; the
        // largest case here needs 56 steps.
        do {
            const std::vector<int> s = subsetOf(b, k);
            EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
            EXPECT_TRUE(s.empty() || s.back() < n);
            EXPECT_TRUE(std::adjacent_find(s.begin(), s.end()) == s.end());
            seen.insert(s);
            ++steps;
        } while (b.next() && steps < 1000);
        EXPECT_EQ(steps, binomial(n, k)) << n << " choose " << k;
        EXPECT_EQ(static_cast<long>(seen.size()), binomial(n, k));
        std::vector<int> first(k);
        for (int i = 0; i < k; ++i) first[i] = i;
        EXPECT_EQ(subsetOf(b, k), first);
    }
}

TEST(Binom, SelectDrawsAPartialShuffle) {
    struct Case {
        int n, k;
    };
    // The cases cover no draws at all (4, 0 and 1, 1), the full set, where the last position needs
    // no draw (4, 4), and 9, 8, where each of the 8 positions draws.
    for (const Case c : {Case{5, 2}, Case{4, 4}, Case{4, 0}, Case{9, 8}, Case{1, 1}}) {
        DataStructures::Binom<int> b(c.n, c.k);
        Utilities::mySRand(123);
        b.select(false);
        const Draws draws = shuffleRanges(c.n, c.k);
        // Comparing stream states finds a superfluous or missing draw even when the chosen subset
        // happens to be right.
        EXPECT_TRUE(Utilities::DrawingStream::current() == streamAfter(123, draws)) << c.n << "," << c.k;

        // The subset is the prefix of a forward Fisher-Yates shuffle of 0..n-1.
        boost::random::mt19937 ref(123u);
        std::vector<int> full(c.n);
        for (int i = 0; i < c.n; ++i) full[i] = i;
        for (int i = 0; i < c.k; ++i) {
            const int j = i < c.n - 1 ? boost::random::uniform_int_distribution<int>(i, c.n - 1)(ref)
                                      : i;
            std::swap(full[i], full[j]);
        }
        EXPECT_EQ(subsetOf(b, c.k), std::vector<int>(full.begin(), full.begin() + c.k));

        // Sorting gives the same elements in increasing order from the same stream state.
        Utilities::mySRand(123);
        // The generator still holds the previous selection, yet the expected elements come from a
        // shuffle of 0..n-1, so select must not build on its old contents.
        b.select(true);
        std::vector<int> sorted(full.begin(), full.begin() + c.k);
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(subsetOf(b, c.k), sorted);
        EXPECT_TRUE(Utilities::DrawingStream::current() == streamAfter(123, draws));
    }
}

TEST(Binom, InitAndPrint) {
    DataStructures::Binom<int> b(6, 3);
    Utilities::mySRand(1);
    b.select(false);
    b.init();
    EXPECT_EQ(subsetOf(b, 3), (std::vector<int>{0, 1, 2}));
    b.next();
    OutputCapture out;
    b.print();
    EXPECT_EQ(out.text(), "0 1 3 ");
}

TEST(BinomChecks, GuardsSizesAndIndices) {
    // Indices run to k - 1, not n - 1: with n = 4 and k = 2, index 2 is already refused.
    EXPECT_CHECK_FAILS(DataStructures::Binom<int>(2, 3), "n >= k");
    DataStructures::Binom<int> b(4, 2);
    EXPECT_CHECK_FAILS(b[2], "Assertion");
    EXPECT_CHECK_FAILS(b[-1], "Assertion");
}

// ---- Permutation -----------------------------------------------------------------------

TEST(Permutation, EnumeratesThreeElementsInItsOwnOrder) {
    DataStructures::Permutation<int> p(3);
    std::vector<std::vector<int>> seen = {arrangementOf(p, 3)};
    while (p.next()) seen.push_back(arrangementOf(p, 3));
    // Each arrangement differs from the one before by one swap of two places, which is not
    // lexicographic order.
    const std::vector<std::vector<int>> expected = {{0, 1, 2}, {1, 0, 2}, {1, 2, 0},
                                                    {0, 2, 1}, {2, 0, 1}, {2, 1, 0}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(arrangementOf(p, 3), (std::vector<int>{0, 1, 2}));
}

TEST(Permutation, EnumerationVisitsEveryArrangementOnce) {
    for (auto [n, total] : std::vector<std::pair<int, int>>{{0, 1}, {1, 1}, {2, 2}, {4, 24}, {5, 120}}) {
        DataStructures::Permutation<int> p(n);
        std::set<std::vector<int>> seen = {arrangementOf(p, n)};
        int trues = 0;
        // The starting arrangement is inserted before the loop, so next() returns true one time
        // fewer than there are arrangements.
        while (p.next() && trues < 1000) {
            ++trues;
            seen.insert(arrangementOf(p, n));
        }
        EXPECT_EQ(trues, total - 1) << "n=" << n;
        EXPECT_EQ(static_cast<int>(seen.size()), total) << "n=" << n;
        std::vector<int> identity(n);
        for (int i = 0; i < n; ++i) identity[i] = i;
        EXPECT_EQ(arrangementOf(p, n), identity);

        // The same walk through the increment operator, restarting at the identity.
        int steps = 0;
        do {
            ++p;
            ++steps;
        } while (arrangementOf(p, n) != identity && steps < 1000);
        EXPECT_EQ(steps, total);
    }
}

TEST(Permutation, PermuteShufflesWithNMinusOneDraws) {
    for (int n : {1, 2, 4, 9}) {
        DataStructures::Permutation<int> p(n);
        Utilities::mySRand(55);
        p.permute();
        EXPECT_TRUE(Utilities::DrawingStream::current() == streamAfter(55, shuffleRanges(n, n - 1))) << n;

        boost::random::mt19937 ref(55u);
        std::vector<int> expected(n);
        for (int i = 0; i < n; ++i) expected[i] = i;
        for (int i = 0; i < n - 1; ++i)
            std::swap(expected[i], expected[boost::random::uniform_int_distribution<int>(i, n - 1)(ref)]);
        EXPECT_EQ(arrangementOf(p, n), expected);

        // A second shuffle starts from the current arrangement.
        p.permute();
        // Neither ref nor expected is reset, so this pass continues both the stream and the
        // arrangement.
        for (int i = 0; i < n - 1; ++i)
            std::swap(expected[i], expected[boost::random::uniform_int_distribution<int>(i, n - 1)(ref)]);
        EXPECT_EQ(arrangementOf(p, n), expected);

        p.init();
        std::vector<int> identity(n);
        for (int i = 0; i < n; ++i) identity[i] = i;
        EXPECT_EQ(arrangementOf(p, n), identity);
    }
}

TEST(PermutationChecks, EmptyPermutationCannotBeShuffled) {
    DataStructures::Permutation<int> p(0);
    // Size 0 can be constructed and enumerated, as the case {0, 1} above shows; only the shuffle
    // is refused.
    EXPECT_CHECK_FAILS(p.permute(), "_n != 0");
}
