#ifndef KELMAR_ONLYVALUE_H
#define KELMAR_ONLYVALUE_H

#include "constantData.h"
#include "variable.h"

namespace Tarvex_Impl {

class TermWrapper;

// A decision whose domain holds one value: a constant to the model and the search, which have
// nothing to choose, but set as a decision is: its domain is kept, so that a value outside it is
// refused and any number form of a discrete domain's value gives the integer.
class OnlyValue : public ConstantData {
public:
    OnlyValue(Env* e, const Dialectic::Variable& domain);
    ~OnlyValue() override;

    // The handle of such a decision, with the constant's trace line; a scenario copy is a
    // plain constant, which set_value writes with the value this one settles.
    static TermWrapper* handle(Env* e, const Dialectic::Variable& domain);
    // The same without the trace line, for a part of a larger construction.
    static TermWrapper* untracedHandle(Env* e, const Dialectic::Variable& domain);

    const Dialectic::Variable& domain() const { return values; }

private:
    Dialectic::Variable values;
};

}  // namespace Tarvex_Impl

#endif
