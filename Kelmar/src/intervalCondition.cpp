/*
 * Wraps an IntervalConditionWrapper pointer in a handle, null when default-constructed; both
 * constructors print a trace line.
 */
#include "intervalCondition.h"

#include <iostream>

namespace Tarvex {

IntervalCondition::IntervalCondition() : impl(nullptr) {
    std::cout << "Tarvex::IntervalCondition(void)\n";
}

IntervalCondition::IntervalCondition(Tarvex_Impl::IntervalConditionWrapper* w) : impl(w) {
    std::cout << "Tarvex::IntervalCondition(Tarvex_Impl::IntervalConditionWrapper*)\n";
}

}  // namespace Tarvex
