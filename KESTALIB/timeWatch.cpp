#include "timeWatch.h"

#include <algorithm>

#include "general_includes.h"

namespace Dialectic {

namespace {

// What an evaluation about to begin must leave room for, in evaluations: itself, and the end
// of the search, which evaluates the best solution once more (and once more reduced, which
// costs next to nothing unless the model is stochastic).
const double RESERVED_EVALUATIONS = 2;

// A clock reading no tick ever has: the first evaluation after arming is looked at.
const long NO_TICK = -1;

}  // namespace

void TimeWatch::arm(double deadline, bool fresh) {
    armed_ = true;
    deadline_ = deadline;
    lastTick_ = NO_TICK;
    lastCpu_ = Utilities::now();
    if (fresh) cost_ = 0;
    carried_ = true;
}

// Averaged over the evaluations since the last reading, one slow evaluation among many fast
// ones (a model's re-evaluation that changed nothing costs next to nothing) would look fast:
// the whole stretch is taken as what the next evaluation may cost.
void TimeWatch::look(long tick) {
    lastTick_ = tick;
    const double cpu = Utilities::now();
    const double stretch = std::max(cpu - lastCpu_, 0.0);
    // the first stretch of a round covers no evaluation yet: the last round's cost stands
    cost_ = carried_ ? std::max(cost_, stretch) : stretch;
    carried_ = false;
    lastCpu_ = cpu;
    // A stop request (Ctrl-C, an interrupt raised in the output stream's Python code) spends
    // what is left of the limit here too: the search's own checks may be seconds apart where
    // its output is slow.
    if (cpu + RESERVED_EVALUATIONS * cost_ >= deadline_ || Utilities::stopRequested()) {
        armed_ = false;
        throw TimeUp();
    }
}

}  // namespace Dialectic
