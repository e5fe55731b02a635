#ifndef KELMAR_STDEVTERM_H
#define KELMAR_STDEVTERM_H

#include <vector>

#include "momentSums.h"
#include "value.h"

namespace Tarvex_Impl {

// The population standard deviation of the k active children: the root of the variance.
class StandardDeviation : public MomentSums<StandardDeviation> {
public:
    StandardDeviation(Env* e, std::vector<Term*> c);
    StandardDeviation(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f,
                      std::vector<int> caseIndex);
    StandardDeviation(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f,
                      int caseIndex);
    StandardDeviation(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f,
                      std::vector<double> low, std::vector<double> up);
    StandardDeviation(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f, double low,
                      double up);
    StandardDeviation(Env* e, std::vector<Term*> c, Partition* partition, int partitionIndex);
    ~StandardDeviation() override;

    // Sets the value from the scatter.
    void updateValue();

    // The population standard deviation of plain values, in two passes; 0 below two values.
    static DataStructures::Value aggregate(const std::vector<DataStructures::Value>& values);

private:
    StandardDeviation(Env* e, std::vector<Term*> c, const AggregateConditions& cond);
};

}  // namespace Tarvex_Impl

#endif
