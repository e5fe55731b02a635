#ifndef KELMAR_TRANSDUCTOR_H
#define KELMAR_TRANSDUCTOR_H

namespace Tarvex_Impl {

class Env;
class Term;
class MutableData;
class ReferenceTerm;

// Copies the value of a deterministic term (or the target of a reference) onto a higher
// layer once per layered evaluation. Held by value in the environment's tables; owns
// nothing.
class Transductor {
public:
    Transductor(Env* e, int layer, Term* s);
    Transductor(Env* e, int layer, ReferenceTerm* s);

    void execute();
    Term* getTarget();

    MutableData* target;
    ReferenceTerm* refTarget;
    Term* source;
    bool reference;

private:
    static Term* copyOf(Env* e, Term* t, int layer);
};

}  // namespace Tarvex_Impl

#endif
