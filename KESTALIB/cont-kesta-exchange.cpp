/*
 * Takes solutions that other processes left in a shared file into this engine, and starts and ends
 * the helper programs that are given that file. The figures written in a row only select it; a new
 * evaluation by the engine's own evaluator then decides whether it replaces the best. The ids of
 * chosen rows are kept in members, so a later call can ask for unused ones. The template flag
 * picks time or steps as the measure for the intervals and for the aggregator's limit.
 */
#include <climits>
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <string>

#include "cont-kesta.h"
#include "kestaTrace.h"
#include "seedRecord.h"

// The engine's side of the exchange of solutions between cooperating processes.

namespace Dialectic {

template <bool UseTimelimit>
double CKesta<UseTimelimit>::eavesdropInterval() {
    return UseTimelimit ? eavesTimeInterval : eavesStepsInterval;
}

template <bool UseTimelimit>
double CKesta<UseTimelimit>::thesisEavesdropInterval() {
    return UseTimelimit ? thesisEavesTimeInterval : thesisEavesStepsInterval;
}

// Reads the shared file and takes over the best qualifying foreign solution into vec; a
// solution better than the own best also becomes the best.
template <bool UseTimelimit>
bool CKesta<UseTimelimit>::eavesdrop(double* vec, double& vecVal, bool improveOnly, bool newOnly) {
    eavedThisRestart = true;
    if (nested) throw std::runtime_error(internalErrorText(222));
    // The mark is set ahead of now by a random half to one and a half intervals: at 100 with an
    // interval of 10 it falls between 105 and 115. It moves even when the call then finds nothing.
    lastEavesdrop = elapsedWork(false) + eavesdropInterval() * Utilities::myDRand(0.5, 1.5);
    if (processID < 0) return false;
    const double eps = Utilities::EPSILON;
    // Negating under maximization lets every comparison below treat smaller as better.
    const double fac = e->maximization() ? -1.0 : 1.0;
    const bool byInfeasibility = e->infeasibleSearch();
    // A row holds the id, n values, the infeasibility at n + 1 and the objective at n + 2, the
    // latter compared as a value to minimize.
    const size_t c = byInfeasibility ? n + 1 : n + 2;
    const double own = byInfeasibility ? fullEvalBestInf : fac * fullEvalRealBest;
    // Rows another process wrote are taken only when every value is finite and the id an int.
    std::vector<SeedRecord> rows;
    if (!loadSeedRecords(rows, n, inFileName) || rows.empty()) return false;
    // Used rows count towards minVal too. With improveOnly and newOnly both set, a used row at 7
    // therefore keeps an unused one at 9 from being taken.
    double minVal = own;
    for (const std::vector<double>& row : rows)
        if (byInfeasibility || row[n + 1] < eps) minVal = std::min(minVal, row[c]);
    const std::vector<double>* candidate = nullptr;
    for (const std::vector<double>& row : rows) {
        if (row.size() != static_cast<size_t>(n + 3)) continue;
        if (!byInfeasibility && row[n + 1] >= eps) continue;
        if (improveOnly && row[c] > minVal + eps) continue;
        if (newOnly && alreadyUsed(std::lround(row[0]))) continue;
        if (candidate == nullptr || row[c] < (*candidate)[c]) candidate = &row;
    }
    if (candidate == nullptr) return false;
    const std::vector<double>& row = *candidate;
    if (improveOnly && !(row[c] < own)) return false;
    // The id is noted before the vector is checked, so a row that fails the check is not picked
    // again under newOnly. Up to here vec is untouched, and each false return leaves it so.
    usedSeeds[numUsed++] = static_cast<int>(std::lround(row[0]));
    if (!checkVector(const_cast<double*>(row.data()) + 1, true)) return false;
    std::copy(row.begin() + 1, row.begin() + 1 + n, vec);
    vecVal = e->eval(vec, false, false, false);
    const double newRealVal = e->actual(false);
    const double newInfeasibility = e->infeasible(false);
    const std::vector<double> newReport = e->getReport();
    if (!checkVector(vec, true)) throw std::runtime_error(internalErrorText(223));
    // The row's claim may not survive evaluation: if it says 7 against an own 10 but evaluates to
    // 10.5, the own best is the one worth publishing, once, and by objective only if feasible.
    const bool ownNotWorse =
        byInfeasibility ? fullEvalBestInf <= newInfeasibility + eps
                        : fac * fullEvalRealBest <= fac * newRealVal + eps && fullEvalBestInf < eps;
    if (!bestSaved && improveOnly && ownNotWorse) {
        if (!checkVector(best, true)) throw std::runtime_error(internalErrorText(224));
        publishBest();
        bestSaved = true;
    }
    const bool foreignBetter = byInfeasibility
                                   ? fullEvalBestInf > newInfeasibility
                                   : fac * fullEvalRealBest > fac * newRealVal && newInfeasibility < eps;
    if (foreignBetter) {
        std::copy(vec, vec + n, best);
        // The second evaluation, with the first flag true, supplies the search's figures; the
        // fullEval ones and the report come from the first.
        bestVal = e->eval(best, true, false, false);
        realBestVal = e->actual(true);
        bestInfeasibility = e->infeasible(true);
        fullEvalBest = vecVal;
        fullEvalRealBest = newRealVal;
        fullEvalBestInf = newInfeasibility;
        reportValues = newReport;
        newBest();
        updateTime();
        // What was just adopted came from the shared file, so it needs no publishing.
        bestSaved = true;
        if (UseTimelimit) {
            Utilities::TraceLine line(std::cout);
            line << "At time (eaves) " << Num{elapsedWork(true)} << ": " << Num{fullEvalRealBest}
                 << "   infeasibility -> " << Num{fullEvalBestInf} << " \n";
            line.flush();
        }
    }
    return true;
}

template <bool UseTimelimit>
bool CKesta<UseTimelimit>::alreadyUsed(long id) {
    for (int h = 0; h < numUsed; ++h)
        if (usedSeeds[h] == id) return true;
    return false;
}

// Process 1 prunes the shared file (when asked) and runs the aggregator during a search run.
template <bool UseTimelimit>
void CKesta<UseTimelimit>::startExchangePrograms() {
    const std::string root = tarvexPath;
    const std::string size = std::to_string(n);
    if (seedPruning) {
        const std::string prune = root + "/bin/prune";
        {
            Utilities::TraceLine line(std::cout);
            line << prune << " " << "PRUNE IN-FILE: " << inFileName;
            line.endl();
        }
        ExternalProgram::run(prune, {inFileName, size});
    }
    // Rounding up keeps a fraction from shortening the limit; steps are passed in thousands, so
    // 2500 becomes 3.
    const double limit = UseTimelimit ? std::ceil(workLimit) : std::ceil(workLimit / 1000);
    const std::string aggregator = root + "/scripts/tarvexagg.sh";
    // an endless limit (or one beyond what the argument can say) is given as the largest
    const std::string w = std::to_string(
        limit < 9.2233720368547758e18 ? static_cast<long long>(limit) : LLONG_MAX);
    {
        Utilities::TraceLine line(std::cout);
        line << aggregator << " " << tempDirectory << " " << inFileName << " " << size << " " << w;
        line.endl();
        line << "CALLING LINUX AGGREGATOR\n";
        line.flush();
    }
    aggregatorProgram.start(aggregator, {tempDirectory, inFileName, size, w});
}

template <bool UseTimelimit>
void CKesta<UseTimelimit>::stopExchangePrograms() {
    Utilities::TraceLine(std::cout) << "Terminating Aggregator\n";
    aggregatorProgram.terminate();
}

// Instantiating both variants here emits the members defined above, which other source files can
// then link to.
template class CKesta<true>;
template class CKesta<false>;

}  // namespace Dialectic
