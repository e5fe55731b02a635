/*
 * Runs FullSorting on long_64 values and adds only the trace text for construction.
 */
#include "longSortingObject.h"

namespace Tarvex_Impl {

LongSorting::LongSorting(Env* env, std::vector<Term*> terms)
    : EnvObject(env), FullSorting<long_64>(env, terms, "Tarvex_Impl::LongSorting(Env,vector<Term>)\n") {}

LongSorting::~LongSorting() {}

}  // namespace Tarvex_Impl
