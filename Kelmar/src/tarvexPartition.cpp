/*
 * Hands out the decisions of a partition as Term handles, all together or one by index. Both
 * getters throw on an empty handle, then hold the environment as being changed while the wrapper
 * supplies the decisions.
 */
#include "tarvexPartition.h"

#include <iostream>
#include <stdexcept>

#include "facadeHandles.h"
#include "facadeTexts.h"
#include "partition.h"
#include "partitionWrapper.h"
#include "termWrapper.h"

namespace Tarvex {

Partition::Partition() : impl(nullptr) {}

Partition::Partition(Tarvex_Impl::PartitionWrapper* w) : impl(w) {
    std::cout << "Tarvex::Partition(Tarvex_Impl::PartitionWrapper*)\n";
}

std::vector<Term> Partition::get_variables() {
    if (impl == nullptr) throw std::runtime_error(Facade::EMPTY_CONDITION);
    const Tarvex_Impl::EnvUse::Hold use = Facade::changing(impl->getEnv(), Facade::BUILD);
    std::vector<Tarvex_Impl::TermWrapper*> decisions = impl->getDecisions();
    std::vector<Term> result(decisions.size());
    for (size_t i = 0; i < decisions.size(); ++i) result[i].impl = decisions[i];
    return result;
}

Term Partition::get_variable(int i) {
    if (impl == nullptr) throw std::runtime_error(Facade::EMPTY_CONDITION);
    // The test must come before the cast to size_t below, which would turn -1 into a huge index.
    // With 5 items, 0 to 4 pass while -1 and 5 throw.
    if (i < 0 || i >= impl->partr->getNumberOfItems())
        throw std::runtime_error("Error in Partition! Item index is out of range\n");
    const Tarvex_Impl::EnvUse::Hold use = Facade::changing(impl->getEnv(), Facade::BUILD);
    Term result;
    result.impl = impl->getDecisions()[static_cast<size_t>(i)];
    return result;
}

}  // namespace Tarvex
