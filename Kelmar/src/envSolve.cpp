// The solve driver: minimise and maximise an objective with the search engine, with a
// feasibility phase and rounds against a tightening bound for constrained models, optional
// clean-up, the solution status and the list of violated constraints; and the solve of several
// objectives against fair and excellent levels.

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "binary.h"
#include "builtTerms.h"
#include "cont-kesta.h"
#include "envImpl.h"
#include "kestaTrace.h"
#include "kestaVariable.h"
#include "operatorFactories.h"
#include "settling.h"
#include "termImpl.h"
#include "termWrapper.h"
#include "unary.h"

namespace Tarvex_Impl {

using DataStructures::Value;
using Dialectic::Num;

namespace {

// Whether the objective value r has reached the bound b (tolerant comparisons).
bool reached(double r, const Value& b, bool minimizing) { return minimizing ? r <= b : r >= b; }

// Everything a solve holds only for its own duration. Whatever ends the solve, an exception
// included, the engine (and with it a running aggregator) and the learned parameters go, the
// anti-diversity terms are released (a set-up that stopped part way included), the terms the
// solve built for itself leave the model and the environment has no target any more. The
// failure path allocates nothing: running out of memory anywhere in the solve leaves the model
// as a finished solve leaves it.
template <bool TimeStop>
class SolveScope {
public:
    explicit SolveScope(Env& e) : own(e, BuiltTerms::Deleted), env_(e) {}
    ~SolveScope() {
        if (!finished_) finish();
    }
    SolveScope(const SolveScope&) = delete;
    SolveScope& operator=(const SolveScope&) = delete;

    void antiDiversityStarted() { antiDiversity_ = true; }
    // Deletes learned parameters and engine.
    void release() {
        env_.deleteLearningParameters();
        engine.reset();
    }
    void finish() {
        release();
        if (antiDiversity_) env_.cleanUpAntiDiff();
        releaseOwn();
        finished_ = true;
    }

    // The infeasibility penalty, the bound on the objective and the target the solve builds.
    BuiltTerms own;
    std::unique_ptr<Dialectic::CKesta<TimeStop>> engine;

private:
    // Nothing refers to the deleted terms afterwards.
    void releaseOwn() {
        own.release();
        env_.target = env_.targetSafe = env_.infeasibilityTarget = nullptr;
        env_.optConstraints.clear();
        env_.optBounds.clear();
    }

