#ifndef KELMAR_REFERENCETERM_H
#define KELMAR_REFERENCETERM_H

#include <vector>

#include "baseTerm.h"

namespace Tarvex_Impl {

class TermWrapper;

// A leaf whose value stands for a pointer to a term handle. Re-pointing it notifies the
// parents like a changed value; the value itself only says that the pointer moved.
class ReferenceTerm : public BaseTerm {
public:
    ReferenceTerm(Env* e, int lev, int lay, TermWrapper* t);
    ~ReferenceTerm() override;

    void setEnvironment(Env* e) override;

    TermWrapper* get() const { return ptr; }
    // The pointed handle's main term for a negative s, else its term for scenario s.
    Term* get(int s) const;
    void set(TermWrapper* t, bool notify);
    // Re-targets the pointed handle itself, for every holder of it.
    void set(Term* t, std::vector<Term*> scen);

    // Tells the readers that the pointed handle now names another term, the pointer staying.
    void signalMove();
    // Whether it points, or may come to point, at a random term: a reference that an
    // assignment moves is marked random where any term it may point at is, wherever it points
    // now, so that what reads it is random whatever the rows were at its build.
    bool mayReadRandom() const { return !isDeterministic() || !get(-1)->isDeterministic(); }

    TermWrapper* ptr;
    TermWrapper* oldPtr;
};

}  // namespace Tarvex_Impl

#endif
