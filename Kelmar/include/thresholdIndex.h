#ifndef KELMAR_THRESHOLDINDEX_H
#define KELMAR_THRESHOLDINDEX_H

#include <vector>

#include "aggregateFramework.h"
#include "value.h"

namespace Tarvex_Impl {

class IntervalConditional;
class Partition;
class SwitchConditional;

// The share of the active value children x_1 .. x_n (children 1 .. n) that are at least
// (ge > 0), at most (ge < 0) or equal to (ge == 0) the threshold, child 0, which is always
// active. A real in [0, 1]; the integer 0 while no value child is active. The conditions
// tie value child k + 1 to condition k.
class ThresholdIndex : public AggregateTerm<ThresholdIndex> {
public:
    ThresholdIndex(Env* e, std::vector<Term*> c, int ge);
    ThresholdIndex(Env* e, std::vector<Term*> c, int ge, std::vector<SwitchConditional*> f,
                   std::vector<int> caseIndex);
    ThresholdIndex(Env* e, std::vector<Term*> c, int ge, std::vector<SwitchConditional*> f,
                   int caseIndex);
    ThresholdIndex(Env* e, std::vector<Term*> c, int ge, std::vector<IntervalConditional*> f,
                   std::vector<double> low, std::vector<double> up);
    ThresholdIndex(Env* e, std::vector<Term*> c, int ge, std::vector<IntervalConditional*> f,
                   double low, double up);
    ThresholdIndex(Env* e, std::vector<Term*> c, int ge, Partition* partition,
                   int partitionIndex);
    ~ThresholdIndex() override;

    // A change of the threshold recounts everything.
    void childWasUpdated(int ind) override;
    DataStructures::Value update(bool init) override;
    DataStructures::Value fromScratch() override;
    DataStructures::Value initialUpdate();

    void foldIn(int i, const DataStructures::Value& v);
    void foldOut(int i, const DataStructures::Value& v);

    // The share of the values that satisfy the mode against t, divided as values divide: an
    // integer when exact, a real otherwise, undefined for no value.
    static DataStructures::Value aggregate(DataStructures::Value t,
                                           const std::vector<DataStructures::Value>& values,
                                           int ge);
    // A NaN, on either side, satisfies no mode: it is in no order with anything.
    static bool satisfies(const DataStructures::Value& x, const DataStructures::Value& t, int ge);

    // Net change of the count by switches since the last update.
    long_64 correction;
    bool recompute;
    int ge;
    // Active value children that satisfy the mode.
    long_64 innerValue;
    // The same for the active value children that are undefined or NaN: the share then counts
    // what no value may be counted by, and is undefined.
    long_64 taintCorrection;
    long_64 tainted;

private:
    ThresholdIndex(Env* e, std::vector<Term*> c, int ge, const AggregateConditions& cond);
    DataStructures::Value threshold() const { return childAt(0)->getValue(); }
    void setShare();
};

}  // namespace Tarvex_Impl

#endif
