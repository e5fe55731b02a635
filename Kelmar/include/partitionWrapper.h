#ifndef KELMAR_PARTITIONWRAPPER_H
#define KELMAR_PARTITIONWRAPPER_H

#include <vector>

#include "envObject.h"

namespace Tarvex_Impl {

class Partition;
class TermWrapper;

// Holds a partition of the main environment and its copy in the scenario twin.
class PartitionWrapper : public EnvObject {
public:
    PartitionWrapper(Env* e, Partition* partr);
    PartitionWrapper(Env* e, Partition* partr, Partition* parts);
    ~PartitionWrapper() override;

    void setEnvironment(Env* e) override;
    // New handles, one per item, over the item decisions; the environment owns them.
    std::vector<TermWrapper*> getDecisions();
    Env* getEnvironment() const;

    Partition* partr;
    Partition* parts;
};

}  // namespace Tarvex_Impl

#endif
