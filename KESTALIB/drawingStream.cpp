/*
 * Builds a thread's fallback generator, default-seeded, on its first use.
 */
#include "drawingStream.h"

namespace Utilities {

boost::random::mt19937& DrawingStream::threadOwn() noexcept {
    static thread_local boost::random::mt19937 own;
    return own;
}

}  // namespace Utilities
