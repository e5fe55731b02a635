#ifndef KELMAR_GEOMEAN_H
#define KELMAR_GEOMEAN_H

#include <vector>

#include "aggregateFramework.h"
#include "value.h"

namespace Tarvex_Impl {

// The geometric mean of the active children: the k-th root of a running product that is
// updated by the ratio of new to old value of each changed child. A product that is 0,
// negative or tiny gives 0.
class GeoMean : public AggregateTerm<GeoMean> {
public:
    GeoMean(Env* e, std::vector<Term*> c);
    GeoMean(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f,
            std::vector<int> caseIndex);
    GeoMean(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f, int caseIndex);
    GeoMean(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f,
            std::vector<double> low, std::vector<double> up);
    GeoMean(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f, double low,
            double up);
    GeoMean(Env* e, std::vector<Term*> c, Partition* partition, int partitionIndex);
    ~GeoMean() override;

    DataStructures::Value update(bool init) override;
    DataStructures::Value fromScratch() override;

    void foldIn(int i, const DataStructures::Value& v);
    void foldOut(int i, const DataStructures::Value& v);

    // Sets the value from the product and the number of active children.
    void determineValue();

    // The geometric mean of plain values through their logarithms; a value below 1e-7 or an
    // empty list flags the result undefined.
    static DataStructures::Value aggregate(const std::vector<DataStructures::Value>& values);

    // Running product of the active children; exactly 0 once one of them equals 0.
    DataStructures::Value innerValue;
    // Factor by which switched children changed the product since the last update.
    DataStructures::Value correction;
    // Set when a switched-off child's value cannot be divided out; the next update then
    // recomputes the product.
    bool recompute;

private:
    GeoMean(Env* e, std::vector<Term*> c, const AggregateConditions& cond);
    // Applies the recorded ratios; false when the product must be recomputed instead.
    bool applyRatios();
    void recomputeProduct(bool byIndex);
};

}  // namespace Tarvex_Impl

#endif
