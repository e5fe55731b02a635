#include <gtest/gtest.h>

// The child of a death test ends through a fatal exit on purpose, often in the middle of
// building something: what it holds then is not a leak. LeakSanitizer asks this hook before
// its check at exit; the test process itself is still checked in full.
extern "C" int __lsan_is_turned_off() { return testing::internal::InDeathTestChild() ? 1 : 0; }
