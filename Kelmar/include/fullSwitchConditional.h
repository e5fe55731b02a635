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
    // Buckets hold the cases of one exact value; NaN keys come last, all as one key.
    struct ExactOrder {
        bool operator()(const double& a, const double& b) const {
            return a < b || (!std::isnan(a) && std::isnan(b));
        }
    };

    typedef double Key;
    typedef ExactOrder Compare;
    static constexpr const char* CREATED_TRACE =
        "FullSwitchConditional(Tarvex_Impl::Env*,int,vector<Tarvex_Impl::Term*>) -- ";
    static constexpr const char* UPDATE_TRACE = "FullSwitchConditional update called -- ";
    static constexpr const char* SIGN_UP_TRACE =
        "FullSwitchConditional::signUp(int&,DynamicObject*,int,int)\n";
    static void traceUpdateDone() {}
    static Key read(const DataStructures::Value& v) { return v.getDoubleValue(); }
    static bool same(Key a, Key b) { return std::fabs(a - b) < Utilities::EPSILON; }
    static bool identical(Key a, Key b) { return a == b || (std::isnan(a) && std::isnan(b)); }
    // The keys that can match v lie within these bounds.
    static Key lowestNear(Key v) { return v - Utilities::EPSILON; }
    static Key highestNear(Key v) { return v + Utilities::EPSILON; }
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
