#include "coutRouter.h"

#include <ext/stdio_sync_filebuf.h>
#include <iostream>

#include "processOutput.h"
#include "redirectedCall.h"
#include "traceGate.h"

namespace Binding {

namespace {

// Never destroyed: a thread that the interpreter ends at exit may still write through std::cout
// while the process's static objects go.
CoutRouter& router = *new CoutRouter;

}  // namespace

void CoutRouter::install() {
    if (router.original_ != nullptr) return;
    router.original_ = std::cout.rdbuf();
    auto* stdio = dynamic_cast<__gnu_cxx::stdio_sync_filebuf<char>*>(router.original_);
    ProcessOutput::install(router.original_, stdio != nullptr ? stdio->file() : nullptr);
    std::cout.rdbuf(&router);
    Utilities::TraceGate::forwards(&router, router.original_, &CoutRouter::putFlushed);
}

std::streambuf* CoutRouter::original() { return router.original_; }

// The text of a call whose trace goes nowhere goes nowhere either, the plain prints of builders
// and callbacks included: nothing is handed on to be written (and waited for) on the null device.
bool CoutRouter::dropped() {
    return Utilities::TraceGate::discarding() || Utilities::TraceGate::silent();
}

std::streamsize CoutRouter::xsputn(const char* s, std::streamsize n) {
    if (dropped()) return n;
    RedirectedCall* call = RedirectedCall::pythonTextFirst();
    if (call == nullptr) ProcessOutput::putText(s, static_cast<size_t>(n));
    else call->put(s, static_cast<size_t>(n));
    return n;
}

void CoutRouter::putFlushed(const char* s, size_t n) {
    if (dropped()) return;
    RedirectedCall* call = RedirectedCall::pythonTextFirst();
    if (call == nullptr) ProcessOutput::putText(s, n, true);
    else call->put(s, n, true);
}

CoutRouter::int_type CoutRouter::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
}

int CoutRouter::sync() {
    if (dropped()) return 0;
    RedirectedCall* call = RedirectedCall::current();
    if (call == nullptr) ProcessOutput::flushText();
    else call->deliver(true);
    return 0;
}

}  // namespace Binding
