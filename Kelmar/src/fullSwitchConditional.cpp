/*
 * Instantiates the bucket switch over an ordered table of full keys and forwards construction to
 * it.
 */
#include "fullSwitchConditional.h"

namespace Tarvex_Impl {

template class BucketSwitchConditional<OrderedBucketTable<FullKeys>>;

FullSwitchConditional::FullSwitchConditional(Env* e, std::vector<Term*> c)
    : EnvObject(e), BucketSwitchConditional(e, c) {}

}  // namespace Tarvex_Impl
