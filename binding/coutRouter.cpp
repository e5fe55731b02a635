#include "coutRouter.h"

#include <iostream>

#include "redirectedCall.h"

namespace Binding {

namespace {

// Never destroyed: a thread that the interpreter ends at exit may still write through std::cout
// while the process's static objects go.
CoutRouter& router = *new CoutRouter;

}  // namespace

void CoutRouter::enter() {
    if (router.calls_++ == 0) router.original_ = std::cout.rdbuf(&router);
}

void CoutRouter::leave() {
    if (--router.calls_ == 0) std::cout.rdbuf(router.original_);
}

std::streambuf* CoutRouter::original() { return router.original_; }

std::streamsize CoutRouter::xsputn(const char* s, std::streamsize n) {
    RedirectedCall* call = RedirectedCall::current();
    if (call == nullptr) return original_->sputn(s, n);
    call->put(s, static_cast<size_t>(n));
    return n;
}

CoutRouter::int_type CoutRouter::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
}

int CoutRouter::sync() {
    RedirectedCall* call = RedirectedCall::current();
    if (call == nullptr) return original_->pubsync();
    call->deliver(true);
    return 0;
}

}  // namespace Binding
