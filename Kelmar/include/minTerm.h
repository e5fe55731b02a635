#ifndef KELMAR_MINTERM_H
#define KELMAR_MINTERM_H

#include <vector>

#include "extremeAggregate.h"
#include "value.h"

namespace Tarvex_Impl {

class IntervalConditional;
class Partition;
class SwitchConditional;

// The minimum of the active children, kept in `value` with the position of a child that
// attains it (`leadIndex`); the real 1e20 with witness -1 when no active child lies below it.
class MinTerm : public ExtremeAggregate<MinTerm, false> {
public:
    MinTerm(Env* e, std::vector<Term*> c);
    MinTerm(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f,
            std::vector<int> caseIndex);
    MinTerm(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f, int caseIndex);
    MinTerm(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f,
            std::vector<double> low, std::vector<double> up);
    MinTerm(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f, double low,
            double up);
    MinTerm(Env* e, std::vector<Term*> c, Partition* partition, int partitionIndex);
    ~MinTerm() override;

    DataStructures::Value update(bool init) override;
    DataStructures::Value fromScratch() override;

    // The first smallest of the values; the real 1e20 for none.
    static DataStructures::Value aggregate(const std::vector<DataStructures::Value>& values);

private:
    friend class ExtremeAggregate<MinTerm, false>;
    MinTerm(Env* e, std::vector<Term*> c, const AggregateConditions& cond);
    void checkWitness() const;
    DataStructures::Value& extreme() { return value; }
    void settle() const { checkWitness(); }
};

}  // namespace Tarvex_Impl

#endif
