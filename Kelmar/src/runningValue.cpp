/*
 * Tells whether a value is defined and finite, testing the undefined flag before reading the
 * number.
 */
#include "runningValue.h"

#include <cmath>

namespace Tarvex_Impl {

RunningValue::~RunningValue() {}

bool RunningValue::finiteNumber(const DataStructures::Value& v) {
    return !v.isUndefined() && std::isfinite(v.getDoubleValue());
}

}  // namespace Tarvex_Impl
