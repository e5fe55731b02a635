#include "traceGate.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <vector>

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

// The enclosing calls' decisions, innermost last.
thread_local std::vector<TraceGate::Decision> enclosing;

bool forwardsToProcess(const std::streambuf* buffer, const std::streambuf* from,
                       const std::streambuf* to) {
    if (buffer != nullptr && buffer == from) buffer = to;
    return buffer == PROCESS_BUFFER;
}

}  // namespace

void TraceGate::forwards(const std::streambuf* from, const std::streambuf* to) {
    forwarder_ = from;
    forwardedTo_ = to;
}

void TraceGate::enter() {
    if (!enclosing.empty()) return enterAs(own_.decision);
    enterWriting(std::cout.rdbuf());
}

void TraceGate::enterWriting(const std::streambuf* buffer) {
    enterAs(forwardsToProcess(buffer, forwarder_, forwardedTo_) ? Decision::FD1_DECIDES : Decision::LOUD);
}

void TraceGate::enterAs(Decision d) {
    enclosing.push_back(own_.decision);
    own_.decision = d;
}

void TraceGate::leave() {
    own_.decision = enclosing.back();
    enclosing.pop_back();
}

bool TraceGate::decide() {
    const Decision d = processOutputGone_ || processOutputIsNull() ? Decision::SILENT : Decision::LOUD;
    own_.decision = d;
    // the calls this one inherited its wait from: they would find the same
    for (auto it = enclosing.rbegin(); it != enclosing.rend() && *it == Decision::FD1_DECIDES; ++it) *it = d;
    return d == Decision::SILENT;
}

}  // namespace Utilities
