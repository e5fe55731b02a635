/*
 * Gives access to the result terms of an LP, held as one pointer lpr and, in the second
 * constructor, a list of copies lps. Each getter builds a SubModelHandles from env, lpr and lps
 * and passes it a lambda that names the LP method to read. Getters that return a single term go
 * through one(), those that return a vector go through all().
 */
#include "lpWrapper.h"

#include <iostream>

#include "lpObject.h"
#include "subModelHandles.h"

namespace Tarvex_Impl {

LPWrapper::LPWrapper(Env* e, LP* lp) : EnvObject(e), lpr(lp) {
    std::cout << "Tarvex_Impl::LPWrapper(Tarvex_Impl::LP*)\n";
    setEnvironment(e);
}

LPWrapper::LPWrapper(Env* e, LP* lp, std::vector<LP*> copies) : EnvObject(e), lpr(lp), lps(copies) {
    std::cout << "Tarvex_Impl::LPWrapper(Tarvex_Impl::LP*, vector<Tarvex_Impl::LP*>)\n";
    setEnvironment(e);
}

LPWrapper::~LPWrapper() {}

void LPWrapper::setEnvironment(Env* e) { signInAsObject(e); }

// Returned by value and built again for each query, so the wrapper stores no handle state between
// calls.
SubModelHandles<LP> LPWrapper::handles() const { return SubModelHandles<LP>(env, lpr, lps); }

Tarvex::Term LPWrapper::getObjective() {
    return handles().one([](LP* lp) { return lp->getObjective(); });
}

Tarvex::Term LPWrapper::getSolutionStatus() {
    return handles().one([](LP* lp) { return lp->getSolutionStatus(); });
}

Tarvex::Term LPWrapper::getDualStatus() {
    return handles().one([](LP* lp) { return lp->getDualStatus(); });
}

std::vector<Tarvex::Term> LPWrapper::getSolution() {
    return handles().all([](LP* lp) { return lp->getSolution(); });
}

std::vector<Tarvex::Term> LPWrapper::getRowSums() {
    return handles().all([](LP* lp) { return lp->getRowSums(); });
}

std::vector<Tarvex::Term> LPWrapper::getRowDuals() {
    return handles().all([](LP* lp) { return lp->getRowDuals(); });
}

std::vector<Tarvex::Term> LPWrapper::getColumnDuals() {
    return handles().all([](LP* lp) { return lp->getColumnDuals(); });
}

}  // namespace Tarvex_Impl
