#ifndef KELMAR_SWITCHCONDITION_H
#define KELMAR_SWITCHCONDITION_H

#include "handlePointer.h"

namespace Tarvex_Impl {
class SwitchConditionWrapper;
}

namespace Tarvex {

// The public handle of a switch condition: case k holds while the condition term equals
// match term k.
class SwitchCondition {
public:
    SwitchCondition();

private:
    friend class Env;
    explicit SwitchCondition(Tarvex_Impl::SwitchConditionWrapper* w);

    HandlePointer<Tarvex_Impl::SwitchConditionWrapper> impl;
};

}  // namespace Tarvex

#endif
