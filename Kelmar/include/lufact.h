#ifndef KELMAR_LUFACT_H
#define KELMAR_LUFACT_H

#include <vector>

#include "handlePointer.h"
#include "term.h"

namespace Tarvex_Impl {
class LUFactWrapper;
}

namespace Tarvex {

// The public handle of a linear equation system A x = b over one or more right-hand sides.
class EQSystem {
public:
    EQSystem();
    explicit EQSystem(Tarvex_Impl::LUFactWrapper* w);

    // Every call makes new handles on the system's outputs.
    Term get_solution_status();
    std::vector<Term> get_solution(int i);
    std::vector<std::vector<Term>> get_solutions();

    HandlePointer<Tarvex_Impl::LUFactWrapper> impl;
};

}  // namespace Tarvex

#endif
