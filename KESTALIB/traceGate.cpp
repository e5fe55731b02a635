#include "traceGate.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <iostream>
#include <vector>

namespace Utilities {

namespace {

// std::cout's buffer as the process starts: the one that writes to the C stdout.
const std::streambuf* const PROCESS_BUFFER = std::cout.rdbuf();

// The enclosing calls' decisions, innermost last.
thread_local std::vector<bool> enclosing;

// Whether the process's standard output, as C's stdout reaches it, is the null device.
bool processOutputIsNull() {
    struct stat st;
    const int fd = fileno(stdout);
    if (fd != 1 || fstat(fd, &st) != 0) return false;
    return S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 && minor(st.st_rdev) == 3;
}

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

bool TraceGate::discards(const std::streambuf* buffer) {
    return forwardsToProcess(buffer, forwarder_, forwardedTo_) && processOutputIsNull();
}

void TraceGate::enter() {
    if (!enclosing.empty()) return enterAs(silent_);
    enterAs(forwardsToProcess(std::cout.rdbuf(), forwarder_, forwardedTo_) && processOutputIsNull());
}

void TraceGate::enter(bool silent) { enterAs(silent); }

void TraceGate::enterAs(bool silent) {
    enclosing.push_back(silent_);
    silent_ = silent;
}

void TraceGate::leave() {
    silent_ = enclosing.back();
    enclosing.pop_back();
}

}  // namespace Utilities
