/*
 * Defines a sum of absolute values by giving the running-sum base its parts: what a child
 * contributes, where the sum is stored and the allowance on it.
 */
#ifndef KELMAR_NORM1_H
#define KELMAR_NORM1_H

#include <vector>

#include "runningSumAggregate.h"
#include "value.h"

namespace Tarvex_Impl {

// The 1-norm of the active children: the sum of their absolute values, kept in the value.
class Norm1 : public RunningSumAggregate<Norm1, SumFloor::recompute> {
public:
    static constexpr const char* NAME = "Norm1";

    Norm1(Env* e, std::vector<Term*> c);
    Norm1(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f,
          std::vector<int> caseIndex);
    Norm1(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f, int caseIndex);
    Norm1(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f,
          std::vector<double> low, std::vector<double> up);
    Norm1(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f, double low,
          double up);
    Norm1(Env* e, std::vector<Term*> c, Partition* partition, int partitionIndex);
    ~Norm1() override;

    // Children 3 and -4 contribute 3 and 4, giving 7; a child moving from -4 to 4 leaves the sum
    // as it was.
    static DataStructures::Value term(const DataStructures::Value& v) {
        return DataStructures::abs(v);
    }

private:
    // The hooks below are private, so the base can call them only through this friendship.
    friend class RunningSumAggregate<Norm1, SumFloor::recompute>;

    Norm1(Env* e, std::vector<Term*> c, const AggregateConditions& cond);
    // A reference, not a copy: a write to the sum changes the term's value at once.
    DataStructures::Value& runningSum() { return value; }
    // The sum is the value.
    void setValue() {}
    // Constant, where Mean's grows with the active count, because this sum is not divided
    // afterwards.
    double allowance() const { return Utilities::EPSILON; }
};

}  // namespace Tarvex_Impl

#endif
