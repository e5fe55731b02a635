#ifndef KELMAR_PARTITION_H
#define KELMAR_PARTITION_H

#include <vector>

#include "envObject.h"

namespace Tarvex_Impl {

class SwitchConditional;
class Term;

// Assigns each of numberOfItems items to one of numberOfPartitions parts: one categorical
// decision per item, and per item a switch condition whose case k holds while the item is
// in part k. Aggregates and indicators over the partition register with these conditions.
class Partition : public EnvObject {
public:
    // Signs in; build() then creates the decisions and conditions.
    Partition(Env* e, int p, int i);
    ~Partition() override;
    void build();

    // Throws for an item outside [0, numberOfItems).
    SwitchConditional* getCondition(int i);
    std::vector<SwitchConditional*> getConditions() { return conditions; }
    std::vector<Term*> getDecisions() { return indicator; }
    int getNumberOfPartitions() const { return numberOfPartitions; }
    int getNumberOfItems() const { return numberOfItems; }
    void setEnvironment(Env* e) override;

    int numberOfPartitions;
    int numberOfItems;
    std::vector<SwitchConditional*> conditions;
    std::vector<Term*> matches;
    std::vector<Term*> indicator;
};

}  // namespace Tarvex_Impl

#endif
