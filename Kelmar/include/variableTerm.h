#ifndef KELMAR_VARIABLETERM_H
#define KELMAR_VARIABLETERM_H

#include "baseTerm.h"
#include "variable.h"

namespace Tarvex_Impl {

// Leaf holding the current value of one decision.
class VariableTerm : public BaseTerm {
public:
    VariableTerm(Env* e, Dialectic::VarType t, double low, double high);
    template <typename T>
    VariableTerm(Env* e, Dialectic::VarType t, double low, double high, T v);
    ~VariableTerm() override;

    void init(double v);
    void set(double v);
    double get();
    void setEnvironment(Env* e) override;

    Dialectic::VarType type;
    double low;
    double high;
};

}  // namespace Tarvex_Impl

#endif
