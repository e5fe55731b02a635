#ifndef KELMAR_COLLECTIONTERM_H
#define KELMAR_COLLECTIONTERM_H

#include <vector>

#include "dynamicCompositeTerm.h"

namespace Tarvex_Impl {

// Base of the aggregate terms; starts with the value 0.
class Collection : public DynamicCompositeTerm {
public:
    Collection(Env* e, std::vector<Term*> c, bool adoptAll);
    ~Collection() override;

    using Composite::determineLevel;
    // Places the aggregate above the conditions that switch its children, so that it is
    // recomputed after them.
    void determineLevel(std::vector<EnvObject*> f);
};

}  // namespace Tarvex_Impl

#endif
