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

void StreamTurns::takeOver(Turn* own, bool resuming) noexcept {
    if (own == nullptr || user_ == own) return;
    if (user_ != nullptr) {
        user_->aside = BOOSTGEN;
        user_->keeping = true;
    }
    if (own->keeping && resuming) BOOSTGEN = own->aside;
    own->keeping = false;
    user_ = own;
}

void StreamTurns::claim() noexcept {
    Turn* self = own();
    if (self != nullptr) takeOver(self, self->pauses > 0);
}

void StreamTurns::takeBack() noexcept { takeOver(own(), true); }

// A thread without a turn has no stream to keep: its pauses go uncounted.
StreamTurns::Pause::Pause() : turn_(StreamTurns::own()) {
    if (turn_ != nullptr) ++turn_->pauses;
}

void StreamTurns::Pause::resume() noexcept {
    if (turn_ != nullptr) --turn_->pauses;
}

}  // namespace Utilities
