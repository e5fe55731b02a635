#ifndef KELMAR_ENVIMPL_H
#define KELMAR_ENVIMPL_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "constraint.h"
#include "envLifetime.h"
#include "envUse.h"
#include "eval.h"
#include "general_includes.h"
#include "heap.h"
#include "heldScenarios.h"
#include "set.h"
#include "statusType.h"
#include "stochastic.h"
#include "term.h"
#include "transductor.h"
#include "value.h"
#include "variable.h"

namespace Tarvex {
class Env;
// Defined with the public environment handle (env.h).
enum AggregatorType : int;
class UserEvalTerm;
class UserEvalVector;
class UserTermFactory;
class UserVectorFactory;
class UserDistribution;
class UserVectorDistribution;
class UserStochTerm;
class UserStochVector;
}

namespace Dialectic {
class LP;
}

namespace Tarvex_Impl {

class EnvObject;
class Term;
class Composite;
class BaseTerm;
class ConstantData;
class MutableData;
class DynamicCompositeTerm;
class TermWrapper;
class VariableTerm;
class KestaVariable;
class CanvasWrapper;
class PartitionWrapper;
class SwitchConditionWrapper;
class IntervalConditionWrapper;
class SwitchConditional;
class IntervalConditional;
class Partition;
class RunningValue;
class EfficientPermutationWrapper;
class SortingWrapper;
class LPWrapper;
class LUFactWrapper;
class SceneAggregator;
class TensorWrapper;

// A stretch of sign-ins: the composites, data and objects an operation built, as the
// ranges [begin, end) of the environment's registries.
struct SignInSpan {
    size_t compositesBegin = 0;
    size_t compositesEnd = 0;
    size_t dataBegin = 0;
    size_t dataEnd = 0;
    size_t objectsBegin = 0;
    size_t objectsEnd = 0;
};

// Queued switching of a helper on another layer: (activate, helper, child index; -1 informs).
typedef std::tuple<bool, DynamicCompositeTerm*, int> DynamicMessage;

// Process-wide numbering of environments; starts at 1.
extern std::atomic<int> envID_ctr;
int atomic_get_new_envID();

// The model environment: owns every term, node, wrapper and engine record of one model,
// holds the update queue and the layer tables, and is the model as the engine sees it.
class Env : public Dialectic::Eval {
public:
    Env(Tarvex::Env* e, bool _stochastic);
    ~Env() override;
    Env(const Env&) = delete;
    Env& operator=(const Env&) = delete;

    // Construction, seeding and sign-in.
    void seed(int s);
    Env* getStochasticEnvironment() { return stochEnv; }
    void pruneSeeds() { seedPruning = true; }
    void dontPruneSeeds() { seedPruning = false; }
    int signInComposite(Composite* t, int priority, int layer);
    void signInData(BaseTerm* t);
    void signInObject(EnvObject* t);
    void signInVariable(VariableTerm* t);
    void reprioritize(int ind, int prio) { compositeLevel[ind] = prio; }
    void relayer(int ind, int layer) { compositeLayer[ind] = layer; }

    // Update queue.
    void getInLine(int ind);
    // A result of a computation over nothing was written to: the next update pass computes it
    // again before the queue.
    void computeAgainAtNextPass(ConstantData* t) { writtenResults.push_back(t); }
    void prefetchQueued(int ind) const;
    void update();
    void safeUpdate();
    bool safeComputation() { return safeComputing; }
    // True while every change, however small, reaches the parents (resynchronise()).
    bool propagatesExactly() const { return exactPropagation; }
    // True over the scenarios of an exact layered evaluation: each scenario's store keeps what
    // its terms read there, and the recount that follows reaches only the last scenario, so
    // aggregates keep every scenario exact: a running sum recomputes once its rounding could
    // show in an exact reading, a term whose running form rounds without a bound passes over
    // all its children at each change.
    bool recountsScenarios() const { return recountingScenarios; }
    // A term moved below the tolerance and kept it from its parents.
    void noteDrift() { ++driftEvents; }
    long_64 getUpdatePass() const { return updatePass; }

    // Determinism of handles.
    bool isDeterministic(std::vector<TermWrapper*> c);
    bool isDeterministic(std::vector<std::vector<TermWrapper*>> c);

    TermWrapper* createIfTerm(std::vector<TermWrapper*> terms);

