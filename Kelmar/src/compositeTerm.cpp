/*
 * Joins a value to a list of child terms, and takes its determinism from those children once both
 * bases are built.
 */
#include "compositeTerm.h"

#include <utility>

namespace Tarvex_Impl {

CompositeTerm::CompositeTerm(Env* e, std::vector<Term*> c, const DataStructures::Value& v,
                             bool adoptAll)
    : EnvObject(e), Composite(e, std::move(c), adoptAll), Term(e, v) {
    determineDeterminism();
}

CompositeTerm::~CompositeTerm() {}

void CompositeTerm::determineDeterminism() {
    deterministic = childrenDeterministic();
}

}  // namespace Tarvex_Impl
