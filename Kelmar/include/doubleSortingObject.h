#ifndef KELMAR_DOUBLESORTINGOBJECT_H
#define KELMAR_DOUBLESORTINGOBJECT_H

#include <vector>

#include "fullSorting.h"

namespace Tarvex_Impl {

// Sorts the real values of its children ascending.
class DoubleSorting : public FullSorting<DataStructures::ExactNumber> {
public:
    DoubleSorting(Env* env, std::vector<Term*> terms);
    ~DoubleSorting() override;
};

}  // namespace Tarvex_Impl

#endif
