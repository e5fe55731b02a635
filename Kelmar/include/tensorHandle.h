#ifndef KELMAR_TENSORHANDLE_H
#define KELMAR_TENSORHANDLE_H

#include <vector>

#include "handlePointer.h"
#include "term.h"

namespace Tarvex_Impl {
class TensorWrapper;
}

namespace Tarvex {

class Env;

// The public handle of a read-only array of terms or data; index terms read it. Copies are
// shallow; the environment owns the array.
class Tensor {
public:
    Tensor(Env* e, Tarvex_Impl::TensorWrapper* w) : env(e), impl(w) {}

    // The index term into this tensor, built through the creating environment handle.
    Term get(std::vector<Term> indices) const;

    Env* env;
    HandlePointer<Tarvex_Impl::TensorWrapper> impl;
};

}  // namespace Tarvex

#endif
