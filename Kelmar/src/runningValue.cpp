#include "runningValue.h"

namespace Tarvex_Impl {

RunningValue::~RunningValue() {}

}  // namespace Tarvex_Impl
