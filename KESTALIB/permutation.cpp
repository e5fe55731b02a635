#include "permutation.h"

#include "general_includes.h"

namespace DataStructures {

// The second array may not be had: the first is not kept then.
template <typename T>
Permutation<T>::Permutation(int n) : _n(n), x(0), _position(new int[n]), _permutation(nullptr) {
    try {
        _permutation = new T[n];
    } catch (...) {
        delete[] _position;
        throw;
    }
    init();
}

template <typename T>
Permutation<T>::~Permutation() {
    delete[] _position;
    delete[] _permutation;
}

template <typename T>
void Permutation<T>::init() {
    for (int i = 0; i < _n; ++i) {
        _permutation[i] = i;
        _position[i] = i;
    }
}

template <typename T>
T Permutation<T>::operator[](int i) const {
    return _permutation[i];
}

template <typename T>
void Permutation<T>::permute() {
    TARVEX_ASSERT(_permutation != nullptr && _position != nullptr);
    TARVEX_ASSERT(_n != 0);
    for (int i = 0; i < _n - 1; ++i) {
        x = Utilities::myRand(i, _n - 1);
        if (x != i) {
            TARVEX_ASSERT(i < x && x < _n);
            const T t = _permutation[i];
            _permutation[i] = _permutation[x];
            _permutation[x] = t;
        }
    }
}

template <typename T>
void Permutation<T>::place(T element, int position) {
    _permutation[position] = element;
    _position[element] = position;
}

// Elements i..n-1 occupy positions 0..n-i-1. Element i walks one place to the right per
// step; when it has reached the end, the smaller arrangement of i+1..n-1 advances once and
// element i starts again at position 0.
template <typename T>
bool Permutation<T>::perm(int i) {
    if (i == _n) return false;
    const int m = _n - i;
    const int p = _position[i];
    if (p + 1 == m) {
        const bool r = perm(i + 1);
        for (int j = m - 1; j >= 1; --j) place(_permutation[j - 1], j);
        place(i, 0);
        return r;
    }
    const int q = (p + 1) % m;
    place(_permutation[q], p);
    place(i, q);
    return true;
}

template <typename T>
bool Permutation<T>::next() {
    return perm(0);
}

template <typename T>
Permutation<T>& Permutation<T>::operator++() {
    if (!perm(0)) init();
    return *this;
}

template class Permutation<int>;

}  // namespace DataStructures
