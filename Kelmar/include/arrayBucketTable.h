#ifndef KELMAR_ARRAYBUCKETTABLE_H
#define KELMAR_ARRAYBUCKETTABLE_H

#include <algorithm>
#include <vector>

#include "general_includes.h"
#include "set.h"
#include "value.h"

namespace Tarvex_Impl {

// Finds the bucket of a value in [0, numValues) through an array indexed by the value;
// case values must lie in that range. `Keys` gives the (integral) key type, the reading
// `read` and the match test `same` of values, and the trace texts.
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
    Key caseKey(const DataStructures::Value& v) const {
        const Key r = Keys::read(v);
        TARVEX_ASSERT(r >= 0 && r < (long_64)matchMap.size());
        return r;
    }

    int bucketOf(Key v) const {
        if (v < 0 || v >= (long_64)matchMap.size()) return -1;
        return matchMap[static_cast<size_t>(v)];
    }
    void openValue(Key v, int b) {
        matchMap[static_cast<size_t>(v)] = b;
        matchSet.add(static_cast<int>(v));
    }
    void freeValue(Key v) {
        matchMap[static_cast<size_t>(v)] = -1;
        matchSet.rem(static_cast<int>(v));
    }
    void clearValues(bool firstRun) {
        if (firstRun) {
            std::fill(matchMap.begin(), matchMap.end(), -1);
            return;
        }
        for (int p = 0; p < matchSet.card; ++p) matchMap[static_cast<size_t>(matchSet.list[p])] = -1;
        matchSet.remAll();
    }
};

}  // namespace Tarvex_Impl

#endif
