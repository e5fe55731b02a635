#include <gtest/gtest.h>

// The child of a death test ends through std::exit on purpose (failed checks and the library's
// fatal exit raise instead, and are expected in place), often in the middle of its work: what it
// holds then is not a leak. LeakSanitizer asks this hook before
// its check at exit; the test process itself is still checked in full.
extern "C" int __lsan_is_turned_off() { return testing::internal::InDeathTestChild() ? 1 : 0; }
