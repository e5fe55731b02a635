/*
 * Instantiates the bucket switch for MapIntKeys explicitly, so that its members are compiled here,
 * and passes the constructor arguments on to it.
 */
#include "mapIntSwitchConditional.h"

#include <iostream>

namespace Tarvex_Impl {

template class BucketSwitchConditional<ArrayBucketTable<MapIntKeys>>;

MapIntSwitchConditional::MapIntSwitchConditional(Env* e, std::vector<Term*> c, int numValues)
    : EnvObject(e), BucketSwitchConditional(e, c, numValues) {
    Utilities::TraceLine(std::cout) << "Number of values that matches can take: " << numValues
                                    << "\nDONE CONSTRUCTOR\n";
}

}  // namespace Tarvex_Impl
