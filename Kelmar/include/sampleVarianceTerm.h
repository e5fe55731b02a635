#ifndef KELMAR_SAMPLEVARIANCETERM_H
#define KELMAR_SAMPLEVARIANCETERM_H

#include <vector>

#include "momentSums.h"
#include "value.h"

namespace Tarvex_Impl {

// The sample variance (divisor k - 1) of the k active children, from their scatter.
class SampleVariance : public MomentSums<SampleVariance> {
public:
    SampleVariance(Env* e, std::vector<Term*> c);
    SampleVariance(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f,
                   std::vector<int> caseIndex);
    SampleVariance(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f, int caseIndex);
    SampleVariance(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f,
                   std::vector<double> low, std::vector<double> up);
    SampleVariance(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f, double low,
                   double up);
    SampleVariance(Env* e, std::vector<Term*> c, Partition* partition, int partitionIndex);
    ~SampleVariance() override;

    // Sets the value from the scatter.
    void updateValue();

    // The sample variance of plain values, in two passes; 0 below two values.
    static DataStructures::Value aggregate(const std::vector<DataStructures::Value>& values);

private:
    SampleVariance(Env* e, std::vector<Term*> c, const AggregateConditions& cond);
};

}  // namespace Tarvex_Impl

#endif
