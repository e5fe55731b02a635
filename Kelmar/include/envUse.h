#ifndef KELMAR_ENVUSE_H
#define KELMAR_ENVUSE_H

#include <atomic>
#include <string>
#include <utility>

#include <boost/random/mersenne_twister.hpp>

namespace Tarvex_Impl {

// Which call is using an environment. A call that builds, changes or evaluates anything in it
// holds it from its first action until it returns; the library's own calls inside that call
// (same thread, no user code in between) share the hold. Any other call that would change it is
// refused: one from user code the call runs (a callback, an output stream's write, a signal
// handler) or from another thread. A solve marks its hold, and refusals then name the solve.
// While a call holds the use, the random draws of its thread come from the environment's stream.
class EnvLifetime;

class EnvUse {
public:
    // The use of the environment whose lifetime this is, and the stream the holding call draws
    // from (the environment's own, kept by it).
    EnvUse(EnvLifetime& lifetime, boost::random::mt19937& stream) noexcept
        : stream_(&stream), lifetime_(lifetime) {}
    EnvUse(const EnvUse&) = delete;
    EnvUse& operator=(const EnvUse&) = delete;

    // A hold for the length of one call; an empty one holds nothing.
    class [[nodiscard]] Hold {
    public:
        Hold() noexcept = default;
        // Takes the use for operation, or refuses it.
        Hold(EnvUse& use, const char* operation) {
            use.take(operation);
            use_ = &use;
        }
        Hold(Hold&& other) noexcept : use_(std::exchange(other.use_, nullptr)) {}
        Hold& operator=(Hold&&) = delete;
        ~Hold() {
            if (use_ != nullptr) use_->release();
        }
        // A hold if the use is free or the calling call's own, else an empty one.
        static Hold ifFree(EnvUse& use) noexcept {
            Hold h;
            if (use.tryTake()) h.use_ = &use;
            return h;
        }

    private:
        EnvUse* use_ = nullptr;
    };

    // Refuses operation where a hold would be refused, without taking one.
    void check(const char* operation) const;
    // Refusals from now on name the solve (true) or the use (false).
    void solving(bool on) noexcept { solving_.store(on, std::memory_order_relaxed); }
    bool solving() const noexcept { return solving_.load(std::memory_order_relaxed); }
    // The refusal of operation, with the text that names the solve or the use.
    [[noreturn]] void refuse(const char* operation) const;
    // A failed internal check ends the environment of the call it failed in: the innermost one
    // the calling thread holds, where no user code ran in between (a check failing in a read
    // that a callback made holds nothing, and ends nothing).
    static void failedCheck(const std::string& text) noexcept;

private:
    void take(const char* operation);
    bool tryTake() noexcept;
    void release() noexcept;
    // Whether the calling thread's current call holds the use already.
    bool ownedHere(const void* holder) const noexcept;

    // the thread of the holding call, null when free
    std::atomic<const void*> thread_{nullptr};
    // the holding call's depth in user code, and the holds it has taken: read by that thread only
    int depth_ = 0;
    int holds_ = 0;
    boost::random::mt19937* stream_;
    std::atomic<bool> solving_{false};
    EnvLifetime& lifetime_;
    // the use this thread held before it took this one: holds nest on a thread
    EnvUse* outer_ = nullptr;
};

}  // namespace Tarvex_Impl

#endif
