#ifndef KELMAR_KESTAVARIABLE_H
#define KELMAR_KESTAVARIABLE_H

#include <vector>

#include "envObject.h"
#include "variable.h"

namespace Tarvex_Impl {

class TermWrapper;

// A decision's engine record: the engine's descriptor plus the decision's handle, through
// which the engine's values reach the main and the scenario term. The record does not own
// the handle; the environment owns the record.
class KestaVariable : public EnvObject, public Dialectic::Variable {
public:
    KestaVariable(Env* e, TermWrapper* i, Dialectic::VarType t, double low, double high);
    KestaVariable(Env* e, TermWrapper* i, double low, double high, std::vector<long> allowed);
    // Position ind of permutation pInd over n items.
    KestaVariable(Env* e, TermWrapper* i, int n, int pInd, int ind, bool dum);
    // Weight ind of convex combination n.
    KestaVariable(Env* e, TermWrapper* i, int n, int ind);
    ~KestaVariable() override;

    // Sets the main term (the repeat term) and notifies what depends on it.
    void setRepeat(double v);
    // Sets the single scenario copy and notifies what depends on it.
    void setScenario(double v);
    // Start value of the main term and of the scenario copy, without notification.
    void init(double v);
    double get();
    double getScen();
    double getLowerBound();
    double getUpperBound();
    Dialectic::VarType getType();
    void setEnvironment(Env* e) override;

    TermWrapper* impl;
    // The decision's place among all decisions made in the environment: an unfrozen decision
    // returns there.
    long_64 made = 0;
};

}  // namespace Tarvex_Impl

#endif
