#ifndef KELMAR_INDEXRULE_H
#define KELMAR_INDEXRULE_H

#include <stdexcept>
#include <vector>

#include "termImpl.h"
#include "value.h"

namespace Tarvex_Impl {

// The multi-index the first D children select: each value rounded half away from zero; an
// undefined index or one outside its extent becomes 0. Returns the undefined-index flag: set
// by any undefined index, whatever the other indices are.
inline bool applyIndexRule(const std::vector<Term*>& child, const std::vector<int>& dims,
                           std::vector<int>& index) {
    bool undefinedIndex = false;
    for (size_t k = 0; k < dims.size(); ++k) {
        const DataStructures::Value v = child[k]->getValue();
        const bool undef = v.isUndefined();
        const double x = DataStructures::round(v).getDoubleValue();
        const bool inside = x >= 0 && x < dims[k];
        index[k] = inside && !undef ? static_cast<int>(x) : 0;
        undefinedIndex = undefinedIndex || undef;
    }
    return undefinedIndex;
}

// Refuses a number of index terms other than the dimensionality, before anything is built.
inline std::vector<Term*> checkedIndices(std::vector<Term*> ind, int dimensionality) {
    if ((int)ind.size() != dimensionality)
        throw std::runtime_error(
            "Indexing Error: Number of indices does not match tensor dimensionality!\n");
    return ind;
}

}  // namespace Tarvex_Impl

#endif
