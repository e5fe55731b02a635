#include "referenceTerm.h"

#include <iostream>
#include <utility>

#include "envImpl.h"
#include "termWrapper.h"

namespace Tarvex_Impl {

ReferenceTerm::ReferenceTerm(Env* e, int lev, int lay, TermWrapper* t)
    : EnvObject(e), BaseTerm(e, DataStructures::Value(long_64(0))), ptr(t), oldPtr(t) {
    Utilities::TraceLine(std::cout)
        << "Tarvex_Impl::ReferenceTerm(Tarvex_Impl::Env,int,int,TermWrapper*) " << this << "\n";
    if (e != nullptr) setEnvironment(e);
    setLevel(lev + 1);
    setLayer(lay);
}

ReferenceTerm::~ReferenceTerm() {}

void ReferenceTerm::setEnvironment(Env* e) { signInAsData(e); }

Term* ReferenceTerm::get(int s) const { return ptr->getTerm(s); }

void ReferenceTerm::set(TermWrapper* t, bool notify) {
    Utilities::TraceLine line(std::cout);
    line << "setting new reference value = " << t << " for " << this << "  (old ptr was " << ptr
         << ")\n";
    line.flush();
    oldPtr = ptr;
    ptr = t;
    if (!notify) return;
    const bool safe = env != nullptr && env->safeComputation();
    if (safe || oldPtr != ptr) signalMove();
}

// The pointer stays the same here, so the value must move as for a re-pointing: otherwise
// the readers on the reference's layer would never hear that the handle now names another
// term.
void ReferenceTerm::set(Term* t, std::vector<Term*> scen) {
    if (t == ptr->repeatTerm) return;
    ptr->repeatTerm = t;
    ptr->scenTerms = std::move(scen);
    signalMove();
}

// The old value is never touched, so every move after the first keeps the value 1 and
// still differs from the old value; the readers take every move as one from the old value.
void ReferenceTerm::signalMove() {
    value = (oldValue + DataStructures::Value(long_64(1))) % DataStructures::Value(long_64(2));
    notifiedValue = oldValue;
    notifyParents();
}

}  // namespace Tarvex_Impl
