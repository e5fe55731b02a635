#ifndef KELMAR_INTSWITCHCONDITIONAL_H
#define KELMAR_INTSWITCHCONDITIONAL_H

#include <functional>
#include <vector>

#include "bucketSwitchConditional.h"
#include "orderedBucketTable.h"
#include "roundedKeys.h"

namespace Tarvex_Impl {

// Trace texts and key order of the integer condition.
struct IntKeys : RoundedKeys {
    typedef std::less<long_64> Compare;
    static constexpr const char* CREATED_TRACE =
        "IntSwitchConditional(Tarvex_Impl::Env*,int,vector<Tarvex_Impl::Term*>) -- ";
    static constexpr const char* UPDATE_TRACE = "IntSwitchConditional update called -- ";
    static constexpr const char* SIGN_UP_TRACE =
        "IntSwitchConditional::signUp(int&,DynamicObject*,int,int)\n";
    static void traceUpdateDone() {}
};

extern template class BucketSwitchConditional<OrderedBucketTable<IntKeys>>;

// Switch condition over integral values of any range: case j holds while the rounded
// indicator equals the rounded value of case j. The buckets are found through an ordered
// map.
class IntSwitchConditional : public BucketSwitchConditional<OrderedBucketTable<IntKeys>> {
public:
    IntSwitchConditional(Env* e, std::vector<Term*> c);
};

}  // namespace Tarvex_Impl

#endif
