#ifndef KESTALIB_CONT_KESTA_H
#define KESTALIB_CONT_KESTA_H

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "array.h"
#include "eval.h"
#include "externalProgram.h"
#include "general_includes.h"
#include "internalError.h"
#include "learnParam.h"
#include "set.h"
#include "variable.h"

namespace Dialectic {

// No comparison with a value that is not a number means anything: a search from there would
// accept nothing; and an infinite start makes every improvement infinite as well. Refused for
// the engine's target and for the objective a solve reports alike.
void refuseNotFiniteStart(double value);

// The dialectic search engine: a thesis, antitheses thrown against it, moves between the two,
// greedy line searches and restarts, all through the evaluator. UseTimelimit measures work in
// seconds of process time; otherwise in search steps, which makes step-limited runs
// reproducible.
template <bool UseTimelimit>
class CKesta {
public:
    CKesta(int _n, Variable** v, Eval* _e, LearnParam* _gV, LearnParam* _cOG, LearnParam* _cGAR,
           LearnParam* _rV, LearnParam* _mV, LearnParam* _cRG, LearnParam* _aV, LearnParam* _caG,
           LearnParam* _aMin, LearnParam* _aMax, LearnParam* _cRM, LearnParam* _cIM,
           LearnParam* _cR, LearnParam* _rMin, LearnParam* _rMax, double repInt,
           std::vector<std::string> repNames, double initWait, double eavesTI, int envID,
           int _processID, int uniqueID, bool _seedPrune, bool _nest);
    ~CKesta();
    CKesta(const CKesta&) = delete;
    CKesta& operator=(const CKesta&) = delete;

    // Search-progress features and the work measure.
    void init();
    double elapsedWork(bool offset);
    void updateTime();
    void setWorkOffset(double o) { workOffset = o; }
    double getTotalSteps() { return totalSteps; }
    double workIncrement() { return reportInterval; }
    void restartsInc();
    void bestUpdatesInc();
    void totalStepsInc() { totalSteps += 1; }
    void totalMovesInc();
    void movesThisRestartInc();
    void movesSinceLastImprovementInc();
    void movesSinceLastBestUpdateInc();
    void stepsThisRestartInc();
    void stepsSinceLastImprovementInc();
    void stepsSinceLastBestUpdateInc();
    void movesInc();
    void stepsInc();
    void newRestart();
    void newImprovement();
    void newBest();
    bool checkVariable(double x, int i);
    bool checkVector(double* x, bool checkPerms = true);

    // The search. A failure inside it that is not the library's own (a callback of the model
    // raised) ends it with the model at the best solution found, every term evaluated for it;
    // then the failure passes on, unless the host asks the search to stop (an interrupt raised
    // in the callback): that ends it as a spent limit does.
    double minimize(double limit, double lb, bool restart);
    // Whether the last search ended because the evaluator's watch found its time spent: it
    // stops short of the limit by what ending costs, so the limit is spent for the caller too.
    bool endedByWatch() const { return endedByWatch_; }

    // Best solution and copies between the assignments.
    void copyThesisToBest();
    void copyAntiToBest();
    void copyThesisToCurrent();
    void copyAntiToCurrent();
    void alignCurrentAndThesisWithBest();
    void recordBest(double* x);
    void checkAlignment();

    // Progress report and trace.
    void reportProgress(double currentTime);
    void printVector(double* v);
    void printObjectives();
    void printPermutations();

    // Greedy line searches.
    bool greedy(double percentVars, int resolution, double varSize, bool full);
    bool greedyAnti(double percentVars, int resolution, double varSize, bool full);
    bool greedy(double percentVars, double* target, bool full);
    bool greedyAnti(double percentVars, double* target, bool full);
    bool greedyLine(double percentVars, int resolution, double varSize, bool anti, bool full);
    bool greedyTarget(double percentVars, double* target, bool anti, bool full);
    bool greedyPriority(double v, bool a, bool b);

    // Antithesis and moves.
    void throwAntithesis(double minPercent, double maxPercent, bool eavesIt, int resolution,
                         double varSize, bool full);
    int move(int resolution);
    int move();
    void clip(DataStructures::Set& candidates, double* cur);
    void clip(int j, double* cur);
    void clip(double* cur);
    void swap(int* x, int a, int b);
    void swap(double* x, int a, int b);

    // Final polish.
    double cleanSolution(int maxIter, int resolution, double varSize);

    // Exchange with cooperating processes.
    bool eavesdrop(double* vec, double& vecVal, bool improveOnly, bool newOnly);
    double eavesdropInterval();
    double thesisEavesdropInterval();

