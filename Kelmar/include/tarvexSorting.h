#ifndef KELMAR_TARVEXSORTING_H
#define KELMAR_TARVEXSORTING_H

#include <vector>

#include "handlePointer.h"
#include "term.h"

namespace Tarvex_Impl {
class SortingWrapper;
}

namespace Tarvex {

// The public handle of a sorting of terms: the values in sorted order and the permutation
// that sorts them.
class Sorting {
public:
    Sorting();
    explicit Sorting(Tarvex_Impl::SortingWrapper* w);

    // Every call makes new handles on the sorting's outputs.
    std::vector<Term> get();
    Term get(int t);
    std::vector<Term> get_permutation();
    std::vector<Term> get_permutation_inverse();
    Term get_position(int t);
    Term get_original_position(int t);

    HandlePointer<Tarvex_Impl::SortingWrapper> impl;
};

}  // namespace Tarvex

#endif