    // Aggregates by code: one term in env over plain terms, in the six condition forms.
    Term* createTerm(Tarvex::AggregatorType aggType, Env* env, std::vector<Term*> terms);
    Term* createTerm(Tarvex::AggregatorType aggType, Env* env, std::vector<Term*> terms,
                     std::vector<SwitchConditional*> conditions, std::vector<int> cases);
    Term* createTerm(Tarvex::AggregatorType aggType, Env* env, std::vector<Term*> terms,
                     std::vector<SwitchConditional*> conditions, int caseIndex);
    Term* createTerm(Tarvex::AggregatorType aggType, Env* env, std::vector<Term*> terms,
                     std::vector<IntervalConditional*> conditions, std::vector<double> low,
                     std::vector<double> up);
    Term* createTerm(Tarvex::AggregatorType aggType, Env* env, std::vector<Term*> terms,
                     std::vector<IntervalConditional*> conditions, double low, double up);
    Term* createTerm(Tarvex::AggregatorType aggType, Env* env, std::vector<Term*> terms,
                     Partition* part, int i);
    // Aggregates by code over handles, with their scenario copies.
    TermWrapper* createAggregator(Tarvex::AggregatorType aggType, std::vector<TermWrapper*> terms);
    TermWrapper* createAggregator(Tarvex::AggregatorType aggType, std::vector<TermWrapper*> terms,
                                  std::vector<SwitchConditionWrapper*> conditions,
                                  std::vector<int> cases);
    TermWrapper* createAggregator(Tarvex::AggregatorType aggType, std::vector<TermWrapper*> terms,
                                  std::vector<SwitchConditionWrapper*> conditions, int caseIndex);
    TermWrapper* createAggregator(Tarvex::AggregatorType aggType, std::vector<TermWrapper*> terms,
                                  std::vector<IntervalConditionWrapper*> conditions,
                                  std::vector<double> low, std::vector<double> up);
    TermWrapper* createAggregator(Tarvex::AggregatorType aggType, std::vector<TermWrapper*> terms,
                                  std::vector<IntervalConditionWrapper*> conditions, double low,
                                  double up);
    TermWrapper* createAggregator(Tarvex::AggregatorType aggType, std::vector<TermWrapper*> terms,
                                  PartitionWrapper* part, int i);
    TermWrapper* emptyAggregator(Tarvex::AggregatorType aggType);
    // A constant that stands for a computation over nothing: a value written to it lasts
    // until it is computed again.
    TermWrapper* computedOverNothing(TermWrapper* constant);
    TermWrapper* listAggregate(Tarvex::AggregatorType aggType, std::vector<TermWrapper*> terms);
    // Relative frequency of the terms against the threshold, in the six condition forms.
    TermWrapper* aggregateFrequency(TermWrapper* threshold, std::vector<TermWrapper*> terms,
                                    int geq);
    TermWrapper* aggregateFrequency(TermWrapper* threshold, std::vector<TermWrapper*> terms,
                                    int geq, std::vector<SwitchConditionWrapper*> conditions,
                                    int caseIndex);
    TermWrapper* aggregateFrequency(TermWrapper* threshold, std::vector<TermWrapper*> terms,
                                    int geq, std::vector<SwitchConditionWrapper*> conditions,
                                    std::vector<int> cases);
    TermWrapper* aggregateFrequency(TermWrapper* threshold, std::vector<TermWrapper*> terms,
                                    int geq, std::vector<IntervalConditionWrapper*> conditions,
                                    double low, double up);
    TermWrapper* aggregateFrequency(TermWrapper* threshold, std::vector<TermWrapper*> terms,
                                    int geq, std::vector<IntervalConditionWrapper*> conditions,
                                    std::vector<double> low, std::vector<double> up);
    TermWrapper* aggregateFrequency(TermWrapper* threshold, std::vector<TermWrapper*> terms,
                                    int geq, PartitionWrapper* part, int i);
    // [value, position] of the order statistic whose rank is the index term's value.
    std::vector<TermWrapper*> createIthValue(TermWrapper* index, std::vector<TermWrapper*> terms,
                                             bool maxi);
    std::vector<TermWrapper*> createCVAR(TermWrapper* index, std::vector<TermWrapper*> terms,
                                         bool maxi);
    // The same with a fixed rank (T = int or long).
    template <class T>
    std::vector<TermWrapper*> createIthValue(T i, std::vector<TermWrapper*> terms, bool max);
    template <class T>
    std::vector<TermWrapper*> createCVAR(T i, std::vector<TermWrapper*> terms, bool max);
    // The sum of the products of the first half's terms with the second half's, pair by pair.
    TermWrapper* createScalarProduct(std::vector<TermWrapper*> terms);
    // Aggregation over the scenarios: deterministic handles of a random term's statistic,
    // relative frequency against a deterministic threshold, quantile and CVaR.
    TermWrapper* aggregator(TermWrapper* t, Tarvex::AggregatorType type);
    TermWrapper* aggregateRelativeFrequency(TermWrapper* threshold, TermWrapper* source, int geq);
    template <class T>
    TermWrapper* aggregateRelativeFrequency(T threshold, TermWrapper* source, int geq);
    TermWrapper* aggregateQuantile(TermWrapper* source, double ratio, bool maxi);
    TermWrapper* aggregateCVAR(TermWrapper* source, double ratio, bool maxi);

    // Random data: built-in distributions, user distributions, the stratified scenario order
    // of a raw sample and the random data term over ordered values.
    TermWrapper* discreteUniform(long low, long high);
    TermWrapper* continuousUniform(double low, double high);
    TermWrapper* continuousExponential(double lambda, double low, double high);
    TermWrapper* discreteExponential(double lambda, double low, double high);
    TermWrapper* bernoulli(double prob);
    TermWrapper* binomial(double p, long n);
    TermWrapper* poisson(double lambda, double high);
    TermWrapper* normal(double mean, double stdev, double low, double high);
    TermWrapper* normal(double mean, double stdev);
    TermWrapper* gamma(double shape, double scale, double high);
    template <class W, class V>
    TermWrapper* categoricalDistribution(std::vector<W> weights, std::vector<V> values);
    TermWrapper* userDistribution(Tarvex::UserDistribution& ud);
    std::vector<TermWrapper*> userVectorDistribution(Tarvex::UserVectorDistribution& ud);
    template <class T>
    std::vector<T> sampleDistribution(std::vector<T> raw, int number);
    // The rows of raw, by their positions, that `number` scenarios take in stratified order.
    std::vector<int> sampledRows(const std::vector<std::vector<double>>& raw, int number);
    template <class T>
    TermWrapper* createDistribution(std::vector<T> values);

