#ifndef KELMAR_ORDEREDBUCKETTABLE_H
#define KELMAR_ORDEREDBUCKETTABLE_H

#include <map>

#include "general_includes.h"
#include "value.h"

namespace Tarvex_Impl {

// Finds the bucket of a value through an ordered map, so that values need not lie in a
// small range. `Keys` gives the key type, its order `Compare`, the reading `read`, the match
// test `same` of values with the bounds `lowestNear`, `highestNear` of the keys that can
// match, and the trace texts.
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
    // Calls f with every bucket whose cases match v.
    template <class F>
    void forEachBucketNear(Key v, F f) const {
        const Key high = Keys::highestNear(v);
        for (auto it = matchMap.lower_bound(Keys::lowestNear(v));
             it != matchMap.end() && !matchMap.key_comp()(high, it->first); ++it) {
            if (Keys::same(it->first, v)) f(it->second);
        }
    }
    void openValue(Key v, int b) { matchMap.emplace(v, b); }
    // v is a key of the map.
    void freeValue(Key v) {
        auto it = matchMap.find(v);
        TARVEX_ASSERT(it!=matchMap.end());
        matchMap.erase(it);
    }
    void clearValues(bool) { matchMap.clear(); }
};

}  // namespace Tarvex_Impl

#endif
