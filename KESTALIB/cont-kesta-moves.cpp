/*
 * Makes the antithesis, a changed copy of the thesis or one taken over from another process, and
 * moves the thesis toward it. One move searches the line between the two by golden section; the
 * other takes over the antithesis's values one variable at a time. Both build trial points in
 * current, keep the best point so far in safe with pending_ pointing at it, and write the thesis
 * when they accept a point. Permutation variables change by exchanges, which need perms and invs
 * to match the vector being changed, so that state is loaded before the first exchange.
 */
#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <stdexcept>

#include <boost/random/mersenne_twister.hpp>
#include <boost/random/normal_distribution.hpp>

#include "cont-kesta.h"
#include "goldenSection.h"
#include "kestaTrace.h"
#include "permutation.h"

// The antithesis and the two moves of the thesis toward it.

namespace Dialectic {

namespace {

// One line: the label, the values of v, then its value and its real value.
void traceVector(const char* label, const double* v, int n, double value, const char* realLabel,
                 double realValue) {
    if (Utilities::TraceGate::silent()) return;
    Utilities::TraceLine line(std::cout);
    line << label;
    for (int i = 0; i < n; ++i) line << Num{v[i]} << " ";
    line << "value->" << Num{value} << realLabel << Num{realValue} << "\n";
}

bool continuousKind(const Variable& v) { return v.type == continuous || v.type == ccomb; }

}  // namespace

// perms gives the item at each position and invs the position of each item: a block holding 2, 0,
// 1 gives perms 2, 0, 1 and invs 1, 2, 0. The block must hold each item from 0 to its size less
// one once, because the items index invs.
template <bool UseTimelimit>
void CKesta<UseTimelimit>::fillPermutationState(const double* x) {
    for (size_t p = 0; p < permutationDimensions.size(); ++p)
        for (int k = 0; k < permutationDimensions[p]; ++k) {
            const int item = static_cast<int>(std::lround(x[permStart[p] + k]));
            perms[p][k] = item;
            invs[p][item] = k;
        }
}

template <bool UseTimelimit>
void CKesta<UseTimelimit>::throwAntithesis(double minPercent, double maxPercent, bool eavesIt,
                                           int resolution, double varSize, bool full) {
    if (!nested) Utilities::TraceLine(std::cout) << "\n\nthrow antithesis\n";
    if (eavesIt && !nested) {
        const bool newOnly = Utilities::myDRand(0, 1) < 0.5;
        // An antithesis taken over from another process is used as it comes: the method returns
        // without perturbing it or running the greedy on it.
        if (eavesdrop(antithesis, antithesisVal, false, newOnly)) {
            if (!checkVector(antithesis, false)) throw std::runtime_error(internalErrorText(205));
            realAntithesisVal = e->actual(true);
            updateTime();
            return;
        }
    }
    maxPercent = std::max(maxPercent, minPercent);
    // The percentages apply to at most 100 variables: for n = 400, 10 and 50 percent ask for 10 to
    // 50 changes.
    const int cap = std::min(n, 100);
    const int minChanged = std::max(static_cast<int>(std::round(cap * minPercent * 0.01)), 1);
    const int maxChanged = std::min(static_cast<int>(std::round(cap * maxPercent * 0.01)), cap);
    const int s = Utilities::myRand(minChanged, maxChanged);
    const std::vector<int> pick = selectPass(s);
    // With nothing picked, the former antithesis stays and is only evaluated again.
    if (!pick.empty()) {
        // The mark stands while the antithesis is being rebuilt, since antithesisVal does not
        // belong to it until the evaluation below.
        unevaluated_ = antithesis;
        std::copy(thesis, thesis + n, antithesis);
        // the permutation state of the copy itself: the evaluator may hold another assignment
        fillPermutationState(antithesis);
        if (!checkVector(antithesis, false)) throw std::runtime_error(internalErrorText(206));
        for (int i : pick) perturbAntithesis(i);
    }
    if (!checkVector(antithesis, false)) throw std::runtime_error(internalErrorText(208));
    e->setDiffPenalty(antithesis);
    antithesisVal = e->eval(antithesis, true, false, false);
    realAntithesisVal = e->actual(true);
    unevaluated_ = nullptr;
    updateTime();
    if (Utilities::myRand(1, 10000) * 0.01 <= conductAntiGreedy->getPercentage()) {
        Utilities::TraceLine(std::cout) << "improving anti\n";
        greedyAnti(antiGreedyVars->getPercentage(), resolution, varSize, full);
    }
    printVector(antithesis);
    printObjectives();
    Utilities::TraceLine(std::cout) << "antithesis is thrown\n";
}

// A new random value of variable i in the antithesis, different from its present one where the
// type allows.
template <bool UseTimelimit>
void CKesta<UseTimelimit>::perturbAntithesis(int i) {
    const Variable& v = *variables[i];
    if (continuousKind(v)) {
        // The value is drawn around a uniformly drawn mean with a hundredth of the length as
        // deviation: with low 0 and length 10, a draw of 25000 gives mean 2.5 and deviation 0.1.
        // The tail may leave the domain, hence the clamp.
        const double mean = v.low + v.length * Utilities::myRand(0, 100000) / 100000.0;
        boost::random::mt19937 gen(static_cast<uint32_t>(Utilities::myRand(1, 100000)));
        boost::random::normal_distribution<double> normal(mean, v.length / 100);
        antithesis[i] = v.clamp(normal(gen));
        return;
    }
    if (v.type == ordinal) {
        // The draw leaves out one value, and results from the value in current upward move up by
        // one. For the range 1 to 5 with 3 in current, draws 1 and 2 stay while 3 and 4 become 4
        // and 5, so 3 is never chosen and the others are equally likely.
        long_64 l = Utilities::myRand(static_cast<long_64>(std::round(v.low)),
                                      static_cast<long_64>(std::round(v.high)) - 1);
        if (static_cast<double>(l) >= current[i]) l += 1;
        antithesis[i] = v.clamp(static_cast<double>(l));
        return;
    }
    const bool perm = v.type == permutation;
    const std::vector<long>& allowed = v.catAllowed;
    const int m = static_cast<int>(allowed.size());
    long l;
    {
        Utilities::TraceLine line(std::cout);
        line << (perm ? "throw anti perm variable!\n" : "throw anti cat variable!\n");
        if (m < 2) {
            line << "only one value allowed!\n";
            if (perm) throw std::runtime_error(internalErrorText(207));
            return;  // nothing else to choose: the variable keeps its value
        }
        line << "there are " << m << " allowed values for this variable\n";
        // The same skip, done on list positions, which works only if the allowed values ascend.
        // With 2, 5, 7, 9 allowed and 5 in current, r = 0 gives 2, r = 1 meets 5 and moves to 7,
        // and r = 2 moves from 7 to 9. Since r is at most m - 2, r + 1 stays inside the list.
        const int r = Utilities::myRand(0, m - 2);
        l = allowed[r];
        line << "choosing " << r << "s allowed value which is " << l << "\n";
        const bool correct = perm ? !(l < current[i]) : current[i] <= l;
        if (correct) {
            l = allowed[r + 1];
            line << "correcting to " << r + 1 << "s allowed value which is " << l << "\n";
        } else if (perm) {
            line << "no correction \n";
        }
    }
    const double value = v.clamp(static_cast<double>(l));
    if (!perm) {
        antithesis[i] = value;
        return;
    }
    // The variable that held this value receives the old one in return, which keeps the block a
    // permutation.
    exchangePermutationValue(i, static_cast<int>(std::lround(value)), antithesis);
}

template <bool UseTimelimit>
void CKesta<UseTimelimit>::moveCandidates(DataStructures::Set& candidates) {
    candidates.remAll();
    for (int i = 0; i < n; ++i)
        if (std::fabs(thesis[i] - antithesis[i]) > 1e-8) candidates.add(i);
}

// The point at fraction alpha of the way from the thesis to the antithesis, built in current.
template <bool UseTimelimit>
void CKesta<UseTimelimit>::assignFraction(DataStructures::Set& candidates, double alpha) {
    for (int h = 0; h < candidates.card; ++h) {
        const int j = candidates.list[h];
        const Variable& v = *variables[j];
        const double inc = direction[j] * alpha;
        const double target = thesis[j] + inc;
        // An ordinal variable goes to the nearest whole number: from 2 toward 5, alpha 0.4 gives
        // 3.2 and so 3. For a categorical variable direction is 1, so it keeps the thesis's value
        // while alpha is below 0.5 and takes the antithesis's from there on.
        double value = target;
        if (v.type == ordinal) value = std::round(target);
        if (v.type == categorical || v.type == permutation) value = inc < 0.5 ? thesis[j] : antithesis[j];
        // An exchange also changes a partner that may not be a candidate. Its index is remembered
        // so that copyMoved carries it along; without that, the copied vector could hold a value
        // twice.
        if (v.type == permutation)
            matchCands.push_back(
                exchangePermutationValue(j, static_cast<int>(std::lround(value)), current));
        else
            current[j] = value;
    }
    // The golden-section fractions creep past 1 by rounding: a target beyond the antithesis
    // must still lie in the domain.
    clip(candidates, current);
}

// Copies the entries a move may have changed from one vector into another.
template <bool UseTimelimit>
void CKesta<UseTimelimit>::copyMoved(DataStructures::Set& candidates, const double* from,
                                     double* to) {
    for (int h = 0; h < candidates.card; ++h) to[candidates.list[h]] = from[candidates.list[h]];
    for (int j : matchCands) to[j] = from[j];
}

// A move cut short leaves its best point so far pending: the thesis it would have become.
template <bool UseTimelimit>
int CKesta<UseTimelimit>::move(int resolution) {
    const int m = interpolate(resolution);
    // Reached only on a normal return. An exception out of interpolate skips it and leaves
    // pending_ set, so the move's best point can still be offered.
    pending_ = Pending{};
    return m;
}

// Like the other move, it returns 1 for an improved thesis, -1 for one changed at equal value
// within 1e-8, and 0 when no point was accepted.
template <bool UseTimelimit>
int CKesta<UseTimelimit>::move() {
    const int m = recombine();
    pending_ = Pending{};
    return m;
}

// Replays recorded steps in their order. For a permutation variable val holds the index of the
// exchange partner, not a value, so the order matters: on a, b, c, exchanging places 0 and 1 and
// then 1 and 2 gives b, c, a, while the reverse order gives c, a, b. The parameter count hides the
// member of that name.
template <bool UseTimelimit>
void CKesta<UseTimelimit>::applySteps(double* x, const std::vector<int>& ind,
                                      const std::vector<double>& val, int count) {
    for (int h = 0; h < count; ++h) {
        const int i = ind[h];
        if (variables[i]->type == permutation)
            swap(x, i, static_cast<int>(val[h]));
        else
            x[i] = val[h];
    }
}

// Searches the fraction alpha between thesis (0) and antithesis (1) for the lowest objective. The
// interval shrinks until its width falls below 1/resolution, one millionth for the resolution the
// main loop passes, but not below 1e-8.
template <bool UseTimelimit>
int CKesta<UseTimelimit>::interpolate(int resolution) {
    Utilities::TraceLine(std::cout) << "move via continuous vector from thesis to antithesis\n"
                                    << "move from thesis " << Num{thesisVal} << " to antiThesis ";
    Utilities::TraceLine(std::cout) << Num{e->eval(antithesis, true, false, false)} << "\n";
    // Comes after the antithesis's evaluation above, so that getPermutationState below reads the
    // thesis's positions, matching what current holds.
    thesisVal = e->eval(thesis, true, false, false);
    realThesisVal = e->actual(true);
    copyThesisToCurrent();
    e->getPermutationState(perms, invs);
    if (!checkVector(thesis, false)) throw std::runtime_error(internalErrorText(209));
    DataStructures::Set& candidates = moveSet;
    moveCandidates(candidates);
    for (int i = 0; i < n; ++i)
        direction[i] = variables[i]->type == categorical ? 1.0 : antithesis[i] - thesis[i];
    matchCands.clear();
    // safe starts as a whole copy, because later only the entries a move may change are copied
    // into it.
    std::copy(thesis, thesis + n, safe.begin());
    const double stopLength = std::max(1e-8, 1.0 / resolution);
    GoldenSection g(0, 1);
    double safeVal = 0, realSafeVal = 0;
    // The first point is kept even if it is worse than the thesis, to give later probes something
    // to compare with; whether the result is worth taking is decided after the loop. It must
    // follow the evaluation of current directly, since actual reads the latest one.
    auto keepIfBetter = [&](double val, bool always) {
        if (!always && !(val < safeVal)) return;
        copyMoved(candidates, current, safe.data());
        safeVal = val;
        realSafeVal = e->actual(true);
        pending_ = Pending{safe.data(), safeVal};
    };
    auto probe = [&](double alpha, bool) {
        assignFraction(candidates, alpha);
        const double val = e->eval(current, true, false, false);
        keepIfBetter(val, false);
        return val;
    };
    assignFraction(candidates, g.lMidpoint);
    g.lVal = e->eval(current, true, false, false);
    keepIfBetter(g.lVal, true);
    g.rVal = probe(g.rMidpoint, false);
    while (std::max(stopLength, 1e-8) <= g.width) {
        const bool leftBranch = g.shrink(probe);
        count += 1;
        // The elapsed work is read once in 100 evaluations, and count runs on from one move to the
        // next. A break here still leads to the acceptance test below.
        if (count % 100 == 0) {
            const double elapsed = elapsedWork(false);
            if (elapsed >= workLimit || safeVal <= lowerBound) break;
            if (lastcheck + workIncrement() <= elapsed) {
                if (safeVal < bestVal) {
                    copyMoved(candidates, safe.data(), thesis);
                    thesisVal = safeVal;
                    realThesisVal = realSafeVal;
                    copyThesisToBest();
                    newBest();
                    safeVal = thesisVal;
                    realSafeVal = realThesisVal;
                    pending_.value = safeVal;
                }
                reportProgress(elapsed);
                if (UseTimelimit && !leftBranch)
                    Utilities::TraceLine(std::cout)
                        << "Move - At time " << Num{elapsed} << ": " << Num{realBestVal} << "\n";
                lastcheck = elapsed;
            }
            count = 0;
        }
        stepsInc();
    }
    movesInc();
    // For a thesis at 10, a point at 10.1 is refused, one at 10 is taken and returns -1, and one
    // at 9.9 is taken and returns 1. Written with a negation, the test refuses a NaN as well.
    if (!(safeVal < thesisVal + 1e-8)) {
        Utilities::TraceLine(std::cout) << "move was unsuccesful\n";
        return 0;
    }
    copyMoved(candidates, safe.data(), thesis);
    printVector(thesis);
    printObjectives();
    if (safeVal < thesisVal - 1e-8) {
        // the fresh evaluation is the thesis's value, also where rounding moved it
        thesisVal = e->eval(thesis, true, false, false);
        realThesisVal = e->actual(true);
        if (!checkVector(thesis, false)) throw std::runtime_error(internalErrorText(211));
        Utilities::TraceLine(std::cout) << "move improved objective\n";
        return 1;
    }
    // The evaluator last saw a probe, so it is brought back to the accepted thesis before the
    // caller goes on.
    thesisVal = e->eval(thesis, true, false, false);
    realThesisVal = e->actual(true);
    Utilities::TraceLine(std::cout) << "move did not improve objective\n";
    if (!checkVector(thesis, false)) throw std::runtime_error(internalErrorText(210));
    return -1;
}

template <bool UseTimelimit>
void CKesta<UseTimelimit>::printThesisLine() {
    traceVector("thesis: ", thesis, n, thesisVal, "  realValue->", realThesisVal);
}

// Each round tries some of the differing variables at their antithesis values and takes the best
// trial, even if it worsens the objective, since a later step may make up for it. The thesis gets
// the steps up to the last point that was no worse than those accepted before: from 10 over 11, 9
// and 12, the first two steps are applied and the third is dropped.
template <bool UseTimelimit>
int CKesta<UseTimelimit>::recombine() {
    thesisVal = e->eval(thesis, true, false, false);
    realThesisVal = e->actual(true);
    Utilities::TraceLine(std::cout) << "move discretely between thesis and antithesis\n";
    printThesisLine();
    traceVector("anti: ", antithesis, n, antithesisVal, "  realAntiValue->", realAntithesisVal);
    copyThesisToCurrent();
    DataStructures::Set& candidates = moveSet;
    moveCandidates(candidates);
    int deltaSize = 0, moveSize = 0;
    e->getPermutationState(perms, invs);
    double moveValue = thesisVal;
    // the point of the steps taken so far
    std::copy(thesis, thesis + n, safe.begin());
    pending_ = Pending{safe.data(), moveValue};
    // For n = 400 and 10 percent, a round makes at most 10 trials; the floor is 2.
    const int limit = std::max(
        2, static_cast<int>(std::round(std::min(n, 100) * moveVars->getPercentage() * 0.01)));
    double elapsed = elapsedWork(false);
    // lastInd and lastVal tell evalStep which variable the latest trial changed and what current
    // holds there. The value -1 means that nothing has been tried yet, -2 that the latest
    // evaluation was a step kept in current.
    int lastInd = -1;
    double lastVal = 0;
    while (candidates.card > 0 && elapsed < workLimit) {
        Utilities::TraceLine(std::cout) << "current ";
        printVector(current);
        double mostImp = 0, mostVal = 0;
        int mostInd = -1;
        DataStructures::Permutation<int> order(candidates.card);
        order.permute();
        const int tries = std::min(limit, static_cast<int>(candidates.card));
        for (int h = 0; h < tries; ++h) {
            const int i = candidates.list[order[h]];
            Utilities::TraceLine(std::cout) << "considering var " << i << "\n";
            const double candidateVal = lastInd == -1
                                            ? evalTrial(i, antithesis[i])
                                            : evalStep(i, antithesis[i], lastInd, lastVal);
            lastInd = i;
            lastVal = current[i];
            // a trial that beats the move's point is the step the move takes next
            notePending(current, moveValue, candidateVal, i, antithesis[i]);
            const double imp = currentVal - candidateVal;
            // The first trial is taken whatever its value, so a round with only worsening trials
            // still has a step. An improving one ends the scan with a chance of one in five.
            if (mostInd < 0 || imp > mostImp) {
                mostInd = i;
                mostVal = antithesis[i];
                mostImp = imp;
                if (imp > 0 && Utilities::myRand(1, 5) == 1) break;
            }
            count += 1;
            if (count % 100 == 0) {
                elapsed = elapsedWork(false);
                // This leaves only the scan of the round; the best trial found so far is still
                // made a step.
                if (elapsed >= workLimit || moveValue <= lowerBound) break;
                if (lastcheck + workIncrement() <= elapsed) {
                    reportProgress(elapsed);
                    if (UseTimelimit)
                        Utilities::TraceLine(std::cout) << "Move (MV) - At time " << Num{elapsed}
                                                        << ": " << Num{realBestVal} << "\n";
                    lastcheck = elapsed;
                }
                count = 0;
            }
        }
        // Holds because the set is not empty and the limit is at least 2, so at least one trial
        // was made.
        TARVEX_ASSERT(mostInd >= 0);
        stepsInc();
        // Each round removes one candidate, which bounds the number of rounds.
        candidates.rem(mostInd);
        stepInd[deltaSize] = mostInd;
        if (variables[mostInd]->type == permutation)
            stepVal[deltaSize] = exchangePermutationValue(
                mostInd, static_cast<int>(std::lround(mostVal)), current);
        else
            stepVal[deltaSize] = current[mostInd] = mostVal;
        deltaSize += 1;
        TARVEX_ASSERT(current[mostInd] == mostVal);
        currentVal = evalStep(mostInd, mostVal, lastInd, lastVal);
        lastInd = -2;
        // A tie is accepted too and lengthens the prefix. The steps made since the last accepted
        // point move from the step lists to the prefix lists, and safe is brought forward by just
        // those steps.
        if (currentVal <= moveValue) {
            std::copy(stepInd.begin(), stepInd.begin() + deltaSize, prefixInd.begin() + moveSize);
            std::copy(stepVal.begin(), stepVal.begin() + deltaSize, prefixVal.begin() + moveSize);
            applySteps(safe.data(), stepInd, stepVal, deltaSize);
            moveSize += deltaSize;
            deltaSize = 0;
            moveValue = currentVal;
        }
        // the trials of the round are behind: the move's point is what it holds
        pending_ = Pending{safe.data(), moveValue};
        elapsed = elapsedWork(false);
    }
    movesInc();
    if (moveSize == 0) {
        Utilities::TraceLine(std::cout) << " ---- move was unsuccessful ----\n";
        printThesisLine();
        return 0;
    }
    applySteps(thesis, prefixInd, prefixVal, moveSize);
    printVector(thesis);
    printObjectives();
    // Has to be computed before the next line overwrites the value the move started from.
    const bool same = std::fabs(thesisVal - moveValue) < 1e-8;
    thesisVal = e->eval(thesis, true, false, false);
    realThesisVal = e->actual(true);
    if (same) {
        Utilities::TraceLine(std::cout) << " ---- move did not improve objective ----\n";
        printThesisLine();
        return -1;
    }
    const double actThesis = e->eval(thesis, true, false, false);
    if (std::fabs(actThesis - thesisVal) > 1e-6) {
        // an evaluation that does not repeat itself: the later one stands
        std::cout << std::setprecision(12) << "thesisVal=" << thesisVal
                  << "  actual eval(thesis)=" << actThesis << std::setprecision(6) << "\n";
        thesisVal = actThesis;
        realThesisVal = e->actual(true);
    }
    Utilities::TraceLine(std::cout) << " ---- move improved objective ----\n";
    printThesisLine();
    return 1;
}

template <bool UseTimelimit>
void CKesta<UseTimelimit>::clip(DataStructures::Set& candidates, double* cur) {
    for (int h = 0; h < candidates.card; ++h) clip(candidates.list[h], cur);
}

// Discrete values are rounded before the clamp, so 3.6 becomes 4 where the range allows it.
template <bool UseTimelimit>
void CKesta<UseTimelimit>::clip(int j, double* cur) {
    const Variable& v = *variables[j];
    cur[j] = v.clamp(continuousKind(v) ? cur[j] : std::round(cur[j]));
}

// Unlike the version for one variable, this leaves continuous values as they are, even outside
// their range.
template <bool UseTimelimit>
void CKesta<UseTimelimit>::clip(double* cur) {
    for (int i = 0; i < n; ++i)
        if (!continuousKind(*variables[i])) cur[i] = variables[i]->clamp(std::round(cur[i]));
}

template <bool UseTimelimit>
void CKesta<UseTimelimit>::swap(int* x, int a, int b) {
    std::swap(x[a], x[b]);
}

template <bool UseTimelimit>
void CKesta<UseTimelimit>::swap(double* x, int a, int b) {
    std::swap(x[a], x[b]);
}

// An explicit instantiation covers the members defined where it stands, so this .cpp needs its own
// pair for the definitions above.
template class CKesta<true>;
template class CKesta<false>;

}  // namespace Dialectic
