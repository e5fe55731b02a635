#include "coutRouter.h"

#include <limits.h>
#include <poll.h>
#include <stdio_ext.h>

#include <cstring>
#include <ext/stdio_sync_filebuf.h>
#include <iostream>

#include "redirectedCall.h"

namespace Binding {

namespace {

// Never destroyed: a thread that the interpreter ends at exit may still write through std::cout
// while the process's static objects go.
CoutRouter& router = *new CoutRouter;

// Whether writing n bytes (n == 0: a flush) into the locked stream f reaches the system: f's
// buffer overflows (an unbuffered stream's holds one byte), or it is line buffered and the text
// ends a line.
bool reachesSystem(FILE* f, size_t n, bool lineBreak) {
    const size_t pending = __fpending(f);
    if (n == 0) return pending > 0;
    return pending + n >= __fbufsize(f) || (lineBreak && __flbf(f) != 0);
}

// What writing n bytes (n == 0: a flush) into f hands the system in its one write, where that
// is a single write: the text itself on an unbuffered stream (as with PYTHONUNBUFFERED), the
// buffer's text on a flush or a line's end, or the full buffer when the text overflows it once;
// 0 where it may take several writes.
size_t bytesOfOneWrite(FILE* f, size_t n) {
    const size_t pending = __fpending(f), size = __fbufsize(f);
    if (size == 1 || n == 0 || pending + n < size) return pending + n;
    return pending + n < 2 * size ? size : 0;
}

// Whether that write cannot wait: its descriptor has room now, and a pipe with room takes up to
// PIPE_BUF bytes at once. Then the interpreter lock need not be given up, which costs a turn of
// every other Python thread that wants it.
bool writesAtOnce(FILE* f, size_t n) {
    const size_t bytes = bytesOfOneWrite(f, n);
    if (bytes == 0 || bytes > PIPE_BUF) return false;
    pollfd p{fileno(f), POLLOUT, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0;
}

}  // namespace

void CoutRouter::install() {
    if (router.original_ != nullptr) return;
    router.original_ = std::cout.rdbuf();
    auto* stdio = dynamic_cast<__gnu_cxx::stdio_sync_filebuf<char>*>(router.original_);
    router.file_ = stdio != nullptr ? stdio->file() : nullptr;
    std::cout.rdbuf(&router);
    Utilities::TraceGate::forwards(&router, router.original_);
}

std::streambuf* CoutRouter::original() { return router.original_; }

// Holding the stream's lock, text that stays in its buffer, or whose one write finds room, is
// put there with the interpreter lock kept; anything else waits for the stream (another thread may be writing through it) and
// reaches the system without the interpreter lock. A thread without that lock (one of the
// process's own) just writes, and so does a call that found a regular file there: the trace
// flushes its lines, and a write that cannot wait for a reader is not worth the lock's turn.
template <class Op>
void CoutRouter::throughStdio(size_t n, bool lineBreak, Op op) {
    if (file_ == nullptr || Utilities::TraceGate::outputNeverWaits() ||
        !RedirectedCall::holdsInterpreter())
        return op();
    if (ftrylockfile(file_) == 0) {
        if (!reachesSystem(file_, n, lineBreak) || writesAtOnce(file_, n)) {
            op();
            return funlockfile(file_);
        }
        funlockfile(file_);
    }
    RedirectedCall::outsideInterpreter(op);
}

std::streamsize CoutRouter::toProcess(const char* s, std::streamsize n) {
    std::streamsize written = 0;
    const size_t k = static_cast<size_t>(n);
    router.throughStdio(k, std::memchr(s, '\n', k) != nullptr,
                        [&] { written = router.original_->sputn(s, n); });
    return written;
}

int CoutRouter::flushProcess() {
    int result = 0;
    router.throughStdio(0, false, [&] { result = router.original_->pubsync(); });
    return result;
}

std::streamsize CoutRouter::xsputn(const char* s, std::streamsize n) {
    RedirectedCall* call = RedirectedCall::current();
    if (call == nullptr) return toProcess(s, n);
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
    if (call == nullptr) return flushProcess();
    call->deliver(true);
    return 0;
}

}  // namespace Binding
