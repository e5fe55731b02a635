#include "support/failing_allocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> armed(false);
std::atomic<bool> hasFired(false);
std::atomic<long> countdown(0);

}  // namespace

FailingAllocation::FailingAllocation(long skipped) {
    hasFired = false;
    countdown = skipped;
    armed = true;
}

FailingAllocation::~FailingAllocation() { armed = false; }

bool FailingAllocation::fired() const { return hasFired; }

void* operator new(std::size_t size) {
    if (armed.load(std::memory_order_relaxed) && countdown.fetch_sub(1) == 0) {
        armed = false;
        hasFired = true;
        throw std::bad_alloc();
    }
    for (;;) {
        if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

void operator delete(void* p) noexcept { std::free(p); }

void operator delete(void* p, std::size_t) noexcept { std::free(p); }
