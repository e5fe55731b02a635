#ifndef KELMAR_FUNCTION_H
#define KELMAR_FUNCTION_H

#include <vector>

#include "composite.h"

namespace Tarvex_Impl {

// Multi-output inner node without a value of its own; it publishes its results through
// settable leaves it creates.
class Function : public Composite {
public:
    Function(Env* e, std::vector<Term*> c, bool adoptAll);
    ~Function() override;

    void determineDeterminism();
    bool isDeterministic() const { return deterministic; }

    bool deterministic;
};

}  // namespace Tarvex_Impl

#endif
