#include <cmath>
#include <exception>
#include <iostream>

#include "cont-kesta.h"
#include "permutation.h"
#include "settling.h"

// The final polish: sweeps over every variable from the best solution, taking each improvement
// at once.

namespace Dialectic {

template <bool UseTimelimit>
double CKesta<UseTimelimit>::cleanSolution(int maxIter, int resolution, double varSize) {
    return settledOnFailure([&] { return sweep(maxIter, resolution, varSize); },
                            [this](std::exception_ptr failure) { return settleCleaningAfterFailure(failure); });
}

// A callback failed during the clean-up (or memory ran out): the improvements taken so far are
// kept, the trial in progress is dropped and the model is left at the best solution. An
// interrupt ends the clean-up as its last sweep does; any other failure passes on.
template <bool UseTimelimit>
double CKesta<UseTimelimit>::settleCleaningAfterFailure(std::exception_ptr failure) {
    settling_ = true;
    if (stopRequestedWhileSettling()) return finishCleaning();
    quietly([this] { keepCleanedThesis(); });
    quietly([this] { e->eval(best, false, false, false); });
    std::rethrow_exception(failure);
}

template <bool UseTimelimit>
void CKesta<UseTimelimit>::keepCleanedThesis() {
    if (thesisVal < bestVal) {
        offer(false);
        newBest();
    }
}

template <bool UseTimelimit>
double CKesta<UseTimelimit>::finishCleaning() {
    keepCleanedThesis();
    Utilities::TraceLine(std::cout) << "\nFINAL SOLUTION CLEANING:\n";
    printVector(thesis);
    printObjectives();
    Utilities::TraceLine(std::cout) << "done with solution cleaning\n";
    // the model holds the best solution afterwards, not the last trial (while a failure is
    // settled, as far as the callback lets it: the solve's end reads it again)
    if (settling_)
        quietly([this] { e->eval(best, false, false, false); });
    else
        e->eval(best, false, false, false);
    return thesisVal;
}

template <bool UseTimelimit>
double CKesta<UseTimelimit>::sweep(int maxIter, int resolution, double varSize) {
    settling_ = false;
    Utilities::TraceLine(std::cout) << "Kesta cleanSolution called\n";
    // An engine that never searched (a constrained start feasible and at the bound already, or
    // no work left) holds no best yet: the clean-up starts from the point the model holds.
    if (!searched_) loadFromEvaluator();
    alignCurrentAndThesisWithBest();
    currentVal = thesisVal;
    DataStructures::Set changed[2] = {DataStructures::Set(n, false), DataStructures::Set(n, false)};
    DataStructures::Set unchanged[2] = {DataStructures::Set(n, true), DataStructures::Set(n, true)};
    e->getPermutationState(perms, invs);
    for (int iter = 0; iter < maxIter; ++iter) {
        const int setIndex = iter % 2, newIndex = (iter + 1) % 2;
        changed[newIndex].remAll();
        unchanged[newIndex].remAll();
        TARVEX_ASSERT(changed[setIndex].card + unchanged[setIndex].card == n);
        // a random order of each group; the variables that did not improve come first
        DataStructures::Permutation<int> uperm(unchanged[setIndex].card);
        if (unchanged[setIndex].card > 0) uperm.permute();
        DataStructures::Permutation<int> cperm(changed[setIndex].card);
        if (changed[setIndex].card > 0) cperm.permute();
        int lastInd = -1;
        double lastVal = 0;
        for (int h = 0; h < n; ++h) {
            const int u = unchanged[setIndex].card;
            const int i = h < u ? unchanged[setIndex].list[uperm[h]]
                                : changed[setIndex].list[cperm[h - u]];
            const double mostVal = cleanVariable(i, resolution, varSize, lastInd, lastVal);
            if (std::isnan(mostVal)) {
                unchanged[newIndex].add(i);
                continue;
            }
            changed[newIndex].add(i);
            if (variables[i]->type == permutation)
                exchangePermutationValue(i, static_cast<int>(std::lround(mostVal)), current, thesis);
            else
                thesis[i] = current[i] = mostVal;
            TARVEX_ASSERT(current[i] == mostVal);
            thesisVal = currentVal = evalStep(i, mostVal, lastInd, lastVal);
            realThesisVal = e->actual(true);
            lastInd = -2;
            printVector(thesis);
            printObjectives();
        }
        if (changed[newIndex].card == 0) break;
    }
    return finishCleaning();
}

// The best value of variable i alone that improves the thesis by more than 1e-8, NaN if none.
template <bool UseTimelimit>
double CKesta<UseTimelimit>::cleanVariable(int i, int resolution, double varSize, int& lastInd,
                                           double& lastVal) {
    const Variable& v = *variables[i];
    double mostImp = Utilities::EPSILON;
    double mostVal = std::nan("");
    if (v.type == continuous || v.type == ccomb || v.type == ordinal) {
        const double stop = v.type == ordinal ? 0.95 : 1.0 / resolution;
        double target = lineSearch(nullptr, i, stop, varSize, lastInd, lastVal);
        if (v.type == ordinal) target = stepOrdinal(i, target, lastInd, lastVal);
        if (thesisVal - currentVal > mostImp) mostVal = target;
        return mostVal;
    }
    for (long a : v.catAllowed) {
        const double t = static_cast<double>(a);
        if (std::fabs(t - current[i]) < 1e-8) continue;
        currentVal = lastInd == -1 ? evalTrial(i, t) : evalStep(i, t, lastInd, lastVal);
        lastInd = i;
        lastVal = current[i];
        const double imp = thesisVal - currentVal;
        if (imp > mostImp) {
            mostImp = imp;
            mostVal = t;
        }
    }
    return mostVal;
}

// The golden section rounds an ordinal's probes to whole numbers, and two probes may fall on
// one: their tie moves the bracket off the end it should keep, and the search ends a step or
// two from the best, or, where the window was short, far from it. From the target, steps are
// taken in the first direction that improves, doubled while they improve and halved where they
// do not, down to a whole step: a best millions of values away costs a few dozen evaluations,
// where single steps cost one each. currentVal is the value at the value returned.
template <bool UseTimelimit>
double CKesta<UseTimelimit>::stepOrdinal(int i, double target, int& lastInd, double& lastVal) {
    const Variable& v = *variables[i];
    for (const double direction : {-1.0, 1.0}) {
        bool moved = false;
        double step = 1;
        while (step >= 1) {
            // whole numbers up to 2^53 are exact, so are their sums within the domain
            const double t = v.clamp(target + direction * step);
            const double val = t == target ? currentVal : evalStep(i, t, lastInd, lastVal);
            if (val < currentVal) {
                target = t;
                currentVal = val;
                moved = true;
                step *= 2;
            } else {
                step = std::floor(step / 2);
            }
        }
        if (moved) break;
    }
    return target;
}

template class CKesta<true>;
template class CKesta<false>;

}  // namespace Dialectic
