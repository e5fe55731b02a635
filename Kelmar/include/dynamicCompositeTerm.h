#ifndef KELMAR_DYNAMICCOMPOSITETERM_H
#define KELMAR_DYNAMICCOMPOSITETERM_H

#include <vector>

#include "compositeTerm.h"
#include "dynamicObject.h"

namespace Tarvex_Impl {

class Function;

// Inner node whose children conditions can switch on and off.
class DynamicCompositeTerm : public CompositeTerm, public DynamicObject {
public:
    DynamicCompositeTerm(Env* e, std::vector<Term*> c, const DataStructures::Value& v,
                         bool adoptAll);
    ~DynamicCompositeTerm() override;

    using CompositeTerm::determineDeterminism;
    // A term switched by a random condition is random itself.
    void determineDeterminism(std::vector<Function*> f);
};

}  // namespace Tarvex_Impl

#endif
