#ifndef KELMAR_SWITCHCONDITIONWRAPPER_H
#define KELMAR_SWITCHCONDITIONWRAPPER_H

#include <vector>

#include "envObject.h"

namespace Tarvex_Impl {

class SwitchConditional;

// A switch condition of the main environment with its copies in the scenario twin: one
// per reduced scenario, a single shared one for deterministic inputs, none without a twin.
// The conditions belong to their environments; the wrapper only refers to them.
class SwitchConditionWrapper : public EnvObject {
public:
    SwitchConditionWrapper(Env* e, SwitchConditional* rep, std::vector<SwitchConditional*> scen);
    ~SwitchConditionWrapper() override;

    void setEnvironment(Env* e) override;
    SwitchConditional* getScenarioSC(int s);
    Env* getEnvironment();

    SwitchConditional* repeatSC;
    std::vector<SwitchConditional*> scenSC;
};

}  // namespace Tarvex_Impl

#endif
