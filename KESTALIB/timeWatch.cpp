#include "timeWatch.h"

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
