#ifndef KELMAR_LP_H
#define KELMAR_LP_H

#include <vector>

#include "handlePointer.h"
#include "term.h"

namespace Tarvex_Impl {
class LPWrapper;
}

namespace Tarvex {

// The public handle of an LP sub-model whose results are terms.
class LP {
public:
    LP();
    explicit LP(Tarvex_Impl::LPWrapper* w);

    // Every call makes new handles on the LP's outputs.
    Term get_objective();
    Term get_solution_status();
    Term get_dual_status();
    std::vector<Term> get_solution();
    std::vector<Term> get_row_sums();
    std::vector<Term> get_row_duals();
    std::vector<Term> get_column_duals();

    HandlePointer<Tarvex_Impl::LPWrapper> impl;
};

}  // namespace Tarvex

#endif