    // Terms computed by user callbacks.
    TermWrapper* createUserDefinedTerm(std::vector<TermWrapper*> terms,
                                       Tarvex::UserEvalTerm& userEval);
    TermWrapper* createUserDefinedTerm(std::vector<TermWrapper*> terms,
                                       Tarvex::UserTermFactory& userFactory);
    std::vector<TermWrapper*> createUserDefinedVector(std::vector<TermWrapper*> terms,
                                                      Tarvex::UserEvalVector& userEval,
                                                      int numberOfTargets);
    std::vector<TermWrapper*> createUserDefinedVector(std::vector<TermWrapper*> terms,
                                                      Tarvex::UserVectorFactory& userFactory,
                                                      int numberOfTargets);
    TermWrapper* createUserDefinedStochasticTerm(std::vector<TermWrapper*> terms,
                                                 Tarvex::UserStochTerm& userDistrib);
    std::vector<TermWrapper*> createUserDefinedStochasticVector(
        std::vector<TermWrapper*> terms, Tarvex::UserStochVector& userDistrib,
        int numberOfTargets);

    // Constraints: penalties, their combinations, posting, and objective bounds.
    TermWrapper* createConstraintComparator(Constraint::ConstraintType comp, TermWrapper* l,
                                            TermWrapper* r);
    TermWrapper* leq(TermWrapper* l, TermWrapper* r);
    TermWrapper* geq(TermWrapper* l, TermWrapper* r);
    TermWrapper* lt(TermWrapper* l, TermWrapper* r);
    TermWrapper* gt(TermWrapper* l, TermWrapper* r);
    TermWrapper* eq(TermWrapper* l, TermWrapper* r);
    TermWrapper* neq(TermWrapper* l, TermWrapper* r);
    TermWrapper* andConstraint(std::vector<TermWrapper*> constraints);
    TermWrapper* orConstraint(std::vector<TermWrapper*> constraints);
    TermWrapper* andGlobal(std::vector<TermWrapper*> constraints);
    TermWrapper* orGlobal(std::vector<TermWrapper*> constraints);
    void enforce(TermWrapper* c, std::string name);
    void addLowerEqual(TermWrapper* l, TermWrapper* r, std::string name);
    void addLower(TermWrapper* l, TermWrapper* r, std::string name);
    void addGreaterEqual(TermWrapper* l, TermWrapper* r, std::string name);
    void addGreater(TermWrapper* l, TermWrapper* r, std::string name);
    void addEqual(TermWrapper* l, TermWrapper* r, std::string name);
    void addNotEqual(TermWrapper* l, TermWrapper* r, std::string name);
    void unenforceConstraint(TermWrapper* c);
    TermWrapper* minConstraint(TermWrapper* l, const DataStructures::Value& pB,
                               TermWrapper* boundTerm);
    TermWrapper* maxConstraint(TermWrapper* l, const DataStructures::Value& pB,
                               TermWrapper* boundTerm);
    void setNewBound(TermWrapper* t, const DataStructures::Value& pB);
    void addMinimization(TermWrapper* l, const DataStructures::Value& pB);
    void addMaximization(TermWrapper* l, const DataStructures::Value& pB);

    // Partitions and Boolean indicators.
    PartitionWrapper* createPartition(int partitions, int items);
    PartitionWrapper* createPartition(int partitions, int items, std::vector<int> init);
    TermWrapper* createBoolean(PartitionWrapper* p, int item, int part);
    TermWrapper* createBoolean(SwitchConditionWrapper* sw, int caseIndex);
    TermWrapper* createBoolean(IntervalConditionWrapper* iw, double low, double up);

    // Structured decision objects and sub-models.
    EfficientPermutationWrapper* createEfficientPermutation(int n, std::vector<int> init);
    EfficientPermutationWrapper* buildEfficientPermutation(int n, const std::vector<int>& init);
    // A value given to a position of a permutation (the item it holds) or to an inverse leaf
    // (the position of its item) moves that item there by a swap, in every environment, so
    // that the permutation and its inverse stay consistent. False when t is neither.
    bool setPermutationEntry(TermWrapper* t, double value);
    // The value decision t (in the search or frozen) takes for the value asked for: a value
    // within the tolerance of its domain becomes the domain value it is that close to; any
    // other is refused before anything changes. A term that is no decision takes it as given.
    DataStructures::Value domainValue(TermWrapper* t, const DataStructures::Value& value);
    SortingWrapper* createLongSorting(std::vector<TermWrapper*> c);
    SortingWrapper* createDoubleSorting(std::vector<TermWrapper*> c);
    SortingWrapper* createExtremeSorting(std::vector<TermWrapper*> c, int topNumber,
                                         bool maximize);
    LPWrapper* createLPTerm(std::vector<TermWrapper*> obj, std::vector<TermWrapper*> varBounds,
                            std::vector<TermWrapper*> rowBounds,
                            std::vector<std::vector<TermWrapper*>> matrix, bool maximize,
                            TermWrapper* condition);
    LUFactWrapper* createLUFact(std::vector<TermWrapper*> matrix, std::vector<int> rows,
                                std::vector<int> cols, std::vector<std::vector<TermWrapper*>> rhs,
                                TermWrapper* condition);
    LUFactWrapper* createLUFact(std::vector<std::vector<TermWrapper*>> matrix,
                                std::vector<std::vector<TermWrapper*>> rhs,
                                TermWrapper* condition);

    // Tensors, canvases and indexing. Grids are nested vectors of one to six levels, of
    // handles or of bool, long or double data.
    template <class V>
    TensorWrapper* createTensor(const std::vector<V>& grid);
    template <class V>
    CanvasWrapper* createCanvas(const std::vector<V>& grid);
    CanvasWrapper* liftCanvas(CanvasWrapper* orig, int lay);
    void recordTarvexCanvas(CanvasWrapper* made, CanvasWrapper* source, int lay);
    CanvasWrapper* createAssignment(CanvasWrapper* canvas,
                                    std::vector<std::vector<TermWrapper*>> indices,
                                    std::vector<TermWrapper*> values);
    TermWrapper* createGenIndex(std::vector<TermWrapper*> ind, TensorWrapper* tensr);
    TermWrapper* createGenIndex(std::vector<TermWrapper*> ind, CanvasWrapper* tensr);
    TermWrapper* createIndex(TermWrapper* ind, const std::vector<TermWrapper*>& terms);
    TermWrapper* createIndex2(std::vector<TermWrapper*> ind,
                              const std::vector<std::vector<TermWrapper*>>& terms);
    template <class T>
    TermWrapper* createIndex(TermWrapper* ind, const std::vector<T>& terms);
    template <class T>
    TermWrapper* createIndex2(std::vector<TermWrapper*> ind,
                              const std::vector<std::vector<T>>& terms);

