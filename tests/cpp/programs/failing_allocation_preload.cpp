// The failing operator new of the C++ tests as a library of its own, preloaded into a Python
// child (LD_PRELOAD) so that the module's allocations fail as the C++ tests' do: the child arms
// and disarms it through ctypes.

#include <memory>

#include "support/failing_allocation.h"

namespace {

std::unique_ptr<FailingAllocation> armed;

}  // namespace

extern "C" {

// From the allocation after `skipped` others on, each fails (forGood), or that one alone.
void failing_allocation_arm(long skipped, int forGood) {
    armed.reset();
    armed.reset(new FailingAllocation(skipped, forGood != 0 ? FailingAllocation::FromThenOn
                                                             : FailingAllocation::Once));
}

// The allocations that passed while it is armed.
long failing_allocation_passed() { return armed ? armed->passed() : 0; }

// Disarms; whether an allocation failed while it was armed.
int failing_allocation_disarm() {
    if (!armed) return 0;
    const bool fired = armed->fired();
    armed.reset();
    return fired ? 1 : 0;
}

}
