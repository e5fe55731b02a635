#ifndef KELMAR_STATUSTYPE_H
#define KELMAR_STATUSTYPE_H

namespace Tarvex {

// Outcome of the last solve of an environment.
enum StatusType {
    unoptimized = 0,
    malformed = 1,
    infeasibleProblem = 2,
    infeasibleSolution = 3,
    timeout = 4,
    bounded = 5,
    optimal = 6
};

}  // namespace Tarvex

#endif