    // Switch and interval conditions.
    // Which of a switch condition's terms are constants the user may set later: none (all the
    // library's own), the watched term only (the cases made for it), or all.
    enum class SettableConstants { none, watched, all };
    SwitchConditionWrapper* createSwitchCondition(std::vector<TermWrapper*> terms,
                                                  SettableConstants settable = SettableConstants::none);
    IntervalConditionWrapper* createIntervalCondition(TermWrapper* indicator);

    // Layers and transductors.
    void addTransductor(int layer, Transductor td);
    // The lists of layers, resized to count layers (or to the count of layers set).
    void resizeLayers(int count);
    void resizeLayers() { resizeLayers(layers); }
    Term* createNonDeterministicCopy(Term* source, int layer);
    void inMapAdd(Term* source, int layer, Term* tgt);
    Term* inMapFind(Term* source, int layer);
    void layerUpdate(bool reduced);
    void resetStochastics();

    // Queued activation messages.
    void activate(int layer, DynamicCompositeTerm* term, int index);
    void deactivate(int layer, DynamicCompositeTerm* term, int index);
    void inform(int layer, DynamicCompositeTerm* term);
    void executeDynamicMessages(int layer);

    // Scenario stores.
    Stochastic& getStochastic(int i) { return stochastics[i]; }
    int createStochastic(Term* t);
    std::vector<double> getValues(Term* t);
    // The values of a random term scenario by scenario, as getValues() reads them.
    std::vector<DataStructures::Value> scenarioValues(Term* t);

    // Decisions and constants.
    TermWrapper* createVariable(Dialectic::VarType typ, double l, double h, bool init, double v);
    TermWrapper* createVariable(double l, double h, std::vector<long> allowed, bool init,
                                double v);
    TermWrapper* createVariable(int n, int pInd, int ind, bool init, int v);
    TermWrapper* createVariable(int n, int ind, bool init, double v);
    // Lists the engine record of a new decision and maps the decision to it.
    void recordDecision(TermWrapper* decision, std::unique_ptr<KestaVariable> record);
    TermWrapper* createConstant(const DataStructures::Value& v);
    TermWrapper* tracedConstant(const DataStructures::Value& v);
    TermWrapper* continuous(double l, double h);
    TermWrapper* continuous(double l, double h, double v);
    TermWrapper* ordinal(double l, double h);
    TermWrapper* ordinal(double l, double h, double v);
    TermWrapper* categorical(double l, double h);
    TermWrapper* categorical(double l, double h, double v);
    TermWrapper* categorical(double l, double h, std::vector<long> allowed);
    TermWrapper* categorical(double l, double h, std::vector<long> allowed, double v);
    void removeVariable(TermWrapper* var);
    void reinstallVariable(TermWrapper* var);

    // Evaluation.
    double eval(bool reduced, bool stopifmalf, bool forceLayerUpdate, Term* tgt);
    // The objective's evaluation itself, the time watch told already.
    double evalTarget(bool reduced, bool stopifmalf, bool forceLayerUpdate);
    double safeEval();
    double altEval(bool stopifmalf);
    void alignKestaVariables();
    void prepareEvaluation();
    void evaluate();
    // While one lives, every change, however small, reaches the parents; at its start what
    // moved below the tolerance since the parents last heard of it is passed on.
    class ExactScope {
    public:
        // Passes on what drifted unless told that nothing can have.
        explicit ExactScope(Env& e, bool passOn = true);
        ~ExactScope();
        ExactScope(const ExactScope&) = delete;
        ExactScope& operator=(const ExactScope&) = delete;

    private:
        Env& env;
        bool outer;
    };
    // Recomputes the running values (not the frozen ones) from the children themselves, in
    // level order, bringing the terms below each up to date first; within an ExactScope, so
    // that every correction reaches the parents. The flag of a full evaluation stays as it was.
    void recountRunningValues(bool pastFailedCallbacks = false);
    // An update pass. While failed callbacks wait (see FailedWaiting), one failing again
    // leaves its terms waiting and the pass ends as any other does: the end of a solve whose
    // callback keeps failing reads around them.
    void bringUpToDate();
    // While it lives (and `on`), the callbacks that fail wait in failedComposites; then they
    // are queued for the next pass: queued at once, each pass before a running value's recount
    // (or a scenario's) would call them again, as often as the model has running values.
    class FailedWaiting {
    public:
        FailedWaiting(Env& e, bool on);
        ~FailedWaiting();
        FailedWaiting(const FailedWaiting&) = delete;
        FailedWaiting& operator=(const FailedWaiting&) = delete;

    private:
        Env& env;
        bool owner;
    };
    // Every reading exactly as a fresh build at the decisions held gives it, over every
    // scenario of a stochastic model; a callback failing there leaves the terms it feeds to the
    // next evaluation. The flag of a full evaluation stays as it was.
    void readPastFailedCallbacks();
    // The end of a solve that found its objective undefined: the decisions where it did (over
    // scenarios, the point its sample was evaluated at), every reading there a fresh build's.
    void leaveWhereMalformed();
    // Brings every term exactly up to date with its children: an ExactScope around
    // recountRunningValues(); quiet where nothing drifted.
    void resynchronise();
    long_64 getNumberEvaluations();
    bool checkPermutations(bool align);
    void printPermutations();

