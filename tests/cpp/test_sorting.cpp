/*
 * Checks the sorts, the selection by rank and the tail mean on small arrays of double and long_64.
 * Where a routine takes a permutation, it moves in step with the numbers, so the tests compare
 * both the order and where each number came from. Checks on randomness seed the shared stream, run
 * a routine and compare the stream with one that was seeded alike and never drawn from. The last
 * part runs tied inputs through a short reference scheme that takes its pivots from the same
 * pivotAt, so that numbers, positions and stream must agree exactly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include <boost/random/mersenne_twister.hpp>
#include <boost/random/uniform_int_distribution.hpp>

#include "KESTALIB/general_includes.h"
#include "KESTALIB/sorting.h"
#include "support/random_stream.h"
#include "support/thrown_text.h"

namespace {

// A small generator of its own, so that making inputs never touches the stream whose state the
// tests compare. The values run from -20 to 20, which makes ties common. With seed 1 the first
// state is 1103527590; shifted by 16 bits it is 16838, the remainder by 41 is 28, and the first
// value is 8.
template <typename T>
std::vector<T> pseudoRandom(int n, int seed) {
    std::vector<T> v(n);
    unsigned s = static_cast<unsigned>(seed);
    for (auto& x : v) {
        // The state is unsigned, so the product wraps around by definition; in a signed type the
        // overflow would be undefined.
        s = s * 1103515245u + 12345u;
        // The upper bits are used because the low bits of such a generator repeat after short
        // periods. The remainder becomes an int before 20 is taken off, or values below 20 would
        // wrap to huge numbers.
        x = static_cast<T>(static_cast<int>((s >> 16) % 41) - 20);
    }
    return v;
}

// Checks that `sorted` is ascending (or descending) over its first `upto` places and that
// perm tells where each element came from, as a permutation of the input positions.
template <typename T>
void expectSortedWithPerm(const std::vector<T>& input, const std::vector<T>& sorted,
                          const std::vector<int>& perm, bool descending = false,
                          size_t upto = static_cast<size_t>(-1)) {
    // Ends the helper on a mismatch, because the loops below index both arrays with the same k.
    ASSERT_EQ(sorted.size(), input.size());
    // The default is the largest size_t, which this turns into the full length.
    upto = std::min(upto, sorted.size());
    for (size_t k = 1; k < upto; ++k) {
        if (descending)
            EXPECT_GE(sorted[k - 1], sorted[k]) << "at " << k;
        else
            EXPECT_LE(sorted[k - 1], sorted[k]) << "at " << k;
    }
    // Sorts a copy, since perm is still needed in its own order. Only a permutation of 0 to n - 1
    // gives k at each place k, so lost or doubled positions show up here.
    std::vector<int> seen(perm);
    std::sort(seen.begin(), seen.end());
    for (size_t k = 0; k < seen.size(); ++k) EXPECT_EQ(seen[k], static_cast<int>(k));
    // Runs over all places, not just the first upto: a partial sort may leave its tail in any
    // order, but each number there must still match its recorded position.
    for (size_t k = 0; k < sorted.size(); ++k) EXPECT_EQ(sorted[k], input[perm[k]]) << "at " << k;
}

// Positions of a stable ascending (or descending) sort.
template <typename T>
std::vector<int> stablePerm(const std::vector<T>& v, bool descending = false) {
    std::vector<int> p(v.size());
    std::iota(p.begin(), p.end(), 0);
    // The comparison is strict both ways, so equal numbers count as equal and keep their input
    // order also when descending. For {2, 2, 1} the result is {2, 0, 1} ascending and {0, 1, 2}
    // descending.
    std::stable_sort(p.begin(), p.end(), [&](int a, int b) {
        return descending ? v[a] > v[b] : v[a] < v[b];
    });
    return p;
}

}  // namespace

// ---- radix sort ----------------------------------------------------------------------

TEST(RadixSort, SortsMixedSignsWithPermutation) {
    struct Case {
        std::vector<long_64> in;
        std::vector<long_64> out;
        std::vector<int> perm;
    };
    const std::vector<Case> cases = {
        {{3, -1, 2, -5, 0}, {-5, -1, 0, 2, 3}, {3, 1, 4, 2, 0}},
        // equal non-negatives keep input order, equal negatives come out reversed
        {{7, -2, 7, -2, 7, -2}, {-2, -2, -2, 7, 7, 7}, {5, 3, 1, 0, 2, 4}},
        // several bytes: values differing only in higher digits
        {{1L << 40, 256, 255, (1L << 40) + 1, -(1L << 33), -256, 0},
         {-(1L << 33), -256, 0, 255, 256, 1L << 40, (1L << 40) + 1},
         {4, 5, 6, 2, 1, 0, 3}},
        {{42}, {42}, {0}},
        {{}, {}, {}},
    };
    for (const auto& c : cases) {
        std::vector<long_64> v = c.in;
        // Filled with -1, which is no position, so the expected permutation can only come out if
        // the sort itself writes the starting positions when its last argument is true.
        std::vector<int> perm(v.size(), -1);
        Utilities::radixSort(static_cast<int>(v.size()), v.data(), perm.data(), true);
        EXPECT_EQ(v, c.out);
        EXPECT_EQ(perm, c.perm);
    }
}

namespace {

// The smallest number has no negation.
bool sortsTheEndsOfTheRange() {
    const long_64 most = std::numeric_limits<long_64>::max();
    const long_64 least = std::numeric_limits<long_64>::min();
    // The smallest number occurs at positions 1 and 4. Equal negatives come out reversed, so the
    // expected permutation begins with 4, 1.
    std::vector<long_64> v = {most, least, -1, least + 1, least};
    std::vector<int> perm(v.size(), -1);
    Utilities::radixSort(static_cast<int>(v.size()), v.data(), perm.data(), true);
    return v == std::vector<long_64>{least, least, least + 1, -1, most} &&
           perm == std::vector<int>{4, 1, 3, 2, 0};
}

}  // namespace

// In a child, so that a failed sort ends only the child.
TEST(RadixSort, SortsTheEndsOfTheRange) {
    // The result becomes the child's exit code, so a wrong order, which exits with 1, and a crash,
    // which ends in a signal, both fail the check.
    EXPECT_EXIT(std::exit(sortsTheEndsOfTheRange() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(RadixSort, KeepsGivenPermWithoutInitAndDrawsNothing) {
    std::vector<long_64> v = {30, 10, 20};
    // The entries are labels, not positions. Without initialisation each must travel with its
    // number: 10 stood beside 8, 20 beside 9 and 30 beside 7.
    std::vector<int> perm = {7, 8, 9};
    Utilities::mySRand(5);
    Utilities::radixSort(3, v.data(), perm.data(), false);
    EXPECT_EQ(v, (std::vector<long_64>{10, 20, 30}));
    EXPECT_EQ(perm, (std::vector<int>{8, 9, 7}));
    // The expected state is that of a stream seeded with 5 and an empty list of draws, so a single
    // draw inside the sort would make them differ.
    EXPECT_TRUE(Utilities::DrawingStream::current() == streamAfter(5, {}));
}

TEST(RadixSort, CountingPassReportsRemainingDigits) {
    std::vector<long_64> v = {0x102, 0x001, 0x201};
    std::vector<ulong_64> keys(v.begin(), v.end());
    std::vector<int> perm = {0, 1, 2};
    // One pass orders by the lowest byte of the keys and shifts them right by 8 bits. The low
    // bytes are 2, 1, 1, so 0x001 and 0x201 move ahead of 0x102, and the shifted keys are 0, 2, 1.
    // As some are not zero, the result is true: another pass is needed.
    EXPECT_TRUE(Utilities::cntSort(3, v.data(), keys.data(), 8, perm.data()));
    EXPECT_EQ(v, (std::vector<long_64>{0x001, 0x201, 0x102}));  // stable on the low byte
    EXPECT_EQ(keys, (std::vector<ulong_64>{0, 2, 1}));
    // Sorts by the second byte, after which no key has digits left. Numbers with equal digits keep
    // the order of the pass before, which is what makes a series of passes from the lowest byte up
    // give a full sort.
    EXPECT_FALSE(Utilities::cntSort(3, v.data(), keys.data(), 8, perm.data()));
    EXPECT_EQ(v, (std::vector<long_64>{0x001, 0x102, 0x201}));
    EXPECT_EQ(perm, (std::vector<int>{1, 0, 2}));
}

// ---- quick sort ----------------------------------------------------------------------

class QuickSortTable : public ::testing::TestWithParam<std::vector<double>> {};

TEST_P(QuickSortTable, SortsDoublesAndLongsWithPerm) {
    const std::vector<double> in = GetParam();
    const int n = static_cast<int>(in.size());
    Utilities::mySRand(99);
    std::vector<double> d = in;
    std::vector<int> pd(n);
    Utilities::quickSort(n, d.data(), pd.data(), true);
    expectSortedWithPerm(in, d, pd);

    // The conversion cuts off the fraction, so -1.5 becomes -1. The result is therefore checked
    // against the converted input and not against the doubles.
    const std::vector<long_64> inL(in.begin(), in.end());
    std::vector<long_64> l = inL;
    std::vector<int> pl(n);
    Utilities::quickSort(n, l.data(), pl.data(), true);
    expectSortedWithPerm(inL, l, pl);

    // Up to eleven elements it is a plain insertion sort: stable and without draws.
    if (n <= 11) {
        EXPECT_EQ(pd, stablePerm(in));
        EXPECT_EQ(pl, stablePerm(inL));
        // Checked after both sorts, so neither the doubles nor the longs may have drawn.
        EXPECT_TRUE(Utilities::DrawingStream::current() == streamAfter(99, {}));
    }
}

// The lengths lie on both sides of the switch from insertion to partitioning: 11 is the longest
// input that is only inserted, 12 the shortest that is split. The 15 equal numbers give one-sided
// partitions, and the last 30 mix ties, negatives and fractions.
INSTANTIATE_TEST_SUITE_P(
    Inputs, QuickSortTable,
    ::testing::Values(std::vector<double>{}, std::vector<double>{4},
                      std::vector<double>{2, 2, 1, 2, 1},                 // ties
                      std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},  // sorted
                      std::vector<double>{11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1},  // reversed
                      std::vector<double>{12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1},
                      std::vector<double>{5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5},
                      std::vector<double>{3, -1.5, 3, 0, 7, -1.5, 2, 9, 9, 0, 4, 8, 1, -2, 6,
                                          3, 5, 5, 0, -7, 11, 2, 2, 10, 1, -3, 4, 4, 6, 0}));

TEST(QuickSort, DrawsNothingFromTheStream) {
    // Twelve elements: one pivot over [0, 11], then both parts are short.
    std::vector<double> v = {9, 3, 7, 1, 11, 5, 0, 2, 10, 4, 8, 6};
    std::vector<int> perm(12);
    Utilities::mySRand(2024);
    Utilities::quickSort(12, v.data(), perm.data(), true);
    // Pivot positions are computed from the bounds of the range, so even a sort that partitions
    // leaves the stream as it was seeded.
    EXPECT_TRUE(Utilities::DrawingStream::current() == streamAfter(2024, {}));

    // Equal numbers: every partition puts the pivot first, so the ranges shrink by one
    // from the left and a pivot is taken over [l, 19] for l = 0 .. 8.
    std::vector<long_64> eq(20, 3);
    std::vector<int> pe(20);
    Utilities::mySRand(7);
    Utilities::quickSort(20, eq.data(), pe.data(), true);
    EXPECT_TRUE(Utilities::DrawingStream::current() == streamAfter(7, {}));
}

TEST(PivotAt, LiesInItsRangeAndDependsOnTheRangeOnly) {
    for (int l = -3; l < 40; ++l) {
        // A range of one number has just one choice, and the empty range [l, l - 1] gives l as
        // well, so a caller gets a defined answer for both.
        EXPECT_EQ(Utilities::pivotAt(l, l), l);
        EXPECT_EQ(Utilities::pivotAt(l, l - 1), l);
        for (int r = l + 1; r < 60; ++r) {
            const int p = Utilities::pivotAt(l, r);
            EXPECT_GE(p, l);
            EXPECT_LE(p, r);
            // The second call with the same range must repeat the first. An answer that depended
            // on earlier calls would break the repeatability of the sorts.
            EXPECT_EQ(Utilities::pivotAt(l, r), p);
        }
    }
    // scattered over a range, as a draw would be: every position of [0, 9] is taken by some
    // range [0, r] or [l, 9]
    std::vector<bool> seen(10, false);
    for (int r = 0; r < 2000; ++r) {
        const int p = Utilities::pivotAt(0, r);
        // If pivots are spread evenly, a range [0, r] hits a given position with chance 1 / (r +
        // 1). Over these 2000 ranges position 9 can expect about 5 hits and the lower ones more,
        // so a missing position points to a pivot that clusters.
        if (p < 10) seen[static_cast<size_t>(p)] = true;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 10);
}

// Whatever the stream's seed, the sorts and the selection leave it where it stood.
TEST(PivotAt, TheSortsAndTheSelectionLeaveTheStreamWhereItStood) {
    // Long enough for several levels of partitioning, where a draw for a pivot would take place.
    const int n = 80;
    std::vector<double> asc(n), desc(n);
    for (int k = 0; k < n; ++k) {
        asc[k] = k;
        desc[k] = n - 1 - k;
    }
    std::vector<int> perm(n);
    for (int seed : {1, 2, 3, 4, 5}) {
        std::vector<double> v = desc;
        Utilities::mySRand(seed);
        Utilities::quickSort(n, v.data(), perm.data(), true);
        EXPECT_TRUE(Utilities::DrawingStream::current() == streamAfter(seed, {})) << "quickSort, seed " << seed;
        EXPECT_EQ(v, asc);

        v = desc;
        Utilities::mySRand(seed);
        Utilities::partialMinSort(n, v.data(), perm.data(), 33, true);
        EXPECT_TRUE(Utilities::DrawingStream::current() == streamAfter(seed, {})) << "partialMinSort, seed " << seed;
        // A partial sort promises an order for the requested 33 places only, so the rest is left
        // out of the comparison.
        EXPECT_EQ(std::vector<double>(v.begin(), v.begin() + 33), std::vector<double>(asc.begin(), asc.begin() + 33));

        v = asc;
        Utilities::mySRand(seed);
        Utilities::partialMaxSort(n, v.data(), perm.data(), 33, true);
        EXPECT_TRUE(Utilities::DrawingStream::current() == streamAfter(seed, {})) << "partialMaxSort, seed " << seed;
        EXPECT_EQ(std::vector<double>(v.begin(), v.begin() + 33), std::vector<double>(desc.begin(), desc.begin() + 33));

        int ind = -1;
        Utilities::mySRand(seed);
        // The numbers are 0 to 79, each once, so the number of rank 57 is 57 itself.
        EXPECT_EQ(Utilities::ithValue(desc, 57, ind, false), 57);
        EXPECT_TRUE(Utilities::DrawingStream::current() == streamAfter(seed, {})) << "ithValue, seed " << seed;
    }
}

TEST(Partition, PivotIsLastAndEqualsGoRight) {
    std::vector<double> v = {5, 1, 3, 6, 3, 2, 3};
    std::vector<int> perm = {0, 1, 2, 3, 4, 5, 6};
    // The pivot is the last number, 3. The 1 is swapped to the front, then the 2 behind it, which
    // gives 1, 2, 3, 6, 3, 5, 3. Last, the pivot goes to place 2 by trading with the equal 3
    // there; only the permutation shows this swap, as 2 and 6 change places.
    const int m = Utilities::partition(v.data(), 0, 6, perm.data());
    EXPECT_EQ(m, 2);
    EXPECT_EQ(v, (std::vector<double>{1, 2, 3, 6, 3, 5, 3}));
    EXPECT_EQ(perm, (std::vector<int>{1, 5, 6, 3, 4, 0, 2}));

    std::vector<long_64> w = {5, 1, 3, 6, 3, 2, 3};
    // The form without a permutation must make the same moves as the one with it.
    EXPECT_EQ(Utilities::partition(w.data(), 0, 6), 2);
    EXPECT_EQ(w, (std::vector<long_64>{1, 2, 3, 6, 3, 5, 3}));

    std::vector<double> x = {5, 1, 3, 6, 3, 2, 3};
    std::vector<int> px = {0, 1, 2, 3, 4, 5, 6};
    // Mirrored: numbers larger than the pivot 3 go left, so 5 stays, 6 trades places with 1, and
    // the pivot lands at place 2 again.
    EXPECT_EQ(Utilities::maxPartition(x.data(), 0, 6, px.data()), 2);
    EXPECT_EQ(x, (std::vector<double>{5, 6, 3, 1, 3, 2, 3}));
    EXPECT_EQ(px, (std::vector<int>{0, 3, 6, 1, 4, 5, 2}));
}

// ---- partial sorts -------------------------------------------------------------------

TEST(PartialSort, PlacesTheExtremesInOrder) {
    const std::vector<double> in = pseudoRandom<double>(40, 3);
    // Covers no places at all, fewer than 10, where a selection sort does the work, 10 and more,
    // where pivots come in, the whole array, and a request for more places than there are numbers.
    for (int ne : {0, 1, 5, 9, 10, 15, 39, 40, 60}) {
        for (bool max : {false, true}) {
            std::vector<double> v = in;
            std::vector<int> perm(40, -1);
            Utilities::mySRand(ne);
            if (max)
                Utilities::partialMaxSort(40, v.data(), perm.data(), ne, true);
            else
                Utilities::partialMinSort(40, v.data(), perm.data(), ne, true);
            // With nothing to place the numbers stay as they are, but the positions must still be
            // initialised from -1 to the identity.
            if (ne == 0) {
                EXPECT_EQ(v, in);
                std::vector<int> identity(40);
                std::iota(identity.begin(), identity.end(), 0);
                EXPECT_EQ(perm, identity);
                continue;
            }
            // A request for 60 places out of 40 counts as 40.
            const size_t placed = std::min<size_t>(ne, 40);
            expectSortedWithPerm(in, v, perm, max, placed);
            std::vector<double> ref = in;
            if (max)
                std::sort(ref.begin(), ref.end(), std::greater<double>());
            else
                std::sort(ref.begin(), ref.end());
            // Ascending places alone would not show that the right numbers were chosen, so the
            // head is also compared with that of a full sort.
            EXPECT_TRUE(std::equal(ref.begin(), ref.begin() + placed, v.begin()))
                << "ne=" << ne << " max=" << max;
        }
    }
}

TEST(PartialSort, SmallRangesUseSelectionOrInsertionWithoutDraws) {
    // 11 elements, 9 places: selection sort; 11 elements, all places: insertion sort.
    const std::vector<double> in = {4, 2, 9, 2, 7, 1, 8, 3, 3, 6, 5};
    for (int ne : {9, 11}) {
        std::vector<double> v = in;
        std::vector<int> perm(11);
        Utilities::mySRand(1);
        Utilities::partialMinSort(11, v.data(), perm.data(), ne, true);
        // A selection sort may swap equal numbers out of their input order, so the positions are
        // checked as a valid permutation and not against a stable one.
        expectSortedWithPerm(in, v, perm, false, ne);
        EXPECT_TRUE(Utilities::DrawingStream::current() == streamAfter(1, {}));
    }
}

TEST(PartialSort, DrawsNothingOverEqualNumbers) {
    // Equal numbers: each partition leaves the pivot at l; ranges [l, 19] take a pivot while
    // ne - l >= 10, i.e. for l = 0 .. 5, then a selection sort finishes.
    for (bool max : {false, true}) {
        std::vector<double> v(20, 1.5);
        std::vector<int> perm(20);
        // After the six partitions the range starts at 6 and 15 - 6 = 9 places are left, fewer
        // than the 10 that call for a pivot.
        Utilities::mySRand(31);
        if (max)
            Utilities::partialMaxSort(20, v.data(), perm.data(), 15, true);
        else
            Utilities::partialMinSort(20, v.data(), perm.data(), 15, true);
        EXPECT_TRUE(Utilities::DrawingStream::current() == streamAfter(31, {})) << max;
    }
}

// ---- insertion, selection and merge ---------------------------------------------------

TEST(InsertionSort, IsStableInBothDirections) {
    const std::vector<double> in = {3, 1, 3, 2, 1, 3};
    std::vector<double> a = in;
    std::vector<int> pa = {0, 1, 2, 3, 4, 5};
    Utilities::insertionSort(6, a.data(), pa.data());
    EXPECT_EQ(a, (std::vector<double>{1, 1, 2, 3, 3, 3}));
    // The two 1s come from positions 1 and 4 and the three 3s from 0, 2 and 5, each group in input
    // order. The descending sort below has to keep the same order within its groups.
    EXPECT_EQ(pa, (std::vector<int>{1, 4, 3, 0, 2, 5}));

    std::vector<long_64> b(in.begin(), in.end());
    std::vector<int> pb = {0, 1, 2, 3, 4, 5};
    Utilities::maxInsertionSort(6, b.data(), pb.data());
    EXPECT_EQ(b, (std::vector<long_64>{3, 3, 3, 2, 1, 1}));
    EXPECT_EQ(pb, (std::vector<int>{0, 2, 5, 3, 1, 4}));
}

TEST(SelectionSort, PlacesFirstOccurrencesUpToK) {
    struct Case {
        // The number of places to fill from the front; -1 fills them all and 0 changes nothing.
        int k;
        bool max;
        std::vector<long_64> out;
        std::vector<int> perm;
    };
    const std::vector<long_64> in = {4, 1, 3, 1, 5};
    // For k = 2 the first 1 trades places with 4, giving 1, 4, 3, 1, 5; then the other 1, at place
    // 3, trades with 4 again. The array happens to be sorted after these two swaps, which is why k
    // = 2 and k = -1 expect the same.
    const std::vector<Case> cases = {
        {-1, false, {1, 1, 3, 4, 5}, {1, 3, 2, 0, 4}},
        {2, false, {1, 1, 3, 4, 5}, {1, 3, 2, 0, 4}},
        {1, false, {1, 4, 3, 1, 5}, {1, 0, 2, 3, 4}},
        {0, false, {4, 1, 3, 1, 5}, {0, 1, 2, 3, 4}},
        {-1, true, {5, 4, 3, 1, 1}, {4, 0, 2, 3, 1}},  // not stable: the two 1s swap
        {1, true, {5, 1, 3, 1, 4}, {4, 1, 2, 3, 0}},
    };
    for (const auto& c : cases) {
        std::vector<long_64> v = in;
        std::vector<int> perm = {0, 1, 2, 3, 4};
        if (c.max)
            Utilities::maxSelectionSort(5, v.data(), perm.data(), c.k);
        else
            Utilities::selectionSort(5, v.data(), perm.data(), c.k);
        EXPECT_EQ(v, c.out) << "k=" << c.k << " max=" << c.max;
        EXPECT_EQ(perm, c.perm) << "k=" << c.k << " max=" << c.max;
    }
    std::vector<double> d = {2.5, -1, 0.5};
    std::vector<int> pd = {0, 1, 2};
    Utilities::selectionSort(3, d.data(), pd.data(), -1);
    EXPECT_EQ(d, (std::vector<double>{-1, 0.5, 2.5}));
    EXPECT_EQ(pd, (std::vector<int>{1, 2, 0}));
}

TEST(Merge, TwoRunsIntoOutputArraysLeftFirstOnTies) {
    std::vector<double> v = {1, 4, 2, 3};
    std::vector<int> perm = {10, 11, 12, 13};
    std::vector<double> out(4);
    std::vector<int> pout(4);
    // The fourth argument is the last index of the left run, not its length: 1 splits the array
    // into {1, 4} and {2, 3}.
    Utilities::merge(4, v.data(), perm.data(), 1, out.data(), pout.data());
    EXPECT_EQ(out, (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(pout, (std::vector<int>{10, 12, 13, 11}));
    EXPECT_EQ(v, (std::vector<double>{1, 4, 2, 3}));

    std::vector<long_64> l = {2, 5, 5, 1, 2, 5, 9};
    std::vector<int> pl = {0, 1, 2, 3, 4, 5, 6};
    std::vector<long_64> lout(7);
    std::vector<int> plout(7);
    // The runs are {2, 5, 5} and {1, 2, 5, 9}. On a tie the left one goes first, so the 2 from
    // position 0 precedes the one from 4, and the 5s come from 1, 2 and then 5. Without this rule
    // a merge sort would not be stable.
    Utilities::merge(7, l.data(), pl.data(), 2, lout.data(), plout.data());
    EXPECT_EQ(lout, (std::vector<long_64>{1, 2, 2, 5, 5, 5, 9}));
    EXPECT_EQ(plout, (std::vector<int>{3, 0, 4, 1, 2, 5, 6}));

    // An empty right run (m = n - 1) copies the left run.
    std::vector<double> one = {3, 4};
    std::vector<int> pone = {0, 1};
    Utilities::merge(2, one.data(), pone.data(), 1, out.data(), pout.data());
    // Only two results are written here, so the rest of the reused output still holds numbers of
    // the first merge and is not looked at.
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[1], 4);
}

TEST(MergeSort, SortsInPlace) {
    // Includes the empty and the single array, and odd lengths, where the halves of a split cannot
    // be equal.
    for (int n : {0, 1, 2, 7, 33}) {
        std::vector<double> d = pseudoRandom<double>(n, n + 1);
        std::vector<double> expected = d;
        std::sort(expected.begin(), expected.end());
        Utilities::mergeSort(d.data(), n);
        EXPECT_EQ(d, expected);

        std::vector<long_64> l = pseudoRandom<long_64>(n, n + 2);
        std::vector<long_64> expectedL = l;
        std::sort(expectedL.begin(), expectedL.end());
        Utilities::mergeSort(l.data(), n);
        EXPECT_EQ(l, expectedL);
    }
    std::vector<long_64> runs = {9, 1, 3, 8, 2, 4, 0};
    // The arguments are first index, last index of the left run and last index of the right: {1,
    // 3, 8} from 1 to 3 and {2, 4} from 4 to 5. The 9 before and the 0 after lie outside and must
    // stay.
    Utilities::merge(runs.data(), 1, 3, 5);
    EXPECT_EQ(runs, (std::vector<long_64>{9, 1, 2, 3, 4, 8, 0}));
}

// ---- selection -----------------------------------------------------------------------

TEST(IthValue, SelectsByRankAndLeavesInputAlone) {
    struct Case {
        // A rank counted from 0, from the smallest number or, if max is set, from the largest.
        // Ranks outside the array are pulled to its ends: with three numbers 7 acts as 2 and -3 as
        // 0.
        int i;
        bool max;
        double value;
        // The position of the selected number in the input, not in the copy that the selection
        // rearranges.
        int ind;
    };
    const std::vector<Case> cases = {
        {0, false, 1, 1}, {1, false, 4, 2}, {2, false, 5, 0}, {7, false, 5, 0},
        {-3, false, 1, 1}, {0, true, 5, 0}, {1, true, 4, 2}, {9, true, 1, 1},
    };
    std::vector<double> d = {5, 1, 4};
    std::vector<long_64> l = {5, 1, 4};
    for (const auto& c : cases) {
        int ind = -1;
        EXPECT_EQ(Utilities::ithValue(3, d.data(), c.i, ind, c.max), c.value);
        EXPECT_EQ(ind, c.ind);
        ind = -1;
        EXPECT_EQ(Utilities::ithValue(l, c.i, ind, c.max), static_cast<long_64>(c.value));
        EXPECT_EQ(ind, c.ind);
    }
    EXPECT_EQ(d, (std::vector<double>{5, 1, 4}));
    EXPECT_EQ(l, (std::vector<long_64>{5, 1, 4}));
}

TEST(IthValue, AgreesWithFullSortForEveryRank) {
    const std::vector<double> in = pseudoRandom<double>(37, 11);
    std::vector<double> asc = in;
    std::sort(asc.begin(), asc.end());
    Utilities::mySRand(3);
    for (int i = 0; i < 37; ++i) {
        int ind = -1;
        EXPECT_EQ(Utilities::ithValue(in, i, ind, false), asc[i]);
        // With ties several positions hold the same number, so the check is that the reported one
        // holds the right value, not that it is a particular one.
        EXPECT_EQ(in[ind], asc[i]);
        // Rank i from the largest is rank 36 - i from the smallest among 37 numbers.
        EXPECT_EQ(Utilities::ithValue(in, i, ind, true), asc[36 - i]);
        EXPECT_EQ(in[ind], asc[36 - i]);
    }
}

TEST(Ith, LeavesTheSmallestBeforeTheRankAndDrawsNothing) {
    std::vector<double> v = {8, 3, 5, 1, 9, 2, 7};
    std::vector<int> perm = {0, 1, 2, 3, 4, 5, 6};
    int ind = -1;
    // This form works in place, unlike ithValue. The bounds 0 and 6 are both included, and rank 2
    // is the third smallest number, the 3 from position 1.
    EXPECT_EQ(Utilities::ith(v.data(), 0, 6, 2, perm.data(), ind), 3);
    EXPECT_EQ(ind, 1);
    std::vector<double> head(v.begin(), v.begin() + 3);
    // The selection only promises which numbers stand up to the rank, not their order, so the head
    // is sorted before it is compared.
    std::sort(head.begin(), head.end());
    EXPECT_EQ(head, (std::vector<double>{1, 2, 3}));
    // The array is only partly ordered now, but each number must still be found in the original
    // through its position.
    for (int k = 0; k < 7; ++k) EXPECT_EQ(v[k], (std::vector<double>{8, 3, 5, 1, 9, 2, 7})[perm[k]]);

    // Equal numbers: the pivot always lands at l, so a pivot is taken over [l, 9] for l = 0 .. i.
    for (int i : {3, 9}) {
        std::vector<long_64> eq(10, 4);
        Utilities::mySRand(17);
        int where = -1;
        EXPECT_EQ(Utilities::ithValue(10, eq.data(), i, where, false), 4);
        EXPECT_TRUE(Utilities::DrawingStream::current() == streamAfter(17, {})) << "i=" << i;
    }
    // A single number, and two numbers.
    double single = 2.5;
    Utilities::mySRand(4);
    EXPECT_EQ(Utilities::ithValue(1, &single, 0, ind, true), 2.5);
    EXPECT_EQ(ind, 0);
    EXPECT_TRUE(Utilities::DrawingStream::current() == streamAfter(4, {}));
    std::vector<double> two = {6, 2};
    Utilities::mySRand(4);
    EXPECT_EQ(Utilities::ithValue(2, two.data(), 1, ind, false), 6);
    EXPECT_EQ(ind, 0);
    EXPECT_TRUE(Utilities::DrawingStream::current() == streamAfter(4, {}));
}

TEST(Cvar, MeanOfTheTail) {
    struct Case {
        std::vector<double> in;
        // Rank of the last number in the tail, so the mean takes i + 1 numbers: for {4, 1, 3, 2}
        // and i = 1 it is (1 + 2) / 2 = 1.5, or (4 + 3) / 2 = 3.5 from the top.
        int i;
        bool max;
        double value;
        // Position of the number at the inner edge of the tail. For the tail 1, 2 it is that of
        // the 2, which is 3.
        int ind;
    };
    const std::vector<Case> cases = {
        {{4, 1, 3, 2}, 1, false, 1.5, 3},
        {{4, 1, 3, 2}, 1, true, 3.5, 2},
        {{4, 1, 3, 2}, 3, false, 2.5, 0},
        {{4, 1, 3, 2}, 8, true, 2.5, 1},  // rank clamped to the last
        {{4, 1, 3, 2}, 2, true, 3.0, 3},
        {{7}, 0, false, 7.0, 0},            // a single number is its own tail mean
        {{7}, 3, true, 7.0, 0},
        {{-7}, -2, false, -7.0, 0},
    };
    for (const auto& c : cases) {
        std::vector<double> v = c.in;
        int ind = -1;
        EXPECT_DOUBLE_EQ(Utilities::cvar(static_cast<int>(v.size()), v.data(), c.i, ind, c.max),
                         c.value);
        EXPECT_EQ(ind, c.ind);
        // The pointer form gets a writable array, yet has to leave it as it was.
        EXPECT_EQ(v, c.in);

        const std::vector<long_64> l(c.in.begin(), c.in.end());
        ind = -1;
        EXPECT_DOUBLE_EQ(Utilities::cvar(l, c.i, ind, c.max), c.value);
        EXPECT_EQ(ind, c.ind);
    }
    // Ties: the witness is one of the tied inputs.
    const std::vector<double> tied = {2, 2, 5, 2};
    int witness = -1;
    EXPECT_DOUBLE_EQ(Utilities::cvar(tied, 2, witness, false), 2.0);
    // Which of the three equal numbers is reported is left open; position 2, which holds the 5,
    // would be wrong.
    EXPECT_EQ(tied[witness], 2);
    // The mean is taken in doubles, also over longs.
    int ind = -1;
    // The tail is 1 and 2. Dividing their sum 3 by 2 in whole numbers would lose the half.
    EXPECT_DOUBLE_EQ(Utilities::cvar(std::vector<long_64>{1, 2, 9}, 1, ind, false), 1.5);
    EXPECT_EQ(ind, 1);
}

TEST(Cvar, DrawsNothingLikeTheSelection) {
    std::vector<double> eq(10, 1.25);
    int ind = -1;
    Utilities::mySRand(8);
    EXPECT_DOUBLE_EQ(Utilities::cvar(10, eq.data(), 4, ind, true), 1.25);
    EXPECT_TRUE(Utilities::DrawingStream::current() == streamAfter(8, {}));
}

TEST(CvarChecks, RankZeroOverSeveralNumbersStops) {
    std::vector<double> v = {1, 2};
    int ind = 0;
    // A rank of 0 is accepted for a single number, as the cases above show, but with two or more
    // numbers the check on the rank must stop the call.
    EXPECT_CHECK_FAILS(Utilities::cvar(2, v.data(), 0, ind, false), "i>0");
}

// ---- the same outcome as the plain scheme, in fewer steps over equal numbers ----------

namespace {

// The routines as the plain scheme states them: a pivot taken at every level, a Lomuto
// partition with a strict comparison, recursion on both parts.
namespace Plain {

// Needs the pivot at v[r]. Numbers that come before it are gathered in front of li, and the pivot
// is then swapped to li, its final place. The strict comparison sends equal numbers right, so a
// range of one repeated number returns l. A NaN compares false either way: as a pivot it also
// returns l, and as a number it goes right.
template <typename T, typename Before>
int partition(T* v, int l, int r, int* perm, Before before) {
    const T pivot = v[r];
    int li = l;
    for (int i = l; i <= r; ++i) {
        if (before(v[i], pivot)) {
            std::swap(v[li], v[i]);
            // The positions take part in each swap of the numbers; a missed one would attach a
            // number to the wrong origin.
            std::swap(perm[li], perm[i]);
            ++li;
        }
    }
    std::swap(v[li], v[r]);
    std::swap(perm[li], perm[r]);
    return li;
}

// Moves the chosen pivot to the end of the range, where partition looks for it. Both sides of the
// comparison take their pivots from pivotAt, so a difference between them comes from the
// partitioning and not from the choice of pivot.
template <typename T>
void placePivot(T* v, int l, int r, int* perm) {
    const int p = Utilities::pivotAt(l, r);
    std::swap(v[p], v[r]);
    std::swap(perm[p], perm[r]);
}

template <typename T>
void quickSort(T* v, int l, int r, int* perm) {
    // True from 12 numbers on; up to 11 are inserted.
    if (r > l + 10) {
        placePivot(v, l, r, perm);
        const int m = partition(v, l, r, perm, std::less<T>());
        // The pivot at m is left out of both parts, so the ranges shrink even when all numbers are
        // equal. Then m is l, and the left part is empty and goes to the insertion sort with
        // length 0.
        quickSort(v, l, m - 1, perm);
        quickSort(v, m + 1, r, perm);
    } else {
        Utilities::insertionSort(r - l + 1, v + l, perm + l);
    }
}

template <bool Max>
void partialSort(double* v, int l, int r, int* perm, int ne) {
    // ne counts places from the start of the whole array, while l moves to the right, so this is
    // what is still to be filled in this range. A requested count of 0 or less ends at once.
    const int rem = ne - l;
    if (rem <= 0) return;
    if (rem < 10) {
        if (Max) Utilities::maxSelectionSort(r - l + 1, v + l, perm + l, rem);
        else Utilities::selectionSort(r - l + 1, v + l, perm + l, rem);
    } else if (r > l + 10) {
        placePivot(v, l, r, perm);
        const int m = Max ? partition(v, l, r, perm, std::greater<double>())
                          : partition(v, l, r, perm, std::less<double>());
        partialSort<Max>(v, l, m - 1, perm, ne);
        // The right part is visited only if the requested places reach beyond the pivot. For ne =
        // m + 1 nothing remains after it, and the call returns at once.
        if (m < ne) partialSort<Max>(v, m + 1, r, perm, ne);
    } else {
        if (Max) Utilities::maxInsertionSort(r - l + 1, v + l, perm + l);
        else Utilities::insertionSort(r - l + 1, v + l, perm + l);
    }
}

template <typename T>
T ith(T* v, int l, int r, int i, int* perm, int& ind) {
    // i stays within [l, r], as each round keeps the side that holds it. The pivot is dropped
    // every time, so the range shrinks until the pivot lands on i, at the latest when a single
    // number is left. Unlike the sorts, this never switches to a simpler method for short ranges.
    for (;;) {
        placePivot(v, l, r, perm);
        const int m = partition(v, l, r, perm, std::less<T>());
        if (m == i) {
            ind = perm[m];
            return v[m];
        }
        if (i < m) r = m - 1;
        else l = m + 1;
    }
}

}  // namespace Plain

// Inputs that make the partitions degenerate: long runs of one number, a few others, NaNs,
// both zeros, all equal.
std::vector<double> tiedInput(boost::random::mt19937& g, int n) {
    auto pick = [&](int lo, int hi) { return boost::random::uniform_int_distribution<int>(lo, hi)(g); };
    // The kinds grow harder: 0 is one repeated number, 1 adds up to three others, 2 up to n
    // others, 3 mixes in NaN and -0.0, and 4 adds halves as well.
    const int kind = pick(0, 4);
    const double common = pick(-3, 3);
    std::vector<double> v(static_cast<size_t>(n), common);
    if (kind == 0) return v;
    const int others = kind == 1 ? pick(1, 3) : pick(0, n);
    for (int k = 0; k < others; ++k) {
        double x = pick(-4, 4);
        const int special = pick(0, 9);
        if (kind >= 3 && special == 0) x = std::numeric_limits<double>::quiet_NaN();
        if (kind >= 3 && special == 1) x = -0.0;
        if (kind == 4 && special == 2) x = 0.5 * pick(-8, 8);
        // Positions may be drawn more than once, so the number of replaced entries can be smaller
        // than others.
        v[static_cast<size_t>(pick(0, n - 1))] = x;
    }
    return v;
}

// Equal as stored: NaNs match NaNs, and -0.0 does not match 0.0.
bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    // The sizes are compared first, because memcmp reads as many bytes from b as a holds.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

std::vector<int> identity(int n) {
    std::vector<int> p(static_cast<size_t>(n));
    std::iota(p.begin(), p.end(), 0);
    return p;
}

}  // namespace

// The sorts and the selection end with the numbers, the positions and the random stream
// exactly where the plain scheme leaves them, over inputs full of ties.
TEST(TiedInputs, SortsAndSelectionMatchThePlainSchemePivotForPivot) {
    // A fixed seed, so a failing round can be repeated and its number in the trace is enough to
    // find it.
    boost::random::mt19937 g(2718);
    for (int round = 0; round < 400; ++round) {
        // Every fourth round may have up to 400 numbers, which gives deep partitioning; the others
        // stay at 60 or below, close to the switches between methods.
        const int n = boost::random::uniform_int_distribution<int>(1, round % 4 == 0 ? 400 : 60)(g);
        const std::vector<double> in = tiedInput(g, n);
        const int seed = round + 1;
        // Includes -1 and n, one step outside the valid ranks at either end.
        const int rank = boost::random::uniform_int_distribution<int>(-1, n)(g);
        SCOPED_TRACE("round " + std::to_string(round) + ", n " + std::to_string(n));

        std::vector<double> a = in, b = in;
        // The tested sort writes its own starting positions here, while the plain one expects them
        // ready, so only pb begins as the identity.
        std::vector<int> pa(static_cast<size_t>(n)), pb = identity(n);
        Utilities::mySRand(seed);
        Utilities::quickSort(n, a.data(), pa.data(), true);
        // A copy of the state, taken before the stream is seeded again for the plain scheme.
        const boost::random::mt19937 afterSort = Utilities::DrawingStream::current();
        Utilities::mySRand(seed);
        Plain::quickSort(b.data(), 0, n - 1, pb.data());
        ASSERT_TRUE(sameBits(a, b));
        ASSERT_EQ(pa, pb);
        ASSERT_TRUE(afterSort == Utilities::DrawingStream::current());

        std::vector<long_64> la(in.size()), lb;
        // Converting a NaN to an integer is undefined, so it is replaced by 9, which lies outside
        // the range -4 to 4 of the other numbers. Cutting off the halves adds more ties.
        for (size_t k = 0; k < in.size(); ++k) la[k] = std::isnan(in[k]) ? 9 : static_cast<long_64>(in[k]);
        lb = la;
        pa = identity(n);
        pb = identity(n);
        Utilities::mySRand(seed);
        // This time the positions are supplied and not initialised, so the other setting of the
        // flag is compared as well.
        Utilities::quickSort(n, la.data(), pa.data(), false);
        const boost::random::mt19937 afterLong = Utilities::DrawingStream::current();
        Utilities::mySRand(seed);
        Plain::quickSort(lb.data(), 0, n - 1, pb.data());
        ASSERT_EQ(la, lb);
        ASSERT_EQ(pa, pb);
        ASSERT_TRUE(afterLong == Utilities::DrawingStream::current());

        for (bool max : {false, true}) {
            // Both arrays were sorted by the previous pass and have to start from the raw input
            // again.
            a = in;
            b = in;
            pa = identity(n);
            pb = identity(n);
            Utilities::mySRand(seed);
            if (max) Utilities::partialMaxSort(n, a.data(), pa.data(), rank, false);
            else Utilities::partialMinSort(n, a.data(), pa.data(), rank, false);
            const boost::random::mt19937 afterPartial = Utilities::DrawingStream::current();
            Utilities::mySRand(seed);
            if (max) Plain::partialSort<true>(b.data(), 0, n - 1, pb.data(), rank);
            else Plain::partialSort<false>(b.data(), 0, n - 1, pb.data(), rank);
            ASSERT_TRUE(sameBits(a, b)) << "max " << max;
            ASSERT_EQ(pa, pb) << "max " << max;
            ASSERT_TRUE(afterPartial == Utilities::DrawingStream::current()) << "max " << max;

            // The selection, through its public form: the copy is negated for the largest.
            const int i = std::min(std::max(rank, 0), n - 1);
            int ind = -1;
            Utilities::mySRand(seed);
            const double got = Utilities::ithValue(in, rank, ind, max);
            const boost::random::mt19937 afterIth = Utilities::DrawingStream::current();
            b = in;
            if (max)
                for (double& x : b) x = -x;
            pb = identity(n);
            int expectedInd = -1;
            Utilities::mySRand(seed);
            // ithValue pulls the rank into the array itself, but the plain loop would never meet a
            // rank outside its range. It therefore gets the clamped one: -1 becomes 0 and n
            // becomes n - 1.
            double expected = Plain::ith(b.data(), 0, n - 1, i, pb.data(), expectedInd);
            // The smallest of the negated numbers is the largest of the originals, so the sign is
            // turned back. Doing it twice also restores the sign of zeros, which the bitwise
            // comparison needs.
            if (max) expected = -expected;
            // Wrapped as arrays of one number, so that a selected NaN equals itself and the two
            // zeros are told apart.
            ASSERT_TRUE(sameBits({got}, {expected})) << "max " << max;
            ASSERT_EQ(ind, expectedInd) << "max " << max;
            ASSERT_TRUE(afterIth == Utilities::DrawingStream::current()) << "max " << max;
        }
    }
}
