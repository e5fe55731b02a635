/*
 * Keeps a subset of 0..maxCard-1 in two arrays: list holds the card members without gaps, and
 * marked gives each member's position in list, or -1 for a number outside the set. Membership
 * tests and removals therefore need no search, but the order of list is not sorted and changes as
 * members leave. A set built with range 0 gets its range later, through setDimension or an
 * assignment.
 */
#include "set.h"

#include <algorithm>
#include <memory>

namespace DataStructures {

Set::Set(int_32 mc, bool all) : marked(nullptr), list(nullptr), card(0), maxCard(0) {
    if (mc != 0) setDimension(mc, all);
}

Set::~Set() { release(); }

Set::Set(const Set& s) : marked(nullptr), list(nullptr), card(s.card), maxCard(s.maxCard) {
    if (maxCard == 0) return;
    allocate(maxCard);
    std::copy(s.marked, s.marked + maxCard, marked);
    std::copy(s.list, s.list + maxCard, list);
}

// Larger arrays of its own are kept; only a smaller range obtains new ones.
Set& Set::operator=(const Set& s) {
    if (this == &s) return *this;
    // Room is judged by maxCard, not by the arrays' real length: after shrinking from range 10 to
    // 4, assigning a set of range 8 allocates again.
    if (maxCard < s.maxCard) allocate(s.maxCard);
    maxCard = s.maxCard;
    card = s.card;
    if (maxCard > 0) {
        std::copy(s.marked, s.marked + maxCard, marked);
        std::copy(s.list, s.list + maxCard, list);
    }
    return *this;
}

// Accepted only while the range is 0. The fields change after allocate, so a failed allocation
// leaves the range at 0.
void Set::setDimension(int_32 mc, bool all) {
    TARVEX_ASSERT(maxCard == 0);
    TARVEX_ASSERT(mc >= 0);
    // Arrays kept from an assignment of a range-0 set must not leak.
    if (mc == 0) {
        release();
    } else {
        allocate(mc);
    }
    card = 0;
    maxCard = mc;
    if (mc == 0) return;
    if (all) {
        initAll();
    } else {
        clearMarks();
    }
}

void Set::initAll() {
    for (int_32 i = 0; i < maxCard; ++i) {
        marked[i] = i;
        list[i] = i;
    }
    card = maxCard;
}

// An item given twice is reported once, since it is no longer a member at the second look; removed
// needs room for up to k items.
void Set::rem(int_32* disAllowed, int_32 k, int_32* removed, int_32& numberOfRemoved) {
    numberOfRemoved = 0;
    for (int_32 j = 0; j < k; ++j) {
        const int_32 item = disAllowed[j];
        if (!isInSet(item)) continue;
        unlist(item);
        removed[numberOfRemoved++] = item;
    }
}

Set& Set::operator+=(const Set& s) {
    TARVEX_ASSERT(maxCard == s.maxCard);
    for (int_32 i = 0; i < s.card; ++i) add(s.list[i]);
    return *this;
}

Set& Set::operator-=(const Set& s) {
    TARVEX_ASSERT(maxCard == s.maxCard);
    for (int_32 i = 0; i < s.card; ++i) rem(s.list[i]);
    return *this;
}

// Walks the smaller set and looks its members up in the other; an empty set intersects nothing.
bool Set::intersectsWith(const Set& s) const {
    TARVEX_ASSERT(maxCard == s.maxCard);
    const Set& shorter = card <= s.card ? *this : s;
    const Set& other = card <= s.card ? s : *this;
    for (int_32 i = 0; i < shorter.card; ++i) {
        if (other.isIn(shorter.list[i])) return true;
    }
    return false;
}

// A removed member's position is examined again, since the last member now sits there.
Set& Set::operator*=(const Set& s) {
    TARVEX_ASSERT(maxCard == s.maxCard);
    int_32 i = 0;
    while (i < card) {
        const int_32 item = list[i];
        TARVEX_ASSERT(item >= 0 && item < maxCard && marked[item] == i);
        if (s.isIn(item)) {
            ++i;
        } else {
            unlist(item);
        }
    }
    return *this;
}

// Also changes b: the entries of members that stay are cleared, so a true left in b marks an item
// the set lacked. Set {1, 3} with b true at 3 and 4 becomes {3}, and only b[4] stays true.
Set& Set::operator*=(bool* b) {
    int_32 i = 0;
    while (i < card) {
        const int_32 item = list[i];
        TARVEX_ASSERT(item >= 0 && item < maxCard && marked[item] == i);
        if (b[item]) {
            b[item] = false;
            ++i;
        } else {
            unlist(item);
        }
    }
    return *this;
}

void Set::removeAllBut(int item, int* removed, int& numberOfRemoved) {
    TARVEX_ASSERT(item >= 0 && item < maxCard && marked[item] != -1);
    // Taken out first so that the loop reports only the others; add puts it back once the list is
    // empty.
    unlist(item);
    numberOfRemoved = 0;
    for (int_32 i = 0; i < card; ++i) {
        removed[numberOfRemoved++] = list[i];
        marked[list[i]] = -1;
    }
    card = 0;
    add(item);
}

// allowed is only read. With list 4, 7, 2 and only 7 allowed, 4 leaves and 2 moves into its place,
// then 2 leaves: removed receives 4, 2.
void Set::removeAllBut(bool* allowed, int* removed, int& numberOfRemoved) {
    numberOfRemoved = 0;
    int_32 i = 0;
    while (i < card) {
        const int_32 item = list[i];
        if (allowed[item]) {
            ++i;
        } else {
            unlist(item);
            removed[numberOfRemoved++] = item;
        }
    }
}

// Both arrays or neither: a set whose second array cannot be had keeps no first one.
// Both new arrays exist before the old ones go: a failure leaves the set as it was.
void Set::allocate(int_32 mc) {
    std::unique_ptr<int_32[]> marks(new int_32[mc]);
    std::unique_ptr<int_32[]> items(new int_32[mc]);
    release();
    marked = marks.release();
    list = items.release();
}

void Set::release() {
    delete[] marked;
    delete[] list;
    marked = nullptr;
    list = nullptr;
}

void Set::clearMarks() { std::fill(marked, marked + maxCard, -1); }

namespace {

bool allMembersIn(const Set& s, const Set& t) {
    for (int_32 i = 0; i < s.card; ++i) {
        if (!t.isIn(s.list[i])) return false;
    }
    return true;
}

}  // namespace

// With equal counts, containment one way is equality.
bool operator==(const Set& s, const Set& t) {
    return s.maxCard == t.maxCard && s.card == t.card && allMembersIn(s, t);
}

bool operator!=(const Set& s, const Set& t) { return !(s == t); }

bool operator<=(const Set& s, const Set& t) {
    return s.maxCard == t.maxCard && s.card <= t.card && allMembersIn(s, t);
}

bool operator>=(const Set& s, const Set& t) { return t <= s; }

bool operator<(const Set& s, const Set& t) {
    const bool result = s.maxCard == t.maxCard && s.card < t.card && allMembersIn(s, t);
    if (result) {
        TARVEX_ASSERT(s != t);
        TARVEX_ASSERT(s <= t);
    }
    return result;
}

bool operator>(const Set& s, const Set& t) { return t < s; }

// Gives -1 when s is a proper subset of t, 0 when they are equal, 1 when t is a proper subset of
// s, and 2 when neither contains the other or the ranges differ: {1, 2} against {1, 3} gives 2.
int compare(const Set& s, const Set& t) {
    if (s.maxCard != t.maxCard) return 2;
    if (t.card < s.card) return allMembersIn(t, s) ? 1 : 2;
    if (s.card < t.card) return allMembersIn(s, t) ? -1 : 2;
    return allMembersIn(s, t) ? 0 : 2;
}

std::ostream& operator<<(std::ostream& out, const Set& s) {
    for (int_32 i = 0; i < s.card; ++i) out << s.list[i] << ' ';
    return out;
}

}  // namespace DataStructures