    // Solution file and report.
    void writeSolution(char* fileName);
    void initSolution(char* fileName);
    void setReport(double interval, std::vector<TermWrapper*> terms,
                   std::vector<std::string> names);
    int getNumberVariables();
    int getNumberConstraints();

    // Learned-parameter table.
    void setParameters(int paramDim, double* pa);
    [[noreturn]] void usage();
    void setDefaultParameters(double* pa);
    void setTinkerParameter(double s, int i);
    void setLocalImprovementSize(double s);
    void setGlobalImprovementSize(double s);
    void setExplorationSize(double s, double t);
    void setRestartSize(double s, double t);
    void setRestartLikelihood(double s);
    void setParallelCoordinationParameters(double eavesIT, double initWait);
    void initLearningParameters();
    void deleteLearningParameters();

    // Solves: minimise or maximise an objective within a limit of seconds (TimeStop) or of
    // engine steps, or optimise several objectives against fair and excellent levels.
    template <bool TimeStop>
    double minimize(TermWrapper* _realTarget, double timeLimit, double lowerBound);
    template <bool TimeStop>
    double maximize(TermWrapper* _realTarget, double timeLimit, double upperBound);
    // A solve of the objective set, however it ends: one that finds its objective undefined
    // leaves the model where it did (leaveWhereMalformed).
    template <bool TimeStop>
    double optimize(double limit, DataStructures::Value bound, bool _maximization);
    template <bool TimeStop>
    double optimizeModel(double limit, DataStructures::Value bound, bool _maximization);
    template <bool TimeStop>
    double multiObjective(std::vector<TermWrapper*> realTargets, std::vector<double> good,
                          std::vector<double> excellent, std::vector<bool> maximization,
                          double timeLimit);
    TermWrapper* infeasibilityPenalty();
    void refuseNotANumberAtStart(double objective);
    // 0 where t reads a number (an infinite one included), NaN where t reads NaN, undefined
    // where t is: added to a target the search steers by, so that it takes no point where the
    // objective the solve reports reads NaN.
    TermWrapper* notANumberOf(TermWrapper* t);
    std::vector<std::string> reportConstraints();
    // Whether posted constraint i reads violated in the model as it stands.
    bool constraintViolated(size_t i);
    // The ending of a solve with decisions as the model's own final values have it, whatever
    // the search believed of its point: infeasibleSolution where a posted constraint reads
    // violated, else timeout or bounded (as the objective reached the bound or not).
    void settleFeasibility(bool bounded);
    void cleanSolution(int maxIter);
    Tarvex::StatusType getStatus() { return status; }

    // Pruning of categorical domains: value leaves the allowed values of variable while
    // condition does not hold.
    void appendCategoricalCondition(TermWrapper* condition, TermWrapper* variable, long_64 value);
    void appendCategoricalConditions(std::vector<TermWrapper*> conditions,
                                     std::vector<TermWrapper*> vars, std::vector<long> values);

    // Variable selection: registrations, their aggregation, and freezing.
    void addVariablePriority(VariableTerm* var, TermWrapper* prio);
    void addVariableBlock(VariableTerm* var, TermWrapper* cond);
    void addVariableAssignmentPreference(VariableTerm* var, TermWrapper* pref, TermWrapper* cond);
    void aggregatePriorities();
    void aggregateBlocks();
    void freezeTerm(TermWrapper* t);
    void unfreezeTerm(TermWrapper* t);
    // A permutation or convex combination only as a whole (refused otherwise, before
    // anything changes).
    void freezeTerms(const std::vector<TermWrapper*>& ts);
    void unfreezeTerms(const std::vector<TermWrapper*>& ts);
    // Whether the positions of permutation p are decisions of the search (not frozen).
    bool permutationInSearch(size_t p) const;

    // The evaluator as the engine sees it.
    double eval(double* ass, bool reduced, bool stopifmalf, bool forceLayerUpdate) override;
    void setValue(int varInd, double val) override;
    void reduce() override;
    // Back to what a fresh build of the model at its current values holds.
    void restoreFreshState();
    void bringInChanges();
    bool restoreFreshScenarios();
    bool restoreFreshSample();
    void leaveFreshSample();
    // Queues the nodes the restoration left waiting for their inputs' next change, for the
    // evaluation of a state of the model that follows (see Composite::deferredWhileRestoring);
    // true when there are any. computeDeferredNodes() computes them at once.
    bool queueDeferredNodes();
    void computeDeferredNodes();
    void settlePreviousValues();
    double safeEval(double* ass) override;
    bool checkSafeEval() override;
    int setAlternativeTarget() override;
    double eval(int a, double va, int b, double vb, bool reduced, bool stopifmalf,
                bool forceLayerUpdate) override;
    int numberConstraints() override;
    std::vector<int> getPermutationDimensions() override;
    void getPermutationState(int** perms, int** invs) override;
    void assign(double* v) override;
    bool checkPermutations(double* v) override;
    int assign(double* v, int ind, double val, bool adjust) override;
    int assign(double* v, double* w, int ind, double val, bool adjust) override;
    void reportKPIs(std::vector<double> kpi) override;
    std::vector<double> getReport() override;
    double eval(int a, double va) override;
    double actual(bool reduced) override;
    double getValue(int i) override;
    bool maximization() override;
    bool infeasibleSearch() override;
    double infeasible(bool reduced) override;
    void categoricalCallback() override;
    double altEval(double* ass, bool stopifmalf) override;
    double altEval(int a, double va, int b, double vb, bool stopifmalf) override;
    void adjustAlternativeObjective() override;
    void updateAltConstraintsWeights() override;
    void moveAltObjectiveToOptimization() override;
    bool createAlternativeObjective() override;
    void reduceAltConstraintsWeights() override;
    bool existsAltTarget() override;
    void resetAltWeights() override;
    bool stochastic() override;
    double selectValue(int i, bool rep) override;
    std::vector<int> selectVariables(int p, int o, bool rep) override;
    std::vector<double> getVariablePriorities(bool rep) override;
    void setDiffPenalty(double* vals) override;
    void setDiffCurrent() override;
    void activateAntiDiff(int a, int b) override;
    void freezeAntiDiff() override;

