/*
 * Instantiates FullSorting for DataStructures::ExactNumber and forwards environment, terms and a
 * fixed text to it.
 */
#include "doubleSortingObject.h"

namespace Tarvex_Impl {

DoubleSorting::DoubleSorting(Env* env, std::vector<Term*> terms)
    : EnvObject(env), FullSorting<DataStructures::ExactNumber>(env, terms, "Tarvex_Impl::DoubleSorting(Env,vector<Term>)\n") {}

DoubleSorting::~DoubleSorting() {}

}  // namespace Tarvex_Impl
