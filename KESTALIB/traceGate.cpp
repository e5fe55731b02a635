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

// The decisions of the enclosing calls of this thread, innermost last.
thread_local std::vector<bool> enclosing;

bool nullDevice(int fd) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    return major(st.st_rdev) == 1 && minor(st.st_rdev) == 3;
}

}  // namespace

void TraceGate::forwards(const std::streambuf* from, const std::streambuf* to) {
    forwarder_ = from;
    forwardedTo_ = to;
}

bool TraceGate::discards(const std::streambuf* buffer) {
    if (buffer != nullptr && buffer == forwarder_) buffer = forwardedTo_;
    return buffer == PROCESS_BUFFER && fileno(stdout) == 1 && nullDevice(1);
}

void TraceGate::enter() { enter(enclosing.empty() ? discards(std::cout.rdbuf()) : silent_); }

void TraceGate::enter(bool silent) {
    enclosing.push_back(silent_);
    silent_ = silent;
}

void TraceGate::leave() {
    silent_ = enclosing.back();
    enclosing.pop_back();
}

}  // namespace Utilities
