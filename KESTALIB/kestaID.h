#ifndef KESTALIB_KESTAID_H
#define KESTALIB_KESTAID_H

#include <atomic>

namespace Dialectic {

// Process-wide numbering of engines; starts at 1.
extern std::atomic<int> kestaID_ctr;

// Returns the current number and advances the counter.
int atomic_get_new_kestaID();

}  // namespace Dialectic

#endif
