#ifndef KESTALIB_SET_H
#define KESTALIB_SET_H

#include <ostream>

#include "general_includes.h"

namespace DataStructures {

// Set of integers from 0 to maxCard - 1 with constant-time add, remove and membership.
// Callers iterate list[0 .. card-1] directly, so the list order is part of the contract:
// additions append, and a removed member's position is taken by the last-listed member.
class Set {
public:
    // A range of 0 holds no storage until setDimension gives it one.
    explicit Set(int_32 mc = 0, bool all = false);
    ~Set();
    Set(const Set& s);
    Set& operator=(const Set& s);

    void setDimension(int_32 mc, bool all);

    int_32 operator[](const int_32& i) const {
        TARVEX_ASSERT(i >= 0 && i < card);
        return list[i];
    }

    void initAll();

    bool add(int_32 item) {
        TARVEX_ASSERT(item >= 0 && item < maxCard);
        if (marked[item] != -1) return false;
        marked[item] = card;
        list[card++] = item;
        return true;
    }

    bool rem(int_32 item) {
        TARVEX_ASSERT(item >= 0 && item < maxCard);
        if (marked[item] == -1) return false;
        unlist(item);
        return true;
    }

    void rem(int_32* disAllowed, int_32 k, int_32* removed, int_32& numberOfRemoved);

    // Clears only the listed members' entries, so the cost is the count, not the range.
    void remAll() {
        for (int_32 i = 0; i < card; ++i) marked[list[i]] = -1;
        card = 0;
    }

    bool isInSet(int_32 item) const {
        TARVEX_ASSERT(item >= 0 && item < maxCard);
        return marked[item] != -1;
    }
    bool isIn(int_32 item) const { return isInSet(item); }
    // Brings the membership record of an item into cache ahead of a test; nothing outside the range.
    void prefetch(int_32 item) const {
        if (item >= 0 && item < maxCard) Utilities::prefetch(marked + item);
    }

    Set& operator+=(const Set& s);
    Set& operator-=(const Set& s);
    bool intersectsWith(const Set& s) const;
    Set& operator*=(const Set& s);
    // Keeps the members flagged in b and clears the flag of each member kept.
    Set& operator*=(bool* b);

    void removeAllBut(int item, int* removed, int& numberOfRemoved);
    void removeAllBut(bool* allowed, int* removed, int& numberOfRemoved);

    int_32* marked;
    int_32* list;
    int_32 card;
    int_32 maxCard;

private:
    void allocate(int_32 mc);
    void release();
    void clearMarks();
    // Removes a member: the last-listed member moves into its position.
    void unlist(int_32 item) {
        const int_32 p = marked[item];
        const int_32 last = list[--card];
        list[p] = last;
        marked[last] = p;
        marked[item] = -1;
    }
};

bool operator==(const Set& s, const Set& t);
bool operator!=(const Set& s, const Set& t);
bool operator<=(const Set& s, const Set& t);
bool operator>=(const Set& s, const Set& t);
bool operator<(const Set& s, const Set& t);
bool operator>(const Set& s, const Set& t);
// 0 equal, -1 s a proper subset of t, 1 t a proper subset of s, 2 otherwise.
int compare(const Set& s, const Set& t);
std::ostream& operator<<(std::ostream& out, const Set& s);

}  // namespace DataStructures

#endif
