#ifndef KELMAR_FACADEHANDLES_H
#define KELMAR_FACADEHANDLES_H

#include <stdexcept>
#include <vector>

#include "facadeTexts.h"
#include "term.h"

namespace Tarvex_Impl {
class Env;
class TermWrapper;
}

namespace Tarvex {
namespace Facade {

// The environment a call changes: refuses an ended one and one that is being solved (the
// call came from a callback, an output stream or another thread of its solve).
Tarvex_Impl::Env* changing(Tarvex_Impl::Env* e, const char* operation);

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

// The object behind a handle whose call makes new term handles on it.
template <class T>
T* building(const HandlePointer<T>& impl) {
    T* o = object(impl);
    changing(o->getEnv(), BUILD);
    return o;
}

}  // namespace Facade
}  // namespace Tarvex

#endif
