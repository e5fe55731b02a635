/*
 * Exercises the array, bag, set, bucket-list and heap containers with GoogleTest, pinning exact
 * handles, capacities and orders rather than mere membership. Much of it is table-driven: a case
 * struct supplies the input and expected result, a parameterised fixture runs it, and small
 * helpers flatten a container into a vector so that the whole order is compared at once.
 * Randomised tests run the heap and the bucket lists in step with simple models. Injected
 * allocation failures are confined to inner scopes, because the assertions around them need memory
 * too. Misuse is checked by expecting a failure whose text contains an assertion message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/random/mersenne_twister.hpp>

#include "KESTALIB/array.h"
#include "KESTALIB/bag.h"
#include "KESTALIB/bucketLists.h"
#include "KESTALIB/heap.h"
#include "KESTALIB/set.h"
#include "support/failing_allocation.h"
#include "support/output_capture.h"
#include "support/thrown_text.h"

using DataStructures::Array;
using DataStructures::Bag;
using DataStructures::Heap;
using DataStructures::Set;

namespace {

// ---------------------------------------------------------------- Array

// Table rows print by their name (their padding bytes are not worth printing).
template <typename Row>
auto operator<<(std::ostream& os, const Row& row) -> decltype(row.name, os) {
    // The trailing return type mentions row.name, so this overload drops out for types without
    // that member. GrowthCase and ShrinkCase have none and keep the framework's own printing.
    return os << row.name;
}

// One write at index and the capacity it must leave behind. The index is absolute, offset
// included: with capacity 4 and offset 10, index 13 is the last slot that fits and 14 is the first
// that forces growth.
struct GrowthCase {
    long_64 capacity, offset, index, expectedCapacity;
};

class ArrayGrowth : public ::testing::TestWithParam<GrowthCase> {};

TEST_P(ArrayGrowth, GrowsByDoublingAndKeepsElements) {
    const GrowthCase c = GetParam();
    Array<long> a(c.capacity, c.offset);
    for (long_64 i = 0; i < c.capacity; ++i) a[c.offset + i] = 100 + i;
    // The one write under test. It may land past the end, in which case operator[] has to grow the
    // block and carry the old elements over before yielding the slot.
    a[c.index] = -7;
    EXPECT_EQ(a.getSize(), c.expectedCapacity);
    for (long_64 i = 0; i < c.capacity; ++i) {
        // In some rows the written index lies inside the initial capacity, as in {4, 0, 3, 4}, so
        // that slot no longer holds its fill value and is checked separately below.
        if (c.offset + i != c.index) {
            EXPECT_EQ(a[c.offset + i], 100 + i) << "index " << c.offset + i;
        }
    }
    EXPECT_EQ(a[c.index], -7);
}

// Capacity doubles until the slot fits: slot 9 takes 4 to 8 to 16. An empty array starts from 1,
// so slot 5 takes it through 1, 2 and 4 to 8. With offset 10, index 19 is again slot 9 and gives
// 16.
INSTANTIATE_TEST_SUITE_P(Table, ArrayGrowth,
                         ::testing::Values(GrowthCase{4, 0, 9, 16}, GrowthCase{4, 0, 4, 8},
                                           GrowthCase{4, 0, 3, 4}, GrowthCase{1, 0, 1, 2},
                                           GrowthCase{0, 0, 0, 1}, GrowthCase{0, 0, 5, 8},
                                           GrowthCase{4, 10, 13, 4}, GrowthCase{4, 10, 14, 8},
                                           GrowthCase{4, 10, 19, 16}, GrowthCase{0, 3, 3, 1}));

// The expected capacity is the smallest halving still strictly greater than keep. Keeping 3 of 16
// goes 8, 4 and stops, since 2 is too small; keeping 4 stops at 8, because 4 is not greater than
// 4. Capacities 1 and 0 stay as they are.
struct ShrinkCase {
    long_64 capacity, keep, expectedCapacity;
};

class ArrayShrink : public ::testing::TestWithParam<ShrinkCase> {};

TEST_P(ArrayShrink, KeepsLeadingElementsInSmallestSufficientHalving) {
    const ShrinkCase c = GetParam();
    Array<int> a(c.capacity, 5);
    // Squares differ from slot to slot, so an element moved to the wrong place shows up, and the
    // offset of 5 checks that shrinking leaves the index base alone.
    for (long_64 i = 0; i < c.capacity; ++i) a[5 + i] = static_cast<int>(i * i);
    a.shrink(c.keep);
    EXPECT_EQ(a.getSize(), c.expectedCapacity);
    for (long_64 i = 0; i < c.keep; ++i) EXPECT_EQ(a[5 + i], i * i);
    // The size is read a second time because operator[] grows the array when an index lies past
    // its capacity; a block cut too short would be silently enlarged by the loop above.
    EXPECT_EQ(a.getSize(), c.expectedCapacity) << "reading kept elements must not grow";
}

INSTANTIATE_TEST_SUITE_P(Table, ArrayShrink,
                         ::testing::Values(ShrinkCase{16, 3, 4}, ShrinkCase{16, 8, 16},
                                           ShrinkCase{16, 0, 1}, ShrinkCase{16, 7, 8},
                                           ShrinkCase{16, 4, 8}, ShrinkCase{16, 15, 16},
                                           ShrinkCase{1, 0, 1}, ShrinkCase{0, 0, 0}));

TEST(Array, CopyAndAssignmentCarryOffsetAndElements) {
    Array<int> source(2, 3);
    source[3] = 11;
    source[4] = 12;

    Array<int> copy(source);
    EXPECT_EQ(copy.getSize(), 2);
    EXPECT_EQ(copy[3], 11);
    EXPECT_EQ(copy[4], 12);
    copy[3] = 99;
    EXPECT_EQ(source[3], 11) << "a copy owns its own block";

    // A smaller source overwrites only its own capacity; the larger block stays.
    Array<int> larger(8, 0);
    for (int i = 0; i < 8; ++i) larger[i] = -i;
    larger = source;
    EXPECT_EQ(larger.getSize(), 8);
    EXPECT_EQ(larger[3], 11);
    EXPECT_EQ(larger[4], 12);
    // The assignment also brought over offset 3, so slot k is now read at index 3 + k. Slots 0 and
    // 1 were overwritten, while slots 2 to 7 keep their old values: index 5 is slot 2 and still
    // holds -2.
    for (int i = 5; i < 11; ++i) EXPECT_EQ(larger[i], -(i - 3)) << "slot " << i - 3;

    // A larger source replaces the block.
    Array<int> smaller(1, 0);
    smaller = larger;
    EXPECT_EQ(smaller.getSize(), 8);
    EXPECT_EQ(smaller[3], 11);
    // Index 10 is slot 7 under the carried offset 3, the last of the eight slots copied, which has
    // held -7 since the first fill.
    EXPECT_EQ(smaller[10], -7);

    // Self-assignment must leave the elements readable, so the block may not be released before it
    // is copied from.
    smaller = smaller;
    EXPECT_EQ(smaller[3], 11);
}

TEST(Array, FreshSlotsOfCompoundElementsAreDefault) {
    Array<std::pair<int*, int>> a(1, 0);
    a[0] = {nullptr, 5};
    // Slot 6 takes the capacity from 1 to 8 in one write, so slots 1 to 5 come into being without
    // being assigned. Slot 3 stands for them and must read as a null pointer and zero.
    a[6] = {nullptr, 6};
    EXPECT_EQ(a[3].first, nullptr);
    EXPECT_EQ(a[3].second, 0);
    EXPECT_EQ(a[0].second, 5);
}

// Index 1 lies below the first valid index, 2, and must be stopped instead of triggering growth; a
// negative count to keep is refused as well. When adding cases, note that braces do not shield
// commas from the preprocessor, only parentheses do.
TEST(ArrayChecks, Preconditions) {
    EXPECT_CHECK_FAILS(
        {
            Array<int> a(4, 2);
            a[1] = 0;
        },
        "Assertion");
    EXPECT_CHECK_FAILS(
        {
            Array<int> a(4, 0);
            a.shrink(-1);
        },
        "Assertion");
}

// A block that cannot be had is refused; a growing array keeps its old block.
TEST(Array, AllocationFailuresAreRefusedAndKeepTheBlock) {
    // The two expected texts differ in one capital letter: "memory" comes from construction,
    // "Memory" from growth. Comparing the exact text therefore also shows which of the two paths
    // refused the request.
    EXPECT_EQ(thrownText([] { Array<char>(long_64(1) << 62, 0); }), "Insufficient memory!\n");
    Array<char> a(1, 0);
    a[0] = 'y';
    // Slot 2^61 needs a doubled capacity of 2^62, which still fits a signed 64-bit count, so the
    // request fails for lack of memory and not through overflow.
    EXPECT_EQ(thrownText([&] { a[long_64(1) << 61] = 'x'; }), "Insufficient Memory!\n");
    EXPECT_EQ(a[0], 'y');
    EXPECT_EQ(a.getSize(), 1);
}

// ---------------------------------------------------------------- Bag

typedef std::pair<int*, int> Link;

// A script of insertions (label > 0), removals (label <= 0 removes handle -label) and settlings
// of the vacancies (SETTLE).
const int SETTLE = -1000;

// The script packs three operations into one int. Handles start at 1, which leaves 0 free as the
// end mark of an iteration and makes a step of 0 the removal of handle 0. Since SETTLE is -1000, a
// script cannot express the removal of handle 1000.
struct BagCase {
    const char* name;
    int capacity;
    std::vector<int> script;
    std::vector<int> expectedHandles;  // one per insertion, in order
    std::vector<int> expectedIteration;  // labels, newest first
};

std::vector<int> labelsOf(Bag<Link>& bag) {
    std::vector<int> labels;
    // start yields the newest item and nextItem leads to the next older one; 0 ends the walk, so
    // an empty bag gives an empty vector.
    for (int p = bag.start(); p != 0; p = bag.nextItem(p)) labels.push_back(bag[p].second);
    return labels;
}

class BagScript : public ::testing::TestWithParam<BagCase> {};

TEST_P(BagScript, HandlesAndNewestFirstIteration) {
    const BagCase& c = GetParam();
    // Removing a real handle prints a line, so output is captured for the whole script.
    OutputCapture capture;
    Bag<Link> bag(c.capacity);
    std::vector<int> handles;
    std::map<int, int> labelOfHandle;
    for (int step : c.script) {
        if (step > 0) {
            const int h = bag.insert(Link(nullptr, step));
            handles.push_back(h);
            // A reused handle replaces its old label here, so the check at the end of each step
            // expects the new item under that number.
            labelOfHandle[h] = step;
        } else if (step == SETTLE) {
            bag.settleVacancies();
        } else {
            bag.remove(-step);
            // For a step of 0 this erases a key that is not in the map, matching the bag, where
            // removing handle 0 does nothing.
            labelOfHandle.erase(-step);
        }
        // Every live handle still addresses its own item.
        for (const auto& hl : labelOfHandle) EXPECT_EQ(bag[hl.first].second, hl.second);
    }
    EXPECT_EQ(handles, c.expectedHandles);
    EXPECT_EQ(labelsOf(bag), c.expectedIteration);
}

// Vacated handles are reused last vacated first. In LastVacatedReusedFirst, handles 2 and then 1
// are vacated, so 40 gets 1, 50 gets 2 and 60 gets the new handle 4. After removing 2 and 3,
// settling makes the next handles 2 and 3, where the unsettled bag hands out 3 and 2. With handle
// 1 vacant below the live handle 2, settling still leaves 3 to be given out before 1. Iteration
// follows insertion time, not handle numbers.
INSTANTIATE_TEST_SUITE_P(
    Table, BagScript,
    ::testing::Values(
        BagCase{"Empty", 1, {}, {}, {}},
        BagCase{"ThreeInserts", 1, {10, 20, 30}, {1, 2, 3}, {30, 20, 10}},
        BagCase{"LastVacatedReusedFirst", 1, {10, 20, 30, -2, -1, 40, 50, 60},
                {1, 2, 3, 1, 2, 4}, {60, 50, 40, 30}},
        BagCase{"RemoveNewest", 1, {10, 20, 30, -3}, {1, 2, 3}, {20, 10}},
        BagCase{"RemoveOldest", 1, {10, 20, 30, -1}, {1, 2, 3}, {30, 20}},
        BagCase{"RemoveMiddleThenReinsert", 1, {10, 20, 30, -2, 40}, {1, 2, 3, 2}, {40, 30, 10}},
        BagCase{"EmptiedAndRefilled", 1, {10, 20, -1, -2, 30, 40, 50}, {1, 2, 2, 1, 3}, {50, 40, 30}},
        BagCase{"RemoveZeroIsNoOp", 1, {10, 0, 20}, {1, 2}, {20, 10}},
        BagCase{"StartsFromCapacityZero", 0, {10, 20, 30, 40, 50}, {1, 2, 3, 4, 5},
                {50, 40, 30, 20, 10}},
        // Settled after its newest items left, a bag numbers as one that never held them.
        BagCase{"SettledAfterTheNewestLeft", 1, {10, 20, 30, -2, -3, SETTLE, 40, 50},
                {1, 2, 3, 2, 3}, {50, 40, 10}},
        BagCase{"UnsettledReusesTheLastVacated", 1, {10, 20, 30, -2, -3, 40, 50}, {1, 2, 3, 3, 2},
                {50, 40, 10}},
        BagCase{"SettlingKeepsAVacancyAmongTheItems", 1, {10, 20, 30, -1, -3, SETTLE, 40, 50},
                {1, 2, 3, 3, 1}, {50, 40, 20}},
        BagCase{"SettlingAFullBagChangesNothing", 1, {10, 20, SETTLE, 30}, {1, 2, 3}, {30, 20, 10}},
        BagCase{"SettledWhenEmptied", 1, {10, 20, -1, -2, SETTLE, 30, 40}, {1, 2, 1, 2},
                {40, 30}}),
    [](const ::testing::TestParamInfo<BagCase>& info) { return std::string(info.param.name); });

TEST(Bag, RemovalWritesOneFlushedLinePerRealHandle) {
    OutputCapture capture;
    Bag<Link> bag(1);
    for (int i = 1; i <= 12; ++i) bag.insert(Link(nullptr, i));
    // Handle 0 is accepted silently, so the captured text must still be empty before the first
    // real removal. Handles 12 and 3 then cover the newest item and one in the middle.
    bag.remove(0);
    EXPECT_EQ(capture.text(), "");
    bag.remove(12);
    bag.remove(3);
    EXPECT_EQ(capture.text(), "removing 12\nremoving 3\n");
    EXPECT_EQ(labelsOf(bag), (std::vector<int>{11, 10, 9, 8, 7, 6, 5, 4, 2, 1}));
}

// An insertion whose list cannot grow (at each allocation it makes, in turn) changes nothing:
// the item is not linked and the next insertion takes the first handle.
TEST(Bag, AnInsertionThatCannotGrowChangesNothing) {
    long failed = 0;
    // Each round uses a fresh bag and lets one more allocation succeed before the failure. The
    // loop ends at the first round in which the insertion finishes without meeting the failure, so
    // it adapts to however many allocations an insertion makes.
    for (long failing = 0;; ++failing) {
        Bag<Link> bag(1);
        std::string thrown;
        thrown.reserve(64);  // the message is kept without asking for memory
        bool fired;
        {
            // The scope ends before any expectation runs, because the checks and the vectors they
            // build allocate as well. That is also why fired is copied out while the object still
            // exists.
            FailingAllocation fails(failing);
            try {
                bag.insert(Link(nullptr, 1));
            } catch (const std::exception& e) {
                // The text has 21 characters and fits the 64 reserved above, so the assignment
                // reuses that buffer while allocations may still be failing.
                thrown = e.what();
            }
            fired = fails.fired();
        }
        if (!fired) break;
        ++failed;
        EXPECT_EQ(thrown, "Insufficient Memory!\n") << failing;
        EXPECT_EQ(labelsOf(bag), std::vector<int>()) << failing;
        // Handle 1 shows that the failed insertion did not use up a number, and the following
        // check that no half-linked item reappears in the iteration.
        EXPECT_EQ(bag.insert(Link(nullptr, 2)), 1) << failing;
        EXPECT_EQ(labelsOf(bag), std::vector<int>{2}) << failing;
    }
    // Without this the loop could stop in its first round, having tested no failure at all.
    EXPECT_GT(failed, 0);
}

// Three ways for a handle to hold no item: removed before, never given out though within capacity
// 8, and far beyond the capacity. The middle one matters because a bounds check alone would let
// handle 5 through.
TEST(BagChecks, HandlesThatHoldNoItemAreRejected) {
    EXPECT_CHECK_FAILS(
        {
            Bag<Link> bag(1);
            bag.remove(bag.insert(Link(nullptr, 1)));
            bag.remove(1);
        },
        "Assertion");
    // Never issued, but within the capacity of the occupancy flags.
    EXPECT_CHECK_FAILS(
        {
            Bag<Link> bag(8);
            bag.insert(Link(nullptr, 1));
            bag.nextItem(5);
        },
        "Assertion");
    EXPECT_CHECK_FAILS(
        {
            Bag<Link> bag(1);
            bag.remove(1000);
        },
        "Assertion");
}

// ---------------------------------------------------------------- Set

std::vector<int> listOf(const Set& s) {
    // Reads positions 0 to card - 1, so the result keeps the set's internal list order, which the
    // tables rely on; it is not sorted.
    std::vector<int> members;
    for (int i = 0; i < s.card; ++i) members.push_back(s[i]);
    return members;
}

Set setOf(int range, const std::vector<int>& members) {
    // Members are added in the given order, which becomes the list order. Repeated values are
    // ignored by add, so tests that compare the list with the input must pass distinct values.
    Set s(range, false);
    for (int m : members) s.add(m);
    return s;
}

// marked and list describe each other, and only members are marked.
void expectConsistent(const Set& s) {
    // The loop shows that each listed member points back to its position; the count then rules out
    // marks left on values that are not listed. A failed ASSERT only leaves this helper, and the
    // calling test carries on.
    for (int i = 0; i < s.card; ++i) ASSERT_EQ(s.marked[s.list[i]], i);
    int markedCount = 0;
    for (int v = 0; v < s.maxCard; ++v) markedCount += s.marked[v] != -1;
    EXPECT_EQ(markedCount, s.card);
}

// The expected flag is the return value of the call: true if membership changed, false for adding
// a present item or removing an absent one.
struct SetOp {
    char op;  // '+' add, '-' rem
    int item;
    bool expected;
};

// With full set, the set starts holding 0 to range - 1 in increasing order; otherwise it starts
// empty.
struct SetOrderCase {
    const char* name;
    int range;
    bool full;
    std::vector<SetOp> ops;
    std::vector<int> expectedList;
};

class SetOrder : public ::testing::TestWithParam<SetOrderCase> {};

TEST_P(SetOrder, ListOrderAfterAdditionsAndRemovals) {
    const SetOrderCase& c = GetParam();
    Set s(c.range, c.full);
    for (const SetOp& o : c.ops) {
        const bool result = o.op == '+' ? s.add(o.item) : s.rem(o.item);
        EXPECT_EQ(result, o.expected) << o.op << o.item;
    }
    EXPECT_EQ(listOf(s), c.expectedList);
    expectConsistent(s);
}

// A removal fills the gap with the last listed member. In RemoveFirstOfMany, {0, 1, 2, 3, 4} loses
// 0 and 4 moves to the front, giving {4, 1, 2, 3}; removing 4 then moves 3 there, giving {3, 1,
// 2}. An addition goes to the end, so removing and adding 1 again does not restore its place.
INSTANTIATE_TEST_SUITE_P(
    Table, SetOrder,
    ::testing::Values(
        SetOrderCase{"FullListsIncreasing", 5, true, {}, {0, 1, 2, 3, 4}},
        SetOrderCase{"LastTakesRemovedPosition", 5, true, {{'-', 1, true}}, {0, 4, 2, 3}},
        SetOrderCase{"ReAddAppends", 5, true, {{'-', 1, true}, {'+', 1, true}}, {0, 4, 2, 3, 1}},
        SetOrderCase{"RemoveLastListedKeepsOthers", 5, true, {{'-', 4, true}}, {0, 1, 2, 3}},
        SetOrderCase{"RemoveFirstOfMany", 5, true, {{'-', 0, true}, {'-', 4, true}}, {3, 1, 2}},
        SetOrderCase{"DuplicateAddIsNoOp", 6, false,
                     {{'+', 3, true}, {'+', 1, true}, {'+', 3, false}}, {3, 1}},
        SetOrderCase{"RemovingNonMemberIsNoOp", 6, false,
                     {{'+', 3, true}, {'-', 5, false}, {'+', 1, true}}, {3, 1}},
        SetOrderCase{"EmptiedAndRefilled", 3, true,
                     {{'-', 0, true}, {'-', 1, true}, {'-', 2, true}, {'-', 2, false},
                      {'+', 2, true}, {'+', 0, true}},
                     {2, 0}},
        SetOrderCase{"SingleElementRange", 1, false, {{'+', 0, true}, {'-', 0, true}}, {}}),
    [](const ::testing::TestParamInfo<SetOrderCase>& info) { return std::string(info.param.name); });

struct SetAlgebraCase {
    const char* name;
    char op;  // '+' union, '-' difference, '*' intersection
    std::vector<int> a, b, expected;
};

class SetAlgebra : public ::testing::TestWithParam<SetAlgebraCase> {};

TEST_P(SetAlgebra, InPlaceOperationsKeepListOrderRules) {
    const SetAlgebraCase& c = GetParam();
    Set a = setOf(8, c.a);
    const Set b = setOf(8, c.b);
    // Taken before the operation, since a changes in place: after a difference, for instance,
    // nothing would be shared any more.
    const bool shared = a.intersectsWith(b);
    EXPECT_EQ(shared, b.intersectsWith(a));
    Set& result = c.op == '+' ? (a += b) : c.op == '-' ? (a -= b) : (a *= b);
    // The operators must return the set itself and not a copy, so that they can be chained.
    EXPECT_EQ(&result, &a);
    EXPECT_EQ(listOf(a), c.expected);
    EXPECT_EQ(listOf(b), c.b) << "the operand is untouched";
    expectConsistent(a);
    std::set<int> common;
    // Works out the overlap by comparing all pairs, independently of the set code, so that the
    // table needs no column for it.
    for (int x : c.a)
        for (int y : c.b)
            if (x == y) common.insert(x);
    EXPECT_EQ(shared, !common.empty());
}

// The orders follow from moving the last member into each gap. {0, 1, 2, 3, 4} minus {1, 3}
// becomes {0, 4, 2, 3} and then {0, 4, 2}. Intersecting {3, 1, 4, 2} with {1, 2} drops 3 and moves
// 2 to the front; position 0 has to be examined again before going on, or a moved non-member could
// be kept. Dropping 4 then leaves {2, 1}.
INSTANTIATE_TEST_SUITE_P(
    Table, SetAlgebra,
    ::testing::Values(
        SetAlgebraCase{"UnionAppendsMissingInOperandOrder", '+', {3, 1}, {4, 1, 0}, {3, 1, 4, 0}},
        SetAlgebraCase{"UnionWithEmpty", '+', {3, 1}, {}, {3, 1}},
        SetAlgebraCase{"UnionIntoEmpty", '+', {}, {5, 2}, {5, 2}},
        SetAlgebraCase{"DifferenceInOperandOrder", '-', {0, 1, 2, 3, 4}, {1, 3}, {0, 4, 2}},
        SetAlgebraCase{"DifferenceOfDisjoint", '-', {6, 7}, {1, 3}, {6, 7}},
        SetAlgebraCase{"DifferenceToEmpty", '-', {6, 7}, {7, 6, 1}, {}},
        SetAlgebraCase{"IntersectionReexaminesMovedMember", '*', {3, 1, 4, 2}, {1, 2}, {2, 1}},
        SetAlgebraCase{"IntersectionOfDisjoint", '*', {3, 1}, {0, 2}, {}},
        SetAlgebraCase{"IntersectionWithSuperset", '*', {3, 1}, {0, 1, 3, 7}, {3, 1}}),
    [](const ::testing::TestParamInfo<SetAlgebraCase>& info) { return std::string(info.param.name); });

// The expected value is -1 for a proper subset, 0 for equality, 1 for a proper superset and 2 for
// sets that cannot be ordered. List order does not matter, but the range does: two empty sets of
// ranges 4 and 5 still give 2.
struct SetCompareCase {
    const char* name;
    int rangeS;
    std::vector<int> s;
    int rangeT;
    std::vector<int> t;
    int expected;
};

class SetCompare : public ::testing::TestWithParam<SetCompareCase> {};

TEST_P(SetCompare, CompareAndRelationsAgree) {
    const SetCompareCase& c = GetParam();
    const Set s = setOf(c.rangeS, c.s);
    const Set t = setOf(c.rangeT, c.t);
    EXPECT_EQ(DataStructures::compare(s, t), c.expected);
    EXPECT_EQ(s == t, c.expected == 0);
    EXPECT_EQ(s != t, c.expected != 0);
    // This is a partial order. For a result of 2 each relation except != is false, so a negated <=
    // must not be read as >.
    EXPECT_EQ(s <= t, c.expected == 0 || c.expected == -1);
    EXPECT_EQ(s >= t, c.expected == 0 || c.expected == 1);
    EXPECT_EQ(s < t, c.expected == -1);
    EXPECT_EQ(s > t, c.expected == 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SetCompare,
    ::testing::Values(SetCompareCase{"ProperSubset", 4, {0, 2}, 4, {0, 1, 2}, -1},
                      SetCompareCase{"ProperSuperset", 4, {2, 1, 0}, 4, {0, 2}, 1},
                      SetCompareCase{"Unrelated", 4, {0, 2}, 4, {1}, 2},
                      SetCompareCase{"OverlapSameCount", 4, {0, 2}, 4, {0, 1}, 2},
                      SetCompareCase{"EqualInAnotherOrder", 4, {2, 0, 3}, 4, {3, 0, 2}, 0},
                      SetCompareCase{"BothEmpty", 4, {}, 4, {}, 0},
                      SetCompareCase{"EmptyBelowAny", 4, {}, 4, {1}, -1},
                      SetCompareCase{"DifferentRanges", 4, {1}, 5, {1}, 2},
                      SetCompareCase{"DifferentRangesBothEmpty", 4, {}, 5, {}, 2}),
    [](const ::testing::TestParamInfo<SetCompareCase>& info) { return std::string(info.param.name); });

TEST(Set, FlagOperationsReportAndClear) {
    // Intersection with flags: kept members lose their flag; other flags stay.
    Set s = setOf(6, {3, 1, 4});
    bool flags[6] = {false, true, false, false, true, true};
    // 3 has no flag, so it is dropped and 4 takes its position, giving {4, 1}. Flags 1 and 4
    // belong to kept members and are cleared; what remains set, here 5, names values that were
    // flagged but not in the set.
    s *= flags;
    EXPECT_EQ(listOf(s), (std::vector<int>{4, 1}));
    EXPECT_FALSE(flags[1]);
    EXPECT_FALSE(flags[4]);
    EXPECT_TRUE(flags[5]) << "a non-member's flag is left alone";
    expectConsistent(s);

    int removed[8];
    // Starts at an impossible count, so a call that failed to store its result would not pass
    // unnoticed.
    int count = -1;
    Set single = setOf(6, {3, 1, 4});
    single.removeAllBut(1, removed, count);
    EXPECT_EQ(std::vector<int>(removed, removed + count), (std::vector<int>{3, 4}));
    EXPECT_EQ(listOf(single), std::vector<int>{1});
    expectConsistent(single);

    Set filtered = setOf(6, {3, 1, 4, 2});
    bool allowed[6] = {false, true, true, false, false, false};
    // 3 is removed and 2 moves into position 0, where it is allowed; 4 at the end goes next. The
    // removed array lists them in the order they left, {3, 4}.
    filtered.removeAllBut(allowed, removed, count);
    EXPECT_EQ(std::vector<int>(removed, removed + count), (std::vector<int>{3, 4}));
    EXPECT_EQ(listOf(filtered), (std::vector<int>{2, 1}));
    EXPECT_TRUE(allowed[1]) << "allowed flags are only read";
    expectConsistent(filtered);

    Set listed(10, false);
    for (int i = 0; i < 5; ++i) listed.add(i);
    int disallowed[] = {4, 8, 1, 4};
    // 8 is not a member and the second 4 has already gone, so neither is reported: the array
    // receives 4 and 1, and the count is 2 although four items were passed. Removing 1 moves 3
    // into its place.
    listed.rem(disallowed, 4, removed, count);
    EXPECT_EQ(std::vector<int>(removed, removed + count), (std::vector<int>{4, 1}));
    EXPECT_EQ(listOf(listed), (std::vector<int>{0, 3, 2}));
    expectConsistent(listed);
}

TEST(Set, LifecycleCopyAssignAndDimension) {
    Set late(0, false);
    EXPECT_EQ(late.maxCard, 0);
    late.setDimension(4, true);
    EXPECT_EQ(listOf(late), (std::vector<int>{0, 1, 2, 3}));
    late.rem(0);

    const Set copy(late);
    EXPECT_EQ(listOf(copy), (std::vector<int>{3, 1, 2}));
    late.add(0);
    EXPECT_EQ(copy.card, 3) << "a copy owns its arrays";

    Set wide = setOf(10, {9, 5});
    // Unlike Array, a set takes over the range of its source even when its own arrays are larger:
    // the range falls from 10 to 4.
    wide = late;
    EXPECT_EQ(wide.maxCard, 4);
    EXPECT_EQ(listOf(wide), (std::vector<int>{3, 1, 2, 0}));
    expectConsistent(wide);

    Set narrow = setOf(2, {1});
    // The opposite direction: member 9 lies far outside the old range of 2, so both arrays have to
    // be replaced.
    narrow = setOf(10, {9, 5});
    EXPECT_EQ(narrow.maxCard, 10);
    EXPECT_EQ(listOf(narrow), (std::vector<int>{9, 5}));
    expectConsistent(narrow);

    // Assigned a range-0 set, a set can be given a range again.
    narrow = Set(0, false);
    EXPECT_EQ(narrow.maxCard, 0);
    narrow.setDimension(3, false);
    EXPECT_EQ(narrow.card, 0);
    expectConsistent(narrow);

    Set huge(1000000, false);
    huge.add(999999);
    huge.add(0);
    huge.add(500000);
    // The members sit at both ends and in the middle of a large range, so clearing has to reach
    // marks wherever they lie. The addition of 500000 below returns true only if its mark is
    // really gone.
    huge.remAll();
    EXPECT_EQ(huge.card, 0);
    EXPECT_FALSE(huge.isIn(999999) || huge.isIn(0) || huge.isIn(500000));
    EXPECT_TRUE(huge.add(500000));
    EXPECT_EQ(listOf(huge), std::vector<int>{500000});
}

// Arrays that cannot be replaced leave the set as it was, whichever of the two fails.
TEST(Set, AGrowthThatRunsOutOfMemoryKeepsTheSet) {
    const Set wide = setOf(10, {9, 5});
    // A set owns two arrays, marked and list. Skipping 0 allocations makes the first one fail,
    // skipping 1 the second, when the first new array already exists and must not yet have
    // replaced the old one.
    for (long skipped : {0L, 1L}) {
        Set narrow = setOf(2, {1});
        {
            FailingAllocation failing(skipped);
            EXPECT_THROW(narrow = wide, std::bad_alloc);
        }
        // Stops the test here if an array was lost, because the checks below read through both
        // pointers.
        ASSERT_TRUE(narrow.marked != nullptr && narrow.list != nullptr);
        EXPECT_EQ(narrow.maxCard, 2);
        EXPECT_EQ(listOf(narrow), std::vector<int>{1});
        expectConsistent(narrow);

        Set late(0, false);
        {
            FailingAllocation failing(skipped);
            EXPECT_THROW(late.setDimension(4, true), std::bad_alloc);
        }
        EXPECT_EQ(late.maxCard, 0);
        // Repeating the call on the same object shows that the failure left the range at 0, which
        // setDimension requires.
        late.setDimension(4, true);
        EXPECT_EQ(late.card, 4);
    }
}

TEST(Set, PrintsMembersInListOrder) {
    // Removing 3 from {3, 1, 4} moves 4 to the front, so the printed order differs from both the
    // insertion order and the sorted order. A space follows each member, the last one included.
    Set s = setOf(6, {3, 1, 4});
    s.rem(3);
    OutputCapture capture;
    std::cout << s;
    EXPECT_EQ(capture.text(), "4 1 ");
}

// Valid items for range 3 are 0 to 2, and valid positions end at card - 1, so [3] fails even on a
// full set. A set that has a range cannot be given another, two sets must share one range to be
// combined, and the member to keep has to be present.
TEST(SetChecks, RangeAndPreconditionViolations) {
    EXPECT_CHECK_FAILS(Set(3, false).add(3), "Assertion");
    EXPECT_CHECK_FAILS(Set(3, false).rem(-1), "Assertion");
    EXPECT_CHECK_FAILS(Set(3, false).isIn(7), "Assertion");
    EXPECT_CHECK_FAILS(Set(3, true)[3], "Assertion");
    EXPECT_CHECK_FAILS(Set(3, true).setDimension(4, false), "Assertion");
    EXPECT_CHECK_FAILS(Set(3, false) += Set(4, false), "Assertion");
    EXPECT_CHECK_FAILS(Set(3, false).intersectsWith(Set(4, false)), "Assertion");
    EXPECT_CHECK_FAILS(
        {
            Set s(3, false);
            s.add(1);
            int removed[3];
            int count;
            s.removeAllBut(2, removed, count);
        },
        "Assertion");
}

// ---------------------------------------------------------------- Heap

typedef Heap<int, int> IntHeap;

// Drains the heap, returning the handles in the order they leave.
template <typename H>
std::vector<long_64> drain(H& heap) {
    // Checks the heap before each deletion, so a disorder is reported at the step where it arises
    // and not just as a wrong final order. The heap is left empty.
    std::vector<long_64> order;
    while (!heap.empty()) {
        EXPECT_TRUE(heap.ass());
        order.push_back(heap.del());
    }
    return order;
}

// ---- bucket lists ----------------------------------------------------------------------

// Every bucket lists its members as a Set of its own would, after any mix of additions,
// removals and clearing.
TEST(BucketLists, ListEachBucketAsASetWould) {
    const int items = 40;
    const int buckets = 6;
    // The fixed seed repeats the same sequence on each run, so a reported step number can be
    // reproduced.
    boost::random::mt19937 g(5);
    auto draw = [&](int hi) { return static_cast<int>(g() % static_cast<unsigned>(hi)); };
    DataStructures::BucketLists lists(items, buckets);
    std::vector<DataStructures::Set> sets(static_cast<size_t>(buckets), DataStructures::Set(items));
    // Holds the bucket of each item, or -1 if it is in none. It keeps an item in at most one
    // bucket at a time: add is called just for absent items, remove just for present ones.
    std::vector<int> where(static_cast<size_t>(items), -1);
    for (int step = 0; step < 3000; ++step) {
        const int item = draw(items);
        // About one step in 400 clears everything, which leaves long stretches between for the
        // buckets to fill up and be reordered by removals.
        if (draw(400) == 0) {
            lists.clear();
            for (DataStructures::Set& s : sets) s.remAll();
            std::fill(where.begin(), where.end(), -1);
        } else if (where[static_cast<size_t>(item)] < 0) {
            const int b = draw(buckets);
            lists.add(b, item);
            sets[static_cast<size_t>(b)].add(item);
            where[static_cast<size_t>(item)] = b;
        } else {
            // Only the item is passed, so the lists must find its bucket themselves; the model has
            // to look it up in where.
            lists.remove(item);
            sets[static_cast<size_t>(where[static_cast<size_t>(item)])].rem(item);
            where[static_cast<size_t>(item)] = -1;
        }
        // All buckets are compared after each step, not just the one touched, so that damage to a
        // neighbouring list is seen at once. A negative value ends a bucket's walk.
        for (int b = 0; b < buckets; ++b) {
            const DataStructures::Set& s = sets[static_cast<size_t>(b)];
            std::vector<int> listed;
            for (int j = lists.first(b); j >= 0; j = lists.next(j)) listed.push_back(j);
            ASSERT_EQ(listed, std::vector<int>(s.list, s.list + s.card)) << "step " << step;
            ASSERT_EQ(lists.size(b), s.card);
            ASSERT_EQ(lists.contains(b, item), s.isIn(item));
        }
    }
}

TEST(Heap, HandleReuseAndMinimumAfterDeletions) {
    IntHeap heap(10);
    EXPECT_EQ(heap.ins(7, 3, true), 0);
    EXPECT_EQ(heap.ins(8, 1, true), 1);
    EXPECT_EQ(heap.ins(9, 3, true), 2);
    // getAll lists contents by heap position. 8 was added second, but its priority 1 lifted it
    // above 7, and 9 stays behind at equal priority with 7.
    EXPECT_EQ(heap.getAll(), (std::vector<int>{8, 7, 9}));
    int priority = -1, content = -1;
    ASSERT_TRUE(heap.min(priority, content));
    EXPECT_EQ(content, 8);
    EXPECT_EQ(priority, 1);

    EXPECT_EQ(heap.del(), 1);
    EXPECT_EQ(heap.min(), 7);
    EXPECT_EQ(heap.ins(10, 2, true), 1) << "the freed handle is reused";
    EXPECT_EQ(heap.minValue(content), 2);
    EXPECT_EQ(content, 10);
    EXPECT_EQ(heap.del(), 1);
    // The orders fit a root refilled by the last entry, with a child of equal priority rising past
    // it. Before this deletion the positions hold 10, 9, 7; 7 moves to the root and then sinks
    // below 9, although both have priority 3.
    EXPECT_EQ(heap.min(priority), 9) << "equal priorities leave in the order the procedures fix";
    EXPECT_EQ(priority, 3);
    EXPECT_EQ(heap.del(), 2);
    EXPECT_EQ(heap.min(), 7);
    EXPECT_EQ(heap.minValue(), 3);
    EXPECT_EQ(heap.getSize(), 1);

    // Freed handles come back last freed first, then numbering continues at the size.
    heap.ins(1, 9, true);  // handle 2
    heap.ins(1, 9, true);  // handle 1
    EXPECT_EQ(heap.ins(1, 9, true), 3);
}

// Releases are given as handles, which here equal the insertion index because nothing is freed
// before the drain begins.
struct HeapOrderCase {
    const char* name;
    std::vector<int> priorities;
    bool ordered;  // insert with ordering, or append and heapify
    std::vector<long_64> expectedRelease;
};

class HeapOrder : public ::testing::TestWithParam<HeapOrderCase> {};

TEST_P(HeapOrder, ReleaseOrderOfHandles) {
    const HeapOrderCase& c = GetParam();
    // Starts with room for two, so the rows with more entries also make the heap grow while it is
    // being filled.
    IntHeap heap(2);
    for (size_t i = 0; i < c.priorities.size(); ++i) {
        EXPECT_EQ(heap.ins(static_cast<int>(100 + i), c.priorities[i], c.ordered),
                  static_cast<long_64>(i));
    }
    if (!c.ordered) heap.heapify();
    EXPECT_EQ(drain(heap), c.expectedRelease);
    // A deletion from an empty heap is allowed and answers -1, which cannot be mistaken for a
    // handle.
    EXPECT_EQ(heap.del(), -1);
}

// Ties follow fixed rules. With four equal priorities, 0 leaves and 3 refills the root; of the
// equal children 1 and 2 the right one rises, so 2 leaves next, then 1 and 3. Changing how the
// heap treats equal priorities changes these rows even if it stays a valid heap.
INSTANTIATE_TEST_SUITE_P(
    Table, HeapOrder,
    ::testing::Values(
        HeapOrderCase{"Ascending", {3, 1, 2}, true, {1, 2, 0}},
        HeapOrderCase{"FourEqualLevels", {1, 1, 1, 1}, true, {0, 2, 1, 3}},
        HeapOrderCase{"TiesBehindSmaller", {2, 1, 2, 2, 1}, true, {1, 4, 2, 3, 0}},
        HeapOrderCase{"HeapifyTakesRightChildOnTie", {5, 2, 2}, false, {2, 1, 0}},
        HeapOrderCase{"HeapifySingle", {4}, false, {0}},
        HeapOrderCase{"HeapifyDescending", {6, 5, 4, 3, 2, 1, 0}, false, {6, 5, 4, 3, 2, 1, 0}},
        HeapOrderCase{"GrowsPastCapacity", {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 10},
                      true, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 10}}),
    [](const ::testing::TestParamInfo<HeapOrderCase>& info) { return std::string(info.param.name); });

// For d, i and m the amount is the new priority, for s and a it is the difference. The handle is
// unused for m, hence the -1 in its row.
struct HeapChangeCase {
    const char* name;
    char op;  // 'd' decrease, 'i' increase, 's' subtract, 'a' add, 'm' increase_min
    long_64 handle;
    int amount;
    std::vector<long_64> expectedRelease;
};

class HeapChange : public ::testing::TestWithParam<HeapChangeCase> {};

// Entries 0..4 with priorities 10, 20, 30, 40, 50; one change, applied ordered or deferred.
TEST_P(HeapChange, PriorityChangeReordersEntry) {
    const HeapChangeCase& c = GetParam();
    for (bool heapi : {true, false}) {
        IntHeap heap(10);
        for (int i = 0; i < 5; ++i) heap.ins(i, 10 * (i + 1), true);
        switch (c.op) {
            case 'd': heap.decrease_value(c.handle, c.amount, heapi); break;
            case 'i': heap.increase_value(c.handle, c.amount, heapi); break;
            case 's': heap.subtract_value(c.handle, c.amount, heapi); break;
            case 'a': heap.add_value(c.handle, c.amount, heapi); break;
            // increase_min takes no flag for deferring, so in the deferred round the heapify below
            // meets a heap already in order.
            default: heap.increase_min(c.amount); break;
        }
        if (!heapi) heap.heapify();
        EXPECT_EQ(drain(heap), c.expectedRelease) << (heapi ? "ordered" : "deferred");
    }
}

// The starting priorities are 10 to 50. SubtractToFront makes 30 - 25 = 5 and puts handle 2 first;
// AddToBack makes 20 + 100 = 120. IncreaseMin sets the root to 35, between 30 and 40; added to 10
// it would give 45 and a different order.
INSTANTIATE_TEST_SUITE_P(
    Table, HeapChange,
    ::testing::Values(HeapChangeCase{"DecreaseToFront", 'd', 4, 5, {4, 0, 1, 2, 3}},
                      HeapChangeCase{"DecreaseToMiddle", 'd', 3, 15, {0, 3, 1, 2, 4}},
                      HeapChangeCase{"IncreaseRootToBack", 'i', 0, 60, {1, 2, 3, 4, 0}},
                      HeapChangeCase{"IncreaseInner", 'i', 1, 45, {0, 2, 3, 1, 4}},
                      HeapChangeCase{"SubtractToFront", 's', 2, 25, {2, 0, 1, 3, 4}},
                      HeapChangeCase{"AddToBack", 'a', 1, 100, {0, 2, 3, 4, 1}},
                      HeapChangeCase{"AddNothing", 'a', 1, 0, {0, 1, 2, 3, 4}},
                      HeapChangeCase{"IncreaseMin", 'm', -1, 35, {1, 2, 0, 3, 4}}),
    [](const ::testing::TestParamInfo<HeapChangeCase>& info) { return std::string(info.param.name); });

// Mixed operations against a plain model: the minimum priority, each live handle's
// content and priority, and the handle numbering must always agree.
TEST(Heap, RandomOperationsAgreeWithModel) {
    boost::random::mt19937 gen(4711);
    Heap<int, double> heap(1);
    std::map<long_64, std::pair<int, double>> live;
    std::vector<long_64> freed;
    for (int step = 0; step < 20000; ++step) {
        const unsigned r = gen() % 10;
        // Amounts are quarters and their halves eighths, which a double holds exactly at these
        // sizes, so the priorities can be compared for equality.
        const double amount = static_cast<double>(gen() % 1000) / 4.0;
        if (r < 4 || live.empty()) {
            const int content = static_cast<int>(gen() % 100000);
            // The model keeps freed handles as a stack. When it is empty, the live handles are
            // exactly 0 to size - 1, so the next new handle equals the size.
            const long_64 expected =
                freed.empty() ? static_cast<long_64>(live.size()) : freed.back();
            const long_64 h = heap.ins(content, amount, true);
            ASSERT_EQ(h, expected);
            if (!freed.empty()) freed.pop_back();
            live[h] = {content, amount};
        } else if (r < 7) {
            double minPriority = 0.0;
            int content = 0;
            ASSERT_TRUE(heap.min(minPriority, content));
            const long_64 h = heap.del();
            // Checks the deleted handle against the model instead of predicting it, so any of
            // several equal minima is accepted. The handle must be live, or at throws.
            ASSERT_EQ(live.at(h).first, content);
            ASSERT_EQ(live.at(h).second, minPriority);
            for (const auto& e : live) ASSERT_LE(minPriority, e.second.second);
            live.erase(h);
            freed.push_back(h);
        } else {
            auto it = live.begin();
            std::advance(it, gen() % live.size());
            double& p = it->second.second;
            if (r == 7) {
                heap.add_value(it->first, amount, true);
                p += amount;
            } else if (r == 8) {
                // The target is at most the current priority, as decrease_value demands, and may
                // fall below zero.
                const double target = p - amount / 2;
                heap.decrease_value(it->first, target, true);
                p = target;
            } else {
                heap.increase_value(it->first, p + amount, true);
                p += amount;
            }
        }
        ASSERT_EQ(heap.getSize(), static_cast<long_64>(live.size()));
        if (step % 97 == 0) {
            ASSERT_TRUE(heap.ass());
        }
    }
    std::vector<double> released;
    while (!heap.empty()) {
        released.push_back(heap.minValue());
        heap.del();
    }
    EXPECT_TRUE(std::is_sorted(released.begin(), released.end()));
    // The final drain does not touch the model, so live still holds the number of entries from
    // before it.
    EXPECT_EQ(released.size(), live.size());
}

TEST(Heap, EmptyClearAndCopy) {
    IntHeap heap(0);
    // Arbitrary starting values: min on an empty heap must return false and leave both arguments
    // as they were.
    int priority = 41, content = 42;
    EXPECT_FALSE(heap.min(priority, content));
    EXPECT_EQ(priority, 41);
    EXPECT_EQ(content, 42);
    EXPECT_EQ(heap.del(), -1);
    EXPECT_TRUE(heap.empty());
    EXPECT_TRUE(heap.ass());

    heap.ins(1, 5, true);
    heap.ins(2, 3, true);
    // Handle 1 has the lower priority and leaves, so the heap is copied while it has a freed
    // handle to pass on. Both copies then give out 1 independently, and the source keeps its
    // single entry.
    heap.del();
    IntHeap copy(heap);
    IntHeap assigned(1);
    assigned = heap;
    EXPECT_EQ(copy.ins(9, 9, true), 1) << "the copy carries the free chain";
    EXPECT_EQ(assigned.ins(9, 9, true), 1);
    EXPECT_EQ(heap.getSize(), 1) << "the original is untouched";

    heap.clear();
    EXPECT_TRUE(heap.empty());
    EXPECT_EQ(heap.ins(3, 1, true), 0) << "numbering starts again after clear";
    EXPECT_EQ(drain(copy), (std::vector<long_64>{0, 1}));
}

// Drains the heap, returning the contents in the order they leave.
std::vector<int> drainContents(IntHeap& heap) {
    std::vector<int> order;
    while (!heap.empty()) {
        EXPECT_TRUE(heap.ass());
        // The content has to be read before the deletion, because del returns the handle and not
        // the content.
        order.push_back(heap.min());
        heap.del();
    }
    return order;
}

// Keeping some entries leaves the heap as clearing it and inserting them again, in position
// order, does (equal priorities included), without allocating; freed handles serve again.
TEST(Heap, RetainingSomeEntriesIsClearingAndInsertingThemAgain) {
    const std::vector<int> priorities = {5, 3, 3, 8, 1, 3, 9, 2, 3, 1, 7};
    for (int dropped = 0; dropped < 4; ++dropped) {
        IntHeap kept(4), rebuilt(4);
        for (size_t i = 0; i < priorities.size(); ++i) {
            kept.ins(static_cast<int>(i), priorities[i], true);
            rebuilt.ins(static_cast<int>(i), priorities[i], true);
        }
        // One deletion on each side means that retain starts from a heap that already has a freed
        // handle.
        kept.del();
        rebuilt.del();
        const auto keep = [dropped](int content) { return content % 4 != dropped; };
        // Odd contents gain 1, so entries come back with changed priorities: content 1 goes from 3
        // to 4 and falls behind content 2, which keeps 3. Retaining must therefore rebuild the
        // order, not just close the gaps.
        const auto priority = [&](int content) { return priorities[static_cast<size_t>(content)] + content % 2; };
        // The position order has to be saved before clear empties the heap, as it decides how
        // equal priorities are arranged when they are inserted again.
        const std::vector<int> waiting = rebuilt.getAll();
        rebuilt.clear();
        for (int content : waiting) {
            if (keep(content)) rebuilt.ins(content, priority(content), true);
        }
        {
            // With no allocation skipped, the very first request inside this scope would fail, so
            // an unfired failure shows that retain works within the memory it has.
            FailingAllocation failing(0);
            kept.retain(keep, priority);
            EXPECT_FALSE(failing.fired());
        }
        kept.ins(20, 4, true);
        rebuilt.ins(20, 4, true);
        // Equal position lists are a stricter test than equal release order. The extra entry of
        // priority 4 ties with contents 1 and 5 when they are kept, which checks that later
        // insertions agree as well.
        EXPECT_EQ(kept.getAll(), rebuilt.getAll()) << "dropping contents " << dropped << " mod 4";
        EXPECT_EQ(drainContents(kept), drainContents(rebuilt));
    }
}

TEST(Heap, SelfCheckPrintsDisorderedHeap) {
    OutputCapture capture;
    IntHeap heap(4);
    // Inserting without ordering just appends, so priority 2 ends up below its parent of priority
    // 5, and ass must notice it.
    heap.ins(7, 5, false);
    heap.ins(8, 2, false);
    EXPECT_FALSE(heap.ass());
    EXPECT_EQ(capture.text(),
              "Heapsize 2\n"
              "0 handle 0 Value 5, Content 7, Position 0\n"
              "1 handle 1 Value 2, Content 8, Position 1\n");
    // Dropping the earlier report lets the next check show that a heap in order prints nothing.
    capture.clear();
    heap.heapify();
    EXPECT_TRUE(heap.ass());
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(heap.getAll(), (std::vector<int>{8, 7}));
}

// min and increase_min need an entry to work on. decrease_value may not raise a priority, here
// from 5 to 6, and subtracting 6 from 5 is refused too. In the last case two deletions leave only
// handle 2 live; handle 1 is free, but its link looks like a valid position, so a range check
// alone would not stop the call.
TEST(HeapChecks, MisuseIsStopped) {
    EXPECT_CHECK_FAILS(IntHeap(4).min(), "Assertion");
    EXPECT_CHECK_FAILS(IntHeap(4).increase_min(3), "Assertion");
    EXPECT_CHECK_FAILS(
        {
            IntHeap heap(4);
            heap.ins(1, 5, true);
            heap.decrease_value(0, 6, true);
        },
        "Assertion");
    EXPECT_CHECK_FAILS(
        {
            IntHeap heap(4);
            heap.ins(1, 5, true);
            heap.subtract_value(0, 6, true);
        },
        "Assertion");
    // A freed handle whose chain link lies inside the position range.
    EXPECT_CHECK_FAILS(
        {
            IntHeap heap(4);
            heap.ins(1, 1, true);
            heap.ins(2, 2, true);
            heap.ins(3, 3, true);
            heap.del();
            heap.del();
            heap.increase_value(1, 9, true);
        },
        "Assertion");
}

}  // namespace
