#include "deref.h"

#include <iostream>

#include "referenceTerm.h"
#include "termWrapper.h"

namespace Tarvex_Impl {

using DataStructures::Value;

Deref::Deref(Env* e, ReferenceTerm* ref, bool det, int lev, int lay, int scen)
    : EnvObject(e), CompositeTerm(e, {}, Value(long_64(0)), false), reference(ref), cur(nullptr),
      scenario(scen) {
    Utilities::TraceLine line(std::cout);
    line << "DEREF Deref(Tarvex_Impl::Env*,DataStructures::Tensor<Tarvex_Impl::ReferenceTerm*>*,"
            "int,bool,int,int) -- "
         << this << "\n";
    line.flush();
    Utilities::TraceLine(std::cout) << "scenario = " << scen << "\n";
    determineGenLevel(lev, lay);
    determineGenDeterminism(det);
    if (scen < 0 && !deterministic) setNonDeterministic();
    update(true);
    oldValue = value;
}

Deref::~Deref() {}

void Deref::determineGenLevel(int refLevel, int refLayer) {
    const int lev = Utilities::maximum(level, reference->getLevel());
    // One above the highest of its own level, the reference's and the one passed in: 0, 4 and 3
    // give 5. The layer takes the maximum without adding one.
    setLevel(Utilities::maximum(lev, refLevel) + 1);
    setLayer(Utilities::maximum(layer, refLayer));
}

void Deref::determineGenDeterminism(bool genDeterministic) {
    deterministic = deterministic && genDeterministic;
}

void Deref::followReference() {
    cur = reference->get();
    Term* target = reference->get(scenario);
    // An unchanged target keeps its adoption, so the index recorded for it stays valid.
    if (target == child[0]) return;
    child[0]->disowned(childIndex[0]);
    child[0] = target;
    childIndex[0] = target->adopted(this, 0);
}

Value Deref::finish(bool undef, bool notify) {
    value = child[0]->getValue();
    // The mark is set after the copy, which would otherwise replace it.
    if (undef) value.setUndefined();
    // Emptied on a recomputation from scratch as well, since that already covers whatever was
    // listed.
    todo.clear();
    if (notify) notifyParentsIfChanged();
    Utilities::TraceLine line(std::cout);
    line << "DEREF UPDATE VALUE IS " << value << "\n";
    line.flush();
    return value;
}

Value Deref::fromScratch(bool init) {
    if (init) {
        TARVEX_ASSERT((int)child.size()==0);
        cur = reference->get();
        Term* target = reference->get(scenario);
        child = {target, reference};
        // each child adopted is recorded at once, so that a failed construction lets go of it
        childIndex = {-1, -1};
        childIndex[0] = target->adopted(this, 0);
        childIndex[1] = reference->adopted(this, 1);
        value = target->getValue();
        oldValue = value;
        todo.clear();
        Utilities::TraceLine line(std::cout);
        line << "DEREF UPDATE VALUE IS " << value << "\n";
        line.flush();
        return value;
    }
    TARVEX_ASSERT((int)child.size()==2);
    oldValue = value;
    const bool undef = reference->getValue().isUndefined();
    followReference();
    return finish(undef, true);
}

Value Deref::fromScratch() { return fromScratch(false); }

Value Deref::update(bool init) {
    Utilities::TraceLine line(std::cout);
    line << "DEREF update is called! " << this << "\n";
    line.flush();
    if (init) return fromScratch(true);
    TARVEX_ASSERT((int)child.size()==2);
    oldValue = value;
    bool undef = false;
    bool targetAffected = false;
    bool referenceAffected = false;
    // The entries are child positions. They only set flags, so a position listed twice does no
    // harm.
    for (int i : todo) {
        if (i == 0) {
            targetAffected = true;
            continue;
        }
        TARVEX_ASSERT(i==1);
        referenceAffected = true;
    }
    if (referenceAffected) undef = reference->getValue().isUndefined();
    if (targetAffected || referenceAffected) followReference();
    return finish(undef, true);
}

}  // namespace Tarvex_Impl
