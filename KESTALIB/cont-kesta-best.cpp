#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "cont-kesta.h"
#include "kestaTrace.h"
#include "settling.h"

// Best-solution bookkeeping, the progress report and the engine's printing.

namespace Dialectic {

// A candidate worse than the best (or not a number) is refused at once: callers offer only
// better ones, and no value comparison may end the process.
template <bool UseTimelimit>
void CKesta<UseTimelimit>::copyThesisToBest() {
    if (thesisVal <= bestVal) offerToBest(false);
}

template <bool UseTimelimit>
void CKesta<UseTimelimit>::copyAntiToBest() {
    if (antithesisVal <= bestVal) offerToBest(true);
}

// How close to a bound, as a share of the range (at least 1), a continuous decision is put on
// the bound when the best is taken: golden-section probes close in on the end of a window
// without ever reaching it.
constexpr double SNAP_SHARE = 1e-6;

template <bool UseTimelimit>
bool CKesta<UseTimelimit>::snapToBounds(const double* x) {
    bool moved = false;
    for (int i = 0; i < n; ++i) {
        const Variable& v = *variables[i];
        double y = x[i];
        if (v.type == continuous) {
            const double reach = SNAP_SHARE * std::max(v.length, 1.0);
            if (y != v.low && std::fabs(y - v.low) <= reach) y = v.low;
            else if (y != v.high && std::fabs(v.high - y) <= reach) y = v.high;
        }
        moved = moved || y != x[i];
        snapped[i] = y;
    }
    return moved;
}

// Offers the candidate to the best. A decision the candidate holds next to its bound goes onto
// it where that is not worse over all scenarios: a decision pushed to a bound ends exactly
// there, and a bound reached there ends the search. The evaluator holds the candidate
// afterwards, as the searches expect.
template <bool UseTimelimit>
void CKesta<UseTimelimit>::offerToBest(bool anti) {
    double* candidate = anti ? antithesis : thesis;
    double& val = anti ? antithesisVal : thesisVal;
    double& realVal = anti ? realAntithesisVal : realThesisVal;
    Offer o{candidate, e->eval(candidate, false, false, false), e->actual(false),
            e->infeasible(false), 0, 0, 0};
    if (snapToBounds(candidate)) {
        const double snappedValue = e->eval(snapped.data(), false, false, false);
        if (snappedValue <= o.fullValue)
            o = Offer{snapped.data(), snappedValue, e->actual(false), e->infeasible(false), 0, 0, 0};
    }
    val = e->eval(candidate, true, false, false);
    realVal = e->actual(true);
    o.value = val;
    o.realValue = realVal;
    if (o.vec != candidate) {
        o.value = e->eval(o.vec, true, false, false);
        o.realValue = e->actual(true);
    }
    o.infeasibility = e->infeasible(true);
    if (!checkVector(candidate)) {
        if (anti) return;
        throw std::runtime_error(internalErrorText(201));
    }
    takeIfBetter(o, anti);
    if (o.vec != candidate) e->eval(candidate, true, false, false);
}

template <bool UseTimelimit>
bool CKesta<UseTimelimit>::differsFromBest(const double* x) const {
    return !std::equal(x, x + n, best);
}

// Each point is evaluated afresh by the offer, so a vector is never taken at another one's
// value; those whose last value does not beat the best's are left alone, so that ending costs
// about one evaluation, as the time limit expects.
template <bool UseTimelimit>
void CKesta<UseTimelimit>::offerCutShort() {
    const Pending p = pending_;
    pending_ = Pending{};
    if (p.vec != nullptr) takePending(p);
    if (unevaluated_ != thesis && thesisVal < bestVal && differsFromBest(thesis)) offer(false);
    if (unevaluated_ != antithesis && antithesisVal < bestVal && differsFromBest(antithesis))
        offer(true);
    unevaluated_ = nullptr;
    offerUntaken();
}

// Offered as the thesis, after the thesis itself had its offer. It stays on offer until the
// offer is done: the watch may end a search at the offer's evaluations, and the end that follows
// offers it again.
template <bool UseTimelimit>
void CKesta<UseTimelimit>::offerUntaken() {
    const Pending u = untaken_;
    if (u.vec != nullptr && u.value < bestVal && differsFromBest(u.vec)) {
        std::copy(u.vec, u.vec + n, thesis);
        thesisVal = u.value;
        offer(false);
    }
    untaken_ = Pending{};
}

template <bool UseTimelimit>
void CKesta<UseTimelimit>::offer(bool anti) {
    if (!settling_) return offerToBest(anti);
    double* candidate = anti ? antithesis : thesis;
    const double recorded = anti ? antithesisVal : thesisVal;
    settledOnFailure(
        [&] {
            offerToBest(anti);
            return 0.0;
        },
        [&](std::exception_ptr) {
            takeRecorded(candidate, recorded);
            return 0.0;
        });
}

// The real value and the infeasibility of such a point are not known: the final evaluation
// reads them where it can.
template <bool UseTimelimit>
void CKesta<UseTimelimit>::takeRecorded(double* vec, double value) {
    if (!(value < bestVal) || !checkVector(vec)) return;
    std::copy(vec, vec + n, best);
    bestVal = value;
    fullEvalBest = value;
}

template <bool UseTimelimit>
void CKesta<UseTimelimit>::keepUntaken(double goesOnFrom) {
    const Pending& p = pending_;
    if (p.vec == nullptr || p.index < 0 || !(p.value < goesOnFrom - Utilities::EPSILON)) return;
    if (untaken_.vec != nullptr && !(p.value < untaken_.value)) return;
    std::copy(p.vec, p.vec + n, untakenPoint.begin());
    untakenPoint[p.index] = p.at;
    if (p.partner >= 0) untakenPoint[p.partner] = p.partnerAt;
    untaken_ = Pending{untakenPoint.data(), p.value};
}

// A step being written into the thesis or the antithesis is its point already; a probe of
// either, or a move's point (which the move would have made the thesis), goes into it where it
// beats what the vector holds.
template <bool UseTimelimit>
void CKesta<UseTimelimit>::takePending(const Pending& p) {
    const bool anti = p.vec == antithesis;
    double* into = anti ? antithesis : thesis;
    double& val = anti ? antithesisVal : thesisVal;
    const bool written = p.vec == into && p.index < 0;
    if (!written && !(p.value < val)) return;
    if (p.vec != into) {
        std::copy(p.vec, p.vec + n, into);
        // whatever unfinished change the vector held is overwritten by an evaluated point
        if (unevaluated_ == into) unevaluated_ = nullptr;
    }
    if (p.index >= 0) into[p.index] = p.at;
    if (p.partner >= 0) into[p.partner] = p.partnerAt;
    val = p.value;
}

// A permutation's position takes its value from the position holding it, as in the trial.
template <bool UseTimelimit>
void CKesta<UseTimelimit>::notePending(double* vec, double vecValue, double value, int index,
                                       double at, int partner, double partnerAt) {
    const double bar = pending_.vec != nullptr ? pending_.value : vecValue;
    if (!(value < bar)) return;
    const Variable& v = *variables[index];
    if (v.type == permutation) {
        partner = index - v.index + invs[v.collIndex][std::lround(at)];
        partnerAt = vec[index];
    }
    pending_ = Pending{vec, value, index, at, partner, partnerAt};
}

// Takes the offer as the best only when it is strictly better over all scenarios and, once the
// best is feasible, not worse in the real objective.
template <bool UseTimelimit>
void CKesta<UseTimelimit>::takeIfBetter(const Offer& o, bool anti) {
    const double fac = e->maximization() ? -1.0 : 1.0;
    // written so that a value that is not a number is refused as well
    if (!(o.fullValue < fullEvalBest)) return;
    if (bestInfeasibility < 0.01 &&
        !(fac * o.fullRealValue - Utilities::EPSILON <= fac * fullEvalRealBest))
        return;
    if (!(o.value <= bestVal)) return;
    std::copy(o.vec, o.vec + n, best);
    fullEvalBest = o.fullValue;
    fullEvalRealBest = o.fullRealValue;
    fullEvalBestInf = o.fullInfeasibility;
    bestVal = o.value;
    realBestVal = o.realValue;
    bestInfeasibility = o.infeasibility;
    reportValues = e->getReport();
    if (!anti && !nested && !e->infeasibleSearch()) e->categoricalCallback();
    if (UseTimelimit) {
        {
            Utilities::TraceLine line(std::cout);
            line << "At time (for real) " << Num{elapsedWork(true)} << ": " << Num{realBestVal};
            if (anti)
                line << "\n";
            else
                line << " (" << Num{bestVal} << ")  infeasibility -> " << Num{bestInfeasibility}
                     << " \n";
            line.flush();
            line << "At time " << Num{elapsedWork(true)} << ": " << Num{fullEvalRealBest} << " ("
                 << Num{fullEvalBest} << ")  infeasibility -> " << Num{fullEvalBestInf};
            line.endl();
        }
        printVector(best);
        Utilities::TraceLine(std::cout).endl();
    }
    if (processID >= 0) publishBest();
}

// Writes the best as the one record of this process's exchange file; a failed write is
// retried with the next best.
template <bool UseTimelimit>
void CKesta<UseTimelimit>::publishBest() {
    std::vector<double> record(n + 3);
    record[0] = static_cast<double>(called);
    std::copy(best, best + n, record.begin() + 1);
    record[n + 1] = fullEvalBestInf;
    record[n + 2] = e->maximization() ? -fullEvalRealBest : fullEvalRealBest;
    called += 1;
    Utilities::saveArray(record.data(), record.size(), outFileName, std::ios_base::trunc);
}

template <bool UseTimelimit>
void CKesta<UseTimelimit>::copyThesisToCurrent() {
    std::copy(thesis, thesis + n, current);
    currentVal = thesisVal;
}

template <bool UseTimelimit>
void CKesta<UseTimelimit>::copyAntiToCurrent() {
    std::copy(antithesis, antithesis + n, current);
    currentVal = antithesisVal;
}

template <bool UseTimelimit>
void CKesta<UseTimelimit>::alignCurrentAndThesisWithBest() {
    fullEvalBest = e->eval(best, false, false, false);
    fullEvalRealBest = e->actual(false);
    fullEvalBestInf = e->infeasible(false);
    std::copy(best, best + n, thesis);
    std::copy(best, best + n, current);
    bestVal = e->eval(best, true, false, false);
    thesisVal = currentVal = bestVal;
    realBestVal = e->actual(true);
    realThesisVal = realBestVal;
    reportValues = e->getReport();
}

template <bool UseTimelimit>
void CKesta<UseTimelimit>::recordBest(double* x) {
    std::copy(best, best + n, x);
}

template <bool UseTimelimit>
void CKesta<UseTimelimit>::checkAlignment() {
    for (int i = 0; i < n; ++i) {
        const double held = e->getValue(i);
        if (held != current[i]) {
            std::ostringstream text;
            text << "variable " << i << " not aligned! eval = " << held << "  vs current = " << current[i] << "\n";
            Utilities::warn(text.str());
            throw std::runtime_error("no alignment");
        }
    }
}

template <bool UseTimelimit>
void CKesta<UseTimelimit>::reportProgress(double currentTime) {
    if (nested) return;
    {
        Utilities::TraceLine line(std::cout);
        if (UseTimelimit)
            (line << "At time ").fixed(workOffset + currentTime);
        else
            line << "At step " << static_cast<long_64>(std::round(workOffset + currentTime));
        line << ": Objective = ";
        line.fixed(fullEvalRealBest) << "; Status = ";
        if (fullEvalBestInf > 0.001) {
            line << "Infeasible (score = ";
            line.fixed(fullEvalBestInf * 100 / (3 * e->numberConstraints())) << "%)\n";
        } else {
            line << "Feasible\n";
        }
    }
    e->reportKPIs(reportValues);
    std::cout.flush();
}

template <bool UseTimelimit>
void CKesta<UseTimelimit>::printVector(double* v) {
    if (n > 200 || Utilities::TraceGate::silent()) return;
    Utilities::TraceLine line(std::cout);
    line << "Vector -> ";
    for (int i = 0; i < n; ++i) line << "[" << i << "=" << Num{v[i]} << "] ";
    line.endl();
}

template <bool UseTimelimit>
void CKesta<UseTimelimit>::printObjectives() {
    Utilities::TraceLine line(std::cout);
    line << "thesis value -> " << Num{thesisVal} << "  realThesisVal -> " << Num{realThesisVal}
         << "\nantithesis value -> " << Num{antithesisVal} << "  realAntiVal -> "
         << Num{realAntithesisVal} << "\nbest value -> " << Num{bestVal} << "  realBestVal -> "
         << Num{realBestVal};
    line.endl();
}

template <bool UseTimelimit>
void CKesta<UseTimelimit>::printPermutations() {
    Utilities::TraceLine line(std::cout);
    for (size_t p = 0; p < permutationDimensions.size(); ++p) {
        line << "CH Permutation " << p;
        line.endl();
        for (int i = 0; i < permutationDimensions[p]; ++i) {
            line << "CH Pos " << i << "  Value " << perms[p][i] << "  Pos " << invs[p][perms[p][i]];
            line.endl();
        }
    }
}

template class CKesta<true>;
template class CKesta<false>;

}  // namespace Dialectic
