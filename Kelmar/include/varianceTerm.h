#ifndef KELMAR_VARIANCETERM_H
#define KELMAR_VARIANCETERM_H

#include <vector>

#include "momentSums.h"
#include "value.h"

namespace Tarvex_Impl {

// The population variance (divisor k) of the k active children, from their scatter; every
// recomputation of the value is followed by a self-check of the running sums.
class Variance : public MomentSums<Variance> {
public:
    Variance(Env* e, std::vector<Term*> c);
    Variance(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f,
             std::vector<int> caseIndex);
    Variance(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f, int caseIndex);
    Variance(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f,
             std::vector<double> low, std::vector<double> up);
    Variance(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f, double low,
             double up);
    Variance(Env* e, std::vector<Term*> c, Partition* partition, int partitionIndex);
    ~Variance() override;

    // Also traces the sums before and after.
    DataStructures::Value update(bool init) override;

    // The variance from the scatter; changes nothing.
    DataStructures::Value computeVariance() const;
    // Recomputes the sums (where their rounding bounds leave room for a difference) and the
    // value and reports, on standard output, what is off beyond the rounding the running sums
    // took in; nothing where the trace goes nowhere.
    bool check() const;
    // Sets the value from the scatter, then runs the self-check.
    void updateValue();

    // The population variance of plain values, in two passes; 0 below two values.
    static DataStructures::Value aggregate(const std::vector<DataStructures::Value>& values);

private:
    Variance(Env* e, std::vector<Term*> c, const AggregateConditions& cond);

    bool agrees(const DataStructures::Value& fresh, const DataStructures::Value& running,
                const RoundingBound& rounding, double size) const;
    static bool passCouldDisagree(const RoundingBound& rounding);
    // The full pass: both running sums against their members, a line for the first one off.
    bool sumsAgree() const;
};

}  // namespace Tarvex_Impl

#endif
