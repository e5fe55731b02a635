/*
 * Pairs a partition with an optional counterpart for the stochastic twin and hands out their item
 * decisions as term handles. Both constructors register the wrapper with its environment.
 */
#include "partitionWrapper.h"

#include <iostream>

#include "envImpl.h"
#include "partition.h"
#include "termWrapper.h"

namespace Tarvex_Impl {

PartitionWrapper::PartitionWrapper(Env* e, Partition* partr)
    : EnvObject(e), partr(partr), parts(nullptr) {
    std::cout << "Tarvex_Impl::PartitionWrapper(Tarvex_Impl::Partition*)\n";
    setEnvironment(env);
}

PartitionWrapper::PartitionWrapper(Env* e, Partition* partr, Partition* parts)
    : EnvObject(e), partr(partr), parts(parts) {
    std::cout << "Tarvex_Impl::PartitionWrapper(Tarvex_Impl::Partition*, Tarvex_Impl::Partition*)\n";
    setEnvironment(env);
}

PartitionWrapper::~PartitionWrapper() {}

void PartitionWrapper::setEnvironment(Env* e) {
    signInAsObject(e);
}

Env* PartitionWrapper::getEnvironment() const { return partr->getEnv(); }

// The twin's item decision is the one scenario term shared by all scenarios.
std::vector<TermWrapper*> PartitionWrapper::getDecisions() {
    std::vector<Term*> p = partr->getDecisions();
    std::vector<TermWrapper*> w;
    w.reserve(p.size());
    for (Term* t : p) {
        // Handles are created anew on each call, but they refer to the partition's existing
        // decision terms, not to copies.
        TermWrapper* d = new TermWrapper(env);
        d->repeatTerm = t;
        w.push_back(d);
    }
    if (parts != nullptr) {
        std::vector<Term*> q = parts->getDecisions();
        // Decisions are matched by position, so both partitions must have the same number of
        // items; item 2 of one joins item 2 of the other.
        TARVEX_ASSERT(q.size()==p.size());
        for (size_t l = 0; l < q.size(); ++l) w[l]->scenTerms.push_back(q[l]);
    }
    return w;
}

}  // namespace Tarvex_Impl
