#include "lp.h"

#include <iostream>

#include "facadeHandles.h"
#include "lpWrapper.h"

namespace Tarvex {

LP::LP() : impl(nullptr) {}

LP::LP(Tarvex_Impl::LPWrapper* w) : impl(w) { std::cout << "Tarvex::LP(Tarvex_Impl::LPWrapper*)\n"; }

Term LP::get_objective() { return Facade::object(impl)->getObjective(); }

Term LP::get_solution_status() { return Facade::object(impl)->getSolutionStatus(); }

Term LP::get_dual_status() { return Facade::object(impl)->getDualStatus(); }

std::vector<Term> LP::get_solution() { return Facade::object(impl)->getSolution(); }

std::vector<Term> LP::get_row_sums() { return Facade::object(impl)->getRowSums(); }

std::vector<Term> LP::get_row_duals() { return Facade::object(impl)->getRowDuals(); }

std::vector<Term> LP::get_column_duals() { return Facade::object(impl)->getColumnDuals(); }

}  // namespace Tarvex
