#include "traceGate.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

namespace Utilities {

namespace {

// std::cout's buffer as the process starts: the one that writes to the C stdout.
const std::streambuf* const PROCESS_BUFFER = std::cout.rdbuf();

// Whether the process's standard output, as C's stdout reaches it, goes nowhere: file descriptor
// 1 is the null device, or closed.
bool processOutputIsNull() {
    struct stat st;
    const int fd = fileno(stdout);
    if (fd != 1) return false;
    if (fstat(fd, &st) != 0) return errno == EBADF;
    return S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 && minor(st.st_rdev) == 3;
}

bool forwardsToProcess(const std::streambuf* buffer, const std::streambuf* from,
                       const std::streambuf* to) {
    if (buffer != nullptr && buffer == from) buffer = to;
    return buffer == PROCESS_BUFFER;
}

}  // namespace

void TraceGate::forwards(const std::streambuf* from, const std::streambuf* to, FlushedPut putFlushed) {
    forwarder_ = from;
    forwardedTo_ = to;
    putFlushed_ = putFlushed;
}

TraceGate::Entered TraceGate::enter() {
    if (own_.depth > 0) return enterAs(own_.decision);
    return enterWriting(std::cout.rdbuf());
}

TraceGate::Entered TraceGate::enterWriting(const std::streambuf* buffer) {
    return enterAs(forwardsToProcess(buffer, forwarder_, forwardedTo_) ? Decision::FD1_DECIDES : Decision::LOUD);
}

TraceGate::Entered TraceGate::enterAs(Decision d) {
    OwnState& own = threadPart(own_);
    const Entered entered{own.decision, d};
    own.decision = d;
    ++own.depth;
    return entered;
}

void TraceGate::leave(Entered entered) {
    OwnState& own = threadPart(own_);
    --own.depth;
    // a call that waited for file descriptor 1 as the enclosing one does hands on what it found
    const bool handsOn = entered.outer == Decision::FD1_DECIDES && entered.own == Decision::FD1_DECIDES;
    if (!handsOn) own.decision = entered.outer;
}

bool TraceGate::decide() {
    const Decision d = processOutputGone_ || processOutputIsNull() ? Decision::SILENT : Decision::LOUD;
    own_.decision = d;
    return d == Decision::SILENT;
}

}  // namespace Utilities
