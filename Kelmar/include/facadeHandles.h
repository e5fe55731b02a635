#ifndef KELMAR_FACADEHANDLES_H
#define KELMAR_FACADEHANDLES_H

#include <stdexcept>
#include <utility>
#include <vector>

#include "envUse.h"
#include "facadeTexts.h"
#include "traceGate.h"
#include "term.h"

namespace Tarvex_Impl {
class Env;
class TermWrapper;
}

namespace Tarvex {
namespace Facade {

// Holds the environment a call builds, changes or evaluates in use until the hold goes: refuses
// an ended one and one that another call uses (the call came from a callback, an output stream
// or a signal handler run by that call, or from another thread).
[[nodiscard]] Tarvex_Impl::EnvUse::Hold changing(Tarvex_Impl::Env* e, const char* operation);

// A hold on the environment of a call whose host goes on with it after the library's part (its
// output delivered last): empty where the environment is ended or the call is to be refused
// (which the library's part then does).
[[nodiscard]] Tarvex_Impl::EnvUse::Hold holdIfFree(
    const HandlePointer<Tarvex_Impl::Env>& e) noexcept;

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

// The object behind a handle whose call makes new term handles on it, its environment held in
// use while this lives (building(impl)->...: to the end of the expression). The call is one call
// of the library for the trace's decision: where the trace goes nowhere it is not produced.
template <class T>
class Building {
public:
    Building(T* o, Tarvex_Impl::EnvUse::Hold hold) : o_(o), hold_(std::move(hold)) {}
    T* operator->() const { return o_; }
    T* get() const { return o_; }

private:
    T* o_;
    Tarvex_Impl::EnvUse::Hold hold_;
    Utilities::TraceGate::Scope trace_;
};

template <class T>
Building<T> building(const HandlePointer<T>& impl) {
    T* o = object(impl);
    return Building<T>(o, changing(o->getEnv(), BUILD));
}

}  // namespace Facade
}  // namespace Tarvex

#endif
