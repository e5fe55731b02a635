#ifndef KELMAR_MOMENTSUMS_H
#define KELMAR_MOMENTSUMS_H

#include <vector>

#include "aggregateFramework.h"
#include "value.h"

namespace Tarvex_Impl {

// The running sum and sum of squares of the active children, shared by the variance,
// sample variance and standard deviation terms, which differ only in how they turn the two
// sums into their value.
class MomentSums : public AggregateTerm<MomentSums> {
public:
    ~MomentSums() override;

    void foldIn(int i, const DataStructures::Value& v);
    void foldOut(int i, const DataStructures::Value& v);

    // Σ (v - mean)² over plain values (at least one), in two passes from integer zeros; the
    // static aggregates divide it.
    static DataStructures::Value squaredDeviations(
        const std::vector<DataStructures::Value>& values);

    // S1 and S2 of the active children.
    DataStructures::Value innerValue;
    DataStructures::Value innerValue2;
    // Changes of S1 and S2 by children switched since the last update.
    DataStructures::Value correction;
    DataStructures::Value correction2;

protected:
    MomentSums(Env* e, std::vector<Term*> c, const AggregateConditions& cond);

    // Brings S1 and S2 up to date, incrementally or, by the one-third rule or whenever a flag
    // is involved, in full over the active children. With announce set, an incremental pass
    // tells when it applies corrections.
    void updateSums(bool init, bool announce);
    // S1 and S2 from scratch over the active children in index order.
    void recomputeSumsByIndex();
    // Clears the corrections and the recorded changes.
    void clearPending();
};

}  // namespace Tarvex_Impl

#endif
