#ifndef KELMAR_ARRAYBUCKETTABLE_H
#define KELMAR_ARRAYBUCKETTABLE_H

#include <algorithm>
#include <utility>
#include <vector>

#include "general_includes.h"
#include "set.h"
#include "value.h"

namespace Tarvex_Impl {

// Finds the bucket of a value in [0, numValues) through an array indexed by the value.
// A case value outside that range (a decision written outside its domain) is kept in a
// short list beside the array, so that it still matches an indicator of the same value.
// `Keys` gives the (integral) key type, the reading `read` and the match test `same` of
// values, and the trace texts.
template <class Keys>
class ArrayBucketTable : public Keys {
public:
    typedef typename Keys::Key Key;

    explicit ArrayBucketTable(int numValues)
        : matchMap(static_cast<size_t>(numValues), 0), matchSet(numValues, false) {}

    // Bucket number of each value, -1 for a value that no case has.
    std::vector<int> matchMap;
    // The values that have a bucket, so that a complete pass resets only their entries.
    DataStructures::Set matchSet;

protected:
    Key indicatorKey(const DataStructures::Value& v) const { return Keys::read(v); }
    Key caseKey(const DataStructures::Value& v) const { return Keys::read(v); }

    int bucketOf(Key v) const {
        if (inRange(v)) return matchMap[static_cast<size_t>(v)];
        for (const std::pair<Key, int>& o : outside) {
            if (o.first == v) return o.second;
        }
        return -1;
    }
    // Integral keys match only themselves.
    template <class F>
    void forEachBucketNear(Key v, F f) const {
        const int b = bucketOf(v);
        if (b >= 0) f(b);
    }
    void openValue(Key v, int b) {
        if (!inRange(v)) {
            outside.emplace_back(v, b);
            return;
        }
        matchMap[static_cast<size_t>(v)] = b;
        matchSet.add(static_cast<int>(v));
    }
    void freeValue(Key v) {
        if (!inRange(v)) {
            outside.erase(std::find_if(outside.begin(), outside.end(),
                                       [v](const std::pair<Key, int>& o) { return o.first == v; }));
            return;
        }
        matchMap[static_cast<size_t>(v)] = -1;
        matchSet.rem(static_cast<int>(v));
    }
    void clearValues(bool firstRun) {
        outside.clear();
        if (firstRun) {
            std::fill(matchMap.begin(), matchMap.end(), -1);
            return;
        }
        for (int p = 0; p < matchSet.card; ++p) matchMap[static_cast<size_t>(matchSet.list[p])] = -1;
        matchSet.remAll();
    }

private:
    bool inRange(Key v) const { return v >= 0 && v < (long_64)matchMap.size(); }

    // Buckets of the case values outside [0, numValues).
    std::vector<std::pair<Key, int>> outside;
};

}  // namespace Tarvex_Impl

#endif
