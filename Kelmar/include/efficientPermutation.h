#ifndef KELMAR_EFFICIENTPERMUTATION_H
#define KELMAR_EFFICIENTPERMUTATION_H

#include <vector>

#include "handlePointer.h"
#include "term.h"

namespace Tarvex_Impl {
class EfficientPermutationWrapper;
}

namespace Tarvex {

// The public handle of a permutation decision: the element at each position, the position
// of each element, and the decision variables behind them.
class Permutation {
public:
    Permutation();
    explicit Permutation(Tarvex_Impl::EfficientPermutationWrapper* w);

    // Handles on the terms the object holds: the same terms on every call.
    std::vector<Term> get_permutation();
    Term get_permutation(int i);
    std::vector<Term> get_permutation_inverse();
    Term get_permutation_inverse(int i);
    std::vector<Term> get_variables();
    Term get_variable(int i);

    HandlePointer<Tarvex_Impl::EfficientPermutationWrapper> impl;
};

}  // namespace Tarvex

#endif
