#include "streamTurns.h"

#include <new>

#include "general_includes.h"

namespace Utilities {

StreamTurns::Turn* StreamTurns::own() noexcept {
    if (turn_ == nullptr) {
        // left behind at the process's end: another thread may still set its stream aside there
        turn_ = new (std::nothrow) Turn;
        if (turn_ != nullptr) {
            turn_->next = made_.load(std::memory_order_relaxed);
            while (!made_.compare_exchange_weak(turn_->next, turn_, std::memory_order_release,
                                                std::memory_order_relaxed)) {
            }
        }
    }
    return turn_;
}

void StreamTurns::takeBack() noexcept {
    Turn* self = own();
    if (self == nullptr || user_ == self) return;
    if (user_ != nullptr) {
        user_->aside = BOOSTGEN;
        user_->pivotsAside = PIVOTGEN;
        user_->keeping = true;
    }
    if (self->keeping) {
        BOOSTGEN = self->aside;
        PIVOTGEN = self->pivotsAside;
    }
    self->keeping = false;
    user_ = self;
}

// A call begins with its thread's own stream, as a draw does: whatever other threads did
// between two calls of a thread, the second continues the first's stream.
void StreamTurns::claim() noexcept { takeBack(); }

}  // namespace Utilities
