#ifndef TARVEX_BINDING_COUT_ROUTER_H
#define TARVEX_BINDING_COUT_ROUTER_H

#include <cstddef>
#include <cstdio>
#include <streambuf>

namespace Binding {

// std::cout's buffer from the module's start on: the text of a thread goes to its own innermost
// call (RedirectedCall), the text of every other thread to the buffer std::cout had before, the
// process's standard output. It stays for good, so std::cout never points at the buffer of an
// ended call and never changes while another thread writes. It buffers nothing itself: a call
// batches its text, and C's stdout buffers what goes there.
//
// Text for the process's standard output may wait for long where it reaches the system (a full
// pipe whose reader is a thread of this program, as a notebook kernel's or a capturing tool's):
// the interpreter lock is given up around exactly those writes and flushes, never around text
// that stays in C's buffer.
class CoutRouter : public std::streambuf {
public:
    // Puts the router in front of std::cout; the interpreter lock is held.
    static void install();
    // The buffer std::cout had before: the process's standard output.
    static std::streambuf* original();
    // Text for the process's standard output, and its flush.
    static std::streamsize toProcess(const char* s, std::streamsize n);
    static int flushProcess();

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int_type overflow(int_type c) override;
    int sync() override;

private:
    // Runs op, which writes n bytes (a line break among them or not; n == 0: flushes) through
    // C's stream file_.
    template <class Op>
    void throughStdio(size_t n, bool lineBreak, Op op);

    std::streambuf* original_ = nullptr;
    // the C stream that original_ writes to, null when it is not one of C's
    FILE* file_ = nullptr;
};

}  // namespace Binding

#endif
