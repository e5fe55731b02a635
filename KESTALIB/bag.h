#ifndef KESTALIB_BAG_H
#define KESTALIB_BAG_H

#include <iostream>

#include "array.h"
#include "general_includes.h"

namespace DataStructures {

// Slot list with stable handles (slot numbers from 1). Slot 0 heads a circular list of
// the occupied slots, newest first; vacated slots are chained through prev and reused
// most recently vacated first, so a holder can remove its item later without searching.
template <typename T>
class Bag {
public:
    explicit Bag(int n) : list(n, 0), next(n, 0), prev(n, 0), isInList(n, 0) { reset(); }

    int insert(T e) {
        int slot;
        if (vacant == 0) {
            slot = length + 1;
            // Every array makes room first: one that cannot grow throws before anything changed.
            list[slot];
            next[slot];
            prev[slot];
            isInList[slot];
            ++length;
            list[slot] = e;
            linkAtFront(slot);
        } else {
            slot = vacant;
            TARVEX_ASSERT(slot < list.getSize());
            list[slot] = e;
            vacant = prev[slot];
            linkAtFront(slot);
            ++length;
            TARVEX_ASSERT(!isInList[slot]);
        }
        isInList[slot] = true;
        return slot;
    }

    void remove(int p) {
        if (p == 0) return;
        if (!Utilities::TraceGate::silent()) std::cout << "removing " << p << std::endl;
        TARVEX_ASSERT(occupied(p));
        next[prev[p]] = next[p];
        prev[next[p]] = prev[p];
        prev[p] = vacant;
        vacant = p;
        --length;
        isInList[p] = false;
    }

    int start() { return next[0]; }
    // Asks for the memory that start() reads.
    void prefetchStart() { Utilities::prefetch(&next[0]); }

    int nextItem(int p) {
        TARVEX_ASSERT(occupied(p));
        return next[p];
    }

    T& operator[](int p) { return list[p]; }

    // The slot after p, unchecked: for reading ahead of a walk, where a stale slot does no harm.
    int peekNext(int p) { return next[p]; }

    // The occupancy flags stay: a slot is flagged only while it holds an item.
    void reset() {
        length = 0;
        next[0] = 0;
        prev[0] = 0;
        vacant = 0;
    }

private:
    void linkAtFront(int slot) {
        next[slot] = next[0];
        prev[slot] = 0;
        prev[next[0]] = slot;
        next[0] = slot;
    }

    // Checked against the capacity first, so that a foreign handle cannot grow the flags.
    bool occupied(int p) { return p > 0 && p < isInList.getSize() && isInList[p]; }

    int length;
    Array<T> list;
    Array<int> next;
    Array<int> prev;
    int vacant;
    Array<bool> isInList;
};

}  // namespace DataStructures

#endif
