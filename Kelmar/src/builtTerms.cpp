/*
 * Tracks the terms that sign in to an environment and its stochastic twin between begin and end,
 * so that they can be given back as a group. Steps follow one another and do not nest. release
 * closes the last step, detaches the spans, drops layer copies and then hands over or releases the
 * spans, depending on the fate.
 */
#include "builtTerms.h"

namespace Tarvex_Impl {

BuiltTerms::BuiltTerms(Env& e, Fate fate)
    : env_(e),
      twin_(e.stochEnv),
      fate_(fate),
      transductors_(e.transductorCounts()),
      twinTransductors_(twin_ != nullptr ? twin_->transductorCounts() : std::vector<size_t>()) {}

void BuiltTerms::begin() {
    TARVEX_ASSERT(!building_ && used_ < MAX_STEPS);
    Step& s = steps_[used_];
    s.here = env_.openSignInSpan();
    if (twin_ != nullptr) s.twin = twin_->openSignInSpan();
    building_ = true;
    ++env_.ownBuildingSteps;
}

void BuiltTerms::end() {
    // Does nothing without an open step, so release can call it whether or not the last step was
    // closed.
    if (!building_) return;
    Step& s = steps_[used_++];
    env_.closeSignInSpan(s.here);
    if (twin_ != nullptr) twin_->closeSignInSpan(s.twin);
    building_ = false;
    --env_.ownBuildingSteps;
}

bool BuiltTerms::built(const Term* t) const {
    for (size_t k = 0; k < used_; ++k) {
        if (env_.signedInWithin(steps_[k].here, t)) return true;
        if (twin_ != nullptr && twin_->signedInWithin(steps_[k].twin, t)) return true;
    }
    return false;
}

void BuiltTerms::release() {
    if (released_) return;
    released_ = true;
    end();
    for (size_t k = 0; k < used_; ++k) {
        env_.detachSignInSpan(steps_[k].here);
        if (twin_ != nullptr) twin_->detachSignInSpan(steps_[k].twin);
    }
    // The layer copies go before the spans are released, because built looks terms up in those
    // spans.
    const auto dropped = [this](const Term* t) { return built(t); };
    env_.dropLayerCopies(transductors_, dropped);
    if (twin_ != nullptr) twin_->dropLayerCopies(twinTransductors_, dropped);
    if (fate_ == DeletedWithSolve) {
        // holdMadeObjective takes a single pair of spans, so this fate allows one step at most.
        TARVEX_ASSERT(used_ <= 1);
        if (used_ == 1) env_.holdMadeObjective(steps_[0].here, steps_[0].twin);
        return;
    }
    // Latest first, so that each release finds its slots at the ends of the registries.
    for (size_t k = used_; k-- > 0;) {
        env_.releaseSignInSpan(steps_[k].here, true);
        if (twin_ != nullptr) twin_->releaseSignInSpan(steps_[k].twin, true);
    }
}

}  // namespace Tarvex_Impl
