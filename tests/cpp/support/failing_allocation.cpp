#include "support/failing_allocation.h"

#include <dlfcn.h>

#include <atomic>
#include <cstddef>
#include <new>

// The allocating forms of operator new of this program count down while armed; each passes on
// to the definition it replaces (the C++ library's, or the sanitizer's), and the releasing forms
// are left alone, so every block is still released by its own allocator.

namespace {

std::atomic<bool> armed(false);
std::atomic<bool> hasFired(false);
std::atomic<bool> forGood(false);
std::atomic<long> countdown(0);
std::atomic<long> skips(0);
std::atomic<long> refusals(0);

// Whether this allocation fails.
bool failsNow() {
    if (!armed.load(std::memory_order_relaxed)) return false;
    if (hasFired.load(std::memory_order_relaxed)) {
        ++refusals;
        return true;
    }
    if (countdown.fetch_sub(1) != 0) return false;
    armed = forGood.load();
    hasFired = true;
    ++refusals;
    return true;
}

template <class Allocate>
Allocate replaced(const char* symbol) {
    return reinterpret_cast<Allocate>(dlsym(RTLD_NEXT, symbol));
}

typedef void* (*Throwing)(std::size_t);
typedef void* (*NotThrowing)(std::size_t, const std::nothrow_t&);

}  // namespace

FailingAllocation::FailingAllocation(long skipped, Kind kind) {
    hasFired = false;
    refusals = 0;
    forGood = kind == FromThenOn;
    countdown = skipped;
    skips = skipped;
    armed = true;
}

FailingAllocation::~FailingAllocation() { armed = false; }

bool FailingAllocation::fired() const { return hasFired; }

long FailingAllocation::refused() const { return refusals; }

long FailingAllocation::passed() const { return hasFired ? skips.load() : skips - countdown; }

void* operator new(std::size_t size) {
    static const Throwing next = replaced<Throwing>("_Znwm");
    if (failsNow()) throw std::bad_alloc();
    return next(size);
}

void* operator new[](std::size_t size) {
    static const Throwing next = replaced<Throwing>("_Znam");
    if (failsNow()) throw std::bad_alloc();
    return next(size);
}

void* operator new(std::size_t size, const std::nothrow_t& tag) noexcept {
    static const NotThrowing next = replaced<NotThrowing>("_ZnwmRKSt9nothrow_t");
    if (failsNow()) return nullptr;
    return next(size, tag);
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    static const NotThrowing next = replaced<NotThrowing>("_ZnamRKSt9nothrow_t");
    if (failsNow()) return nullptr;
    return next(size, tag);
}
