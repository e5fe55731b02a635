/*
 * Instantiates the bucket switch for an ordered table over IntKeys and forwards construction to
 * it.
 */
#include "intSwitchConditional.h"

namespace Tarvex_Impl {

template class BucketSwitchConditional<OrderedBucketTable<IntKeys>>;

IntSwitchConditional::IntSwitchConditional(Env* e, std::vector<Term*> c)
    : EnvObject(e), BucketSwitchConditional(e, c) {}

}  // namespace Tarvex_Impl
