#ifndef KELMAR_FACADEHANDLES_H
#define KELMAR_FACADEHANDLES_H

#include <stdexcept>
#include <vector>

#include "facadeTexts.h"
#include "term.h"

namespace Tarvex_Impl {
class TermWrapper;
}

namespace Tarvex {
namespace Facade {

// Term handles on wrappers that an object already holds.
inline Term termHandle(Tarvex_Impl::TermWrapper* w) {
    Term t;
    t.impl = w;
    return t;
}

inline std::vector<Term> termHandles(const std::vector<Tarvex_Impl::TermWrapper*>& ws) {
    std::vector<Term> out(ws.size());
    for (size_t i = 0; i < ws.size(); ++i) out[i].impl = ws[i];
    return out;
}

// The object behind a structured handle; a default-constructed handle has none.
template <class T>
T* object(T* impl) {
    if (impl == nullptr) throw std::runtime_error(EMPTY_STRUCTURE);
    return impl;
}

// A handle's pointer refuses an ended environment before the object is looked at.
template <class T>
T* object(const HandlePointer<T>& impl) {
    return object(impl.get());
}

}  // namespace Facade
}  // namespace Tarvex

#endif