    // Anti-diversity penalty: a ring of remembered antitheses and the distance to the nearest.
    TermWrapper* makeMutable(double val);
    void createVariableFeasibilityDistances();
    // Appends a slot of numbers to the ring (null: the current values).
    void addDiffPenalty(double* vals);
    // The numbers slot s remembers: the start for a slot no antithesis has reached yet.
    const std::vector<double>& antiSlot(size_t s) const;
    // The settable leaves of one slot and the sum of its distance terms.
    void buildDiffPenalty(const std::vector<double>& remembered);
    TermWrapper* aggregateDiffPenalties();
    bool antiDistancesBuilt() const;
    void initAntiDiff();
    void buildAntiDiffDistances();
    void releaseAntiDiffDistances();
    void setAntiDiffBounds(int a, int b);
    void unfreezeAntiDiff();
    void cleanUpAntiDiff();
    double getAntiDiffValue(bool reduced);
    // What the distance terms would give, computed from the ring's numbers and the values of
    // the bound distances and bound penalties: of variable i to a remembered value, of slot s,
    // and the target's (over the first `slots` slots, all of them by default).
    double antiDiffVariableDistance(size_t i, double remembered);
    double antiDiffDistance(size_t s);
    double antiDiffValueFromNumbers(size_t slots = SIZE_MAX);
    // What the penalty built, here and in the twin, at its set-up and at its first activation;
    // its clean-up releases exactly that.
    SignInSpan antiDiffSpan;
    SignInSpan antiDistanceSpan;
    SignInSpan openSignInSpan() const;
    void closeSignInSpan(SignInSpan& span) const;
    // The composites of the span leave their children's parent lists and the update queue;
    // they keep their values and stay owned.
    void detachSignInSpan(const SignInSpan& span);
    // Detaches the span and deletes what it holds; with keepLayerCopies, not the copies of older
    // terms made on other layers meanwhile, which later terms share.
    void releaseSignInSpan(SignInSpan& span, bool keepLayerCopies = false);
    // Data term dataIndex is the copy of a term on another layer.
    bool sharedLayerCopy(size_t dataIndex) const;
    // The registries give back the empty slots at their ends.
    void dropTrailingEmptySlots();
    // What the running solve built for its objective (its handle; the scaled objectives, scores
    // and combination of several objectives): detached, read through realTarget until the
    // solve ends and deletes these.
    void holdMadeObjective(SignInSpan here, SignInSpan twin);
    // The span without the empty slots at the ends of the registries, which those give back.
    SignInSpan withinRegistries(SignInSpan span);
    void releaseMadeObjective();
    SignInSpan madeObjective;
    SignInSpan madeObjectiveTwin;
    bool madeObjectiveHeld = false;
    // How many building steps of terms an operation makes for itself (and releases itself) are
    // open: a term the user made meanwhile would go with them.
    int ownBuildingSteps = 0;
    // t (a composite or a data term of this environment) signed in within the span.
    bool signedInWithin(const SignInSpan& span, const Term* t) const;
    // The lengths of the layers' lists of transductors, taken before terms are built.
    std::vector<size_t> transductorCounts() const;
    // The copies on other layers made since `before` (transductorCounts) of the terms for which
    // dropped(term) holds are no longer refreshed, and no later term finds them. Allocates
    // nothing.
    template <class Dropped>
    void dropLayerCopies(const std::vector<size_t>& before, Dropped dropped) {
        for (size_t l = 0; l < before.size() && l < layerTransductors.size(); ++l) {
            std::vector<Transductor>& list = layerTransductors[l];
            size_t kept = before[l];
            for (size_t k = before[l]; k < list.size(); ++k) {
                if (!dropped(list[k].source)) {
                    list[kept++] = list[k];
                    continue;
                }
                inMap.erase(std::make_pair(list[k].source, static_cast<int>(l)));
            }
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(kept), list.end());
        }
    }

