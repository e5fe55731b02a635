/*
 * Post-increments an atomic counter, so concurrent callers get distinct numbers.
 */
#include "kestaID.h"

namespace Dialectic {

std::atomic<int> kestaID_ctr(1);

int atomic_get_new_kestaID() { return kestaID_ctr++; }

}  // namespace Dialectic
