/*
 * Groups the interval conditional of the repeat with its scenario copies and signs the group in
 * with the environment on construction.
 */
#include "intervalConditionWrapper.h"

#include <iostream>

#include "envImpl.h"
#include "intervalConditional.h"

namespace Tarvex_Impl {

IntervalConditionWrapper::IntervalConditionWrapper(Env* e, IntervalConditional* rep,
                                                   std::vector<IntervalConditional*> scen)
    : EnvObject(e), repeatIC(rep), scenIC(scen) {
    std::cout << "Tarvex_Impl::IntervalConditionWrapper(Tarvex_Impl::IntervalConditional*, "
                 "vector<Tarvex_Impl::IntervalConditional*>)\n";
    // Comes after the members are set, so that the wrapper is filled when it is signed in.
    setEnvironment(e);
}

IntervalConditionWrapper::~IntervalConditionWrapper() {}

void IntervalConditionWrapper::setEnvironment(Env* e) {
    signInAsObject(e);
}

// Only asked for with a twin; a single copy serves every scenario.
IntervalConditional* IntervalConditionWrapper::getScenarioIC(int s) {
    return scenarioCopy(scenIC, s);
}

// Read from the repeat conditional, which therefore must not be null.
Env* IntervalConditionWrapper::getEnvironment() { return repeatIC->getEnv(); }

}  // namespace Tarvex_Impl
