#ifndef KELMAR_FULLSWITCHCONDITIONAL_H
#define KELMAR_FULLSWITCHCONDITIONAL_H

#include <cmath>
#include <vector>

#include "bucketSwitchConditional.h"
#include "orderedBucketTable.h"

namespace Tarvex_Impl {

// Values of the full condition are read unrounded and match within matchTolerance.
struct FullKeys {
    static constexpr double matchTolerance = 1e-07;

    // Keys closer than the tolerance are the same key: a value finds the bucket of a key
    // within 1e-07, and the key is the value of the case that opened the bucket.
    struct ApproxEqual {
        bool operator()(const double& a, const double& b) const { return a < b - 1e-07; }
    };

    typedef double Key;
    typedef ApproxEqual Compare;
    static constexpr const char* CREATED_TRACE =
        "FullSwitchConditional(Tarvex_Impl::Env*,int,vector<Tarvex_Impl::Term*>) -- ";
    static constexpr const char* UPDATE_TRACE = "FullSwitchConditional update called -- ";
    static constexpr const char* SIGN_UP_TRACE =
        "FullSwitchConditional::signUp(int&,DynamicObject*,int,int)\n";
    static void traceUpdateDone() {}
    static Key read(const DataStructures::Value& v) { return v.getDoubleValue(); }
    static bool same(Key a, Key b) { return std::fabs(a - b) < matchTolerance; }
};

extern template class BucketSwitchConditional<OrderedBucketTable<FullKeys>>;

// Switch condition over real values: case j holds while the indicator lies within
// matchTolerance of the value of case j. The buckets are found through an ordered map.
class FullSwitchConditional : public BucketSwitchConditional<OrderedBucketTable<FullKeys>> {
public:
    FullSwitchConditional(Env* e, std::vector<Term*> c);
};

}  // namespace Tarvex_Impl

#endif
