#ifndef TARVEX_BINDING_COUT_ROUTER_H
#define TARVEX_BINDING_COUT_ROUTER_H

#include <cstddef>
#include <streambuf>

namespace Binding {

// std::cout's buffer while calls of any thread run (RedirectedCall): the text of a thread goes to
// its own innermost call, the text of every other thread to the buffer std::cout had before. The
// first call installs it and the last one removes it, whatever order the calls of different
// threads end in (a thread's call may pause inside Python, where another thread's call starts or
// ends), so std::cout never points at the buffer of an ended call. It buffers nothing itself: a
// call batches its text.
class CoutRouter : public std::streambuf {
public:
    // A call starts or ends; the interpreter lock is held.
    static void enter();
    static void leave();
    // The buffer std::cout had before the first call: the process's standard output.
    static std::streambuf* original();

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int_type overflow(int_type c) override;
    int sync() override;

private:
    std::streambuf* original_ = nullptr;
    int calls_ = 0;
};

}  // namespace Binding

#endif
