#ifndef KELMAR_BASETERM_H
#define KELMAR_BASETERM_H

#include "termImpl.h"

namespace Tarvex_Impl {

// Leaf of the term graph: level 0, layer 0 unless its creator says otherwise.
class BaseTerm : public Term {
public:
    BaseTerm(Env* e, const DataStructures::Value& v, bool readers = true);
    ~BaseTerm() override;

protected:
    // The sign-in shared by the data leaves.
    void signInAsData(Env* e);
};

}  // namespace Tarvex_Impl

#endif
