#ifndef TARVEX_BINDING_COUT_ROUTER_H
#define TARVEX_BINDING_COUT_ROUTER_H

#include <cstddef>
#include <streambuf>

namespace Binding {

// std::cout's buffer from the module's start on: the text of a thread goes to its own innermost
// call (RedirectedCall), the text of every other thread to the process's standard output
// (ProcessOutput, which writes it where std::cout wrote before). It stays for good, so std::cout
// never points at the buffer of an ended call and never changes while another thread writes. It
// takes every piece of text whole, so std::cout never fails.
class CoutRouter : public std::streambuf {
public:
    // Puts the router in front of std::cout; the interpreter lock is held.
    static void install();
    // The buffer std::cout had before: the process's standard output.
    static std::streambuf* original();
    // A piece of text and std::cout's flush after it, in one step.
    static void putFlushed(const char* s, size_t n);

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int_type overflow(int_type c) override;
    int sync() override;

private:
    static bool dropped();

    std::streambuf* original_ = nullptr;
};

}  // namespace Binding

#endif
