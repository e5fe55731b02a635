#include "switchConditional.h"

#include <stdexcept>

#include "dynamicCompositeTerm.h"
#include "envImpl.h"

namespace Tarvex_Impl {

const char* const SwitchConditional::CASE_RANGE_ERROR =
    "Conditional aggregator tied to a case of a switch condition that exceeds the number of "
    "cases for that condition!\n";

SwitchConditional::SwitchConditional(Env* e, std::vector<Term*> c)
    : EnvObject(e), Function(e, c, true) {}

SwitchConditional::~SwitchConditional() {}

void SwitchConditional::switchHelper(DynamicCompositeTerm* h, int ind, bool on) {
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

void SwitchConditional::informHelper(DynamicCompositeTerm* h) {
    const int lay = h->getLayer();
    if (lay == layer)
        h->childWasUpdated(-1);
    else
        env->inform(lay, h);
}

void SwitchConditional::switchCase(const std::vector<int>& registrations, bool on) {
    for (int r : registrations) {
        if (on)
            activateChild(r);
        else
            deactivateChild(r);
    }
}

// A negative case would index the case lists; it is refused like one that is too large.
void SwitchConditional::checkCase(int cas, int numberOfCases) {
    if (cas < 0 || cas >= numberOfCases) throw std::runtime_error(CASE_RANGE_ERROR);
}

void SwitchConditional::fileRegistration(std::vector<DynamicCompositeTerm*>& helper,
                                         std::vector<int>& collectionIndex,
                                         std::vector<std::vector<int>>& helperGroup,
                                         DynamicCompositeTerm* h, int ind, int cas) {
    helperGroup[static_cast<size_t>(cas)].push_back(static_cast<int>(helper.size()));
    helper.push_back(h);
    collectionIndex.push_back(ind);
}

DataStructures::Value SwitchConditional::finishPass() {
    todo.clear();
    return DataStructures::Value(long_64(0));
}

}  // namespace Tarvex_Impl
