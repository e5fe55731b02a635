#include "timeWatch.h"

#include <chrono>

#include "general_includes.h"

namespace Dialectic {

namespace {

// Ending a search evaluates its best solution in full and once more reduced, and the solve
// then recounts its aggregates: about this many evaluations.
const double ENDING_EVALUATIONS = 2;

}  // namespace

void TimeWatch::arm(double deadline) {
    armed_ = true;
    deadline_ = deadline;
    lastTick_ = coarseTick();
    lastCpu_ = Utilities::now();
    evaluations_ = 0;
}

long TimeWatch::coarseTick() {
#ifdef CLOCK_MONOTONIC_COARSE
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
#else
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count());
#endif
}

void TimeWatch::look(long tick) {
    lastTick_ = tick;
    const double cpu = Utilities::now();
    // CPU seconds per evaluation, the search's own work between them included.
    const double cost = (cpu - lastCpu_) / static_cast<double>(evaluations_ > 0 ? evaluations_ : 1);
    lastCpu_ = cpu;
    evaluations_ = 0;
    if (cpu + ENDING_EVALUATIONS * cost >= deadline_) {
        armed_ = false;
        throw TimeUp();
    }
}

}  // namespace Dialectic
