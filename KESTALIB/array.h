#ifndef KESTALIB_ARRAY_H
#define KESTALIB_ARRAY_H

#include <new>
#include <stdexcept>
#include <string>

#include "general_includes.h"

namespace DataStructures {

// Growable block addressed through an index offset: index i lives in slot i - offset.
// Indexing past the capacity doubles the block until the index fits; it never shrinks
// unless asked to.
template <typename T>
class Array {
public:
    Array(long_64 s, long_64 o) : array(nullptr), size(s), offset(o) {
        TARVEX_ASSERT(s >= 0);
        array = obtain(s, "Insufficient memory!");
    }

    Array(const Array& a) : array(nullptr), size(a.size), offset(a.offset) {
        array = obtain(size, "Insufficient memory!");
        copyElements(a.array, array, size);
    }

    // Keeps a larger block of its own; elements past a's capacity keep their values.
    Array& operator=(const Array& a) {
        if (this == &a) return *this;
        offset = a.offset;
        if (size < a.size) {
            T* fresh = obtain(a.size, "Insufficient memory!");
            delete[] array;
            array = fresh;
            size = a.size;
        }
        copyElements(a.array, array, a.size);
        return *this;
    }

    ~Array() { delete[] array; }

    T& operator[](long_64 i) {
        TARVEX_ASSERT(i >= offset);
        const long_64 j = i - offset;
        if (j >= size) grow(j);
        return array[j];
    }

    // Keeps the first shiftSize elements in the smallest halving of the capacity that
    // still exceeds shiftSize; does nothing unless that saves at least half the block.
    void shrink(long_64 shiftSize) {
        TARVEX_ASSERT(shiftSize >= 0);
        if (shiftSize >= size / 2) return;
        long_64 newSize = size / 2;
        while (shiftSize < newSize / 2) newSize /= 2;
        T* fresh = obtain(newSize, "Insufficient Memory!");
        copyElements(array, fresh, shiftSize);
        delete[] array;
        array = fresh;
        size = newSize;
    }

    long_64 getSize() const { return size; }

    // Room for every index below i: indexing there later allocates nothing.
    void reserve(long_64 i) {
        if (i - offset > size) grow(i - offset - 1);
    }

    // An index within the capacity, which never grows the block.
    T& at(long_64 i) {
        TARVEX_ASSERT(i >= offset && i - offset < size);
        return array[i - offset];
    }

private:
    // Value-initialised, so that occupancy flags and counters of fresh slots read as
    // cleared rather than as leftover memory. A block that cannot be had is refused with an
    // exception and the array keeps its old block: running out of memory while a model is
    // built reaches the caller instead of ending the process.
    static T* obtain(long_64 n, const char* message) {
        T* block = new (std::nothrow) T[static_cast<size_t>(n)]();
        if (block == nullptr) throw std::runtime_error(std::string(message) + "\n");
        return block;
    }

    static void copyElements(const T* from, T* to, long_64 n) {
        for (long_64 k = 0; k < n; ++k) to[k] = from[k];
    }

    // An empty block counts as capacity 1, so that doubling reaches every index. Kept out of
    // line, so that an index within the capacity costs its callers a compare and a load.
    [[gnu::noinline, gnu::cold]] void grow(long_64 j) {
        long_64 newSize = size > 0 ? 2 * size : 1;
        while (j >= newSize) newSize *= 2;
        T* fresh = obtain(newSize, "Insufficient Memory!");
        copyElements(array, fresh, size);
        delete[] array;
        array = fresh;
        size = newSize;
    }

    T* array;
    long_64 size;
    long_64 offset;
};

}  // namespace DataStructures

#endif
