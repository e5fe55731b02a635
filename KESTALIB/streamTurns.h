#ifndef KESTALIB_STREAMTURNS_H
#define KESTALIB_STREAMTURNS_H

#include <atomic>

#include <boost/random/mersenne_twister.hpp>

namespace Utilities {

// The stream of the sorts' and selections' pivots (sorting.h).
extern boost::random::mt19937 PIVOTGEN;

// Keeps the process's random stream each thread's own while calls of several threads take turns.
// A call lets other threads in whenever it runs its host's code (a Python callback, an output
// stream's write, a moment given to other threads), wherever its host gives its lock up on its
// own (a system call inside one of the host's functions), and between two calls, and another
// thread's call may run meanwhile, also one that a thread started only then. The stream remembers
// whose it is: a thread that begins a call or draws while it is another's sets that one's aside
// and brings back its own, so a thread finds its stream as it left it, whichever way the other
// thread got in: a thread's draws depend on its own seeds and draws only. A thread that never had
// the stream begins with it as it stands. A draw costs one more comparison.
class StreamTurns {
    struct Turn;

public:
    // A call of the calling thread begins its draws (or reseeds): the stream becomes its own.
    static void claim() noexcept;
    // Before a draw: the stream is the calling thread's own, brought back if another thread
    // set it aside.
    static void drawing() noexcept {
        if (user_ != turn_) takeBack();
    }

private:
    // The turn of one thread: its stream while another thread has the stream.
    struct Turn {
        bool keeping = false;
        boost::random::mt19937 aside;
        boost::random::mt19937 pivotsAside;  // the sorts' pivots (pivotRand), a stream alike
        Turn* next = nullptr;  // the turn made before this one
    };
    // The calling thread's turn, made at its first use; it lives until the process ends, so that
    // no other thread ever writes to one that has gone. Null when no memory was left for it: the
    // thread then draws from the stream as it stands.
    static Turn* own() noexcept;
    // The stream becomes the calling thread's: the user's set aside, the thread's own brought back.
    static void takeBack() noexcept;

    // the thread whose stream the process's stream holds; null: none yet (a thread without a turn
    // draws freely until another thread takes the stream)
    static inline Turn* user_ = nullptr;
    static inline thread_local Turn* turn_ = nullptr;
    // every turn made, newest first: turns outlive their threads, and stay reachable
    static inline std::atomic<Turn*> made_{nullptr};
};

}  // namespace Utilities

#endif
