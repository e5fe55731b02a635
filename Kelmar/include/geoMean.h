#ifndef KELMAR_GEOMEAN_H
#define KELMAR_GEOMEAN_H

#include <vector>

#include "aggregateFramework.h"
#include "value.h"

namespace Tarvex_Impl {

// The geometric mean of the active children, kept as a running sum of the logarithms of
// their magnitudes with the zeros and the negative values counted apart, so that no product
// overflows or underflows however many children there are. A zero child, or an odd number of
// negative ones, gives 0.
//
// Each active child's share is remembered as it was counted, and a change or a switch takes
// out exactly that share: the counts cannot go astray through a change that was too small to
// be reported.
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

    // A switched child's share enters or leaves the running state at once; shares add up, so
    // the order of switches and changes within a pass does not matter.
    void foldIn(int i, const DataStructures::Value& v);
    void foldOut(int i, const DataStructures::Value& v);

    // Sets the value from the running state and the number of active children.
    void determineValue();

    // The geometric mean of plain values through their logarithms; a value below 1e-7 or an
    // empty list flags the result undefined.
    static DataStructures::Value aggregate(const std::vector<DataStructures::Value>& values);

    // Sum of log|v| over the active children that are finite and not 0, with the rounding
    // error of its additions carried apart (compensated summation): incremental updates stay
    // as close to a full recomputation as one summation is.
    double logSum;
    double logError;
    // Active children that equal 0, that are negative (and not 0), that are undefined, and
    // that are not finite.
    int zeros;
    int negatives;
    int undefineds;
    int irregulars;
    // Whether the last update recomputed in full.
    bool lastUpdateFull;

protected:
    bool recount() override;

private:
    // How a child's value was counted: its logarithm and its kinds.
    struct Share {
        double log;
        unsigned char kinds;
    };

    GeoMean(Env* e, std::vector<Term*> c, const AggregateConditions& cond);
    void addLog(double x);
    void count(int i, const DataStructures::Value& v);
    void uncount(int i);
    void countActive(bool byIndex);
    // The value when a child is not finite: the mean taken directly.
    DataStructures::Value irregularValue() const;

    std::vector<Share> shares;
};

}  // namespace Tarvex_Impl

#endif
