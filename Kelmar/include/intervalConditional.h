#ifndef KELMAR_INTERVALCONDITIONAL_H
#define KELMAR_INTERVALCONDITIONAL_H

#include <vector>

#include "function.h"
#include "set.h"
#include "value.h"

namespace Tarvex_Impl {

class DynamicCompositeTerm;
class Term;

// Watches one indicator term x. Each registration carries its own closed interval
// [low, up] and counts while low <= x <= up. The registrations are kept sorted by lower and
// by upper bound, so that a move of x examines only the bounds it crossed.
class IntervalConditional : public Function {
public:
    IntervalConditional(Env* e, Term* c);
    ~IntervalConditional() override;

    DataStructures::Value update(bool init) override;
    DataStructures::Value fromScratch() override;

    // Registers child ind of h (-1: h as a whole) with [low, up]; refuses an empty interval.
    // Returns whether x lies within the bounds now.
    bool signUp(DynamicCompositeTerm* h, int ind, const DataStructures::Value& low,
                const DataStructures::Value& up);
    // Takes back the registrations of h, the latest ones, when its construction fails.
    void withdraw(const DynamicCompositeTerm* h);
    void activateChild(int r);
    void deactivateChild(int r);
    void informHelpers();

    bool firstRun;
    std::vector<DynamicCompositeTerm*> helper;
    std::vector<int> collectionIndex;
    std::vector<DataStructures::Value> lowThreshold;
    std::vector<DataStructures::Value> upThreshold;
    DataStructures::Set* currentSet;
    int lowIndex;
    int upIndex;
    std::vector<int> lowSort;
    std::vector<int> upSort;

private:
    typedef DataStructures::ExactNumber Number;
    Number lowOf(int r) const { return DataStructures::exactNumber(lowThreshold[static_cast<size_t>(r)]); }
    Number upOf(int r) const { return DataStructures::exactNumber(upThreshold[static_cast<size_t>(r)]); }
    // The test of every pass: exact, so that a registration counts the same whether it was
    // made now or switched by a later sweep.
    bool contains(int r, Number x) const { return lowOf(r) <= x && x <= upOf(r); }
    int registrations() const { return static_cast<int>(helper.size()); }

    // Switches every registration by the exact test and rebuilds the sort orders.
    void completePass(Number val);
    void sort(Number val);
    void sweepUp(Number val);
    void sweepDown(Number val);

    // Set by a registration made after the sort orders were built: the next pass starts
    // over instead of sweeping.
    bool rebuild;
};

}  // namespace Tarvex_Impl

#endif
