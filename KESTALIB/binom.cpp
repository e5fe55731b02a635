#include "binom.h"

#include <iostream>

#include "general_includes.h"

namespace DataStructures {

template <typename T>
Binom<T>::Binom(int _n, int _k)
    : n(_n), k(_k), subset(nullptr), fullset(nullptr) {
    TARVEX_ASSERT(n >= k);
    if (k > 0) subset = new T[k];
    try {
        if (n > 0) fullset = new T[n];
    } catch (...) {
        delete[] subset;  // the second array may not be had: the first is not kept then
        throw;
    }
    init();
}

template <typename T>
Binom<T>::~Binom() {
    delete[] subset;
    delete[] fullset;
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
    for (int i = 0; i < n; ++i) fullset[i] = i;
    for (int i = 0; i < k; ++i) {
        const int j = Utilities::myRand(i, n - 1);
        exchange(fullset[i], fullset[j]);
        subset[i] = fullset[i];
    }
    if (!sort) return;
    for (int i = 0; i < n; ++i) fullset[i] = 0;
    for (int i = 0; i < k; ++i) fullset[subset[i]] = 1;
    int collected = 0;
    for (int i = 0; i < n; ++i) {
        if (fullset[i] == 1) {
            TARVEX_ASSERT(collected < k);
            subset[collected++] = i;
        }
    }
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
