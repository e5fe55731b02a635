#include "streamTurns.h"

#include "general_includes.h"

namespace Utilities {

void StreamTurns::claim() noexcept {
    Turn* own = turn_;
    claimFor(own != nullptr && own->pauses > 0 ? own : nullptr);
}

void StreamTurns::claimFor(Turn* own) noexcept {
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

StreamTurns::Pause::Pause() : turn_(StreamTurns::turn_) {
    // left behind at the process's end: another thread may still set its stream aside there
    if (turn_ == nullptr) turn_ = StreamTurns::turn_ = new Turn;
    ++turn_->pauses;
    ++paused_;
    claimFor(turn_);
}

void StreamTurns::Pause::resume() noexcept {
    --paused_;
    claimFor(turn_);
    if (--turn_->pauses == 0) holder_ = nullptr;
}

}  // namespace Utilities
