#ifndef KELMAR_INTERVALCONDITION_H
#define KELMAR_INTERVALCONDITION_H

#include "handlePointer.h"

namespace Tarvex_Impl {
class IntervalConditionWrapper;
}

namespace Tarvex {

// The public handle of an interval condition: a range [low, up] registered with it holds
// while low <= indicator <= up.
class IntervalCondition {
public:
    IntervalCondition();

private:
    friend class Env;
    explicit IntervalCondition(Tarvex_Impl::IntervalConditionWrapper* w);

    HandlePointer<Tarvex_Impl::IntervalConditionWrapper> impl;
};

}  // namespace Tarvex

#endif
