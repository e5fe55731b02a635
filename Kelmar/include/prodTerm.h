#ifndef KELMAR_PRODTERM_H
#define KELMAR_PRODTERM_H

#include <vector>

#include "aggregateFramework.h"
#include "value.h"

namespace Tarvex_Impl {

// The product of the active children. A zero product cannot be updated by ratios and is
// recomputed in full; so is one whose divisor would be too small to divide by.
class Prod : public AggregateTerm<Prod> {
public:
    // The product of two operands (a * b): a zero factor gives 0 undefined where the other
    // factor is, as every other operation keeps its operands' flags. A product over a list
    // takes a zero factor as the integer 0 whatever the others are.
    struct Operands {};

    Prod(Env* e, std::vector<Term*> c);
    Prod(Env* e, std::vector<Term*> c, Operands);
    Prod(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f,
         std::vector<int> caseIndex);
    Prod(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f, int caseIndex);
    Prod(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f,
         std::vector<double> low, std::vector<double> up);
    Prod(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f, double low,
         double up);
    Prod(Env* e, std::vector<Term*> c, Partition* partition, int partitionIndex);
    ~Prod() override;

    DataStructures::Value update(bool init) override;
    DataStructures::Value fromScratch() override;

    // A zero child makes the pending factor the exact integer 0; a child below the tolerance
    // multiplies it as any other.
    void foldIn(int i, const DataStructures::Value& v);
    // A child too close to 0 to divide by is taken out by a full recomputation instead.
    void foldOut(int i, const DataStructures::Value& v);

    // Product of the children switched on divided by those switched off since the last
    // update.
    DataStructures::Value correction;

protected:
    bool recount() override;

private:
    Prod(Env* e, std::vector<Term*> c, const AggregateConditions& cond, const char* trace,
         bool keepEveryFlag = false);
    // The product of the active children in the given order; the integer 0 at a child that is
    // exactly zero.
    template <class Visit>
    DataStructures::Value product(Visit visit) const;
    // Applies the recorded changes and the correction; false when a divisor is too small or
    // a value undefined, so that the caller recomputes in full.
    bool applyRatios();

    // Set when a switch left a factor that only a full recomputation can take out.
    bool recompute;
    // A zero factor keeps the undefined flags of the other factors (the two-operand form).
    const bool keepsEveryFlag;
};

}  // namespace Tarvex_Impl

#endif
