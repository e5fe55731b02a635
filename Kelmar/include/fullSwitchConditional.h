#ifndef KELMAR_FULLSWITCHCONDITIONAL_H
#define KELMAR_FULLSWITCHCONDITIONAL_H

#include <cmath>
#include <vector>

#include "bucketSwitchConditional.h"
#include "orderedBucketTable.h"

namespace Tarvex_Impl {

// Values of the full condition are read unrounded and match when they differ by less than
// the tolerance of value equality, the test a registration makes, so that every path gives
// one membership.
struct FullKeys {
    // Keys in the exact order of their numbers (integers beyond 2^53 apart from their
    // neighbours); NaN keys come last, all as one key.
    struct ExactOrder {
        bool operator()(const DataStructures::Value& a, const DataStructures::Value& b) const {
            const DataStructures::ExactNumber x = DataStructures::exactNumber(a);
            const DataStructures::ExactNumber y = DataStructures::exactNumber(b);
            return x < y || (!std::isnan(x) && std::isnan(y));
        }
    };

    typedef DataStructures::Value Key;
    typedef ExactOrder Compare;
    static constexpr const char* CREATED_TRACE =
        "FullSwitchConditional(Tarvex_Impl::Env*,int,vector<Tarvex_Impl::Term*>) -- ";
    static constexpr const char* UPDATE_TRACE = "FullSwitchConditional update called -- ";
    static constexpr const char* SIGN_UP_TRACE =
        "FullSwitchConditional::signUp(int&,DynamicObject*,int,int)\n";
    static void traceUpdateDone() {}
    static Key read(const DataStructures::Value& v) { return v; }
    // The equality of values: two integers match only themselves, other numbers within the
    // tolerance of their doubles.
    static bool same(const Key& a, const Key& b) { return a == b; }
    static bool identical(const Key& a, const Key& b) {
        const DataStructures::ExactNumber x = DataStructures::exactNumber(a);
        const DataStructures::ExactNumber y = DataStructures::exactNumber(b);
        return x == y || (std::isnan(x) && std::isnan(y));
    }
    // The keys that can match v lie within these bounds: keys whose doubles lie within the
    // tolerance of v's, and every number below or above these doubles that rounds to them.
    static Key lowestNear(const Key& v) {
        return Key(std::nextafter(v.getDoubleValue() - Utilities::EPSILON, -HUGE_VAL));
    }
    static Key highestNear(const Key& v) {
        return Key(std::nextafter(v.getDoubleValue() + Utilities::EPSILON, HUGE_VAL));
    }
};

extern template class BucketSwitchConditional<OrderedBucketTable<FullKeys>>;

// Switch condition over real values: case j holds while the indicator differs from the value
// of case j by less than the tolerance. The buckets are found through an ordered map.
class FullSwitchConditional : public BucketSwitchConditional<OrderedBucketTable<FullKeys>> {
public:
    FullSwitchConditional(Env* e, std::vector<Term*> c);
};

}  // namespace Tarvex_Impl

#endif
