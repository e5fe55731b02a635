#include "fullSorting.h"

#include "sorting.h"
#include "termImpl.h"

namespace Tarvex_Impl {

namespace {

void sortRun(int n, long_64* v, int* p, bool init) { Utilities::radixSort(n, v, p, init); }
void sortRun(int n, double* v, int* p, bool init) { Utilities::quickSort<double>(n, v, p, init); }

// A value that rounds to no 64-bit integer (NaN, infinite, too large) is kept as the
// saturated number the rounding gives, and its sorted value is published undefined.
long_64 sortKey(const DataStructures::Value& v, bool& undefined, long_64) {
    const DataStructures::Value r = DataStructures::round(v);
    undefined = r.isUndefined();
    return r.getLongValue();
}

double sortKey(const DataStructures::Value& v, bool&, double) { return v.getDoubleValue(); }

}  // namespace

template <class T>
FullSorting<T>::FullSorting(Env* e, std::vector<Term*> terms, const char* trace)
    : EnvObject(e), SortingOutputs(e, terms, trace), vals(terms.size()), perm(terms.size()),
      affected(static_cast<int_32>(terms.size()), false), undefinedInput(terms.size(), false),
      h(terms.size()), hp(terms.size()) {
    update(true);
}

template <class T>
FullSorting<T>::~FullSorting() {}

template <class T>
T FullSorting<T>::read(int i) {
    bool undefined = false;
    const T key = sortKey(child[static_cast<size_t>(i)]->getValue(), undefined, T());
    undefinedInput[static_cast<size_t>(i)] = undefined;
    return key;
}

template <class T>
void FullSorting<T>::writeAll() {
    for (int j = 0; j < numberOfTerms; ++j) {
        const int input = perm[static_cast<size_t>(j)];
        const DataStructures::ValueType t =
            undefinedInput[static_cast<size_t>(input)] ? DataStructures::undefined : DataStructures::ok;
        publish(j, DataStructures::Value(vals[static_cast<size_t>(j)], t), input);
    }
    todo.clear();
}

template <class T>
void FullSorting<T>::fullSort() {
    for (int i = 0; i < numberOfTerms; ++i) vals[static_cast<size_t>(i)] = read(i);
    sortRun(numberOfTerms, vals.data(), perm.data(), true);
    writeAll();
}

template <class T>
DataStructures::Value FullSorting<T>::fromScratch() {
    fullSort();
    return value;
}

// The changed entries are sorted among themselves and merged with the unchanged ones in
// their present order; on ties the changed entry goes first.
template <class T>
DataStructures::Value FullSorting<T>::update(bool init) {
    const int c = static_cast<int>(todo.size());
    if (init || c > numberOfTerms / 3) return fromScratch();
    affected.remAll();
    for (int t = 0; t < c; ++t) {
        const int i = todo[static_cast<size_t>(t)];
        affected.add(i);
        h[static_cast<size_t>(t)] = read(i);
        hp[static_cast<size_t>(t)] = i;
    }
    TARVEX_ASSERT(affected.card==c);
    sortRun(c, h.data(), hp.data(), false);
    int rp = c;
    for (int j = 0; j < numberOfTerms; ++j) {
        if (affected.isIn(perm[static_cast<size_t>(j)])) continue;
        TARVEX_ASSERT(rp<numberOfTerms);
        h[static_cast<size_t>(rp)] = vals[static_cast<size_t>(j)];
        hp[static_cast<size_t>(rp++)] = perm[static_cast<size_t>(j)];
    }
    Utilities::merge<T>(numberOfTerms, h.data(), hp.data(), c - 1, vals.data(), perm.data());
    writeAll();
    return value;
}

template class FullSorting<long_64>;
template class FullSorting<double>;

}  // namespace Tarvex_Impl
