#ifndef KESTALIB_TIMEWATCH_H
#define KESTALIB_TIMEWATCH_H

#include <ctime>

namespace Dialectic {

// Thrown out of an evaluation once a time-limited search has spent its time; the search ends
// as at its own check of the limit.
struct TimeUp {};

// Keeps a time limit of process CPU time whatever an evaluation costs. At each evaluation it
// reads a coarse wall clock, which costs a few nanoseconds; only when that clock has moved on
// does it read the CPU clock, a system call. An evaluation is begun only where the time left
// pays for it and for ending the search, which evaluates the best solution again. It is asked
// before an evaluation sets anything, so a search stopped there leaves the model at the point
// evaluated last. A stop request ends the search there as well.
class TimeWatch {
public:
    // deadline: in seconds of process CPU time (Utilities::now()). The first evaluation after
    // it is looked at whatever the clock did. A fresh watch forgets what evaluations cost; a
    // later round of the same solve keeps it.
    void arm(double deadline, bool fresh);
    void disarm() { armed_ = false; }

    // Called before an evaluation; throws TimeUp when the time is spent.
    void evaluating() {
        if (!armed_) return;
        const long tick = coarseTick();
        if (tick != lastTick_) look(tick);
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
    // What one evaluation may cost, the search's own work between evaluations included: the CPU
    // seconds between the last two readings, which cover at least one whole evaluation. Fast
    // evaluations share a clock tick and cost about a tick together; a slow one has its own.
    double cost_ = 0;
    // whether cost_ is still an earlier round's
    bool carried_ = false;
};

}  // namespace Dialectic

#endif
