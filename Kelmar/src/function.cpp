/*
 * A composite that takes its deterministic flag from its children, first set as construction ends.
 */
#include "function.h"

namespace Tarvex_Impl {

Function::Function(Env* e, std::vector<Term*> c, bool adoptAll)
    : EnvObject(e), Composite(e, c, adoptAll), deterministic(true) {
    determineDeterminism();
}

Function::~Function() {}

void Function::determineDeterminism() {
    deterministic = childrenDeterministic();
}

}  // namespace Tarvex_Impl
