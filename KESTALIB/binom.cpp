#include "binom.h"

#include <algorithm>
#include <iostream>
#include <unordered_map>

#include "general_includes.h"

namespace DataStructures {

template <typename T>
Binom<T>::Binom(int _n, int _k) : n(_n), k(_k), subset(nullptr) {
    TARVEX_ASSERT(n >= k);
    if (k > 0) subset = new T[k];
    init();
}

template <typename T>
Binom<T>::~Binom() {
    delete[] subset;
}

template <typename T>
T Binom<T>::operator[](int i) const {
    TARVEX_ASSERT(i >= 0 && i < k);
    return subset[i];
}

template <typename T>
void Binom<T>::init() {
    for (int i = 0; i < k; ++i) subset[i] = i;
}

template <typename T>
bool Binom<T>::next() {
    int i = k - 1;
    while (i >= 0 && subset[i] >= n - k + i) --i;
    if (i < 0) {
        init();
        return false;
    }
    TARVEX_ASSERT(subset[i] < n - k + i);
    TARVEX_ASSERT(i == k - 1 || subset[i] < subset[i + 1] - 1);
    ++subset[i];
    for (int j = i + 1; j < k; ++j) subset[j] = subset[j - 1] + 1;
    return true;
}

template <typename T>
void Binom<T>::select(bool sort) {
    // The shuffle of 0..n-1, held as the positions a draw moved: the others still hold their
    // own index. Position i is not read again once drawn, as every later draw lies beyond it.
    std::unordered_map<int, T> moved;
    moved.reserve(static_cast<size_t>(k));
    const auto at = [&moved](int p) {
        const auto found = moved.find(p);
        return found == moved.end() ? static_cast<T>(p) : found->second;
    };
    for (int i = 0; i < k; ++i) {
        const int j = Utilities::myRand(i, n - 1);
        const T drawn = at(j);
        moved[j] = at(i);
        subset[i] = drawn;
    }
    if (sort) std::sort(subset, subset + k);
}

template <typename T>
void Binom<T>::exchange(T& i, T& j) {
    const T t = i;
    i = j;
    j = t;
}

template <typename T>
void Binom<T>::print() const {
    for (int i = 0; i < k; ++i) std::cout << subset[i] << " ";
}

template class Binom<int>;

}  // namespace DataStructures
