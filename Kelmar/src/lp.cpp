/*
 * Hands out the terms of a linear programme's results, such as objective, solution, statuses and
 * duals, by forwarding each getter to the wrapper through Facade::building.
 */
#include "lp.h"

#include <iostream>

#include "facadeHandles.h"
#include "lpWrapper.h"

namespace Tarvex {

// This handle refers to no programme, and the getters pass its null pointer on to
// Facade::building.
LP::LP() : impl(nullptr) {}

LP::LP(Tarvex_Impl::LPWrapper* w) : impl(w) { std::cout << "Tarvex::LP(Tarvex_Impl::LPWrapper*)\n"; }

Term LP::get_objective() { return Facade::building(impl)->getObjective(); }

Term LP::get_solution_status() { return Facade::building(impl)->getSolutionStatus(); }

Term LP::get_dual_status() { return Facade::building(impl)->getDualStatus(); }

std::vector<Term> LP::get_solution() { return Facade::building(impl)->getSolution(); }

std::vector<Term> LP::get_row_sums() { return Facade::building(impl)->getRowSums(); }

std::vector<Term> LP::get_row_duals() { return Facade::building(impl)->getRowDuals(); }

std::vector<Term> LP::get_column_duals() { return Facade::building(impl)->getColumnDuals(); }

}  // namespace Tarvex
