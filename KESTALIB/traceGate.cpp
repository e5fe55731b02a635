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

// What the calls of this thread found, innermost last: the enclosing calls' decisions.
struct Found {
    bool silent;
    bool neverWaits;
};
thread_local std::vector<Found> enclosing;

// The process's standard output as C's stdout reaches it: whether it is the null device, and
// whether a write to it never waits for a reader (a regular file or the null device).
struct Output {
    bool null = false;
    bool neverWaits = false;
};

Output processOutput() {
    Output out;
    struct stat st;
    const int fd = fileno(stdout);
    if (fd < 0 || fstat(fd, &st) != 0) return out;
    out.null = fd == 1 && S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 && minor(st.st_rdev) == 3;
    out.neverWaits = out.null || S_ISREG(st.st_mode);
    return out;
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
    return forwardsToProcess(buffer, forwarder_, forwardedTo_) && processOutput().null;
}

void TraceGate::enter() {
    if (!enclosing.empty()) return enterAs(silent_, neverWaits_);
    const Output out = processOutput();
    enterAs(out.null && forwardsToProcess(std::cout.rdbuf(), forwarder_, forwardedTo_),
            out.neverWaits);
}

void TraceGate::enter(bool silent) { enterAs(silent, processOutput().neverWaits); }

void TraceGate::enterAs(bool silent, bool neverWaits) {
    enclosing.push_back({silent_, neverWaits_});
    silent_ = silent;
    neverWaits_ = neverWaits;
}

void TraceGate::leave() {
    silent_ = enclosing.back().silent;
    neverWaits_ = enclosing.back().neverWaits;
    enclosing.pop_back();
}

}  // namespace Utilities
