#ifndef KESTALIB_STREAMTURNS_H
#define KESTALIB_STREAMTURNS_H

#include <boost/random/mersenne_twister.hpp>

namespace Utilities {

// Keeps the process's random stream each library call's own while calls of several threads take
// turns. A call pauses whenever it runs its host's code (a Python callback, an output stream's
// write, a moment given to other threads), and another thread's call may run during the pause,
// also one that a thread started only then. Whatever draws from the stream claims it first, when
// its host's code has been left: a call as it begins (when it takes its environment, or reseeds
// the stream for a new one) and a paused call as it resumes. A claim sets the stream of the
// paused call that has it aside, and brings back the claimant's own if it was set aside; while
// no call is paused it costs one read. Draws of the paused thread's own nested calls continue
// its stream, as without pauses.
class StreamTurns {
    struct Turn;

public:
    // A pause of the calling thread's call, for the length of the object. resume() ends it; a
    // pause that a thread's end unwinds ends without touching anything shared (the thread's turn
    // is then left to the process's end).
    class Pause {
    public:
        Pause();
        void resume() noexcept;
        Pause(const Pause&) = delete;
        Pause& operator=(const Pause&) = delete;

    private:
        Turn* turn_;
    };

    // Whether the stream must be claimed: a call is paused somewhere.
    static bool contested() noexcept { return paused_ > 0; }
    // Makes the stream the calling thread's call's own: sets the stream of the call it holds
    // aside and brings back the calling thread's own, if it was set aside.
    static void claim() noexcept;

private:
    // The turn of one thread: its pauses, and its stream while another call has it.
    struct Turn {
        int pauses = 0;
        bool keeping = false;
        boost::random::mt19937 aside;
    };
    // claim() for the calling thread, whose turn is own while it is paused, else null.
    static void claimFor(Turn* own) noexcept;

    static inline int paused_ = 0;
    // the paused thread whose stream the process's stream holds; null: the running call's own
    static inline Turn* holder_ = nullptr;
    // the calling thread's turn, made at its first pause; it lives until the process ends, so
    // that no other thread ever writes to one that has gone
    static inline thread_local Turn* turn_ = nullptr;
};

}  // namespace Utilities

#endif