    int n;
    Variable** variables;
    double* thesis;
    double* antithesis;
    bool bestSaved;
    double* best;
    double* current;
    std::vector<int> permutationDimensions;
    int** perms;
    int** invs;
    double thesisVal, realThesisVal;
    double antithesisVal, realAntithesisVal;
    double bestVal;
    double fullEvalBest, fullEvalRealBest, fullEvalBestInf;
    double realBestVal;
    double bestInfeasibility;
    double currentVal;
    Eval* e;
    double workOffset;
    bool nested;
    LearnParam* greedyVars;
    LearnParam* conductOpenGreedy;
    LearnParam* conductGreedyAfterRestart;
    LearnParam* recombinationVars;
    LearnParam* moveVars;
    LearnParam* conductRecombinationGreedy;
    LearnParam* antiGreedyVars;
    LearnParam* conductAntiGreedy;
    LearnParam* antiMinSize;
    LearnParam* antiMaxSize;
    LearnParam* conductRecombinationMove;
    LearnParam* conductInterpolationMove;
    LearnParam* conductRestart;
    LearnParam* restartMinSize;
    LearnParam* restartMaxSize;
    double workLimit;
    double startValue;
    double totalStepsEstimate, totalMovesEstimate, totalRestartsEstimate;
    bool lastGreedy;
    double percentElapsed;
    double restarts, restartsNormed;
    double bestUpdates, bestUpdatesNormed;
    double totalSteps, totalStepsNormed;
    double totalMoves, totalMovesNormed;
    double movesThisRestart, movesThisRestartNormed;
    double movesSinceLastImprovement, movesSinceLastImprovementNormed;
    double movesSinceLastBestUpdate, movesSinceLastBestUpdateNormed;
    double stepsSinceLastBestUpdate, stepsSinceLastBestUpdateNormed;
    double stepsThisRestart, stepsThisRestartNormed;
    double stepsSinceLastImprovement, stepsSinceLastImprovementNormed;
    long_64 count;
    double reportInterval;
    std::vector<double> reportValues;
    std::vector<std::string> reportNames;
    double lowerBound;
    double initialWait;
    double lastcheck;
    double eavesTimeInterval, eavesStepsInterval;
    double thesisEavesTimeInterval, thesisEavesStepsInterval;
    double lastEavesdrop;
    bool eavedThisRestart;
    long_64 called;
    int kestaID;
    std::string outFileName;
    std::string inFileName;
    int processID;
    std::string tempDirectory;
    std::string tarvexPath;
    DataStructures::Array<int> usedSeeds;
    int numUsed;
    bool seedPruning;

private:
    // The constructor's work, and the arrays it allocates (released by the destructor too).
    void build(int uniqueID);
    void releaseArrays();
    bool endedByWatch_ = false;
    double search(double limit, double lb, bool restart);
    double settleAfterFailure(std::exception_ptr failure);
    // A point the search has evaluated and taken while the value fields do not say so yet: a
    // greedy step being written into the thesis or the antithesis, a move's best point so far,
    // the best probe of a line search or a move's trial that beats its vector (vec with the
    // decisions index and partner at the values given).
    struct Pending {
        double* vec = nullptr;
        double value = 0;
        int index = -1;
        double at = 0;
        int partner = -1;
        double partnerAt = 0;
    };
    Pending pending_;
    // Whether this engine has searched before: its first search (a solve's first round) measures
    // what an evaluation costs afresh, later rounds of the same solve keep the measure.
    bool searched_ = false;
    // The thesis or the antithesis while it holds new values not evaluated yet (a restart's, a
    // new antithesis's, a repaired combination's). A search cut short does not offer it:
    // offering it could never pair the point with another point's value, since every offer
    // evaluates its point afresh before comparing, but the end would spend an evaluation on a
    // point the search never evaluated and might hand back a point it never took.
    double* unevaluated_ = nullptr;
    // A search cut short (its time spent inside an evaluation, a stop request) ends at the best
    // point it has evaluated and taken: what it has not offered to the best yet is offered now.
    void offerCutShort();
    // While a failure is settled (settling_), a point whose offer cannot be evaluated (a callback
    // failing at every call from some call on) is taken at the value the search recorded for it
    // when it evaluated it whole: the best is never a worse point than one the search took.
    bool settling_ = false;
    void offer(bool anti);
    void takeRecorded(double* vec, double value);
    void takePending(const Pending& p);
    // Keeps a point evaluated as pending where it beats what the searched vector holds (or the
    // point pending for it already).
    void notePending(double* vec, double vecValue, double value, int index, double at,
                     int partner = -1, double partnerAt = 0);
    // The best probe a search evaluated and then left for a worse point (an ordinal line search
    // rounds its target next to it): a search cut short later still offers it, the search that
    // goes on does not take it.
    Pending untaken_;
    std::vector<double> untakenPoint;
    // Keeps what is pending as untaken where it beats the value the search goes on from.
    void keepUntaken(double goesOnFrom);
    void offerUntaken();
    double exitCutShort();
    bool differsFromBest(const double* x) const;
    int interpolate(int resolution);
    int recombine();
    void applySteps(double* x, const std::vector<int>& ind, const std::vector<double>& val,
                    int count);
    // The vector a search works on, with its two value fields.
    struct Search {
        double* vec;
        double* val;
        double* realVal;
    };

