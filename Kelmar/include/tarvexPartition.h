#ifndef KELMAR_TARVEXPARTITION_H
#define KELMAR_TARVEXPARTITION_H

#include <vector>

#include "handlePointer.h"
#include "term.h"

namespace Tarvex_Impl {
class PartitionWrapper;
}

namespace Tarvex {

// The public handle of a partition of items into sets; each item is a categorical
// decision whose value is the number of its set.
class Partition {
public:
    Partition();

    // The items' decisions in item order; every call makes new handles over them.
    std::vector<Term> get_variables();
    Term get_variable(int i);

private:
    friend class Env;
    explicit Partition(Tarvex_Impl::PartitionWrapper* w);

    HandlePointer<Tarvex_Impl::PartitionWrapper> impl;
};

}  // namespace Tarvex

#endif
