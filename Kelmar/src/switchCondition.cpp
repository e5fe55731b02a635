/*
 * Constructs the public handle for a switch condition, either empty with a null impl or around a
 * given wrapper.
 */
#include "switchCondition.h"

#include <iostream>

namespace Tarvex {

SwitchCondition::SwitchCondition() : impl(nullptr) {
    std::cout << "Tarvex::SwitchCondition(void)\n";
}

SwitchCondition::SwitchCondition(Tarvex_Impl::SwitchConditionWrapper* w) : impl(w) {
    std::cout << "Tarvex::SwitchCondition(Tarvex_Impl::SwitchConditionWrapper*)\n";
}

}  // namespace Tarvex