    void prepareExchangePaths(int uniqueID);
    int exchangePermutationValue(int var, int val, double* x, double* y = nullptr);
    double evalTrial(int i, double t);
    double evalStep(int a, double va, int b, double vb);
    // s: the searched vector whose better probes are kept pending (none for the clean-up).
    double lineSearch(const Search* s, int i, double stopLength, double varSize, int& lastInd,
                      double& lastVal);
    void repairCombination(Search& s, int cStart, int combSize, double fac, double share,
                           int& lastInd);
    double pairExchange(Search& s, int i, int resolution, int& lastInd, double& lastVal,
                        int& partnerInd, double& pairSum);
    bool workCheck(double value, bool anti, const char* tag);
    void startSearch(bool anti, Search& s, bool trace);
    int passSize(double percentVars);
    std::vector<int> selectPass(int h);
    void takeLineStep(Search& s, int i, double mostVal, bool partner, int partnerIndex,
                      double partnerValue, int lastInd, double lastVal);
    void fillPermutationState(const double* x);
    void perturbAntithesis(int i);
    void moveCandidates(DataStructures::Set& candidates);
    void assignFraction(DataStructures::Set& candidates, double alpha);
    void copyMoved(DataStructures::Set& candidates, const double* from, double* to);
    void printThesisLine();
    bool chance(LearnParam* p);
    void loadFromEvaluator();
    void assertValidThesis();
    bool offerThesis(double lb, const char* trace);
    // Whether the best reached the lower bound. Its value may lag what its decisions give by
    // the tolerance below which a term does not tell its parents of a change: a best put
    // exactly on the bound must end the search, not run out its limit a hair above it.
    bool bestAtBound(double lb) const { return fullEvalBest <= lb + Utilities::EPSILON; }
    void openingGreedy();
    bool followUp(int m, bool recombination, double lb);
    bool restartSearch(double lb, bool& reduced, double& lastThesisEavesdrop);
    void drawRestartValue(int var);
    void finalEvaluation(bool fullBestVal);
    void closingTrace();
    double exitLowerBound(double lb);
    double exitTimeout();
    double sweep(int maxIter, int resolution, double varSize);
    double settleCleaningAfterFailure(std::exception_ptr failure);
    // Takes the thesis as the best when the clean-up improved it.
    void keepCleanedThesis();
    // The end of the clean-up: the model at the best solution; returns the thesis value.
    double finishCleaning();
    double cleanVariable(int i, int resolution, double varSize, int& lastInd, double& lastVal);
    double stepOrdinal(int i, double target, int& lastInd, double& lastVal);
    bool alreadyUsed(long id);
    void startExchangePrograms();
    void stopExchangePrograms();
    void offerToBest(bool anti);
    // A point offered to the best: the vector with its full and reduced readings.
    struct Offer {
        double* vec;
        double fullValue, fullRealValue, fullInfeasibility;
        double value, realValue, infeasibility;
    };
    void takeIfBetter(const Offer& o, bool anti);
    // Fills snapped with x, its continuous decisions next to a bound put on it; false when
    // none was.
    bool snapToBounds(const double* x);
    void publishBest();

    // Scratch of the moves and searches, sized once so that steps allocate nothing.
    std::vector<int> permStart;
    std::vector<double> startVector;
    std::vector<double> snapped;
    std::vector<double> safe;
    std::vector<double> direction;
    std::vector<int> stepInd;
    std::vector<double> stepVal;
    std::vector<int> prefixInd;
    std::vector<double> prefixVal;
    std::vector<int> matchCands;
    DataStructures::Set moveSet;
    ExternalProgram aggregatorProgram;
    int envID_;
};

extern template class CKesta<true>;
extern template class CKesta<false>;

}  // namespace Dialectic

#endif
