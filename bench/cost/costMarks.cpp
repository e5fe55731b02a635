// Marks for the cost guard (bench/cost_guard.py), loaded by a workload's process through ctypes.
//
// cost_start() and cost_stop() bound the region whose instructions callgrind counts: its stats are
// zeroed as the region begins and dumped as it ends, so that neither the interpreter's start nor
// the model's build is in the figure. Outside valgrind they do nothing more than the count below.
//
// Loaded with LD_PRELOAD, the library also counts the bytes the process holds from malloc and its
// relatives (as malloc_usable_size gives them), so that a region's peak is an exact, repeatable
// number rather than the resident memory the system reports.
#include <malloc.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

namespace {

std::atomic<long long> held{0};
std::atomic<long long> peak{0};
long long heldAtStart = 0;

void taken(void* p) {
    if (p == nullptr) return;
    const long long now = held.fetch_add(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed) +
                          static_cast<long long>(malloc_usable_size(p));
    long long seen = peak.load(std::memory_order_relaxed);
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}

void given(void* p) {
    if (p != nullptr) held.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
}

}  // namespace

extern "C" {

// The bytes held now, and the most held since cost_start(), beyond what was held then.
long long cost_held() { return held.load(); }
long long cost_peak() { return peak.load() - heldAtStart; }

// Each also makes a call that strace shows by its name, so that a count of system calls can be
// bounded to the region.
void cost_start() {
    static_cast<void>(::access("cost-region-start", F_OK));
    heldAtStart = held.load();
    peak.store(heldAtStart);
    CALLGRIND_ZERO_STATS;
    CALLGRIND_START_INSTRUMENTATION;
}

void cost_stop() {
    CALLGRIND_DUMP_STATS_AT("region");
    CALLGRIND_STOP_INSTRUMENTATION;
    static_cast<void>(::access("cost-region-stop", F_OK));
}

void* malloc(size_t n) {
    void* p = __libc_malloc(n);
    taken(p);
    return p;
}

void* calloc(size_t k, size_t n) {
    void* p = __libc_calloc(k, n);
    taken(p);
    return p;
}

void* realloc(void* old, size_t n) {
    const long long before = old != nullptr ? static_cast<long long>(malloc_usable_size(old)) : 0;
    void* p = __libc_realloc(old, n);
    if (p == nullptr && n > 0) return p;  // the old block stays
    held.fetch_sub(before, std::memory_order_relaxed);
    taken(p);
    return p;
}

void free(void* p) {
    given(p);
    __libc_free(p);
}

void* memalign(size_t alignment, size_t n) {
    void* p = __libc_memalign(alignment, n);
    taken(p);
    return p;
}

void* aligned_alloc(size_t alignment, size_t n) { return memalign(alignment, n); }

int posix_memalign(void** out, size_t alignment, size_t n) {
    void* p = __libc_memalign(alignment, n);
    if (p == nullptr) return ENOMEM;
    taken(p);
    *out = p;
    return 0;
}

}  // extern "C"
