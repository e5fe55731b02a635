#ifndef KELMAR_CVAR_H
#define KELMAR_CVAR_H

#include <vector>

#include "rankedSelection.h"
#include "value.h"

namespace Tarvex_Impl {

// Conditional value at risk: the mean of the k+1 smallest children x_1 .. x_n (the k+1
// largest when max is set), k being child 0 rounded and at least 1; the position of the
// element of rank k is published through a settable leaf one level above the term.
class CVAR : public RankedSelection<CVAR> {
public:
    // Refuses fewer than two x's before anything is built.
    CVAR(Env* env, std::vector<Term*> children, bool max);
    ~CVAR() override;

    DataStructures::Value update(bool init) override;
    DataStructures::Value fromScratch() override;

    double getCVAR(int& position);

    // The tail mean over plain values: a single value is its own tail mean, an empty list
    // gives an undefined real 0.
    static DataStructures::Value aggregate(int k, const std::vector<DataStructures::Value>& values,
                                           bool max);
    // Throws unless there are at least two x's (children besides the rank).
    static void checkChildren(size_t children);

private:
    friend class RankedSelection<CVAR>;

    static double select(int n, double* x, int k, int& position, bool max);
    // The mean of the tail, a real number.
    static DataStructures::Value selected(double mean, const DataStructures::Value&) {
        return DataStructures::Value(mean);
    }
};

}  // namespace Tarvex_Impl

#endif
