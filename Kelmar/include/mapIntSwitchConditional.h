#ifndef KELMAR_MAPINTSWITCHCONDITIONAL_H
#define KELMAR_MAPINTSWITCHCONDITIONAL_H

#include <iostream>
#include <vector>

#include "arrayBucketTable.h"
#include "bucketSwitchConditional.h"
#include "roundedKeys.h"

namespace Tarvex_Impl {

// Trace texts of the map condition, which also marks the end of every update.
struct MapIntKeys : RoundedKeys {
    static constexpr const char* CREATED_TRACE =
        "MapIntSwitchConditional(Tarvex_Impl::Env*,int,vector<Tarvex_Impl::Term*>) -- ";
    static constexpr const char* UPDATE_TRACE = "MapIntSwitchConditional update called -- ";
    static constexpr const char* SIGN_UP_TRACE =
        "MapIntSwitchConditional::signUp(int&,DynamicObject*,int,int)\n";
    static void traceUpdateDone() { std::cout << "conditional update done\n"; }
};

extern template class BucketSwitchConditional<ArrayBucketTable<MapIntKeys>>;

// Switch condition over integral case values in [0, numValues): case j holds while the
// rounded indicator equals the rounded value of case j. The buckets are found through an
// array indexed by the value.
class MapIntSwitchConditional : public BucketSwitchConditional<ArrayBucketTable<MapIntKeys>> {
public:
    MapIntSwitchConditional(Env* e, std::vector<Term*> c, int numValues);
};

}  // namespace Tarvex_Impl

#endif
