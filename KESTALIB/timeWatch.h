#ifndef KESTALIB_TIMEWATCH_H
#define KESTALIB_TIMEWATCH_H

#include <ctime>

namespace Dialectic {

// Thrown out of an evaluation once a time-limited search has spent its time; the search ends
// as at its own check of the limit.
struct TimeUp {};

// Keeps a time limit of process CPU time whatever an evaluation costs. At each evaluation it
// reads a coarse wall clock, which costs a few nanoseconds; only when that clock has moved on
// does it read the CPU clock, a system call. The search is stopped as soon as the time left
// would not cover ending it: the evaluations it takes to leave the model at its best solution.
class TimeWatch {
public:
    // deadline: in seconds of process CPU time (Utilities::now()).
    void arm(double deadline);
    void disarm() { armed_ = false; }

    // Called before an evaluation; throws TimeUp when the time is spent.
    void evaluating() {
        if (!armed_) return;
        const long tick = coarseTick();
        if (tick != lastTick_) look(tick);
        ++evaluations_;
    }

private:
    // Milliseconds of a clock that moves on at the system's tick: read without a system call.
    static long coarseTick() {
        timespec ts;
#ifdef CLOCK_MONOTONIC_COARSE
        clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
#else
        clock_gettime(CLOCK_MONOTONIC, &ts);
#endif
        return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }
    void look(long tick);

    bool armed_ = false;
    double deadline_ = 0;
    long lastTick_ = 0;
    double lastCpu_ = 0;
    // Evaluations run since the CPU clock was last read.
    long evaluations_ = 0;
};

}  // namespace Dialectic

#endif
