/*
 * Runs one search from the evaluator's assignment until a lower bound or a work limit ends it, and
 * settles what is left when time or a failure breaks it off. The start is loaded into thesis,
 * antithesis, best and current; each step then throws an antithesis, may move the thesis toward it
 * in two ways, follows a move with greedy searches and offers to the best, and sometimes restarts
 * from the best. The steps compare reduced evaluations, while the value returned comes from a full
 * one made at the end.
 */
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <string>

#include "cont-kesta.h"
#include "kestaTrace.h"
#include "settling.h"

// The main search loop: antitheses, moves, greedy searches, restarts and re-sampling.

namespace Dialectic {

// Rejects NaN and both infinities. A NaN best would never be replaced, because bestVal > thesisVal
// is false whatever the thesis.
void refuseNotFiniteStart(double value) {
    if (!std::isfinite(value))
        throw std::runtime_error("The objective is not finite at the starting assignment\n");
}

namespace {

// A search run ends at the lower bound (A) or at the work limit (B).
enum class Exit { none, lowerBound, timeout };

}  // namespace

// The draw counts in hundredths of a percent: at 25 percent the draws below 2500 pass, at 0
// percent none does.
template <bool UseTimelimit>
bool CKesta<UseTimelimit>::chance(LearnParam* p) {
    return Utilities::myRand(0, 10000) < 100 * p->getPercentage();
}

// Takes the evaluator's assignment as thesis, antithesis, best and current, and evaluates it.
template <bool UseTimelimit>
void CKesta<UseTimelimit>::loadFromEvaluator() {
    for (int i = 0; i < n; ++i) antithesis[i] = best[i] = thesis[i] = current[i] = e->getValue(i);
    // Checking the thesis covers the other three vectors, which hold the same values. It comes
    // before the first evaluation, so the objective is not computed outside the domain.
    for (int i = 0; i < n; ++i)
        if (!checkVariable(thesis[i], i))
            throw std::runtime_error("The starting assignment is not valid: decision " +
                                     std::to_string(i) + " holds a value outside its domain\n");
    // infeasible, actual and getReport read what the latest evaluation left, so each group follows
    // its own eval. The reduced evaluation comes second because the search goes on with reduced
    // values.
    fullEvalBest = e->eval(thesis, false, false, false);
    fullEvalBestInf = e->infeasible(false);
    fullEvalRealBest = e->actual(false);
    reportValues = e->getReport();
    thesisVal = e->eval(thesis, true, false, false);
    bestVal = currentVal = antithesisVal = thesisVal;
    realBestVal = e->actual(true);
    realThesisVal = realAntithesisVal = realBestVal;
    bestInfeasibility = e->infeasible(true);
    Utilities::TraceLine line(std::cout);
    line << "best so far: ";
    for (int i = 0; i < n && !line.silent(); ++i) line << Num{best[i]} << " ";
    line.endl();
    line << "initial best -> " << Num{bestVal} << "  with real best -> " << Num{realBestVal}
         << "  and infeasibility " << Num{bestInfeasibility};
    line.endl();
    // Both values are tested, since one sample may give a finite objective where the other does
    // not.
    refuseNotFiniteStart(bestVal);
    refuseNotFiniteStart(fullEvalBest);
}

template <bool UseTimelimit>
void CKesta<UseTimelimit>::assertValidThesis() {
    TARVEX_ASSERT(checkVector(thesis));
}

// Offers an improved thesis to the best; true when the best then reaches the lower bound.
template <bool UseTimelimit>
bool CKesta<UseTimelimit>::offerThesis(double lb, const char* trace) {
    assertValidThesis();
    // A tie leaves the best alone, and so does NaN: with a best of 10, a thesis of 9 is copied,
    // one of 10 is not. False therefore means either no improvement or one that has not reached
    // the bound.
    if (!(bestVal > thesisVal)) return false;
    if (trace != nullptr) Utilities::TraceLine(std::cout) << trace;
    copyThesisToBest();
    if (bestAtBound(lb)) return true;
    newBest();
    return false;
}

template <bool UseTimelimit>
void CKesta<UseTimelimit>::openingGreedy() {
    greedy(greedyVars->getPercentage(), 1000000, 0.25, false);
}

// After a move that changed the thesis: greedy searches and offers to the best. True when the
// lower bound is reached.
template <bool UseTimelimit>
bool CKesta<UseTimelimit>::followUp(int m, bool recombination, double lb) {
    lastGreedy = false;
    // m is 1 for a move that improved the thesis and -1 for one that shifted it at equal value.
    // Both get the greedy searches, but only the first counts as an improvement.
    if (m > 0) newImprovement();
    updateTime();
    if (chance(conductOpenGreedy)) {
        openingGreedy();
        lastGreedy = true;
        if (!recombination) Utilities::TraceLine(std::cout) << "FIRST GREEDY DONE\n";
    }
    // A thesis whose objective overflowed (a restart may land there) is never offered to the
    // best: the comparisons below refuse it, and the search goes on.
    if (offerThesis(lb, recombination ? "improved!\n" : nullptr)) return true;
    updateTime();
    // The thesis was offered before this greedy changes it, so an improvement already found cannot
    // be lost here.
    if (chance(conductRecombinationGreedy)) {
        greedy(recombinationVars->getPercentage(), antithesis, false);
        lastGreedy = true;
        if (!recombination) Utilities::TraceLine(std::cout) << "SECOND GREEDY DONE\n";
    }
    return offerThesis(lb, nullptr);
}

// A new random value of the thesis's variable var at a perturbed restart.
template <bool UseTimelimit>
void CKesta<UseTimelimit>::drawRestartValue(int var) {
    const Variable& v = *variables[var];
    const int size = static_cast<int>(v.catAllowed.size());
    switch (v.type) {
        case continuous:
        case ccomb:
            // The draw picks one of 10001 evenly spaced points: with low 2 and length 4, a draw of
            // 2500 gives 3. clip removes what rounding may add beyond the domain.
            thesis[var] = v.low + v.length * Utilities::myRand(0, 10000) * 0.0001;
            clip(var, thesis);
            break;
        case ordinal:
            thesis[var] = static_cast<double>(Utilities::myRand(
                static_cast<long_64>(std::ceil(v.low)), static_cast<long_64>(std::floor(v.high))));
            break;
        case categorical:
            // an empty list leaves nothing to choose: the value stays
            if (size > 0) thesis[var] = static_cast<double>(v.catAllowed[Utilities::myRand(0, size - 1)]);
            break;
        case permutation:
            // A plain assignment would leave the same value twice in the permutation, so the value
            // is exchanged with its holder. This relies on perms and invs describing the thesis,
            // which restartSearch arranges just before the draws.
            exchangePermutationValue(var, static_cast<int>(v.catAllowed[Utilities::myRand(0, size - 1)]),
                                     thesis);
            break;
    }
    TARVEX_ASSERT(thesis[var] >= v.low - Utilities::EPSILON &&
                  thesis[var] <= v.high + Utilities::EPSILON);
}

// Brings the members that describe the best up to date. With fullBestVal, as on a timeout, bestVal
// is a full value too; without it, bestVal stays on the reduced scenarios, on which it met the
// lower bound.
template <bool UseTimelimit>
void CKesta<UseTimelimit>::finalEvaluation(bool fullBestVal) {
    fullEvalBest = e->eval(best, false, false, false);
    fullEvalBestInf = e->infeasible(false);
    fullEvalRealBest = e->actual(false);
    reportValues = e->getReport();
    bestVal = e->eval(best, !fullBestVal, false, false);
    // A reduced evaluation leaves the full scenarios as the full one above left them: over
    // them the real value of the best is the one just read.
    realBestVal = fullBestVal ? e->actual(false) : fullEvalRealBest;
    bestInfeasibility = e->infeasible(true);
}

template <bool UseTimelimit>
void CKesta<UseTimelimit>::closingTrace() {
    if (n < 500) {
        Utilities::TraceLine(std::cout) << "Final Solution ";
        printVector(best);
    }
    Utilities::TraceLine line(std::cout);
    line << "Total Steps: " << Num{totalSteps};
    line.endl();
}

template <bool UseTimelimit>
double CKesta<UseTimelimit>::exitLowerBound(double lb) {
    // The last exchange comes before the exchange programs are stopped. Process 1 started them in
    // search, so it alone stops them.
    if (!nested && processID >= 0) {
        eavesdrop(thesis, thesisVal, true, false);
        if (processID == 1) stopExchangePrograms();
    }
    finalEvaluation(false);
    {
        Utilities::TraceLine line(std::cout);
        line << "OPTIMUM FOUND\nCurrent Value -> " << Num{realBestVal};
        line.endl();
        line << "bestVal -> " << Num{bestVal} << "  lowerBound -> " << Num{lb};
        line.endl();
        line << "time needed -> " << Num{Utilities::now() - startValue};
        line.endl();
    }
    closingTrace();
    return fullEvalBest;
}

// offerUntaken may still change the best, so it has to run before finalEvaluation, whose values
// are traced and returned.
template <bool UseTimelimit>
double CKesta<UseTimelimit>::exitTimeout() {
    // a time limit cuts the search wherever the clock says, as a stop request does; a step
    // limit ends the search as it stands
    if (UseTimelimit || Utilities::stopRequested()) offerUntaken();
    if (!nested) {
        eavesdrop(thesis, thesisVal, true, false);
        if (processID == 1) stopExchangePrograms();
    }
    Utilities::TraceLine line(std::cout);
    line << "TIMEOUT\n";
    line.endl();
    // while a failure is settled, a callback failing again leaves the final reading to the
    // solve's end, which gives it up as well (the status is still the one a limit gives)
    if (settling_)
        quietly([this] { finalEvaluation(true); });
    else
        finalEvaluation(true);
    line << "timeout -> " << Num{Utilities::now() - startValue};
    line.endl();
    line << "best solution found -> " << Num{realBestVal};
    line.endl();
    line << "best infeasibility -> " << Num{bestInfeasibility};
    line.endl();
    closingTrace();
    return fullEvalBest;
}

namespace {

// Whatever ends a search, the evaluations after it are not watched.
class WatchDisarm {
public:
    explicit WatchDisarm(TimeWatch& w) : watch_(w) {}
    // A destructor runs on a normal return and during unwinding alike, so no way out of the scope
    // leaves the watch armed.
    ~WatchDisarm() { watch_.disarm(); }
    WatchDisarm(const WatchDisarm&) = delete;
    WatchDisarm& operator=(const WatchDisarm&) = delete;

private:
    TimeWatch& watch_;
};

}  // namespace

// TimeUp is an ordinary ending and goes to exitCutShort. Other failures, including one raised by
// exitCutShort itself, leave the first function and are left to settleAfterFailure.
template <bool UseTimelimit>
double CKesta<UseTimelimit>::minimize(double limit, double lb, bool restart) {
    endedByWatch_ = false;
    return settledOnFailure(
        [&] {
            // the search's ending runs after the handler (it writes, and may run the host's code)
            try {
                // Declared inside the try block, it is destroyed before the handler is entered, so
                // the evaluations made by exitCutShort run unwatched.
                const WatchDisarm disarm(e->timeWatch);
                return search(limit, lb, restart);
            } catch (const TimeUp&) {
                endedByWatch_ = true;
            }
            return exitCutShort();
        },
        [this](std::exception_ptr failure) { return settleAfterFailure(failure); });
}

// Whatever the failure, the points the search had taken and not offered yet are offered: the
// stop decides how the search ends, and another failure passes on, whatever the offer meets.
template <bool UseTimelimit>
double CKesta<UseTimelimit>::settleAfterFailure(std::exception_ptr failure) {
    settling_ = true;
    quietly([this] { offerCutShort(); });
    if (stopRequestedWhileSettling()) return exitTimeout();
    // The offers may have changed the best, so its values and report are refreshed before the
    // failure is thrown on. quietly keeps a second failure from taking the place of the first.
    quietly([this] { finalEvaluation(true); });
    std::rethrow_exception(failure);
}

// The offers must precede exitTimeout, which evaluates and returns the best as it finds it.
template <bool UseTimelimit>
double CKesta<UseTimelimit>::exitCutShort() {
    offerCutShort();
    return exitTimeout();
}

// Returns through exitLowerBound or exitTimeout, or ends by an exception. A fresh search may
// improve its start once by greedy; a restarted one loads it again on a new clock instead.
// lastEavesdrop and lastThesisEavesdrop hold the point from which the next exchange is due, not
// that of the last one.
template <bool UseTimelimit>
double CKesta<UseTimelimit>::search(double limit, double lb, bool restart) {
    // Marks of an earlier search point at vectors that are about to be refilled. A failure before
    // the first move would otherwise offer those stale points.
    pending_ = Pending{};
    untaken_ = Pending{};
    unevaluated_ = nullptr;
    settling_ = false;
    if (!nested) {
        Utilities::TraceLine line(std::cout);
        line << "minimize";
        line.endl();
    }
    bestSaved = false;
    lowerBound = lb;
    workLimit = limit;
    lastcheck = 0;
    if (processID == 1) startExchangePrograms();
    startValue = UseTimelimit ? Utilities::now() : 0;
    // Each solve builds its engine: its first search measures what an evaluation costs afresh
    // (whatever the solve's first round is: a constrained model may start feasible), the later
    // rounds of the same solve know it.
    if (UseTimelimit) e->timeWatch.arm(startValue + workLimit, !searched_);
    searched_ = true;
    double lastThesisEavesdrop = initialWait;
    if (!restart) {
        count = 0;
        lastEavesdrop = elapsedWork(false) + initialWait;
    }
    init();
    {
        Utilities::TraceLine line(std::cout);
        line << "\nMinimization in Progress\nCurrent time -> " << Num{startValue} << "  "
             << (UseTimelimit ? "Time " : "Steps ") << "Limit -> " << Num{limit};
        line.endl();
        line << "Problem with " << n << " Variables\n";
    }
    loadFromEvaluator();
    bool reduced = false;
    if (!restart && !nested && !lastGreedy && chance(conductOpenGreedy)) {
        Utilities::TraceLine line(std::cout);
        line << "initial best val is " << Num{realBestVal};
        line.endl();
        if (bestAtBound(lb)) return exitLowerBound(lb);
        updateTime();
        line << "starting initial greedy HERE\n";
        line.flush();
        openingGreedy();
        line << "done with initial greedy\n";
        line.flush();
        assertValidThesis();
        if (bestVal > thesisVal) copyThesisToBest();
        lastGreedy = true;
    }
    if (restart) {
        Utilities::TraceLine line(std::cout);
        line << "initial best val is " << Num{realBestVal};
        line.endl();
        line << "intiialization done - skipping greedy. Best val is " << Num{realBestVal}
             << "  Thesis val is " << Num{realThesisVal};
        line.endl();
        // The clock starts again, so the first init and load are not charged to the limit: with a
        // limit of 60 and 2 spent on them, the loop may run until 62 after the first start.
        startValue = UseTimelimit ? Utilities::now() : 0;
        if (UseTimelimit) e->timeWatch.arm(startValue + workLimit, false);
        init();
        loadFromEvaluator();
        lastGreedy = false;
        if (bestAtBound(lb)) return exitLowerBound(lb);
    }
    if (bestAtBound(lb)) return exitLowerBound(lb);
    {
        Utilities::TraceLine line(std::cout);
        line << "entering loop\nbestVal -> " << Num{realBestVal} << " which is : " << Num{bestVal}
             << " for optimization with lb -> " << Num{lb};
        line.endl();
    }
    long diaStepsThisRecall = 0;
    while (true) {
        if (e->stochastic()) {
            const long k = diaStepsThisRecall++;
            // The sample is renewed at steps 0, 100, 200 and so on. After a restart the counter is
            // 0 and reduced is true, so that step only clears the flag, restartSearch having just
            // renewed the sample; the next renewal comes at step 100.
            if (k % 100 == 0) {
                if (!reduced) {
                    e->reduce();
                    // Values from two samples cannot be compared, so best and thesis are both
                    // evaluated again. The thesis comes last and is what the evaluator then holds.
                    bestVal = e->eval(best, true, false, false);
                    realBestVal = e->actual(true);
                    thesisVal = e->eval(thesis, true, false, false);
                    realThesisVal = e->actual(true);
                } else {
                    reduced = false;
                }
            }
        }
        {
            Utilities::TraceLine line(std::cout);
            line << "\nNew Dialective Step\nCurrent time -> " << Num{Utilities::now()}
                 << "\nCurrent Value -> " << Num{realThesisVal};
            line.endl();
        }
        printObjectives();
        // The test is strict: a step may still begin when exactly the limit has been used. It
        // precedes the bound test, so a search that meets both ends as a timeout.
        if (elapsedWork(false) > workLimit) {
            Utilities::TraceLine line(std::cout);
            line << "\nWork Limit exceeded - timing out ";
            line.endl();
            return exitTimeout();
        }
        if (bestAtBound(lb)) {
            Utilities::TraceLine line(std::cout);
            line << "\nBeated lower bound - finishing";
            line.endl();
            return exitLowerBound(lb);
        }
        {
            Utilities::TraceLine line(std::cout);
            line << "\n\nTime -> " << Num{Utilities::now() - startValue};
            line.endl();
        }
        updateTime();
        bool dropped = false;
        double elapsed = elapsedWork(false);
        if (!nested && processID >= 0 && elapsed > lastThesisEavesdrop) {
            const double randfac = Utilities::myDRand(0.5, 1.5);
            // The due time is set before the exchange, so a fruitless attempt waits as long as a
            // successful one. With an interval of 20 the next falls 10 to 30 from now.
            lastThesisEavesdrop = elapsed + thesisEavesdropInterval() * randfac;
            if (eavesdrop(thesis, thesisVal, true, false)) {
                const double v = e->eval(thesis, true, false, false);
                for (int i = 0; i < n; ++i)
                    if (variables[i]->type == categorical) variables[i]->reset();
                e->categoricalCallback();
                if (bestAtBound(lb)) return exitLowerBound(lb);
                dropped = true;
                assertValidThesis();
                if (!std::isfinite(thesisVal))
                    throw std::runtime_error("The objective is not finite at an adopted solution\n");
                thesisVal = v;
                realThesisVal = e->actual(true);
                // v was taken before the categorical variables were reset and w after it. A gap of
                // EPSILON or more means that the same thesis no longer gives the same objective,
                // and the search cannot go on.
                const double w = e->eval(thesis, true, false, false);
                Utilities::TraceLine line(std::cout);
                line << "And after re-eval we have new thesis val -> " << Num{w}
                     << "  and new real val -> " << Num{realThesisVal};
                line.endl();
                if (std::fabs(w - thesisVal) >= Utilities::EPSILON)
                    throw std::runtime_error(internalErrorText(225));
                updateTime();
            }
        }
        elapsed = elapsedWork(false);
        // A thesis adopted in this step rules out a second exchange for the antithesis.
        const bool eavesIt = !nested && processID >= 0 && !dropped && elapsed >= lastEavesdrop;
        Utilities::TraceLine(std::cout) << "Throw Antithesis\n";
        throwAntithesis(antiMinSize->getPercentage(), antiMaxSize->getPercentage(), eavesIt, 100,
                        0.25, false);
        Utilities::TraceLine(std::cout) << "Anti is thrown\n";
        if (bestAtBound(lb)) return exitLowerBound(lb);
        TARVEX_ASSERT(checkVector(antithesis));
        if (bestVal > antithesisVal) {
            copyAntiToBest();
            if (bestAtBound(lb)) return exitLowerBound(lb);
        }
        if (lastcheck + reportInterval <= elapsed) {
            reportProgress(elapsed);
            lastcheck = elapsed;
            if (UseTimelimit && lastcheck + reportInterval <= elapsed) {
                Utilities::TraceLine line(std::cout);
                line << "Min - At time " << Num{elapsed} << ": " << Num{realBestVal} << "\n";
                line.flush();
                lastcheck = elapsed;
            }
        }
        int m = 0;
        // m stays 0 when the move is not drawn, and followUp is then passed over just as after an
        // unsuccessful move.
        if (chance(conductRecombinationMove)) {
            Utilities::TraceLine(std::cout) << "\n\n\nstarting recombination move\n";
            m = move();
        }
        {
            Utilities::TraceLine line(std::cout);
            line << "\nMoveValue -> " << m;
            line.endl();
        }
        if (m != 0 && followUp(m, true, lb)) return exitLowerBound(lb);
        m = 0;
        if (chance(conductInterpolationMove)) {
            Utilities::TraceLine(std::cout) << "starting interpolation move\n";
            m = move(1000000);
            assertValidThesis();
        }
        {
            Utilities::TraceLine line(std::cout);
            line << "next try val = " << m;
            line.endl();
            if (m != 0) {
                line << "recovery move worked -> " << m;
                line.endl();
            }
        }
        if (m != 0 && followUp(m, false, lb)) return exitLowerBound(lb);
        updateTime();
        Utilities::TraceLine(std::cout) << "End of While Loop\n";
        // At 5 percent the draws below 500 restart; the others go straight on to the next step.
        if (Utilities::myRand(1, 10000) >= 100 * conductRestart->getPercentage()) continue;
        if (restartSearch(lb, reduced, lastThesisEavesdrop)) return exitLowerBound(lb);
        diaStepsThisRecall = 0;
    }
}

// Restarts from the best, perturbed in one case of two. True when the lower bound is reached.
template <bool UseTimelimit>
bool CKesta<UseTimelimit>::restartSearch(double lb, bool& reduced, double& lastThesisEavesdrop) {
    updateTime();
    const double elapsed = elapsedWork(false);
    if (lastcheck + reportInterval <= elapsed) {
        reportProgress(elapsed);
        Utilities::TraceLine line(std::cout);
        line << "Res - At time " << Num{elapsed} << ": " << Num{realBestVal} << "\n";
        line.flush();
        lastcheck = elapsed;
    }
    Utilities::TraceLine(std::cout) << "\n\nNew Restart!\n";
    reduced = true;
    if (e->stochastic()) {
        // The best is evaluated on the new sample before it is copied, so that an unperturbed
        // restart can take bestVal over as thesisVal.
        e->reduce();
        bestVal = e->eval(best, true, false, false);
        realBestVal = e->actual(true);
    }
    if (!checkVector(thesis)) throw std::runtime_error(internalErrorText(226));
    if (!checkVector(best)) throw std::runtime_error(internalErrorText(227));
    // From here until thesisVal is set again, the thesis holds a point to which thesisVal does not
    // belong. The mark records this in case the search is broken off in between.
    unevaluated_ = thesis;
    std::copy(best, best + n, thesis);
    if (Utilities::myRand(0, 1) == 1) {
        const double minSize = restartMinSize->getPercentage();
        const double maxSize = std::max(restartMaxSize->getPercentage(), minSize);
        // The percentages apply to at most 1000 variables: for n = 5000, sizes of 5 and 20 percent
        // ask for 50 to 200 changed variables.
        const int cap = std::min(n, 1000);
        const int lo = std::max(static_cast<int>(std::round(cap * minSize / 100)), 1);
        const int hi = std::min(static_cast<int>(std::round(cap * maxSize / 100)), cap);
        const int h = Utilities::myRand(lo, hi);
        const double u = Utilities::myDRand(0, 1);
        // In about one perturbed restart of a hundred the whole count goes into the first argument
        // of selectVariables instead of the second; the sum is h either way.
        const int h2 = u >= 0.99 ? h : 0;
        const std::vector<int> bin = e->selectVariables(h2, h - h2, false);
        // The permutation state is read from the evaluator, so the copied thesis must be evaluated
        // first. Otherwise the exchanges below could work on the positions of another assignment.
        e->eval(thesis, true, false, false);
        e->getPermutationState(perms, invs);
        for (int var : bin) drawRestartValue(var);
        if (!checkVector(thesis)) throw std::runtime_error(internalErrorText(228));
        thesisVal = e->eval(thesis, true, false, false);
        realThesisVal = e->actual(true);
        if (eavedThisRestart) {
            const double randfac = Utilities::myDRand(0.5, 1.5);
            // At elapsed 100, with an initial wait of 10 and a thesis interval of 20, antitheses
            // are exchanged again from 110 and theses from a point between 120 and 140.
            lastEavesdrop = elapsedWork(false) + initialWait;
            lastThesisEavesdrop = lastEavesdrop + thesisEavesdropInterval() * randfac;
            eavedThisRestart = false;
        }
    } else {
        thesisVal = bestVal;
        realThesisVal = realBestVal;
    }
    unevaluated_ = nullptr;
    if (bestAtBound(lb)) return true;
    // An unperturbed thesis has not been evaluated since the copy. This brings the evaluator to it
    // before newRestart and the greedy.
    e->eval(thesis, true, false, false);
    newRestart();
    lastGreedy = false;
    updateTime();
    if (chance(conductGreedyAfterRestart)) {
        openingGreedy();
        lastGreedy = true;
        if (offerThesis(lb, nullptr)) return true;
    }
    return false;
}

// The member definitions sit in a .cpp, so other translation units can link to them only through
// explicit instantiations such as these.
template class CKesta<true>;
template class CKesta<false>;

}  // namespace Dialectic
