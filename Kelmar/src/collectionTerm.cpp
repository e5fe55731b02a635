/*
 * Groups terms under one composite node whose starting value is zero; determineLevel asks for a
 * level one above each object given, none of which may be null.
 */
#include "collectionTerm.h"

#include <utility>

namespace Tarvex_Impl {

Collection::Collection(Env* e, std::vector<Term*> c, bool adoptAll)
    : EnvObject(e),
      DynamicCompositeTerm(e, std::move(c), DataStructures::Value(long_64(0)), adoptAll) {}

Collection::~Collection() {}

void Collection::determineLevel(std::vector<EnvObject*> f) {
    for (EnvObject* o : f) {
        TARVEX_ASSERT(o);
        setLevel(o->getLevel() + 1);
        setLayer(o->getLayer());
    }
}

}  // namespace Tarvex_Impl
