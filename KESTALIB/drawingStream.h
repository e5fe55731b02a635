#ifndef KESTALIB_DRAWINGSTREAM_H
#define KESTALIB_DRAWINGSTREAM_H

#include <boost/random/mersenne_twister.hpp>

namespace Utilities {

// The random stream the calling thread draws from: that of the environment whose call runs on
// it, so that what an environment draws depends on its own seeds and calls only, whichever other
// environments are built or used meanwhile, on this thread (a callback that builds and solves a
// model of its own) or on another. Outside every environment's call a thread draws from a stream
// of its own, which starts as the default seed's.
class DrawingStream {
public:
    static boost::random::mt19937& current() noexcept {
        boost::random::mt19937* s = current_;
        return s != nullptr ? *s : threadOwn();
    }
    // An environment's call makes s the calling thread's stream; leave() brings back the one it
    // replaced when the call ends (calls nest: an inner model's call inside a callback of the
    // outer one's, so the caller knows which: the outer call's, or null for the thread's own).
    static void enter(boost::random::mt19937* s) noexcept { current_ = s; }
    static void leave(boost::random::mt19937* previous) noexcept { current_ = previous; }

private:
    static boost::random::mt19937& threadOwn() noexcept;

    // null: the thread's own stream
    static inline thread_local boost::random::mt19937* current_ = nullptr;
};

}  // namespace Utilities

#endif
