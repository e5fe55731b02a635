#ifndef KELMAR_DEREF_H
#define KELMAR_DEREF_H

#include "compositeTerm.h"

namespace Tarvex_Impl {

class ReferenceTerm;
class TermWrapper;

// The value of the term a reference points at, in the main environment (scenario < 0) or
// for one scenario. Children: [target, reference]; only the target is ever exchanged.
class Deref : public CompositeTerm {
public:
    Deref(Env* e, ReferenceTerm* ref, bool det, int lev, int lay, int scen);
    ~Deref() override;

    DataStructures::Value update(bool init) override;
    DataStructures::Value fromScratch() override;
    DataStructures::Value fromScratch(bool init);
    void determineGenLevel(int refLevel, int refLayer);
    void determineGenDeterminism(bool genDeterministic);

    ReferenceTerm* reference;
    TermWrapper* cur;
    int scenario;

private:
    // Follows the reference to its term for this scenario; terms are compared, since a
    // re-targeted handle keeps its address.
    void followReference();
    DataStructures::Value finish(bool undef, bool notify);
};

}  // namespace Tarvex_Impl

#endif
