/*
 * Builds and releases the working state of the search engine and keeps the progress measures its
 * learned parameters are fed with. The constructor delegates to build, which zeroes the counters,
 * takes an ID, allocates the vectors and hands the addresses of eleven progress fields to the
 * parameters. From then on the Inc methods raise raw counters, and updateTime projects them over
 * the whole work limit, so that the normalised fields can be refreshed in place. The template flag
 * decides whether work means elapsed time or search steps. Validity checks of single decisions and
 * whole vectors close the set.
 */
#include "cont-kesta.h"

#include <cmath>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "kestaID.h"
#include "kestaTrace.h"

namespace Dialectic {

namespace {

// A 32-bit int needs at most 11 characters, as in -2147483648, plus the terminator, so 16 are
// enough.
std::string decimal(int value) {
    char digits[16];
    Utilities::itoa(value, digits);
    return digits;
}

// Normalises a counter by an estimate that is meaningful only above 1.
double normed(double counter, double estimate) { return estimate > 1 ? counter / estimate : 0; }

// What a count comes to over the whole limit, f times the work done. An endless limit (or one
// so long that f overflows) makes f infinite: nothing counted yet still comes to nothing, as
// under any long finite limit, where 0 times infinity would be no number and the learned
// parameters' percentages with it.
double extrapolated(double count, double f) { return count > 0 ? count * f : 0.0; }

}  // namespace

// Variables, evaluator and learned parameters are held as plain pointers that releaseArrays does
// not delete: their owner must keep them alive while the engine uses them. The progress counters
// are absent from this initialiser list and get their first values from init, called by build.
template <bool UseTimelimit>
CKesta<UseTimelimit>::CKesta(int _n, Variable** v, Eval* _e, LearnParam* _gV, LearnParam* _cOG,
                             LearnParam* _cGAR, LearnParam* _rV, LearnParam* _mV,
                             LearnParam* _cRG, LearnParam* _aV, LearnParam* _caG,
                             LearnParam* _aMin, LearnParam* _aMax, LearnParam* _cRM,
                             LearnParam* _cIM, LearnParam* _cR, LearnParam* _rMin,
                             LearnParam* _rMax, double repInt, std::vector<std::string> repNames,
                             double initWait, double eavesTI, int envID, int _processID,
                             int uniqueID, bool _seedPrune, bool _nest)
    : n(_n), variables(v), thesis(nullptr), antithesis(nullptr), bestSaved(false), best(nullptr),
      current(nullptr), perms(nullptr), invs(nullptr), thesisVal(0), realThesisVal(0),
      antithesisVal(0), realAntithesisVal(0), bestVal(0), fullEvalBest(0), fullEvalRealBest(0),
      fullEvalBestInf(0), realBestVal(0), bestInfeasibility(0), currentVal(0), e(_e),
      workOffset(0), nested(_nest), greedyVars(_gV), conductOpenGreedy(_cOG),
      conductGreedyAfterRestart(_cGAR), recombinationVars(_rV), moveVars(_mV),
      conductRecombinationGreedy(_cRG), antiGreedyVars(_aV), conductAntiGreedy(_caG),
      antiMinSize(_aMin), antiMaxSize(_aMax), conductRecombinationMove(_cRM),
      conductInterpolationMove(_cIM), conductRestart(_cR), restartMinSize(_rMin),
      restartMaxSize(_rMax), workLimit(0), startValue(0), totalStepsEstimate(1),
      totalMovesEstimate(1), totalRestartsEstimate(1), lastGreedy(false), count(0),
      reportInterval(repInt), reportValues(repNames.size(), 0.0), reportNames(repNames),
      lowerBound(0), initialWait(initWait), lastcheck(0), eavesTimeInterval(eavesTI),
      eavesStepsInterval(1000), thesisEavesTimeInterval(3.2 * eavesTI),
      thesisEavesStepsInterval(20000), lastEavesdrop(initWait), eavedThisRestart(false),
      called(0), kestaID(0), processID(_processID),
      usedSeeds(1000, 0), numUsed(0),
      seedPruning(_seedPrune), envID_(envID) {
    try {
        // The destructor does not run for an object whose constructor throws, so the raw arrays
        // have to be released by hand before the exception goes on.
        build(uniqueID);
    } catch (...) {
        releaseArrays();  // a construction that runs out of memory keeps nothing
        throw;
    }
}

template <bool UseTimelimit>
void CKesta<UseTimelimit>::build(int uniqueID) {
    init();
    // The ID becomes part of the exchange directory's name, so it has to be drawn before
    // prepareExchangePaths runs.
    kestaID = atomic_get_new_kestaID();
    permutationDimensions = e->getPermutationDimensions();
    const size_t numPerms = permutationDimensions.size();
    if (numPerms > 0) {
        // The trailing parentheses set the row pointers to null. If a later allocation throws,
        // releaseArrays can then delete the rows not reached yet without harm.
        perms = new int*[numPerms]();
        invs = new int*[numPerms]();
        for (size_t p = 0; p < numPerms; ++p) {
            perms[p] = new int[permutationDimensions[p]]();
            invs[p] = new int[permutationDimensions[p]]();
        }
    }
    // Maps each permutation to the decision that holds its element 0. With decisions 0 to 2
    // ordinary and 3 to 7 forming permutation 0, permStart[0] becomes 3.
    permStart.assign(numPerms, 0);
    for (int i = 0; i < n; ++i)
        if (variables[i]->type == permutation && variables[i]->index == 0)
            permStart[variables[i]->collIndex] = i;
    // A negative processID means no exchange: the paths stay empty and no directory is touched.
    if (processID >= 0) prepareExchangePaths(uniqueID);
    antithesisVal = -999;
    thesis = new double[n]();
    antithesis = new double[n]();
    best = new double[n]();
    current = new double[n]();
    startVector.assign(n, 0.0);
    snapped.assign(n, 0.0);
    safe.assign(n, 0.0);
    untakenPoint.assign(n, 0.0);
    direction.assign(n, 0.0);
    stepInd.assign(n, 0);
    stepVal.assign(n, 0.0);
    prefixInd.assign(n, 0);
    prefixVal.assign(n, 0.0);
    moveSet.setDimension(n, false);
    // These are addresses of the engine's own fields, not values, so updating a counter's
    // normalised field needs no further call to the parameters. They would point into the wrong
    // object if an engine were copied, which the deleted copy operations rule out. The parameters
    // all get the same fields in the same order.
    double* features[11] = {&percentElapsed,
                            &restartsNormed,
                            &bestUpdatesNormed,
                            &totalStepsNormed,
                            &totalMovesNormed,
                            &movesThisRestartNormed,
                            &movesSinceLastImprovementNormed,
                            &movesSinceLastBestUpdateNormed,
                            &stepsSinceLastBestUpdateNormed,
                            &stepsThisRestartNormed,
                            &stepsSinceLastImprovementNormed};
    for (LearnParam* p : {greedyVars, conductOpenGreedy, conductGreedyAfterRestart,
                          recombinationVars, moveVars, conductRecombinationGreedy, antiGreedyVars,
                          conductAntiGreedy, antiMinSize, antiMaxSize, conductRecombinationMove,
                          conductInterpolationMove, conductRestart, restartMinSize,
                          restartMaxSize})
        p->setFeatures(features);
}

// Paths and directories of the exchange. Process 0 prepares the directories; every other
// process draws its own random stream.
template <bool UseTimelimit>
void CKesta<UseTimelimit>::prepareExchangePaths(int uniqueID) {
    const std::string root = Utilities::getEnvVar("TarvexPath");
    tarvexPath = root;
    std::string dir = root + "/tmp/";
    if (processID == 0) Utilities::createDirectory(dir);
    // Process 1 gets 7 + 13776 = 13783 and process 2 gets 13790. As 7 shares no factor with
    // 100000, IDs less than 100000 apart never get the same seed.
    if (processID > 0) Utilities::mySRand((7 * processID) % 100000 + 13776);
    dir += decimal(uniqueID);
    // Only the engine numbered 1 of environment 1 clears the run's directory. A later engine doing
    // so would delete the directories that earlier ones of the same run still work in.
    if (processID == 0 && envID_ == 1 && kestaID == 1) {
        std::error_code ignored;  // a previous run's directory that resists removal stays
        std::filesystem::remove_all(dir, ignored);
    }
    if (processID == 0) Utilities::createDirectory(dir);
    // With uniqueID 42, envID_ 1 and kestaID 2 the path ends in /tmp/42/TarvexLS_1_2. Processes
    // meet in the same directory only if they agree on all three numbers.
    dir += "/TarvexLS_" + decimal(envID_) + "_" + decimal(kestaID);
    if (processID == 0) {
        Utilities::createDirectory(dir);
        Utilities::deleteDirectoryContents(dir);
    }
    tempDirectory = dir;
    // The output name carries the processID, so processes do not overwrite each other's file,
    // while the input name is the same for all that share the directory.
    outFileName = dir + "/out_" + decimal(processID) + ".file";
    inFileName = dir + "/in.file";
}

template <bool UseTimelimit>
CKesta<UseTimelimit>::~CKesta() {
    releaseArrays();
}

template <bool UseTimelimit>
void CKesta<UseTimelimit>::releaseArrays() {
    // Copes with a half-finished build: perms or invs may still be null, and so may single rows,
    // which delete[] accepts.
    for (size_t p = 0; p < permutationDimensions.size(); ++p) {
        if (perms != nullptr) delete[] perms[p];
        if (invs != nullptr) delete[] invs[p];
    }
    delete[] perms;
    delete[] invs;
    delete[] thesis;
    delete[] antithesis;
    delete[] best;
    delete[] current;
    // Nulling the pointers makes a second call harmless.
    perms = invs = nullptr;
    thesis = antithesis = best = current = nullptr;
}

// Zeroes the counters and their normalised forms but not the three estimates, which keep their
// values until the next updateTime.
template <bool UseTimelimit>
void CKesta<UseTimelimit>::init() {
    percentElapsed = 0;
    for (double* c : {&restarts, &restartsNormed, &bestUpdates, &bestUpdatesNormed, &totalSteps,
                      &totalStepsNormed, &totalMoves, &totalMovesNormed, &movesThisRestart,
                      &movesThisRestartNormed, &movesSinceLastImprovement,
                      &movesSinceLastImprovementNormed, &movesSinceLastBestUpdate,
                      &movesSinceLastBestUpdateNormed, &stepsSinceLastBestUpdate,
                      &stepsSinceLastBestUpdateNormed, &stepsThisRestart, &stepsThisRestartNormed,
                      &stepsSinceLastImprovement, &stepsSinceLastImprovementNormed})
        *c = 0;
}

// In step mode the offset has no effect and the result is simply totalSteps. This is not a pure
// query: after a stop request it also lowers workLimit.
template <bool UseTimelimit>
double CKesta<UseTimelimit>::elapsedWork(bool offset) {
    const double w =
        UseTimelimit ? Utilities::now() - startValue + (offset ? workOffset : 0.0) : totalSteps;
    if (!Utilities::stopRequested()) return w;
    // a stop request spends what is left of the limit, an endless one included
    if (!(workLimit <= w)) workLimit = w;
    // The next double above w makes even a strict comparison with the limit succeed. Stopped at
    // 12.5 of 60, the limit becomes 12.5 and the result lies just above it.
    return std::nextafter(w, HUGE_VAL);
}

template <bool UseTimelimit>
void CKesta<UseTimelimit>::updateTime() {
    const double elapsed = elapsedWork(false);
    // The floor of 0.01 avoids dividing by a zero limit, and the cap keeps the share at 1 once the
    // limit is overrun.
    percentElapsed = Utilities::minimum(elapsed / Utilities::maximum(0.01, workLimit), 1.0);
    // Below this much work the factor would be huge and rest on almost no evidence, so no
    // projection is made.
    const double threshold = UseTimelimit ? 0.0001 : 100.0;
    if (elapsed >= threshold) {
        // With a limit of 1000 steps and 250 done, f is 4: 10 restarts project to 40 and
        // restartsNormed is 0.25. Past the limit f stays at 1, so an estimate never falls below
        // its count.
        const double f = Utilities::maximum(workLimit / elapsed, 1.0);
        totalStepsEstimate = Utilities::maximum(1.0, extrapolated(totalSteps, f));
        totalMovesEstimate = Utilities::maximum(1.0, extrapolated(totalMoves, f));
        totalRestartsEstimate = Utilities::maximum(1.0, extrapolated(restarts, f));
        restartsNormed = restarts / totalRestartsEstimate;
        // Best updates are measured against moves, not against a projection of their own. At f =
        // 4, 50 moves project to 200, and 4 best updates give 0.02.
        bestUpdatesNormed = bestUpdates / totalMovesEstimate;
        totalStepsNormed = totalSteps / totalStepsEstimate;
        totalMovesNormed = totalMoves / totalMovesEstimate;
        return;
    }
    // In step mode the final number of steps is known beforehand: it is the limit. In time mode
    // the estimate of 1 makes normed return 0 until there is enough work to project from.
    totalStepsEstimate = UseTimelimit ? 1.0 : workLimit;
    totalMovesEstimate = 1;
    totalRestartsEstimate = 1;
    restartsNormed = bestUpdatesNormed = totalStepsNormed = totalMovesNormed = 0;
}

template <bool UseTimelimit>
void CKesta<UseTimelimit>::restartsInc() {
    restarts += 1;
    updateTime();
}

template <bool UseTimelimit>
void CKesta<UseTimelimit>::bestUpdatesInc() {
    bestUpdates += 1;
    updateTime();
}

template <bool UseTimelimit>
void CKesta<UseTimelimit>::totalMovesInc() {
    totalMoves += 1;
    updateTime();
}

template <bool UseTimelimit>
void CKesta<UseTimelimit>::movesThisRestartInc() {
    movesThisRestart += 1;
    movesThisRestartNormed = normed(movesThisRestart, totalMovesEstimate);
}

template <bool UseTimelimit>
void CKesta<UseTimelimit>::movesSinceLastImprovementInc() {
    movesSinceLastImprovement += 1;
    movesSinceLastImprovementNormed = normed(movesSinceLastImprovement, totalMovesEstimate);
}

template <bool UseTimelimit>
void CKesta<UseTimelimit>::movesSinceLastBestUpdateInc() {
    movesSinceLastBestUpdate += 1;
    movesSinceLastBestUpdateNormed = normed(movesSinceLastBestUpdate, totalMovesEstimate);
}

template <bool UseTimelimit>
void CKesta<UseTimelimit>::stepsThisRestartInc() {
    stepsThisRestart += 1;
    stepsThisRestartNormed = normed(stepsThisRestart, totalStepsEstimate);
}

template <bool UseTimelimit>
void CKesta<UseTimelimit>::stepsSinceLastImprovementInc() {
    stepsSinceLastImprovement += 1;
    stepsSinceLastImprovementNormed = normed(stepsSinceLastImprovement, totalStepsEstimate);
}

template <bool UseTimelimit>
void CKesta<UseTimelimit>::stepsSinceLastBestUpdateInc() {
    stepsSinceLastBestUpdate += 1;
    stepsSinceLastBestUpdateNormed = normed(stepsSinceLastBestUpdate, totalStepsEstimate);
}

// totalMovesInc must come first: through updateTime it refreshes totalMovesEstimate, by which the
// other three divide.
template <bool UseTimelimit>
void CKesta<UseTimelimit>::movesInc() {
    totalMovesInc();
    movesThisRestartInc();
    movesSinceLastImprovementInc();
    movesSinceLastBestUpdateInc();
}

// Unlike movesInc, this does not call updateTime, since totalStepsInc only counts. The step
// features are therefore divided by the estimate of the last refresh.
template <bool UseTimelimit>
void CKesta<UseTimelimit>::stepsInc() {
    totalStepsInc();
    stepsThisRestartInc();
    stepsSinceLastImprovementInc();
    stepsSinceLastBestUpdateInc();
}

// The counters since the last improvement and the last best update run on across restarts; only
// the per-restart ones begin again.
template <bool UseTimelimit>
void CKesta<UseTimelimit>::newRestart() {
    movesThisRestart = movesThisRestartNormed = 0;
    stepsThisRestart = stepsThisRestartNormed = 0;
    restartsInc();
}

// Leaves the best-update counters alone, because an improvement need not be a new best. newBest in
// turn does not reset the improvement counters.
template <bool UseTimelimit>
void CKesta<UseTimelimit>::newImprovement() {
    movesSinceLastImprovement = movesSinceLastImprovementNormed = 0;
    stepsSinceLastImprovement = stepsSinceLastImprovementNormed = 0;
}

template <bool UseTimelimit>
void CKesta<UseTimelimit>::newBest() {
    bestSaved = false;
    movesSinceLastBestUpdate = movesSinceLastBestUpdateNormed = 0;
    stepsSinceLastBestUpdate = stepsSinceLastBestUpdateNormed = 0;
    bestUpdatesInc();
}

// Categorical values are checked against the declared list: the pruning of allowed values
// between restarts must not make the thesis or the best look invalid.
template <bool UseTimelimit>
bool CKesta<UseTimelimit>::checkVariable(double x, int i) {
    const Variable& v = *variables[i];
    // Any violation makes the result false, but only the two kinds below are traced: tag 1 with
    // the bounds, tag 2 without them.
    const Variable::Violation why = v.violation(x);
    if (why == Variable::outsideBounds) {
        Utilities::TraceLine line(std::cout);
        line << "1: " << i << " " << static_cast<int>(v.type) << " " << Num{v.low} << " "
             << Num{v.high} << " " << Num{x};
        line.endl();
    } else if (why == Variable::notWhole) {
        Utilities::TraceLine line(std::cout);
        line << "2: " << i << " " << static_cast<int>(v.type) << " " << Num{x};
        line.endl();
    }
    return why == Variable::none;
}

// Stops at the first invalid decision, so one call traces at most one. The permutations are
// checked only after each single value has passed.
template <bool UseTimelimit>
bool CKesta<UseTimelimit>::checkVector(double* x, bool checkPerms) {
    for (int i = 0; i < n; ++i)
        if (!checkVariable(x[i], i)) return false;
    return checkPerms ? e->checkPermutations(x) : true;
}

// The header declares both instantiations extern, so code including it relies on the members being
// generated here. Without these two lines, its calls to the methods defined above would not link.
template class CKesta<true>;
template class CKesta<false>;

}  // namespace Dialectic
