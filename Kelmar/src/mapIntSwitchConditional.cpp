#include "mapIntSwitchConditional.h"

#include <iostream>

namespace Tarvex_Impl {

template class BucketSwitchConditional<ArrayBucketTable<MapIntKeys>>;

MapIntSwitchConditional::MapIntSwitchConditional(Env* e, std::vector<Term*> c, int numValues)
    : EnvObject(e), BucketSwitchConditional(e, c, numValues) {
    std::cout << "Number of values that matches can take: " << numValues << "\n";
    std::cout << "DONE CONSTRUCTOR\n";
}

}  // namespace Tarvex_Impl
