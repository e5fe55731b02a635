#ifndef KESTALIB_BAG_H
#define KESTALIB_BAG_H

#include <algorithm>
#include <iostream>
#include <vector>

#include "array.h"
#include "general_includes.h"

namespace DataStructures {

// Slot list with stable handles (slot numbers from 1). Slot 0 heads a circular list of
// the occupied slots, newest first; vacated slots are chained through prev and reused
// most recently vacated first, so a holder can remove its item later without searching.
template <typename T>
class Bag {
public:
    explicit Bag(int n) : slots(n, 0) { reset(); }

    int insert(T e) {
        int slot;
        if (vacant == 0) {
            slot = length + 1;
            // The list makes room first: one that cannot grow throws before anything changed.
            slots[slot];
            ++length;
            slots[slot].item = e;
            linkAtFront(slot);
        } else {
            slot = vacant;
            TARVEX_ASSERT(slot < slots.getSize());
            slots[slot].item = e;
            vacant = slots[slot].prev;
            linkAtFront(slot);
            ++length;
            TARVEX_ASSERT(!slots[slot].inList);
        }
        slots[slot].inList = true;
        return slot;
    }

    void remove(int p) {
        if (p == 0) return;
        if (!Utilities::TraceGate::silent()) std::cout << "removing " << p << std::endl;
        unlink(p);
    }

    // remove without a line in the trace
    void unlink(int p) {
        if (p == 0) return;
        TARVEX_ASSERT(occupied(p));
        Slot& s = slots[p];
        slots[s.prev].next = s.next;
        slots[s.next].prev = s.prev;
        s.prev = vacant;
        vacant = p;
        --length;
        s.inList = false;
    }

    // Where every vacated slot lies past the occupied ones (slots 1 to length), the bag takes
    // the state of one that never held the vacated items: the next insertions take length + 1,
    // length + 2, ..., as they would on a bag that was only ever filled.
    void settleVacancies() {
        for (int p = vacant; p != 0; p = slots[p].prev)
            if (p <= length) return;
        vacant = 0;
    }

    // Relinks the items so that a walk meets them in descending key order, each slot (and so
    // each holder's handle) staying where it is. Allocates only where the order differs.
    template <class Key>
    void orderBy(Key key) {
        bool ordered = true;
        for (int p = start(); ordered && p != 0 && slots[p].next != 0; p = slots[p].next)
            ordered = !(key(slots[p].item) < key(slots[slots[p].next].item));
        if (ordered) return;
        std::vector<int> walk;
        walk.reserve(static_cast<size_t>(length));
        for (int p = start(); p != 0; p = slots[p].next) walk.push_back(p);
        std::stable_sort(walk.begin(), walk.end(),
                         [&](int a, int b) { return key(slots[b].item) < key(slots[a].item); });
        int last = 0;
        for (int p : walk) {
            slots[last].next = p;
            slots[p].prev = last;
            last = p;
        }
        slots[last].next = 0;
        slots[0].prev = last;
    }

    int start() { return slots[0].next; }
    // Asks for the memory that start() reads.
    void prefetchStart() { Utilities::prefetch(&slots[0].next); }

    int nextItem(int p) {
        TARVEX_ASSERT(occupied(p));
        return slots[p].next;
    }

    T& operator[](int p) { return slots[p].item; }

    // The slot after p, unchecked: for reading ahead of a walk, where a stale slot does no harm.
    int peekNext(int p) { return slots[p].next; }

    // The occupancy flags stay: a slot is flagged only while it holds an item.
    void reset() {
        length = 0;
        slots[0].next = 0;
        slots[0].prev = 0;
        vacant = 0;
    }

private:
    // An item with its links and its occupancy flag, side by side: one block per bag, and a
    // walk reads an item and the next handle together.
    struct Slot {
        T item{};
        int next = 0;
        int prev = 0;
        bool inList = false;
    };

    void linkAtFront(int slot) {
        slots[slot].next = slots[0].next;
        slots[slot].prev = 0;
        slots[slots[0].next].prev = slot;
        slots[0].next = slot;
    }

    // Checked against the capacity first, so that a foreign handle cannot grow the flags.
    bool occupied(int p) { return p > 0 && p < slots.getSize() && slots[p].inList; }

    int length;
    Array<Slot> slots;
    int vacant;
};

}  // namespace DataStructures

#endif