    Env* stochEnv;
    Tarvex::Env* tarvexEnv;
    // The handles' liveness flag and the user callbacks, both until this environment ends.
    EnvLifetime lifetime;
    bool repeatedlyEvaluated;
    // Counts what can change the values the stores collect: queued updates, new stores and
    // new layers. The stores reflect the model while the count equals the one their last
    // filling over all scenarios saw.
    long_64 modelChanges;
    long_64 storesFilledAt;
    Tarvex::StatusType status;
    // Counts the evaluations that found the target undefined (and set `status` to malformed):
    // a solve tells its own malformed ending from a status an earlier solve left.
    long_64 malformedReadings = 0;
    // Sets `status` = malformed, counts it, and throws the text of `code` for target.
    [[noreturn]] void malformedTarget(const char* code, Term* target);
    int layers;
    int maxScenarios;
    int redScenarios;
    std::vector<int> redScenarioPerm;
    std::vector<Stochastic> stochastics;
    HeldScenarios heldScenarios;
    std::map<std::pair<Term*, int>, Term*> inMap;
    std::map<Term*, int> aggregateMap;
    int maxPermutation;
    std::vector<int> tempPerm;
    std::vector<int> tempInv;
    DataStructures::Set* permutationAssigned;
    DataStructures::Set* invAssigned;
    DataStructures::Set* permutationSet;
    DataStructures::Set* invSet;
    std::vector<std::vector<TermWrapper*>> permutations;
    std::vector<std::vector<TermWrapper*>> permutationInverses;
    // The decisions of every convex combination of more than two weights, in weight order.
    std::vector<std::vector<TermWrapper*>> convexCombinations;
    std::vector<std::vector<MutableData*>> stochScenarioIn;
    std::vector<std::vector<std::tuple<int, int>>> scenarioInData;
    std::vector<std::vector<std::tuple<int, Term*>>> scenarioOutData;
    std::vector<std::vector<SceneAggregator*>> sceneAggregators;
    std::vector<std::vector<Transductor>> layerTransductors;
    int currentScenario;
    std::vector<std::vector<std::vector<DynamicMessage>>> layerDynamicMessages;
    std::vector<std::tuple<TermWrapper*, TermWrapper*, long>> categoricalConditions;
    int ver;
    bool safeComputing;
    DataStructures::Heap<int, int> updateQueue;
    DataStructures::Set* toBeUpdated;
    std::vector<Composite*> composites;
    std::vector<int> compositeLevel;
    std::vector<int> compositeLayer;
    // Found once per composite (a deleted composite leaves its slot empty; only empty slots at
    // the end are given back, and their entries with them): the composites that are terms, and
    // those that keep a running value.
    struct RunningEntry {
        size_t handle;
        RunningValue* running;
        Term* term;
    };
    std::vector<std::pair<size_t, Term*>> compositeTerms;
    std::vector<RunningEntry> runningValues;
    size_t compositesScanned = 0;
    std::vector<std::pair<int, size_t>> resyncOrder;
    bool exactPropagation = false;
    // Set over the scenario passes of an exact layered evaluation (recountsScenarios()).
    bool recountingScenarios = false;
    // What can leave a term apart from what its parents hold: moves kept below the tolerance
    // and layered evaluations. While both counts stay as the last resynchronise() left them,
    // nothing has drifted since and the look over every term is spared.
    struct DriftMark {
        long_64 moves;
        long_64 layered;
        bool operator==(const DriftMark& o) const { return moves == o.moves && layered == o.layered; }
    };
    long_64 driftEvents = 0;
    long_64 layeredUpdates = 0;
    DriftMark resynchronisedAt{-1, -1};
    DriftMark driftMark() const { return {driftEvents, layeredUpdates}; }
    std::map<int, int> compToStoch;
    std::vector<BaseTerm*> data;
    std::map<int, int> dataToStoch;
    std::vector<EnvObject*> objects;
    std::vector<VariableTerm*> variables;
    std::map<VariableTerm*, std::vector<TermWrapper*>> rawVariablePriorities;
    std::map<VariableTerm*, KestaVariable*> removedVariables;
    std::vector<TermWrapper*> variablePriorities;
    std::map<VariableTerm*, std::vector<TermWrapper*>> rawVariableBlocks;
    std::vector<TermWrapper*> variableBlocks;
    int prioritiesAggregated;
    std::map<VariableTerm*, std::vector<TermWrapper*>> assignmentPreferences;
    std::map<VariableTerm*, std::vector<TermWrapper*>> assignmentCondition;
    bool assignmentPreferenceMapGenerated;
    bool prioritiesMapGenerated;
    int blocksAggregated;
    bool blocksMapGenerated;
    // True while restoreFreshState() runs: user code waits (Composite::deferredWhileRestoring).
    bool restoringFreshState = false;
    // Some node waits since a restoration (Composite::deferredWhileRestoring).
    bool nodesDeferred = false;
    // Decisions made so far, frozen or not: the next one's place in the decision order.
    long_64 decisionsMade = 0;
    std::vector<KestaVariable*> kestaVariables;
    std::vector<KestaVariable*> replacedKestaVariables;
    std::map<Term*, KestaVariable*> variableMap;
    std::vector<TermWrapper*> constraints;
    std::vector<CanvasWrapper*> tarvexCanvass;
    std::map<std::pair<CanvasWrapper*, int>, int> canvasMap;
    std::vector<std::string> constraintNames;
    std::vector<TermWrapper*> optConstraints;
    std::vector<TermWrapper*> optBounds;
    std::vector<Tarvex::Term> aDist;
    std::vector<Tarvex::Term> bDist;
    std::vector<Tarvex::Term> cDist;
    std::vector<Tarvex::Term> dDist;
    Tarvex::Term ll;
    Tarvex::Term hh;
    // The bound penalties of the number of changed variables.
    Tarvex::Term antiBelow;
    Tarvex::Term antiAbove;
    // Built on activation only: per slot its distance sum and its settable leaves.
    std::vector<Tarvex::Term> diffPenalties;
    std::vector<std::vector<Tarvex::Term>> antiLeaves;
    // The ring: per slot one remembered value per decision variable, or nothing while no
    // antithesis has reached the slot, which then remembers the assignment at the set-up.
    std::vector<std::vector<double>> antis;
    std::vector<double> antiStart;
    int currentAntiIndex;
    int maxAntiIndex;
    Tarvex::Term antiDiversityTarget;
    // The target's value while it is not built (it would stand frozen at its set-up value).
    double frozenAntiDiffValue = 0;
    int envID;
    int processID;
    int uniqueID;
    TermWrapper* target;
    TermWrapper* targetSafe;
    TermWrapper* altTarget;
    double altWeightsSum;
    std::vector<double> nextAltWeights;
    std::vector<TermWrapper*> altWeights;
    double altWeightFac;
    TermWrapper* realTarget;
    bool minimization;
    bool ext;
    bool initialAssigned;
    double* initialAssignment;
    // Number of values in initialAssignment.
    size_t initialAssignmentLength;
    // The environment's random stream: its random data, samples and search moves are drawn
    // from it alone (the twin's draws happen in the main environment's calls and come from its
    // stream).
    boost::random::mt19937 randomStream;
    // The call using this environment now, if any: held from the first action of every call
    // that builds, changes or evaluates until it returns; read by calls from callbacks, output
    // streams, signal handlers and other threads.
    EnvUse use;
    double initialWaitTime;
    double eavesTimeInterval;
    Dialectic::LP* gV;
    Dialectic::LP* cOG;
    Dialectic::LP* cGAR;
    Dialectic::LP* rV;
    Dialectic::LP* mV;
    Dialectic::LP* cRG;
    Dialectic::LP* aV;
    Dialectic::LP* caG;
    Dialectic::LP* aMin;
    Dialectic::LP* aMax;
    Dialectic::LP* cRM;
    Dialectic::LP* cIM;
    Dialectic::LP* cR;
    Dialectic::LP* rMin;
    Dialectic::LP* rMax;
    double* parameters;
    int numParameters;
    double reportInterval;
    std::vector<TermWrapper*> reportTerms;
    std::vector<std::string> reportNames;
    double safeTime;
    bool infeasibilityStage;
    TermWrapper* infeasibilityTarget;
    TermWrapper* optTarget;
    long_64 numberEvals;
    bool cleanSol;
    int maxCleanIter;
    int envSeed;
    bool altTargetExists;
    bool seedPruning;

