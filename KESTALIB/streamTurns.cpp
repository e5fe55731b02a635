#include "streamTurns.h"

#include "general_includes.h"

namespace Utilities {

StreamTurns::Turn* StreamTurns::paused() noexcept {
    return turn_ != nullptr && turn_->pauses > 0 ? turn_ : nullptr;
}

void StreamTurns::claim() noexcept {
    Turn* own = paused();
    if (holder_ == own) return;
    if (holder_ != nullptr) {
        holder_->aside = BOOSTGEN;
        holder_->keeping = true;
    }
    if (own != nullptr && own->keeping) {
        BOOSTGEN = own->aside;
        own->keeping = false;
    }
    holder_ = own;
}

StreamTurns::Pause::Pause() {
    // left behind at the process's end: another thread may still set its stream aside there
    if (turn_ == nullptr) turn_ = new Turn;
    ++turn_->pauses;
    ++paused_;
    claim();
}

void StreamTurns::Pause::resume() noexcept {
    --paused_;
    claim();
    if (--turn_->pauses == 0 && holder_ == turn_) holder_ = nullptr;
}

}  // namespace Utilities
