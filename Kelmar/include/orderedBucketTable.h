#ifndef KELMAR_ORDEREDBUCKETTABLE_H
#define KELMAR_ORDEREDBUCKETTABLE_H

#include <map>

#include "general_includes.h"
#include "value.h"

namespace Tarvex_Impl {

// Finds the bucket of a value through an ordered map, so that values need not lie in a
// small range. `Keys` gives the key type, its order `Compare`, the reading `read` and the
// match test `same` of values, and the trace texts.
template <class Keys>
class OrderedBucketTable : public Keys {
public:
    typedef typename Keys::Key Key;

    // Value -> bucket number, for the values that have a bucket.
    std::map<Key, int, typename Keys::Compare> matchMap;

protected:
    Key indicatorKey(const DataStructures::Value& v) const { return Keys::read(v); }
    Key caseKey(const DataStructures::Value& v) const { return Keys::read(v); }

    int bucketOf(Key v) const {
        auto it = matchMap.find(v);
        return it == matchMap.end() ? -1 : it->second;
    }
    void openValue(Key v, int b) { matchMap.emplace(v, b); }
    // v is a key of the map. Keys lie further apart than the tolerance, so the entry found
    // for a key is its own; an erase by key could take a neighbouring key with it.
    void freeValue(Key v) {
        auto it = matchMap.find(v);
        TARVEX_ASSERT(it!=matchMap.end());
        matchMap.erase(it);
    }
    void clearValues(bool) { matchMap.clear(); }
};

}  // namespace Tarvex_Impl

#endif
