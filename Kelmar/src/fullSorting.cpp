#include "fullSorting.h"

#include <cmath>

#include "sorting.h"
#include "termImpl.h"

namespace Tarvex_Impl {

namespace {

void sortRun(int n, long_64* v, int* p, bool init) { Utilities::radixSort(n, v, p, init); }
void sortRun(int n, DataStructures::ExactNumber* v, int* p, bool init) {
    Utilities::quickSort<DataStructures::ExactNumber>(n, v, p, init);
}

// The smallest 64-bit integer, -2^63, mirrors 2^63, the first value beyond the largest.
const double LOWEST_OUTSIDE = -9223372036854775808.0;

// The input's number is sorted, whatever its flag, as in the real sorting. Only a number
// that rounds to no integer of the range (NaN, infinite, at or beyond either end) is kept as
// the saturated number the rounding gives and published undefined.
long_64 sortKey(const DataStructures::Value& v, bool& undefined, long_64) {
    if (!DataStructures::isDouble(v)) {
        undefined = false;
        return DataStructures::round(v).getLongValue();
    }
    const double d = v.getDoubleValue();
    const DataStructures::Value r = DataStructures::round(DataStructures::Value(d));
    undefined = r.isUndefined() || std::round(d) <= LOWEST_OUTSIDE;
    return r.getLongValue();
}

// Real values are sorted by their exact numbers: integers beyond 2^53 apart from their
// neighbours, which share their doubles.
DataStructures::ExactNumber sortKey(const DataStructures::Value& v, bool&, DataStructures::ExactNumber) {
    return DataStructures::exactNumber(v);
}

// A NaN compares with nothing: values sorted with one among them need not be in order.
bool breaksOrder(DataStructures::ExactNumber v) { return std::isnan(v); }
bool breaksOrder(long_64) { return false; }

// What a position publishes: the rounded key of an integer sorting; the input's number, of
// its own kind, in a real sorting (an undefined input takes part with its number, defined).
DataStructures::Value published(long_64 key, const DataStructures::Value&, DataStructures::ValueType t) {
    return DataStructures::Value(key, t);
}
DataStructures::Value published(DataStructures::ExactNumber, const DataStructures::Value& input,
                                DataStructures::ValueType) {
    return DataStructures::numberOf(input);
}

}  // namespace

template <class T>
FullSorting<T>::FullSorting(Env* e, std::vector<Term*> terms, const char* trace)
    : EnvObject(e), SortingOutputs(e, terms, trace), vals(terms.size()), perm(terms.size()),
      affected(static_cast<int_32>(terms.size()), false), undefinedInput(terms.size(), false),
      unordered(false), h(terms.size()), hp(terms.size()) {
    update(true);
}

template <class T>
FullSorting<T>::~FullSorting() {}

template <class T>
T FullSorting<T>::read(int i) {
    bool undefined = false;
    noteInput(i);
    const T key = sortKey(child[static_cast<size_t>(i)]->getValue(), undefined, T());
    undefinedInput[static_cast<size_t>(i)] = undefined;
    return key;
}

template <class T>
void FullSorting<T>::writeAll() {
    publishAll(perm.data(), [this](int j) {
        const int input = perm[static_cast<size_t>(j)];
        const DataStructures::ValueType t =
            undefinedInput[static_cast<size_t>(input)] ? DataStructures::undefined : DataStructures::ok;
        publish(j, published(vals[static_cast<size_t>(j)], child[static_cast<size_t>(input)]->getValue(), t), input);
    });
    todo.clear();
}

template <class T>
void FullSorting<T>::fullSort() {
    unordered = false;
    for (int i = 0; i < numberOfTerms; ++i) {
        vals[static_cast<size_t>(i)] = read(i);
        if (breaksOrder(vals[static_cast<size_t>(i)])) unordered = true;
    }
    sortRun(numberOfTerms, vals.data(), perm.data(), true);
    writeAll();
}

template <class T>
DataStructures::Value FullSorting<T>::fromScratch() {
    fullSort();
    return value;
}

// The changed entries are sorted among themselves and merged with the unchanged ones in
// their present order; on ties the changed entry goes first. The merge needs the unchanged
// entries in order, which a sorting that met a NaN does not give.
template <class T>
DataStructures::Value FullSorting<T>::update(bool init) {
    const int c = static_cast<int>(todo.size());
    if (init || unordered || c > numberOfTerms / 3) return fromScratch();
    affected.remAll();
    for (int t = 0; t < c; ++t) {
        const int i = todo[static_cast<size_t>(t)];
        affected.add(i);
        h[static_cast<size_t>(t)] = read(i);
        hp[static_cast<size_t>(t)] = i;
        if (breaksOrder(h[static_cast<size_t>(t)])) unordered = true;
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
template class FullSorting<DataStructures::ExactNumber>;

}  // namespace Tarvex_Impl
