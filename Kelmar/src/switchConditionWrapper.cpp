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
    TARVEX_ASSERT(e);
    env = e;
    e->signInObject(this);
}

// Only asked for with a twin; a single copy serves every scenario.
SwitchConditional* SwitchConditionWrapper::getScenarioSC(int s) {
    TARVEX_ASSERT(s>=0);
    if (s < (int)scenSC.size()) return scenSC[static_cast<size_t>(s)];
    TARVEX_ASSERT((int)scenSC.size()==1);
    return scenSC[0];
}

Env* SwitchConditionWrapper::getEnvironment() { return repeatSC->getEnv(); }

}  // namespace Tarvex_Impl
