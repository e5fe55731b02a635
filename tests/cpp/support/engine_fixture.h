#ifndef TESTS_SUPPORT_ENGINE_FIXTURE_H
#define TESTS_SUPPORT_ENGINE_FIXTURE_H

#include <memory>
#include <string>
#include <vector>

#include "cont-kesta.h"
#include "support/fake_evaluator.h"

namespace TestSupport {

struct EngineOptions {
    double reportInterval = 50;
    double initialWait = 1e9;
    double eavesInterval = 5;
    int envID = 1;
    int processID = -1;
    int uniqueID = 0;
    bool seedPruning = false;
    bool nested = false;
};

// An engine over a fake model with the given learned parameters.
template <bool UseTimelimit>
std::unique_ptr<Dialectic::CKesta<UseTimelimit>> makeEngine(FakeEvaluator& f, FixedParameters& lp,
                                                            EngineOptions o = EngineOptions()) {
    return std::make_unique<Dialectic::CKesta<UseTimelimit>>(
        f.size(), f.descriptors(), &f, lp[0], lp[1], lp[2], lp[3], lp[4], lp[5], lp[6], lp[7],
        lp[8], lp[9], lp[10], lp[11], lp[12], lp[13], lp[14], o.reportInterval, f.reportNames,
        o.initialWait, o.eavesInterval, o.envID, o.processID, o.uniqueID, o.seedPruning,
        o.nested);
}

// Sets the engine's best and its values as a finished search would leave them.
template <typename Engine>
void setBest(Engine& k, const std::vector<double>& x, double val, double real, double inf) {
    std::copy(x.begin(), x.end(), k.best);
    k.bestVal = k.fullEvalBest = val;
    k.realBestVal = k.fullEvalRealBest = real;
    k.bestInfeasibility = k.fullEvalBestInf = inf;
}

}  // namespace TestSupport

#endif