    // Composites already recomputed in the running update; kept between updates so that
    // an update allocates nothing.
    DataStructures::Set touchedComposites;
    // Counts finished update passes; a leaf whose parents were told in the current pass
    // still waits for them.
    long_64 updatePass;

private:
    // The value of a registered term as the selection reads it: the first scenario copy in
    // a stochastic environment unless rep is set, else the main term.
    DataStructures::Value selectionValue(TermWrapper* t, bool rep) const;
    // One term per decision from the raw registrations; the aggregates built last time
    // (never a user's own term) are retired first.
    void aggregateRegistrations(std::map<VariableTerm*, std::vector<TermWrapper*>>& raw,
                                std::vector<TermWrapper*>& aggregated,
                                std::vector<TermWrapper*>& built, Tarvex::AggregatorType type,
                                const DataStructures::Value& none);
    double randomValue(int i);
    void setSizeRange(double s, double t, int row);
    // A settable leaf of value w, with its copy in the scenario twin.
    TermWrapper* weightLeaf(double w);
    void requireAlternativeObjective();
    // A value of the decision d other than current where its domain allows one.
    double differentValue(const Dialectic::Variable& d, double current);
    // The solve's own handle of the objective, refused when the objective is random.
    void setRealTarget(TermWrapper* t);
    // Refuses a target of another environment before anything is built.
    void refuseForeignTarget(TermWrapper* t, const char* operation);
    // A pending start solution of another length than the decisions is dropped and refused.
    void refuseMismatchedStartSolution();
    // A pending start solution with a value outside its decision's domain is dropped and
    // refused, before any decision takes a value of it.
    void refuseInvalidStartSolution();
    // The first of n values (one per decision) that its decision cannot hold, or -1;
    // permutations must hold each of their items once.
    int firstValueOutsideDomain(const double* values);
    // What is wrong with the value of the decision that firstValueOutsideDomain found in values:
    // "the value v for decision i, which lies outside its domain", or an item of a permutation
    // held twice, named with both decisions.
    std::string invalidValue(const double* values, int decision) const;
    // Refuses limits and bounds that are not numbers and negative limits (of engine steps when
    // steps is set, else of CPU seconds), before anything of the solve is built.
    static void refuseNotANumber(double limit, double bound, const char* operation, bool steps);
    // The aggregates the last aggregation of priorities and of blocks built itself.
    std::vector<TermWrapper*> builtPriorityAggregates;
    std::vector<TermWrapper*> builtBlockAggregates;

    // Scenario aggregation: the layer of an aggregate (grown to fit), the result handle of
    // a scene aggregator, and the quantile-like aggregates over a rank.
    int aggregationLayer(int sourceLayer);
    TermWrapper* registerSceneAggregator(int aggLayer, SceneAggregator* agg);
    template <class Stat>
    TermWrapper* aggregateRanked(TermWrapper* source, double ratio, bool maxi);
    // Random data: size of a raw sample, and the term over a raw sample.
    int rawSampleSize(bool exponential) const;
    template <class T>
    TermWrapper* randomData(std::vector<T> raw);
    // User-defined stochastic terms: their layer (grown to fit), a store that keeps its
    // sample, and the random leaf fed from it.
    int sampledLayer(int maxLayer);
    int sampledStore(int layer);
    MutableData* sampledLeaf(int layer, int store);

    // Results of computations over nothing that a value was written to since the last update
    // pass: the next pass computes them again first.
    std::vector<ConstantData*> writtenResults;
    void computeWrittenResultsAgain();

    // Callbacks that failed in the running update pass, and the first failure.
    std::exception_ptr updateFailure;
    std::vector<int> failedComposites;
    // Set while a recount goes on past failed callbacks: they wait in failedComposites.
    bool failedUpdatesWait = false;
    void runUpdateQueue();
    void failedUpdate(int ind);
    void retryFailedUpdates();
    void abandonUpdatePass();
    void requeueFailedUpdates();

    void growWaitingSet(int ind);
    // Adds the composites signed in since the last call to compositeTerms and runningValues.
    void scanComposites();
    // Tells the parents of every term, leaf or composite, whose value moved from what they
    // hold.
    void passOnDrift();
    void growTouchedSet();
    void deleteFrozenDecisions();
};

// k distinct positions of 0 ... n-1 drawn without replacement with the weights S (k < n,
// positive weights); their order carries no meaning.
std::vector<int> ReservoirSampleJumps(double* S, int n, int k);

}  // namespace Tarvex_Impl

#endif