    Env& env_;
    bool antiDiversity_ = false;
    bool finished_ = false;
};

// Holds the environment for the solve from the first thing a solve call does until it has
// returned, its set-up and clean-up included, and marks the hold as a solve's: every output line
// of the solve and every callback falls inside, and what they attempt is refused with the
// solve's text. A solve that is refused holds nothing, so that it cannot clear the mark of the
// call it was made from. The whole call is one call for the trace's decision.
class SolvingMark {
public:
    SolvingMark(Env& e, const char* operation) : hold_(e.use, operation), use_(e.use), env_(e) {
        use_.solving(true);
    }
    // What the solve built for its objective goes with it, so that the terms built after it
    // take the places they take on a fresh build.
    ~SolvingMark() {
        env_.releaseMadeObjective();
        use_.solving(false);
    }
    SolvingMark(const SolvingMark&) = delete;
    SolvingMark& operator=(const SolvingMark&) = delete;

private:
    Utilities::TraceGate::Scope trace_;
    EnvUse::Hold hold_;
    EnvUse& use_;
    Env& env_;
};

// Work already spent on the solve: seconds since its start, or the steps of its engine runs.
template <bool TimeStop>
class WorkCount {
public:
    WorkCount() : start_(TimeStop ? Utilities::now() : 0) {}
    double used() const { return TimeStop ? Utilities::now() - start_ : steps_; }
    void ran(Dialectic::CKesta<TimeStop>& engine) {
        if (!TimeStop) steps_ += engine.getTotalSteps();
    }

private:
    double start_;
    double steps_ = 0;
};

}  // namespace

void Env::refuseForeignTarget(TermWrapper* t, const char* operation) {
    if (t == nullptr || t->getEnvironment() != this)
        throw std::runtime_error(std::string(operation) +
                                 ": the objective does not belong to this environment\n");
}

void Env::setRealTarget(TermWrapper* t) {
    releaseMadeObjective();
    {
        BuiltTerms made(*this, BuiltTerms::DeletedWithSolve);
        made.begin();
        realTarget = new TermWrapper(this);
        realTarget->repeatTerm = t->repeatTerm;
        realTarget->scenTerms = t->scenTerms;
    }
    if (!realTarget->repeatTerm->isDeterministic())
        throw std::runtime_error(
            "Optimization target fluctuates with each setting of stochastic data.\nPlease use a "
            "scenario aggregator\n");
}

// Decisions added or frozen after the start solution was read: its values no longer line up
// with the decisions. It is dropped, so that the next solve starts from the current values.
void Env::refuseMismatchedStartSolution() {
    if (initialAssigned || initialAssignmentLength == variables.size()) return;
    const size_t read = initialAssignmentLength;
    delete[] initialAssignment;
    initialAssignment = nullptr;
    initialAssignmentLength = 0;
    initialAssigned = true;
    throw std::runtime_error("The start solution holds " + std::to_string(read) +
                             " values, but the model has " + std::to_string(variables.size()) +
                             " decisions; read the solution again after the last decision is "
                             "declared\n");
}

void Env::refuseNotANumber(double limit, double bound, const char* operation, bool steps) {
    if (std::isnan(limit))
        throw std::runtime_error(std::string(operation) + ": the limit is not a number\n");
    // a negative limit would end the solve at once, reported as a spent limit
    if (limit < 0 && steps)
        throw std::runtime_error(
            "minimize_det: a step limit is the number of engine steps the search may take, 0 or "
            "more, not " + Utilities::shortestText(limit) + "\n");
    if (limit < 0)
        throw std::runtime_error(std::string(operation) +
                                 ": a time limit is the CPU seconds the search may spend, 0 or "
                                 "more, not " + Utilities::shortestText(limit) + "\n");
    if (std::isnan(bound))
        throw std::runtime_error(std::string(operation) + ": the bound is not a number\n");
}

// A start solution read before the domains changed (a categorical removal, say) may no
// longer fit them.
void Env::refuseInvalidStartSolution() {
    if (initialAssigned || initialAssignment == nullptr) return;
    const int bad = firstValueOutsideDomain(initialAssignment);
    if (bad < 0) return;
    const std::string held = invalidValue(initialAssignment, bad);
    delete[] initialAssignment;
    initialAssignment = nullptr;
    initialAssignmentLength = 0;
    initialAssigned = true;
    throw std::runtime_error("The start solution holds " + held +
                             "; it is dropped\n");
}

template <bool TimeStop>
double Env::minimize(TermWrapper* _realTarget, double timeLimit, double lowerBound) {
    const SolvingMark mark(*this, "minimize");
    refuseForeignTarget(_realTarget, "minimize");
    refuseNotANumber(timeLimit, lowerBound, "minimize", !TimeStop);
    setRealTarget(_realTarget);
    return optimize<TimeStop>(timeLimit, Value(lowerBound), false);
}

template <bool TimeStop>
double Env::maximize(TermWrapper* _realTarget, double timeLimit, double upperBound) {
    const SolvingMark mark(*this, "maximize");
    refuseForeignTarget(_realTarget, "maximize");
    refuseNotANumber(timeLimit, upperBound, "maximize", !TimeStop);
    setRealTarget(_realTarget);
    return optimize<TimeStop>(timeLimit, Value(upperBound), true);
}

TermWrapper* Env::infeasibilityPenalty() {
    if (constraints.empty()) return computedOverNothing(createConstant(Value(long_64(0))));
    return createAggregator(Tarvex::Asum, std::vector<TermWrapper*>(constraints));
}

// The standard normal's distribution function maps every number, infinities included, to one,
// and NaN to NaN.
TermWrapper* Env::notANumberOf(TermWrapper* t) {
    TermWrapper* cdf = unaryOperator(Tarvex::UnormCDF, t);
    return binaryOperator(Tarvex::Bminus, cdf, cdf);
}

// Whatever the search steers by (with constraints, their penalty first), a start where the
// objective reads NaN is refused as the search's own target is refused there. (An infinite
// objective is refused only where it is the search's target: a constrained search may end at
// -inf, a minimum beyond every number.)
void Env::refuseNotANumberAtStart(double objective) {
    if (std::isnan(objective)) Dialectic::refuseNotFiniteStart(objective);
}

bool Env::constraintViolated(size_t i) { return !(constraints[i]->getTerm(-1)->getValue() < 1); }

std::vector<std::string> Env::reportConstraints() {
    std::vector<std::string> violated;
    if (status != Tarvex::infeasibleSolution) return violated;
    for (size_t i = 0; i < constraints.size(); ++i)
        if (constraintViolated(i)) violated.push_back(constraintNames[i]);
    return violated;
}

void Env::settleFeasibility(bool bounded) {
    if (status != Tarvex::timeout && status != Tarvex::bounded &&
        status != Tarvex::infeasibleSolution)
        return;
    for (size_t i = 0; i < constraints.size(); ++i) {
        if (!constraintViolated(i)) continue;
        status = Tarvex::infeasibleSolution;
        return;
    }
    if (status == Tarvex::infeasibleSolution) status = bounded ? Tarvex::bounded : Tarvex::timeout;
}

void Env::cleanSolution(int maxIter) {
    cleanSol = true;
    maxCleanIter = maxIter;
}

// The failure is taken out of the handler first: leaving the model runs the host's code.
template <bool TimeStop>
double Env::optimize(double limit, Value bound, bool _maximization) {
    const long_64 readings = malformedReadings;
    std::exception_ptr failure;
    try {
        return optimizeModel<TimeStop>(limit, bound, _maximization);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const std::runtime_error&) {
        if (malformedReadings == readings) throw;
        failure = std::current_exception();
    }
    Dialectic::quietly([this] { leaveWhereMalformed(); });
    std::rethrow_exception(failure);
}

template <bool TimeStop>
double Env::optimizeModel(double limit, Value bound, bool _maximization) {
    refuseMismatchedStartSolution();
    refuseInvalidStartSolution();
    // An evaluation a callback cut short leaves the terms it reached; every reading is taken
    // again around the callbacks that fail, as evaluate() does (over every scenario), so that a
    // term the callback does not feed reads what a fresh build reads.
    auto settledAsCut = [&]() { readPastFailedCallbacks(); };
    // An interrupt in a callback read there ends the solve as one while the start is evaluated
    // does: the start's exact evaluation reads everything again. Any other failure passes on,
    // the sums recounted.
    auto interrupted = [&](std::exception_ptr failure) {
        if (!Dialectic::stopRequestedWhileSettling()) {
            Dialectic::quietly(settledAsCut);
            std::rethrow_exception(failure);
        }
        return 0.0;
    };
    // A change that set_value left waiting is brought in first, over the state it was made in:
    // the restoration runs no user code, and a term it holds back would keep its value from
    // before the change.
    Dialectic::settledOnFailure(
        [&] {
            const Utilities::TraceGate::Silenced quiet;
            bringInChanges();
            return 0.0;
        },
        interrupted);
    Dialectic::settledOnFailure(
        [&] {
            restoreFreshState();
            settlePreviousValues();
            if (stochEnv != nullptr) stochEnv->settlePreviousValues();
            return 0.0;
        },
        interrupted);
    seed(processID < 0 ? envSeed : envSeed + 7 * processID);
    double initialWait = std::min(4 * eavesTimeInterval, std::round(limit / 20));
    if (initialWaitTime > 0) initialWait = initialWaitTime;
    minimization = !_maximization;
    SolveScope<TimeStop> scope(*this);
    // What happened to the model before this solve is not known: its first settling looks at
    // every term.
    resynchronisedAt = {-1, -1};
    if (stochEnv != nullptr) stochEnv->resynchronisedAt = {-1, -1};
    initLearningParameters();
    std::vector<Dialectic::Variable*> vars;
    vars.reserve(kestaVariables.size());
    for (KestaVariable* k : kestaVariables) vars.push_back(k);
    TARVEX_ASSERT(kestaVariables.size() == variables.size());
    scope.antiDiversityStarted();
    initAntiDiff();
    WorkCount<TimeStop> work;
    const int n = static_cast<int>(variables.size());
    auto makeEngine = [&](double wait) {
        scope.engine = std::make_unique<Dialectic::CKesta<TimeStop>>(
            n, vars.data(), this, gV, cOG, cGAR, rV, mV, cRG, aV, caG, aMin, aMax, cRM, cIM, cR,
            rMin, rMax, reportInterval, reportNames, wait, eavesTimeInterval, envID, processID,
            uniqueID, seedPruning, false);
    };
    // The start is evaluated exactly, as evaluate() does: a change not yet evaluated, or a start
    // solution read from a file, reaches every term as a fresh build at those values computes it,
    // not by incremental updates whose sums drift from it, and nothing an earlier solve or
    // evaluation left in the running values reaches this solve.
    auto exactly = [&](auto run) {
        ExactScope exact(*this);
        run();
        computeDeferredNodes();
        recountRunningValues();
        return target->getTerm(-1)->getValue().getDoubleValue();
    };
    // A reading tried again after an interrupt; cut short again, it is given up: the readings
    // stay as the cut evaluation left them, recounted, and the value is the one the objective
    // reads there (or the one the caller knows).
    auto readingOf = [&] { return realTarget->getTerm(-1)->getValue().getDoubleValue(); };
    auto readAgain = [&](auto read, auto otherwise) {
        return Dialectic::settledOnFailure(read, [&](std::exception_ptr) {
            Dialectic::quietly(settledAsCut);
            return otherwise();
        });
    };
    // An interrupt raised in a callback while the start is evaluated ends the solve as Ctrl-C
    // does: the start is evaluated again, exactly, for every term, and the search stops at its
    // first check. Any other failure passes on, the terms left exact as a solve's end leaves them.
    auto startEvaluation = [&](auto run) {
        auto exact = [&] { return exactly(run); };
        return Dialectic::settledOnFailure(exact, [&](std::exception_ptr failure) {
            if (!Dialectic::stopRequestedWhileSettling()) {
                Dialectic::quietly([&] { exactly([] { return 0.0; }); });
                std::rethrow_exception(failure);
            }
            auto again = [&] { return exactly([&] { return eval(false, true, true, nullptr); }); };
            return readAgain(again, readingOf);
        });
    };
    // Evaluates the starting point: the pending start solution once, else the current values.
    auto evaluateStart = [&](bool say) {
        if (initialAssigned) {
            if (say) Utilities::TraceLine(std::cout) << "no initial assignment\n";
            return startEvaluation([&] { return eval(false, true, true, nullptr); });
        }
        if (say) Utilities::TraceLine(std::cout) << "executing initial assignment\n";
        const double v = startEvaluation([&] { return eval(initialAssignment, false, true, true); });
        // taken, values or none (every decision frozen): nothing is left for a later solve
        initialAssigned = true;
        return v;
    };
    // The objective after a search, with the aggregates' running values recomputed from their
    // children first: the value returned and left in the model is that of the decisions.
    auto settled = [&]() {
        resynchronise();
        if (stochEnv != nullptr) stochEnv->resynchronise();
        return actual(false);
    };
    // Readings taken after a search, between two rounds or at the end (a hand-over): an
    // interrupt raised in a callback there ends the solve as one during a search does. The
    // readings are taken again and the rounds stop at their next check; any other failure
    // passes on. A callback failing again there (at every call from some call on) leaves the
    // readings as an evaluate() it fails in leaves them, and the value given (what the search
    // recorded): the solve ends as the interrupt says.
    auto handedOver = [&](auto read, auto otherwise) {
        return Dialectic::settledOnFailure(read, [&](std::exception_ptr failure) {
            if (!Dialectic::stopRequestedWhileSettling()) std::rethrow_exception(failure);
            return readAgain(read, otherwise);
        });
    };
    // Whether the model holds a whole evaluation to read. A failure that cut the last one short
    // (a handler raising again while the search ended) leaves none: a deterministic model's is
    // completed from the changes it queued; a stochastic model's exact readings at the end
    // evaluate every scenario anew.
    auto whole = [&]() {
        if (!repeatedlyEvaluated && stochEnv == nullptr) update();
        return repeatedlyEvaluated;
    };
    // A search that stopped at its bound ends on a reduced evaluation of the best; the full
    // scenarios still hold the best's full evaluation, whose real value the engine kept.
    // The objective at the start: where an interrupt cut the start's evaluation again (a callback
    // raising at every call from some call on), what the objective reads there, as the search
    // then stops at its first check.
    auto startValue = [&] { return whole() ? actual(false) : readingOf(); };
    auto realAfterSearch = [&](const Dialectic::CKesta<TimeStop>& engine) {
        return handedOver([&] { return whole() ? settled() : engine.fullEvalRealBest; }, readingOf);
    };
    // The readings at the end of a solve: exact over every scenario of a stochastic model.
    auto exactRead = [&] {
        ExactScope exact(*this);
        eval(false, true, true, nullptr);
        recountRunningValues();
        return 0.0;
    };
    auto reducedSearch = [&] { return stochEnv != nullptr && redScenarios < maxScenarios; };
    auto exactReadings = [&]() {
        if (!reducedSearch()) return false;
        handedOver(exactRead, readingOf);
        return true;
    };
    // A search that a callback's failure ended leaves the best point it took in the decisions:
    // the readings there are those of a solve's own end before the failure passes on. The
    // library's own failure (an undefined objective) leaves the model where it failed. A second
    // failure while the search settled is dropped: each step of the settling is tried on its
    // own, whatever the one before met.
    auto searched = [&](auto run) {
        return Dialectic::settledOnFailure(run, [&](std::exception_ptr failure) -> double {
            Dialectic::settledOnFailure(
                [&] {
                    if (whole()) settled();
                    return 0.0;
                },
                [&](std::exception_ptr) {
                    Dialectic::quietly(settledAsCut);
                    return 0.0;
                });
            Dialectic::quietly([&] {
                if (reducedSearch())
                    Dialectic::settledOnFailure(exactRead, [&](std::exception_ptr) { return readAgain(exactRead, readingOf); });
            });
            Dialectic::quietly([&] { leaveFreshSample(); });
            std::rethrow_exception(failure);
        });
    };
    const bool minimizing = !_maximization;
    // Terms the user gave are never frozen: a later solve of the same objective must work.
    bool targetIsOwn = true;
    double realBestVal = 0;

    if (!constraints.empty()) {
        // The search for a feasible point takes none where the objective reads NaN either.
        scope.own.begin();
        infeasibilityTarget = infeasibilityPenalty();
        target = createAggregator(Tarvex::Asum, {infeasibilityTarget, notANumberOf(realTarget)});
        scope.own.end();
        infeasibilityStage = true;
        prepareEvaluation();
        makeEngine(initialWait);
        Dialectic::CKesta<TimeStop>& engine = *scope.engine;
        double bestVal = evaluateStart(true);
        realBestVal = startValue();
        refuseNotANumberAtStart(realBestVal);
        if (n == 0) {
            status = target->getTerm(-1)->getValue().getDoubleValue() < 0.001
                         ? Tarvex::optimal
                         : Tarvex::infeasibleProblem;
        } else {
            bool feasible = true;
            if (target->getTerm(-1)->getValue().getDoubleValue() >= 0.001) {
                bestVal = searched([&] { return engine.minimize(limit - work.used(), 0.001, false); });
                work.ran(engine);
                realBestVal = realAfterSearch(engine);
                if (bestVal >= 0.001) {
                    Utilities::TraceLine(std::cout)
                        << "No feasible solution found within time limit\n";
                    status = Tarvex::infeasibleSolution;
                    feasible = false;
                }
            }
            if (feasible) {
                Utilities::TraceLine(std::cout) << "feasible solution found!\n";
                infeasibilityStage = false;
                double bestInfeasibility = infeasible(true);
                Utilities::TraceLine(std::cout)
                    << "Feasible solution found with value " << Num{realBestVal}
                    << " and infeasibility " << Num{bestInfeasibility} << "\n";
                optConstraints.clear();
                optBounds.clear();
                scope.own.begin();
                if (_maximization) {
                    addMaximization(realTarget, Value(realBestVal));
                } else {
                    addMinimization(realTarget, Value(realBestVal));
                }
                target = createAggregator(Tarvex::Asum, {optConstraints[0], target});
                scope.own.end();
                prepareEvaluation();
                for (;;) {
                    Utilities::TraceLine(std::cout) << "\nNEW ROUND\nbestVal=" << Num{bestVal}
                                                    << " realBest=" << Num{realBestVal} << "\n";
                    if (limit - work.used() <= 0 || engine.endedByWatch() ||
                        Utilities::stopRequested() || reached(realBestVal, bound, minimizing))
                        break;
                    const double b = bound.getDoubleValue();
                    const double delta =
                        minimizing ? std::max(realBestVal - b, 0.0) : std::max(b - realBestVal, 0.0);
                    const double lim = Binary::penalty(delta);
                    const double offset = work.used();
                    engine.setWorkOffset(offset);
                    bestVal = searched(
                        [&] { return engine.minimize(limit - offset, std::max(-0.5858, lim), true); });
                    work.ran(engine);
                    realBestVal = realAfterSearch(engine);
                    bestInfeasibility = infeasible(true);
                    const double opt =
                        optConstraints[0]->getTerm(-1)->getValue().getDoubleValue();
                    Utilities::TraceLine(std::cout)
                        << "New solution value -> " << Num{realBestVal} << "\nOpt -> " << Num{opt}
                        << "  Infeas -> " << Num{bestInfeasibility} << "\n";
                    if (bestVal < 0) {
                        setNewBound(optBounds[0], Value(realBestVal));
                    } else if (!TimeStop && work.used() <= offset) {
                        // A run that made no step and beat nothing would repeat forever.
                        break;
                    }
                }
                if (cleanSol) {
                    searched([&] { return engine.cleanSolution(maxCleanIter, 10000, 2.0); });
                    realBestVal = handedOver(settled, readingOf);
                }
                status = reached(realBestVal, bound, minimizing) ? Tarvex::bounded : Tarvex::timeout;
                freezeTerm(infeasibilityTarget);
            }
        }
    } else {
        Utilities::TraceLine(std::cout) << "Unconstrained optimization\n";
        infeasibilityTarget = nullptr;
        infeasibilityStage = false;
        scope.own.begin();
        target = new TermWrapper(this);
        if (minimizing) {
            target->repeatTerm = realTarget->repeatTerm;
            if (stochEnv != nullptr) target->scenTerms = realTarget->scenTerms;
            targetIsOwn = false;
        } else {
            if (stochEnv != nullptr) target->scenTerms.reserve(1);
            target->repeatTerm = new Unary(this, Tarvex::Uminus, realTarget->getTerm(-1));
            if (stochEnv != nullptr)
                target->scenTerms.push_back(new Unary(stochEnv, Tarvex::Uminus, realTarget->getTerm(0)));
        }
        scope.own.end();
        prepareEvaluation();
        makeEngine(std::trunc(initialWait));
        Dialectic::CKesta<TimeStop>& engine = *scope.engine;
        const bool pending = !initialAssigned;
        evaluateStart(false);
        realBestVal = startValue();
        refuseNotANumberAtStart(realBestVal);
        if (n == 0) {
            status = Tarvex::optimal;
        } else {
            if (pending) {
                const double bestInfeasibility = infeasible(true);
                Utilities::TraceLine(std::cout)
                    << "\n\nAFTER READ: Feasible solution found with value " << Num{realBestVal}
                    << " (infeasibility=" << Num{bestInfeasibility} << ")\n";
            }
            const double b = bound.getDoubleValue();
            searched([&] { return engine.minimize(limit - work.used(), minimizing ? b : -b, false); });
            work.ran(engine);
            if (cleanSol) searched([&] { return engine.cleanSolution(maxCleanIter, 10000, 2.0); });
            realBestVal = realAfterSearch(engine);
            status = reached(realBestVal, bound, minimizing) ? Tarvex::bounded : Tarvex::timeout;
        }
    }

    // The search kept its best from evaluations whose running values may lag: the value
    // returned is the one the target reads now.
    if (exactReadings()) realBestVal = realTarget->getTerm(-1)->getValue().getDoubleValue();
    settleFeasibility(reached(realBestVal, bound, minimizing));
    if (!optConstraints.empty()) optConstraints.pop_back();
    if (targetIsOwn) freezeTerm(target);
    scope.release();
    TARVEX_ASSERT(status != Tarvex::unoptimized);
    target = nullptr;
    const std::vector<std::string> violations = reportConstraints();
    if (!violations.empty()) {
        Utilities::TraceLine line(std::cout);
        line << "The following constraints are infeasible:\n";
        for (const std::string& name : violations) line << name << "\n";
    }
    leaveFreshSample();
    scope.finish();
    return realBestVal;
}

template <bool TimeStop>
double Env::multiObjective(std::vector<TermWrapper*> realTargets, std::vector<double> good,
                           std::vector<double> excellent, std::vector<bool> maximization,
                           double timeLimit) {
    const SolvingMark mark(*this, "solve several objectives");
    const size_t k = realTargets.size();
    if (good.size() != k || excellent.size() != k || maximization.size() != k)
        throw std::runtime_error(
            "Multi-objective optimization input vectors differ in size.\nPlease make sure all "
            "vectors are of the same size\n");
    if (k == 0)
        throw std::runtime_error("Multi-objective optimization needs at least one objective\n");
    for (TermWrapper* t : realTargets) refuseForeignTarget(t, "multi_objective");
    refuseNotANumber(timeLimit, 0, "multi_objective", !TimeStop);
    for (size_t i = 0; i < k; ++i)
        if (!std::isfinite(good[i]) || !std::isfinite(excellent[i]))
            throw std::runtime_error("multi_objective: the fair or excellent level of objective " +
                                     std::to_string(i) + " is not a finite number\n");

    // The scaled objectives, their scores and their combination serve this solve only.
    releaseMadeObjective();
    BuiltTerms own(*this, BuiltTerms::DeletedWithSolve);
    own.begin();
    std::vector<TermWrapper*> adjusted(k);
    std::vector<TermWrapper*> summands(k);
    TermWrapper* ten = createConstant(Value(long_64(10)));
    TermWrapper* five = createConstant(Value(long_64(5)));
    TermWrapper* one = createConstant(Value(long_64(1)));
    TermWrapper* zero = createConstant(Value(long_64(0)));
    TermWrapper* twopointfive = createConstant(Value(2.5));
    TermWrapper* invnumobj = createConstant(Value(1.0 / static_cast<double>(k)));
    for (size_t i = 0; i < k; ++i) {
        TermWrapper* objective = realTargets[i];
        if (!objective->getTerm(-1)->isDeterministic())
            throw std::runtime_error(
                "Multi-objective optimization target fluctuates with each detting of stochastic "
                "data.\nPlease use a scenario aggregator\n");
        if (!maximization[i]) {
            objective = unaryOperator(Tarvex::Uminus, objective);
            good[i] = -good[i];
            excellent[i] = -excellent[i];
        }
        if (excellent[i] <= good[i] + Utilities::EPSILON)
            throw std::runtime_error(
                "Multi-objective optimization quality range is inverted or too small.\nPlease make "
                "sure that your targets for 'fair' and 'excellent' performance are correct\n");
        TermWrapper* x = binaryOperator(
            Tarvex::Bover, binaryOperator(Tarvex::Bminus, objective, createConstant(Value(good[i]))),
            createConstant(Value(excellent[i] - good[i])));
        adjusted[i] = x;
        // Below fair: 10 x sqrt(1 - x) - 5.
        TermWrapper* poor = binaryOperator(
            Tarvex::Bminus,
            aggregateOperator(Aprod, aggregateOperator(Aprod, ten, x),
                              unaryOperator(Tarvex::Usqrt, binaryOperator(Tarvex::Bminus, one, x))),
            five);
        // Between fair and excellent: sqrt(max(0, x)) / k.
        TermWrapper* fair = aggregateOperator(
            Aprod, unaryOperator(Tarvex::Usqrt, unaryOperator(Tarvex::Umax0, x)), invnumobj);
        // Beyond excellent: min(2.5, 1 + ln(x) / 10) / k.
        TermWrapper* slow = aggregateOperator(Asum, one, binaryOperator(Tarvex::Bover, unaryOperator(Tarvex::Ulog, x), ten));
        TermWrapper* excellentScore =
            aggregateOperator(Aprod, createAggregator(Tarvex::Amin, {twopointfive, slow}), invnumobj);
        TermWrapper* upper =
            createIfTerm({binaryOperator(Tarvex::Bleq, x, one), fair, excellentScore});
        summands[i] = createIfTerm({binaryOperator(Tarvex::Blower, x, zero), poor, upper});
    }
    TermWrapper* sum = createAggregator(Tarvex::Asum, summands);
    TermWrapper* min = createAggregator(Tarvex::Amin, adjusted);
    // An objective that reads NaN makes the score NaN, as a single objective reading NaN is, so
    // that no solve takes such a point: the comparisons and minima above would hide it.
    std::vector<TermWrapper*> notANumber(k);
    for (size_t i = 0; i < k; ++i) notANumber[i] = notANumberOf(realTargets[i]);
    TermWrapper* score = aggregateOperator(Aprod, Value(long_64(500)), aggregateOperator(Asum, sum, min));
    realTarget = aggregateOperator(Asum, score, createAggregator(Tarvex::Asum, notANumber));
    own.end();
    const double result = optimize<TimeStop>(timeLimit, Value(long_64(1000)), true);
    freezeTerm(sum);
    freezeTerm(min);
    return result;
}

template double Env::minimize<true>(TermWrapper*, double, double);
template double Env::minimize<false>(TermWrapper*, double, double);
template double Env::maximize<true>(TermWrapper*, double, double);
template double Env::maximize<false>(TermWrapper*, double, double);
template double Env::optimize<true>(double, Value, bool);
template double Env::optimize<false>(double, Value, bool);
template double Env::multiObjective<true>(std::vector<TermWrapper*>, std::vector<double>,
                                          std::vector<double>, std::vector<bool>, double);
template double Env::multiObjective<false>(std::vector<TermWrapper*>, std::vector<double>,
                                           std::vector<double>, std::vector<bool>, double);

}  // namespace Tarvex_Impl
