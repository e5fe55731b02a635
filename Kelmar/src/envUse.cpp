#include "envUse.h"

#include <stdexcept>
#include <string>

#include "drawingStream.h"
#include "envLifetime.h"
#include "internalError.h"
#include "userCode.h"

namespace Tarvex_Impl {

namespace {

// The innermost use the calling thread holds.
thread_local EnvUse* innermostHeld = nullptr;

// Every failed check of the library ends the environment it failed in.
[[maybe_unused]] const bool failedChecksEnd = (Dialectic::InternalError::raised = &EnvUse::failedCheck, true);

}  // namespace

void EnvUse::failedCheck(const std::string& text) noexcept {
    EnvUse* use = innermostHeld;
    if (use == nullptr || use->depth_ != UserCode::depth()) return;
    try {
        use->lifetime_.endByFailedCheck(text);
    } catch (...) {  // no memory for the text: the environment still ends
        use->lifetime_.end();
    }
}

bool EnvUse::ownedHere(const void* holder) const noexcept {
    return holder == UserCode::thread() && depth_ == UserCode::depth();
}

void EnvUse::check(const char* operation) const {
    const void* holder = thread_.load(std::memory_order_acquire);
    if (holder != nullptr && !ownedHere(holder)) refuse(operation);
}

bool EnvUse::tryTake() noexcept {
    const void* holder = thread_.load(std::memory_order_acquire);
    if (holder != nullptr) {
        if (!ownedHere(holder)) return false;
        ++holds_;
        return true;
    }
    if (!thread_.compare_exchange_strong(holder, UserCode::thread(), std::memory_order_acq_rel))
        return false;
    depth_ = UserCode::depth();
    holds_ = 1;
    outer_ = std::exchange(innermostHeld, this);
    Utilities::DrawingStream::enter(stream_);
    return true;
}

void EnvUse::take(const char* operation) {
    if (!tryTake()) refuse(operation);
}

void EnvUse::release() noexcept {
    if (--holds_ != 0) return;
    innermostHeld = outer_;
    // holds nest on a thread: the stream drawn from before this hold is the outer use's, or the
    // thread's own where it held none
    Utilities::DrawingStream::leave(outer_ != nullptr ? outer_->stream_ : nullptr);
    thread_.store(nullptr, std::memory_order_release);
}

void EnvUse::refuse(const char* operation) const {
    if (solving())
        throw std::runtime_error(std::string("Cannot ") + operation +
                                 " while this environment is being solved (a callback, an output "
                                 "stream or another thread of the solve called it)\n");
    throw std::runtime_error(std::string("Cannot ") + operation +
                             " while this environment is in use (a callback, an output stream, a "
                             "signal handler or another thread called it while another call runs "
                             "on it)\n");
}

}  // namespace Tarvex_Impl
