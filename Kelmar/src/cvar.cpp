/*
 * Averages over the tail of the children's values, with the ranking left to RankedSelection and
 * the tail mean computed in select. Both update and fromScratch recompute in full, but update
 * leaves the parents alone during initialisation.
 */
#include "cvar.h"

#include <iostream>
#include <stdexcept>

#include "sorting.h"

namespace Tarvex_Impl {

void CVAR::checkChildren(size_t children) {
    // One child is not averaged over, so two terms to average make three children.
    if (children < 3)
        throw std::runtime_error("A CVaR needs at least two terms to average over!\n");
}

CVAR::CVAR(Env* env, std::vector<Term*> children, bool maxi)
    : EnvObject(refuseTooFew(env, children)), RankedSelection(env, children, maxi) {
    std::cout << "Tarvex_Impl::CVAR(Env,std::vector<Tarvex_Impl::Term*>)\n";
    finishConstruction();
}

CVAR::~CVAR() {}

double CVAR::select(int n, double* x, int k, int& position, bool maxi) {
    // The tail holds at least one value, so a k of 0 or less counts as 1.
    if (k < 1) k = 1;
    return Utilities::cvar<double>(n, x, k, position, maxi);
}

double CVAR::getCVAR(int& position) { return selectCurrent(position); }

// Every update recomputes: a change anywhere in the tail moves the mean.
DataStructures::Value CVAR::update(bool init) {
    std::cout << "\nCVAR Value Update\n";
    // Saved before computeFully replaces the value.
    oldValue = value;
    computeFully();
    if (!init) notifyParents();
    return value;
}

DataStructures::Value CVAR::fromScratch() {
    std::cout << "\nCVAR Value FromScratch\n";
    return recomputeAndNotify();
}

DataStructures::Value CVAR::aggregate(int k, const std::vector<DataStructures::Value>& values,
                                      bool maxi) {
    return selectAmong(k, values, maxi);
}

}  // namespace Tarvex_Impl
