#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>

#include <boost/random/mersenne_twister.hpp>
#include <boost/random/normal_distribution.hpp>

#include "binom.h"
#include "cont-kesta.h"
#include "goldenSection.h"
#include "kestaTrace.h"

// Greedy line searches: coordinate search on the thesis or antithesis, and the search of the
// thesis toward a target vector.

namespace Dialectic {

namespace {

// How the coordinate search names the kind of the variable it is about to search.
const char* kindText(VarType t) {
    switch (t) {
        case permutation:
            return "perm\n";
        case categorical:
            return "cat\n";
        case ccomb:
            return "connvex comb var\n";
        case ordinal:
            return "ord\ncont\n";
        case continuous:
            break;
    }
    return "cont\n";
}

}  // namespace

template <bool UseTimelimit>
bool CKesta<UseTimelimit>::greedy(double percentVars, int resolution, double varSize, bool full) {
    return greedyLine(percentVars, resolution, varSize, false, full);
}

template <bool UseTimelimit>
bool CKesta<UseTimelimit>::greedyAnti(double percentVars, int resolution, double varSize,
                                      bool full) {
    return greedyLine(percentVars, resolution, varSize, true, full);
}

template <bool UseTimelimit>
bool CKesta<UseTimelimit>::greedy(double percentVars, double* target, bool full) {
    return greedyTarget(percentVars, target, false, full);
}

template <bool UseTimelimit>
bool CKesta<UseTimelimit>::greedyAnti(double percentVars, double* target, bool full) {
    return greedyTarget(percentVars, target, true, full);
}

template <bool UseTimelimit>
bool CKesta<UseTimelimit>::greedyPriority(double v, bool a, bool b) {
    if (a && b) {
        Utilities::TraceLine line(std::cout);
        line << Num{v};
        line.endl();
    }
    return false;
}

// Position var takes value val from the position of its permutation that holds it, in x (and
// y), perms and invs. Returns the engine index of that other position.
template <bool UseTimelimit>
int CKesta<UseTimelimit>::exchangePermutationValue(int var, int val, double* x, double* y) {
    const Variable& v = *variables[var];
    const int p = v.collIndex;
    const int k = v.index;
    TARVEX_ASSERT(k <= var);
    const int matchInd = invs[p][val];
    const int matchVal = perms[p][k];
    const int realInd = var - k + matchInd;
    swap(x, var, realInd);
    if (y != nullptr) swap(y, var, realInd);
    std::swap(perms[p][k], perms[p][matchInd]);
    std::swap(invs[p][val], invs[p][matchVal]);
    return realInd;
}

// A full evaluation of current with variable i at t for this one evaluation (a permutation
// position by exchange with the position holding t).
template <bool UseTimelimit>
double CKesta<UseTimelimit>::evalTrial(int i, double t) {
    const Variable& v = *variables[i];
    if (v.type == permutation) {
        const int j = i - v.index + invs[v.collIndex][std::lround(t)];
        swap(current, i, j);
        const double val = e->eval(current, true, false, false);
        swap(current, i, j);
        return val;
    }
    const double keep = current[i];
    current[i] = t;
    const double val = e->eval(current, true, false, false);
    current[i] = keep;
    return val;
}

template <bool UseTimelimit>
double CKesta<UseTimelimit>::evalStep(int a, double va, int b, double vb) {
    return e->eval(a, va, b, vb, true, false, false);
}

// Golden-section search of variable i alone in a random window around its value. Leaves the
// last probe pending in the evaluator and currentVal at the value of the returned target. A
// probe that beats the searched vector is the point a search cut short keeps.
template <bool UseTimelimit>
double CKesta<UseTimelimit>::lineSearch(const Search* s, int i, double stopLength, double varSize,
                                        int& lastInd, double& lastVal) {
    TARVEX_ASSERT(varSize > 0);
    const Variable& v = *variables[i];
    const bool ord = v.type == ordinal;
    boost::random::mt19937 gen(static_cast<uint32_t>(Utilities::myRand(1, 100000)));
    boost::random::normal_distribution<double> normal(0.0, varSize);
    double number = v.length * std::fabs(normal(gen));
    if (ord) number = std::max(number, 2.0);
    const double left = std::max(v.low, current[i] - number);
    const double right = std::min(v.high, current[i] + number);
    const double oLeft = std::ceil(left - 1e-8), oRight = std::floor(right + 1e-8);
    // An ordinal window is searched in offsets from its first whole number: near 2^53 a double
    // holds no fraction, and probes taken there would round before the floor or ceil below
    // (the last bracket would never reach the window's end).
    const double base = ord ? oLeft : 0.0;
    GoldenSection g(left - base, right - left);
    // the value evaluated for a probe: ordinal probes round down on the left, up on the right;
    // the probes of a long window creep past its ends by rounding, so they are kept in the domain
    auto value = [&](double midpoint, bool isLeft) {
        if (!ord) return v.clamp(midpoint);
        const double offset = isLeft ? std::floor(midpoint) : std::ceil(midpoint);
        return base + std::min(std::max(offset, 0.0), oRight - oLeft);
    };
    auto kept = [&](double at, double val) {
        if (s != nullptr) notePending(s->vec, *s->val, val, i, at);
        return val;
    };
    if (lastInd == -1) {
        // the left probe's own value: a value taken elsewhere (the current one) would steer the
        // search as if it had been found at the probe
        const double first = value(g.lMidpoint, true);
        g.lVal = kept(first, evalTrial(i, first));
    } else {
        g.lVal = kept(value(g.lMidpoint, true), evalStep(i, value(g.lMidpoint, true), lastInd, lastVal));
    }
    lastInd = i;
    lastVal = current[i];
    auto probe = [&](double x, bool isLeft) {
        const double at = value(x, isLeft);
        return kept(at, evalStep(i, at, lastInd, lastVal));
    };
    g.rVal = probe(g.rMidpoint, false);
    const double stop = std::max(stopLength, 1e-8);
    while (g.open(stop)) g.shrink(probe);
    const double target = value(g.better(), g.rVal > g.lVal);
    currentVal = kept(target, evalStep(i, target, lastInd, lastVal));
    return target;
}

// Gives every member of the combination starting at cStart a new value, in the searched vector
// too, and re-evaluates: the vector, its value and the evaluator describe the repaired point.
template <bool UseTimelimit>
void CKesta<UseTimelimit>::repairCombination(Search& s, int cStart, int combSize, double fac,
                                             double share, int& lastInd) {
    unevaluated_ = s.vec;
    // a probe kept for the vector no longer describes a point of it
    if (pending_.vec == s.vec) pending_ = Pending{};
    for (int m = cStart; m < cStart + combSize; ++m)
        s.vec[m] = current[m] = fac > 0 ? current[m] / fac : share;
    *s.val = currentVal = e->eval(current, true, false, false);
    unevaluated_ = nullptr;
    *s.realVal = e->actual(true);
    lastInd = -2;
}

// Golden-section search of the share of a pair sum that goes to member i; the rest goes to a
// random partner. Returns the target of i; partnerInd and pairSum describe the pair.
template <bool UseTimelimit>
double CKesta<UseTimelimit>::pairExchange(Search& s, int i, int resolution, int& lastInd,
                                          double& lastVal, int& partnerInd, double& pairSum) {
    const Variable& v = *variables[i];
    const int combSize = v.collIndex;
    TARVEX_ASSERT(combSize > 2 && v.index >= 0 && v.index < combSize);
    const int cStart = i - v.index;
    partnerInd = cStart + Utilities::myRand(0, combSize - 2);
    if (partnerInd >= i) partnerInd += 1;
    double sum = current[i] + current[partnerInd];
    double fac = 0;
    auto membersTotal = [&]() {
        double t = 0;
        for (int m = cStart; m < cStart + combSize; ++m) t += current[m];
        return t;
    };
    if (sum < 1e-5) {
        fac = membersTotal();
        if (fac < 1e-5) {
            repairCombination(s, cStart, combSize, 0, 1.0 / combSize, lastInd);
            fac = 1;
            sum = 2.0 / combSize;
        } else {
            DataStructures::Set others(combSize, true);
            for (int m = 0; m < combSize; ++m)
                if (cStart + m == i || current[cStart + m] < 1e-5) others.rem(m);
            // with no member left to draw, the first partner stays
            if (others.card > 0) partnerInd = cStart + others[Utilities::myRand(0, others.card - 1)];
            sum = current[i] + current[partnerInd];
        }
    }
    if (sum > 1) {
        if (fac < 1e-5) fac = membersTotal();
        TARVEX_ASSERT(fac >= 1e-5);
        repairCombination(s, cStart, combSize, fac, 0, lastInd);
        fac = 1;
        sum = current[i] + current[partnerInd];
    }
    TARVEX_ASSERT(sum >= 0 && sum <= 1.000001);
    GoldenSection g(0, 1);
    auto kept = [&](double share, double val) {
        notePending(s.vec, *s.val, val, i, share * sum, partnerInd, (1 - share) * sum);
        return val;
    };
    if (lastInd == -1) {
        const double keepI = current[i], keepP = current[partnerInd];
        current[i] = g.lMidpoint * sum;
        current[partnerInd] = (1 - g.lMidpoint) * sum;
        g.lVal = kept(g.lMidpoint, e->eval(current, true, false, false));
        current[i] = keepI;
        current[partnerInd] = keepP;
    } else {
        if (partnerInd == lastInd)
            lastVal = (1 - g.lMidpoint) * sum;
        else
            e->setValue(partnerInd, (1 - g.lMidpoint) * sum);
        g.lVal = kept(g.lMidpoint, evalStep(i, g.lMidpoint * sum, lastInd, lastVal));
    }
    lastInd = i;
    lastVal = current[i];
    auto probe = [&](double x, bool) {
        return kept(x, evalStep(i, x * sum, partnerInd, (1 - x) * sum));
    };
    g.rVal = probe(g.rMidpoint, false);
    const double stop = std::max(1.0 / resolution, 1e-8);
    while (g.open(stop)) g.shrink(probe);
    const double target = g.better() * sum;
    currentVal = evalStep(i, target, partnerInd, sum - target);
    notePending(s.vec, *s.val, currentVal, i, target, partnerInd, sum - target);
    pairSum = sum;
    return target;
}

// The periodic check of the searches and moves: true when the work limit or the lower bound
// ends the search; otherwise offers the searched vector to the best and reports progress.
template <bool UseTimelimit>
bool CKesta<UseTimelimit>::workCheck(double value, bool anti, const char* tag) {
    const double elapsed = elapsedWork(false);
    if (elapsed >= workLimit || value <= lowerBound) return true;
    if (lastcheck + workIncrement() <= elapsed) {
        if ((anti ? antithesisVal : thesisVal) < bestVal) {
            if (anti)
                copyAntiToBest();
            else
                copyThesisToBest();
            newBest();
        }
        reportProgress(elapsed);
        if (UseTimelimit && tag != nullptr)
            Utilities::TraceLine(std::cout) << tag << " - At time " << Num{elapsed} << ": "
                                            << Num{realBestVal} << "\n";
        lastcheck = elapsed;
    }
    count = 0;
    return false;
}

// Chooses the searched vector, evaluates it and copies it into current.
template <bool UseTimelimit>
void CKesta<UseTimelimit>::startSearch(bool anti, Search& s, bool trace) {
    s.vec = anti ? antithesis : thesis;
    s.val = anti ? &antithesisVal : &thesisVal;
    s.realVal = anti ? &realAntithesisVal : &realThesisVal;
    if (trace)
        Utilities::TraceLine(std::cout)
            << (anti ? "working on anti\n" : "working on thesis\neval thesis\n");
    *s.val = e->eval(s.vec, true, false, false);
    if (trace && !anti) Utilities::TraceLine(std::cout) << "done eval thesis\n";
    currentVal = *s.val;
    *s.realVal = e->actual(true);
    if (anti)
        copyAntiToCurrent();
    else
        copyThesisToCurrent();
}

template <bool UseTimelimit>
int CKesta<UseTimelimit>::passSize(double percentVars) {
    const int cap = std::min(n, 100);
    return std::min(std::max(1, static_cast<int>(std::round(cap * percentVars * 0.01))), cap);
}

template <bool UseTimelimit>
std::vector<int> CKesta<UseTimelimit>::selectPass(int h) {
    const double u = Utilities::myDRand(0, 1);
    const int h2 = u < 0.6 ? 0 : h;
    return e->selectVariables(h2, h - h2, false);
}

template <bool UseTimelimit>
bool CKesta<UseTimelimit>::greedyLine(double percentVars, int resolution, double varSize,
                                      bool anti, bool full) {
    int last = -1;
    Utilities::TraceLine(std::cout) << "start greedyLine coordinate search\n";
    Search s;
    startSearch(anti, s, true);
    const int maxCat = Utilities::myRand(10, 25);
    Utilities::TraceLine(std::cout) << "entering loop\n";
    int lastInd = -1;
    double lastVal = 0;
    e->getPermutationState(perms, invs);
    while (true) {
        double mostImp = Utilities::EPSILON;
        int mostInd = -1;
        double mostVal = 0;
        bool partner = false;
        int partnerIndex = -1;
        double partnerValue = 0;
        const int h = passSize(percentVars);
        Utilities::TraceLine(std::cout) << "choosing " << h << " out of " << n << "\n";
        const std::vector<int> bin = selectPass(h);
        Utilities::TraceLine(std::cout) << "choice done - entering loop\n";
        // acceptance test of a trial; true when the trial is recorded
        auto accept = [&](int i, double v) {
            lastInd = i;
            lastVal = current[i];
            const double imp = *s.val - currentVal;
            if (!(imp > mostImp)) return false;
            mostImp = imp;
            mostInd = i;
            mostVal = v;
            return true;
        };
        for (int i : bin) {
            count += 1;
            const bool report = count % 100 == 0;
            if (report) {
                Utilities::TraceLine(std::cout) << "reporting\n";
                if (workCheck(currentVal, anti, "Greedy")) {
                    keepUntaken(*s.val);
                    pending_ = Pending{};
                    return last >= 0;
                }
            }
            {
                Utilities::TraceLine line(std::cout);
                if (!report) line << "no report\n";
                line << "checking var " << i << "\n";
            }
            if (i == last) continue;
            const Variable& v = *variables[i];
            Utilities::TraceLine(std::cout) << "not equal last \n"
                                            << static_cast<const void*>(variables) << "\n"
                                            << static_cast<const void*>(variables[i]) << "\n"
                                            << static_cast<int>(v.type) << "\n"
                                            << kindText(v.type);
            bool ends = false;
            if (v.type == permutation || v.type == categorical) {
                const bool perm = v.type == permutation;
                auto tryValue = [&](double t) {
                    currentVal = lastInd == -1 ? evalTrial(i, t) : evalStep(i, t, lastInd, lastVal);
                    return accept(i, t) && !full;
                };
                const int m = static_cast<int>(v.catAllowed.size());
                if (maxCat < m) {
                    DataStructures::Binom<int> sample(m, maxCat);
                    sample.select(true);
                    for (int h2 = 0; h2 < maxCat && !ends; ++h2) {
                        const double t = static_cast<double>(v.catAllowed[sample[h2]]);
                        if (!checkVariable(t, i))
                            throw std::runtime_error(internalErrorText(perm ? 204 : 232));
                        ends = tryValue(t);
                    }
                } else {
                    for (int h2 = 0; h2 < m && !ends; ++h2)
                        ends = tryValue(static_cast<double>(v.catAllowed[h2]));
                }
            } else if (v.type == ccomb) {
                if (Utilities::myRand(0, 4) == 0) {
                    Utilities::TraceLine(std::cout) << "jumping to cont\n";
                    const double t = lineSearch(&s, i, 1.0 / resolution, varSize, lastInd, lastVal);
                    const bool recorded = accept(i, t);
                    if (recorded) partner = false;
                    ends = recorded && !full;
                } else {
                    Utilities::TraceLine(std::cout) << "NOT jumping\n";
                    int partnerInd;
                    double sum;
                    const double t = pairExchange(s, i, resolution, lastInd, lastVal, partnerInd, sum);
                    const bool recorded = accept(i, t);
                    ends = recorded && !full;
                    if (recorded) {
                        partner = true;
                        partnerIndex = partnerInd;
                        partnerValue = sum - t;
                    }
                    // the evaluator gives the partner back its value unless the step sets it
                    if (!ends) e->setValue(partnerInd, current[partnerInd]);
                }
            } else {
                const bool ord = v.type == ordinal;
                const double t =
                    lineSearch(&s, i, ord ? 0.95 : 1.0 / resolution, varSize, lastInd, lastVal);
                ends = accept(i, t) && !full;
            }
            if (ends) break;
        }
        // what a pass found below the step's threshold is not taken; a probe the step does not
        // reach stays on offer should the search be cut short
        keepUntaken(mostInd < 0 ? *s.val : *s.val - mostImp);
        pending_ = Pending{};
        if (mostInd < 0) break;
        pending_ = Pending{s.vec, *s.val - mostImp};
        takeLineStep(s, mostInd, mostVal, partner, partnerIndex, partnerValue, lastInd, lastVal);
        pending_ = Pending{};
        stepsInc();
        last = mostInd;
        lastInd = -2;
    }
    Utilities::TraceLine(std::cout) << "\nFINAL GREEDY:\n";
    printVector(s.vec);
    printObjectives();
    Utilities::TraceLine(std::cout) << "done with greedyLine coordinate search\n";
    return last >= 0;
}

template <bool UseTimelimit>
void CKesta<UseTimelimit>::takeLineStep(Search& s, int i, double mostVal, bool partner,
                                        int partnerIndex, double partnerValue, int lastInd,
                                        double lastVal) {
    Utilities::TraceLine(std::cout) << "\n";
    printVector(s.vec);
    printObjectives();
    Utilities::TraceLine(std::cout) << "taking the move\n";
    const Variable& v = *variables[i];
    if (v.type == permutation) {
        exchangePermutationValue(i, static_cast<int>(std::lround(mostVal)), current, s.vec);
    } else if (v.type == ccomb && partner) {
        s.vec[i] = current[i] = mostVal;
        s.vec[partnerIndex] = current[partnerIndex] = partnerValue;
        if (partnerIndex == lastInd)
            lastVal = partnerValue;
        else
            e->setValue(partnerIndex, partnerValue);
    } else {
        s.vec[i] = current[i] = mostVal;
    }
    printVector(s.vec);
    printObjectives();
    TARVEX_ASSERT(current[i] == mostVal);
    *s.val = currentVal = evalStep(i, mostVal, lastInd, lastVal);
    *s.realVal = e->actual(true);
    printVector(s.vec);
    printObjectives();
}

// Moves the searched vector toward target one variable at a time; a variable that already has
// the target's value may go back to the value it had when the search started.
template <bool UseTimelimit>
bool CKesta<UseTimelimit>::greedyTarget(double percentVars, double* target, bool anti, bool full) {
    int last = -1;
    Utilities::TraceLine(std::cout) << "start greedyTarget\n";
    Search s;
    startSearch(anti, s, false);
    std::copy(s.vec, s.vec + n, startVector.begin());
    int lastInd = -1;
    double lastVal = 0;
    e->getPermutationState(perms, invs);
    auto trialValue = [&](int i) {
        return std::fabs(target[i] - current[i]) < 1e-8 ? startVector[i] : target[i];
    };
    while (true) {
        double mostImp = 0;
        int mostInd = -1;
        const std::vector<int> bin = selectPass(passSize(percentVars));
        for (int i : bin) {
            count += 1;
            if (count % 100 == 0 && workCheck(currentVal, anti, "Greedy")) return last >= 0;
            if (i == last) continue;
            if (lastInd == -1)
                currentVal = evalTrial(i, target[i]);
            else
                currentVal = evalStep(i, trialValue(i), lastInd, lastVal);
            lastInd = i;
            lastVal = current[i];
            const double imp = *s.val - currentVal;
            if (imp > mostImp) {
                mostImp = imp;
                mostInd = i;
                if (!full) break;
            }
        }
        if (mostInd < 0) break;
        const double mostVal = trialValue(mostInd);
        pending_ = Pending{s.vec, *s.val - mostImp};
        if (variables[mostInd]->type == permutation)
            exchangePermutationValue(mostInd, static_cast<int>(std::lround(mostVal)), current, s.vec);
        else
            s.vec[mostInd] = current[mostInd] = mostVal;
        TARVEX_ASSERT(current[mostInd] == mostVal);
        *s.val = currentVal = evalStep(mostInd, mostVal, lastInd, lastVal);
        *s.realVal = e->actual(true);
        pending_ = Pending{};
        stepsInc();
        last = mostInd;
        lastInd = -2;
    }
    std::copy(current, current + n, s.vec);
    printVector(s.vec);
    printObjectives();
    Utilities::TraceLine(std::cout) << "done with greedyTarget\n";
    return last >= 0;
}

template class CKesta<true>;
template class CKesta<false>;

}  // namespace Dialectic
