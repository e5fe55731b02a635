/*
 * Bundles the switch conditional of the repeat environment with its scenario copies and signs
 * itself in with the environment on construction. Scenario lookups go through scenarioCopy.
 */
#include "switchConditionWrapper.h"

#include <iostream>

#include "envImpl.h"
#include "switchConditional.h"

namespace Tarvex_Impl {

SwitchConditionWrapper::SwitchConditionWrapper(Env* e, SwitchConditional* rep,
                                               std::vector<SwitchConditional*> scen)
    : EnvObject(e), repeatSC(rep), scenSC(scen) {
    std::cout << "Tarvex_Impl::SwitchConditionWrapper(Tarvex_Impl::SwitchConditional*, "
                 "vector<SwitchConditional*>)\n";
    setEnvironment(e);
}

SwitchConditionWrapper::~SwitchConditionWrapper() {}

void SwitchConditionWrapper::setEnvironment(Env* e) {
    signInAsObject(e);
}

// Only asked for with a twin; a single copy serves every scenario.
SwitchConditional* SwitchConditionWrapper::getScenarioSC(int s) {
    return scenarioCopy(scenSC, s);
}

// The environment is that of the repeat conditional, not the one passed at construction, so
// repeatSC must not be null here.
Env* SwitchConditionWrapper::getEnvironment() { return repeatSC->getEnv(); }

}  // namespace Tarvex_Impl
