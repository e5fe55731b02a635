#ifndef KESTALIB_HEAP_H
#define KESTALIB_HEAP_H

#include <iostream>
#include <vector>

#include "array.h"
#include "general_includes.h"

namespace DataStructures {

template <typename T, typename E>
class Heap;

// One entry of a heap: content, priority, and either its heap position (in use) or the
// next free handle (free, -1 ending the chain). Nodes compare by priority only.
template <typename T, typename E>
class HeapNode {
public:
    HeapNode() : cont(), value(), pos(-1) {}
    HeapNode(const T& c, E v, long_64 p) : cont(c), value(v), pos(p) {}

    bool operator<=(const HeapNode& n) const { return value <= n.value; }
    bool operator<(const HeapNode& n) const { return value < n.value; }
    bool operator>=(const HeapNode& n) const { return !(*this < n); }
    bool operator>(const HeapNode& n) const { return !(*this <= n); }
    bool operator==(const HeapNode& n) const { return *this <= n && *this >= n; }

    bool operator<=(const E& v) const { return value <= v; }
    bool operator<(const E& v) const { return value < v; }
    bool operator>=(const E& v) const { return !(*this < v); }
    bool operator>(const E& v) const { return !(*this <= v); }
    bool operator==(const E& v) const { return *this <= v && *this >= v; }

    void print() const {
        std::cout << "Value " << value << ", Content " << cont << ", Position " << pos << "\n";
    }

private:
    friend class Heap<T, E>;

    T cont;
    E value;
    long_64 pos;
};

// Addressable min-heap: entries stay put in handleArray while only their handles move
// between positions, so a handle stays valid while its entry is in the heap. Freed
// handles are reused last freed first. The release order of equal priorities follows
// from the sift procedures below and callers rely on it.
template <typename T, typename E>
class Heap {
public:
    explicit Heap(long_64 m) : size(0), heap(m, 0), handleArray(m, 0), firstFreeHandle(-1) {}

    // Capacities stay; handle numbering starts again at 0.
    void clear() {
        size = 0;
        firstFreeHandle = -1;
    }

    // Room for n entries: inserting while fewer are in allocates nothing.
    void reserve(long_64 n) {
        heap.reserve(n);
        handleArray.reserve(n);
    }

    // Without heapi the entry is appended unordered; heapify restores the order later.
    long_64 ins(const T& cont, E value, bool heapi) {
        long_64 h;
        if (firstFreeHandle >= 0) {
            h = firstFreeHandle;
            firstFreeHandle = handleArray[h].pos;
        } else {
            h = size;
        }
        handleArray[h].cont = cont;
        handleArray[h].value = value;
        if (heapi) {
            ++size;
            siftUp(size - 1, h, 0);
        } else {
            place(h, size);
            ++size;
        }
        return h;
    }

    void heapify() {
        for (long_64 i = (size - 2) / 2; i >= 0; --i) reseat(i, heap[i]);
    }

    // Returns the freed handle of the minimum, or -1 when there is nothing to remove.
    long_64 del() {
        if (size == 0) return -1;
        const long_64 h = heap[0];
        handleArray[h].pos = firstFreeHandle;
        firstFreeHandle = h;
        --size;
        if (size > 0) reseat(0, heap[size]);
        return h;
    }

    void decrease_value(long_64 handle, E value, bool heapi) {
        HeapNode<T, E>& node = entry(handle);
        TARVEX_ASSERT(value <= node.value);
        node.value = value;
        if (heapi) siftUp(node.pos, handle, 0);
    }

    void increase_value(long_64 handle, E value, bool heapi) {
        HeapNode<T, E>& node = entry(handle);
        TARVEX_ASSERT(value >= node.value);
        node.value = value;
        if (heapi) reseat(node.pos, handle);
    }

    // A negative amount would move the entry against the direction it is re-seated in.
    void subtract_value(long_64 handle, E value, bool heapi) {
        HeapNode<T, E>& node = entry(handle);
        TARVEX_ASSERT(value >= E() && node.value >= value);
        node.value = node.value - value;
        if (heapi) siftUp(node.pos, handle, 0);
    }

    void add_value(long_64 handle, E value, bool heapi) {
        HeapNode<T, E>& node = entry(handle);
        TARVEX_ASSERT(value >= E());
        node.value = node.value + value;
        if (heapi) reseat(node.pos, handle);
    }

    void increase_min(E value) {
        TARVEX_ASSERT(size > 0);
        const long_64 h = heap[0];
        handleArray[h].value = value;
        reseat(0, h);
    }

