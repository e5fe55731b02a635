#ifndef KELMAR_CONVEXCOMBINATION_H
#define KELMAR_CONVEXCOMBINATION_H

#include <vector>

#include "handlePointer.h"
#include "term.h"

namespace Tarvex_Impl {
class ConvexCombination;
}

namespace Tarvex {

// The public handle of a convex combination: weights that never go negative and always sum
// to 1, driven by decision variables.
class ConvexCombination {
public:
    ConvexCombination();
    explicit ConvexCombination(Tarvex_Impl::ConvexCombination* c);

    // Handles on the terms the object holds: the same terms on every call.
    std::vector<Term> get_combination();
    Term get_combination(int i);
    std::vector<Term> get_variables();
    Term get_variable(int i);

    HandlePointer<Tarvex_Impl::ConvexCombination> impl;
};

}  // namespace Tarvex

#endif
