#include "switchConditional.h"

#include <iostream>
#include <stdexcept>

#include "dynamicCompositeTerm.h"
#include "envImpl.h"
#include "termImpl.h"

namespace Tarvex_Impl {

const char* const SwitchConditional::CASE_RANGE_ERROR =
    "Conditional aggregator tied to a case of a switch condition that exceeds the number of "
    "cases for that condition!\n";

SwitchConditional::SwitchConditional(Env* e, std::vector<Term*> c, int numCases)
    : EnvObject(e), Function(e, c, true), helperGroup(static_cast<size_t>(numCases)),
      numberOfCases(numCases) {}

SwitchConditional::~SwitchConditional() {}

DataStructures::Value SwitchConditional::fromScratch() {
    const DataStructures::Value v = update(true);
    informHelpers();
    return v;
}

void SwitchConditional::informHelpers() {
    for (DynamicCompositeTerm* h : helper) {
        const int lay = h->getLayer();
        if (lay == layer)
            h->childWasUpdated(-1);
        else
            env->inform(lay, h);
    }
}

void SwitchConditional::deactivateChild(int r) { switchHelper(r, false); }

void SwitchConditional::activateChild(int r) { switchHelper(r, true); }

void SwitchConditional::switchHelper(int r, bool on) {
    DynamicCompositeTerm* h = helper[static_cast<size_t>(r)];
    const int ind = collectionIndex[static_cast<size_t>(r)];
    const int lay = h->getLayer();
    if (lay == layer) {
        if (on)
            h->activateChild(ind);
        else
            h->deactivateChild(ind);
        return;
    }
    if (on)
        env->activate(lay, h, ind);
    else
        env->deactivate(lay, h, ind);
}

// A negative case would index the case lists; it is refused like one that is too large.
bool SwitchConditional::signUp(DynamicCompositeTerm* h, int ind, int cas) {
    std::cout << signUpTrace();
    if (cas < 0 || cas >= numberOfCases) throw std::runtime_error(CASE_RANGE_ERROR);
    // The registration starts in the state of the current values; an incremental pass that
    // starts from values older than those would leave it there.
    if (childChangePending()) recomputeFromScratch();
    helperGroup[static_cast<size_t>(cas)].push_back(static_cast<int>(helper.size()));
    helper.push_back(h);
    collectionIndex.push_back(ind);
    return caseHoldsAtSignUp(cas);
}

bool SwitchConditional::caseHoldsAtSignUp(int cas) const {
    return child[static_cast<size_t>(cas) + 1]->getValue() == child[0]->getValue();
}

void SwitchConditional::switchCase(const std::vector<int>& registrations, bool on) {
    for (int r : registrations) {
        if (on)
            activateChild(r);
        else
            deactivateChild(r);
    }
}

DataStructures::Value SwitchConditional::finishPass() {
    todo.clear();
    return DataStructures::Value(long_64(0));
}

}  // namespace Tarvex_Impl