    bool empty() const { return size == 0; }
    long_64 getSize() const { return size; }

    bool min(E& value, T& cont) {
        if (size == 0) return false;
        const HeapNode<T, E>& node = top();
        value = node.value;
        cont = node.cont;
        return true;
    }

    T min(E& value) {
        const HeapNode<T, E>& node = top();
        value = node.value;
        return node.cont;
    }

    T min() { return top().cont; }

    E minValue(T& cont) {
        const HeapNode<T, E>& node = top();
        cont = node.cont;
        return node.value;
    }

    E minValue() { return top().value; }

    // Heap-order self-check; prints the heap when a child lies below its parent.
    bool ass() {
        for (long_64 i = 0; i < size; ++i) {
            for (long_64 c = 2 * i + 1; c <= 2 * i + 2; ++c) {
                if (c >= size) return true;
                if (priorityAt(c) < priorityAt(i)) {
                    print();
                    return false;
                }
            }
        }
        return true;
    }

    // Drops the entries whose content keep refuses; the others end where clear() and ins() of
    // each, in position order with priority(content), would put them. Allocates nothing: the
    // kept handles move to the front of the positions, and each is sifted up from its new
    // place, which lies at or before every place not read yet.
    template <class Keep, class Priority>
    void retain(Keep keep, Priority priority) {
        long_64 kept = 0;
        for (long_64 p = 0; p < size; ++p) {
            const long_64 h = heap.at(p);
            HeapNode<T, E>& node = handleArray.at(h);
            if (keep(node.cont)) {
                heap.at(kept++) = h;
                continue;
            }
            node.pos = firstFreeHandle;
            firstFreeHandle = h;
        }
        size = 0;
        for (long_64 p = 0; p < kept; ++p) {
            const long_64 h = heap.at(p);
            handleArray.at(h).value = priority(handleArray.at(h).cont);
            ++size;
            siftUp(p, h, 0);
        }
    }

    // Visits the contents in position order.
    template <class Visit>
    void forEach(Visit visit) {
        for (long_64 p = 0; p < size; ++p) visit(handleArray.at(heap.at(p)).cont);
    }

    std::vector<T> getAll() {
        std::vector<T> all;
        all.reserve(static_cast<size_t>(size));
        for (long_64 p = 0; p < size; ++p) all.push_back(handleArray[heap[p]].cont);
        return all;
    }

    void print() {
        std::cout << "Heapsize " << size << "\n";
        for (long_64 p = 0; p < size; ++p) {
            std::cout << p << " handle " << heap[p] << " ";
            handleArray[heap[p]].print();
        }
    }

private:
    HeapNode<T, E>& top() {
        TARVEX_ASSERT(size > 0);
        return handleArray[heap[0]];
    }

    // Besides the position range, the position must point back at the handle: a freed
    // handle's pos is a chain link that may well fall inside the range.
    HeapNode<T, E>& entry(long_64 handle) {
        TARVEX_ASSERT(size > 0);
        TARVEX_ASSERT(handle >= 0 && handle < handleArray.getSize());
        HeapNode<T, E>& node = handleArray[handle];
        TARVEX_ASSERT(node.pos >= 0 && node.pos < size && heap[node.pos] == handle);
        return node;
    }

    E priorityAt(long_64 p) { return handleArray[heap[p]].value; }

    void place(long_64 h, long_64 p) {
        heap[p] = h;
        handleArray[h].pos = p;
    }

    // Never passes a parent of equal priority.
    void siftUp(long_64 i, long_64 h, long_64 root) {
        const E v = handleArray[h].value;
        while (i > root) {
            const long_64 f = (i - 1) / 2;
            if (priorityAt(f) <= v) break;
            place(heap[f], i);
            i = f;
        }
        place(h, i);
    }

    // On equal priorities the right child is taken.
    long_64 smallerChild(long_64 j) {
        if (j == size - 1) return j;
        return priorityAt(j) < priorityAt(j + 1) ? j : j + 1;
    }

    // The hole descends along smaller children to a leaf without comparing against h,
    // then h sifts back up, never above where it started.
    void reseat(long_64 i, long_64 h) {
        const long_64 root = i;
        long_64 j = 2 * i + 1;
        while (j < size) {
            const long_64 m = smallerChild(j);
            place(heap[m], i);
            i = m;
            j = 2 * m + 1;
        }
        siftUp(i, h, root);
    }

    long_64 size;
    Array<long> heap;
    Array<HeapNode<T, E>> handleArray;
    long_64 firstFreeHandle;
};

}  // namespace DataStructures

#endif
