#ifndef KELMAR_LONGSORTINGOBJECT_H
#define KELMAR_LONGSORTINGOBJECT_H

#include <vector>

#include "fullSorting.h"

namespace Tarvex_Impl {

// Sorts the values rounded to integers (halves away from zero) of its children ascending.
class LongSorting : public FullSorting<long_64> {
public:
    LongSorting(Env* env, std::vector<Term*> terms);
    ~LongSorting() override;
};

}  // namespace Tarvex_Impl

#endif
