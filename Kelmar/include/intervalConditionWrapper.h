#ifndef KELMAR_INTERVALCONDITIONWRAPPER_H
#define KELMAR_INTERVALCONDITIONWRAPPER_H

#include <vector>

#include "envObject.h"

namespace Tarvex_Impl {

class IntervalConditional;

// An interval condition of the main environment with its copies in the scenario twin: one
// per reduced scenario, a single shared one for a deterministic indicator, none without a
// twin. The conditions belong to their environments; the wrapper only refers to them.
class IntervalConditionWrapper : public EnvObject {
public:
    IntervalConditionWrapper(Env* e, IntervalConditional* rep,
                             std::vector<IntervalConditional*> scen);
    ~IntervalConditionWrapper() override;

    void setEnvironment(Env* e) override;
    IntervalConditional* getScenarioIC(int s);
    Env* getEnvironment();

    IntervalConditional* repeatIC;
    std::vector<IntervalConditional*> scenIC;
};

}  // namespace Tarvex_Impl

#endif
