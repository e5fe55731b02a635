#ifndef KELMAR_COMPOSITETERM_H
#define KELMAR_COMPOSITETERM_H

#include <vector>

#include "composite.h"
#include "termImpl.h"

namespace Tarvex_Impl {

// Single-valued inner node: a Composite that is also a Term, sharing one EnvObject.
class CompositeTerm : public Composite, public Term {
public:
    CompositeTerm(Env* e, std::vector<Term*> c, const DataStructures::Value& v, bool adoptAll);
    ~CompositeTerm() override;

    void determineDeterminism();
    Composite* computedBy() override { return this; }
    Term* asTerm() override { return this; }
    using Composite::disconnect;
    using Composite::reconnect;
};

}  // namespace Tarvex_Impl

#endif
