#ifndef KELMAR_ENV_H
#define KELMAR_ENV_H

#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "convexCombination.h"
#include "efficientPermutation.h"
#include "envUse.h"
#include "general_includes.h"
#include "handlePointer.h"
#include "intervalCondition.h"
#include "lp.h"
#include "lufact.h"
#include "operatorTypes.h"
#include "statusType.h"
#include "switchCondition.h"
#include "tarvexConstraint.h"
#include "tarvexPartition.h"
#include "tarvexSorting.h"
#include "term.h"
#include "userSample.h"

namespace Tarvex_Impl {
class Env;
class TermWrapper;
class VariableTerm;
class SwitchConditionWrapper;
class IntervalConditionWrapper;
}  // namespace Tarvex_Impl

namespace Tarvex {

class Tensor;
class Canvas;

// Element types of data tensors and canvases.
template <class T>
using EnableData = std::enable_if_t<std::is_same<T, bool>::value || std::is_same<T, long>::value ||
                                        std::is_same<T, double>::value,
                                    int>;

// The aggregates a model can request by code. The underlying type is fixed so that the
// implementation's declarations can name the type without this header.
enum AggregatorType : int {
    Aand = 0,
    Amax = 1,
    Amean = 2,
    Amin = 3,
    Anorm1 = 4,
    Aaav = 5,
    Anorm2 = 6,
    Armsv = 7,
    Aor = 8,
    Aprod = 9,
    AsampleVar = 10,
    AgeoMean = 11,
    Astdev = 12,
    Asum = 13,
    Avar = 14,
    Aargmax = 15,
    Aargmin = 16
};

std::ostream& operator<<(std::ostream& out, const AggregatorType& aggType);
std::ostream& operator<<(std::ostream& out, const StatusType& status);

// Element types the conversions accept; numeric scalars exclude bool.
template <class T>
using EnableElement =
    std::enable_if_t<std::is_same<T, int>::value || std::is_same<T, long>::value ||
                         std::is_same<T, float>::value || std::is_same<T, double>::value ||
                         std::is_same<T, bool>::value,
                     int>;

// Callbacks that user code implements to compute values inside a model. The model keeps
// references to them and never owns, copies or deletes one.

// Positions of outputs and their new values, aligned.
typedef std::pair<std::vector<int>, std::vector<double>> IncPair;

// Computes a term's value from the values of its inputs, fully or from the changed inputs.
class UserEvalTerm {
public:
    UserEvalTerm() = default;
    virtual double evaluate(std::vector<double> values) = 0;
    virtual double inc_evaluate(std::vector<int> valueIndices, std::vector<double> oldValues,
                                std::vector<double> values);
    virtual bool incremental() const = 0;
    virtual ~UserEvalTerm();
};

// Computes the values of several outputs from the values of the inputs.
class UserEvalVector {
public:
    UserEvalVector() = default;
    virtual std::vector<double> recompute(std::vector<double> values) = 0;
    virtual IncPair inc_recompute(std::vector<int> valueIndices, std::vector<double> oldValues,
                                  std::vector<double> values);
    virtual bool incremental() const = 0;
    virtual ~UserEvalVector();
};

// Hands out an evaluator of its own for every copy of a user-defined term.
class UserTermFactory {
public:
    UserTermFactory() = default;
    virtual ~UserTermFactory();
    virtual UserEvalTerm& create_user_evaluator() = 0;
};

class UserVectorFactory {
public:
    UserVectorFactory() = default;
    virtual ~UserVectorFactory();
    virtual UserEvalVector& create_user_evaluator() = 0;
};

// Draws the raw sample of random data once, when the random term is made.
class UserDistribution {
public:
    UserDistribution() = default;
    virtual std::vector<double> sample_n(int n) = 0;
    // The same draw with its integers exact; by default the values of sample_n, as reals.
    virtual UserSample exact_sample_n(int n);
    virtual ~UserDistribution();
};

// Draws raw sample rows, all of one length.
class UserVectorDistribution {
public:
    UserVectorDistribution() = default;
    virtual std::vector<std::vector<double>> sample_n(int n) = 0;
    // The same rows with their integers exact; by default the rows of sample_n, as reals.
    virtual std::vector<UserSample> exact_sample_n(int n);
    virtual ~UserVectorDistribution();
};

// Draws one value per scenario from the values of deterministic feature terms.
class UserStochTerm {
public:
    UserStochTerm() = default;
    virtual std::vector<double> sample_n(std::vector<double> values, int n) = 0;
    // The same draw with its integers exact; by default the values of sample_n, as reals.
    virtual UserSample exact_sample_n(std::vector<double> values, int n);
    virtual ~UserStochTerm();
};

// Draws one row per scenario, one value per output.
class UserStochVector {
public:
    UserStochVector() = default;
    virtual std::vector<std::vector<double>> sample_n(std::vector<double> values, int n) = 0;
    // The same rows with their integers exact; by default the rows of sample_n, as reals.
    virtual std::vector<UserSample> exact_sample_n(std::vector<double> values, int n);
    virtual ~UserStochVector();
};

template <class T>
using Vector2 = std::vector<std::vector<T>>;
template <class T>
using Vector3 = std::vector<Vector2<T>>;
template <class T>
using Vector4 = std::vector<Vector3<T>>;
template <class T>
using Vector5 = std::vector<Vector4<T>>;
template <class T>
using Vector6 = std::vector<Vector5<T>>;

// The public handle of one model environment. It owns nothing: the model lives in the
// implementation environment that the creating handle made and that only end() deletes.
// The solve calls back through the address of the creating handle, so that handle must
// stay where it is while the model is used; copies address the same model.
class Env {
public:
    explicit Env(bool stochastic = false);
    explicit Env(Tarvex_Impl::Env* e);
    Env(const Env& e);
    Env& operator=(const Env& e);
    ~Env();

    void end();
    std::string version();
    void seed(int s);
    int get_number_variables();
    int get_number_constraints();
    long_64 get_number_evaluations();
    void evaluate();

    // Decision variables. A domain of a single value gives a constant instead.
    Term continuous(double l, double h);
    Term continuous(double l, double h, double v);
    Term categorical(double l, double h);
    Term categorical(double l, double h, double v);
    Term categorical(double l, double h, std::vector<long_64> allowed);
    Term categorical(double l, double h, std::vector<long_64> allowed, double v);
    Term ordinal(double l, double h);
    Term ordinal(double l, double h, double v);

    // Constants: every number becomes a constant term of its own, nested lists keep their
    // shape.
    Term convert(bool x);
    template <class T, EnableScalar<T> = 0>
    Term convert(T x);
    template <class T, EnableElement<T> = 0>
    std::vector<Term> convert(const std::vector<T>& x);
    template <class T, EnableElement<T> = 0>
    Vector2<Term> convert(const Vector2<T>& x);
    template <class T, EnableElement<T> = 0>
    Vector3<Term> convert(const Vector3<T>& x);
    template <class T, EnableElement<T> = 0>
    Vector4<Term> convert(const Vector4<T>& x);
    template <class T, EnableElement<T> = 0>
    Vector5<Term> convert(const Vector5<T>& x);
    template <class T, EnableElement<T> = 0>
    Vector6<Term> convert(const Vector6<T>& x);

    // Mathematical functions of one term.
    Term abs(Term a);
    Term sqr(Term a);
    Term norm_cdf(Term a);
    Term probit(Term a);
    Term sqrt(Term a);
    Term exp(Term a);
    Term log(Term a);
    Term min_0(Term a);
    Term max_0(Term a);
    Term sin(Term a);
    Term cos(Term a);
    Term ceil(Term a);
    Term floor(Term a);
    Term round(Term a);
    Term trunc(Term a);

    // Functions of two operands; a scalar keeps its side. The exponent of power_round_exp
    // is always a term.
#define TARVEX_SCALAR_BASE_FUNCTION(NAME) \
    Term NAME(Term a, Term b);            \
    template <class T, EnableScalar<T> = 0> \
    Term NAME(T a, Term b);
#define TARVEX_BINARY_FUNCTION(NAME)        \
    TARVEX_SCALAR_BASE_FUNCTION(NAME)       \
    template <class T, EnableScalar<T> = 0> \
    Term NAME(Term a, T b);

    TARVEX_BINARY_FUNCTION(abs)
    TARVEX_BINARY_FUNCTION(eucl)
    TARVEX_SCALAR_BASE_FUNCTION(power_round_exp)
    TARVEX_BINARY_FUNCTION(power)
    TARVEX_BINARY_FUNCTION(round_mod)
    TARVEX_BINARY_FUNCTION(div)
    TARVEX_BINARY_FUNCTION(round_div)

#undef TARVEX_BINARY_FUNCTION
#undef TARVEX_SCALAR_BASE_FUNCTION

    // Aggregates over a list of terms.
    Term and_(std::vector<Term> terms);
    Term max(std::vector<Term> terms);
    Term mean(std::vector<Term> terms);
    Term min(std::vector<Term> terms);
    Term norm1(std::vector<Term> terms);
    Term average_absolute_value(std::vector<Term> terms);
    Term norm2(std::vector<Term> terms);
    Term rmsv(std::vector<Term> terms);
    Term or_(std::vector<Term> terms);
    Term prod(std::vector<Term> terms);
    Term sample_variance(std::vector<Term> terms);
    Term geometric_mean(std::vector<Term> terms);
    Term standard_deviation(std::vector<Term> terms);
    Term sum(std::vector<Term> terms);
    Term variance(std::vector<Term> terms);
    Term argmax(std::vector<Term> terms);
    Term argmin(std::vector<Term> terms);

    // Solve calls: each returns the value of its target for the solution left in the model.
    double minimize(Term t, double timeLimit, double lowerBound);
    double minimize_det(Term t, long_64 stepLimit, double lowerBound);
    double maximize(Term t, double timeLimit, double upperBound);
    double multi_objective(std::vector<Term> realTargets, std::vector<double> good,
                           std::vector<double> excellent, std::vector<bool> maximization,
                           double timeLimit);
    StatusType get_status();

    // Search control.
    void clean_solution(int maxIter);
    void set_report(double interval, std::vector<Term> terms, std::vector<std::string> names);
    void write_solution(const char* fileName);
    void init_solution(const char* fileName);
    void set_local_improvement_size(double s);
    void set_global_improvement_size(double s);
    void set_exploration_size(double s, double t);
    void set_restart_size(double s, double t);
    void set_restart_likelihood(double s);
    void prune_seeds();
    void do_not_prune_seeds();
    void set_parallel_coordination_parameters(double eavesIT, double initWait);

    // Comparisons: constraints that hold while the comparison does; a number keeps its side.
    // Posting operations make the same constraint and post it under a name.
#define TARVEX_COMPARISON(NAME)                  \
    Constraint NAME(Term a, Term b);             \
    template <class T, EnableScalar<T> = 0>      \
    Constraint NAME(Term a, T b);                \
    template <class T, EnableScalar<T> = 0>      \
    Constraint NAME(T a, Term b);
#define TARVEX_POSTING(NAME)                             \
    void NAME(Term a, Term b, std::string name);         \
    template <class T, EnableScalar<T> = 0>              \
    void NAME(Term a, T b, std::string name);            \
    template <class T, EnableScalar<T> = 0>              \
    void NAME(T a, Term b, std::string name);

    TARVEX_COMPARISON(leq)
    TARVEX_COMPARISON(lt)
    TARVEX_COMPARISON(geq)
    TARVEX_COMPARISON(gt)
    TARVEX_COMPARISON(eq)
    TARVEX_COMPARISON(neq)
    TARVEX_POSTING(enforce_leq)
    TARVEX_POSTING(enforce_lt)
    TARVEX_POSTING(enforce_geq)
    TARVEX_POSTING(enforce_gt)
    TARVEX_POSTING(enforce_eq)
    TARVEX_POSTING(enforce_neq)

#undef TARVEX_POSTING
#undef TARVEX_COMPARISON

    // All of the constraints hold (the sum of their penalties), one of them holds (the
    // minimum).
    Constraint and_(std::vector<Constraint> cons);
    Constraint or_(std::vector<Constraint> cons);
    void enforce(Constraint c, std::string name);
    void unenforce(Constraint c);
    // Summaries of the constraints posted so far.
    Term infeasibility();
    Term fulfills_all_constraints_posted_so_far();

    // Aggregates over the terms whose condition holds: switch conditions with a case per
    // term or one case, interval conditions with bounds per term or one pair, a partition's
    // set.
#define TARVEX_CONDITIONAL_AGGREGATE(NAME)                                                    \
    Term NAME(std::vector<Term> terms, std::vector<SwitchCondition> conditions,               \
              std::vector<int> cases);                                                        \
    Term NAME(std::vector<Term> terms, std::vector<SwitchCondition> conditions, int caseIndex); \
    Term NAME(std::vector<Term> terms, std::vector<IntervalCondition> conditions,             \
              std::vector<double> low, std::vector<double> up);                               \
    Term NAME(std::vector<Term> terms, std::vector<IntervalCondition> conditions, double low,  \
              double up);                                                                     \
    Term NAME(std::vector<Term> terms, Partition part, int i);

    TARVEX_CONDITIONAL_AGGREGATE(and_if)
    TARVEX_CONDITIONAL_AGGREGATE(max_if)
    TARVEX_CONDITIONAL_AGGREGATE(mean_if)
    TARVEX_CONDITIONAL_AGGREGATE(min_if)
    TARVEX_CONDITIONAL_AGGREGATE(norm1_if)
    TARVEX_CONDITIONAL_AGGREGATE(average_absolute_value_if)
    TARVEX_CONDITIONAL_AGGREGATE(norm2_if)
    TARVEX_CONDITIONAL_AGGREGATE(rmsv_if)
    TARVEX_CONDITIONAL_AGGREGATE(or_if)
    TARVEX_CONDITIONAL_AGGREGATE(prod_if)
    TARVEX_CONDITIONAL_AGGREGATE(sample_variance_if)
    TARVEX_CONDITIONAL_AGGREGATE(geometric_mean_if)
    TARVEX_CONDITIONAL_AGGREGATE(standard_deviation_if)
    TARVEX_CONDITIONAL_AGGREGATE(sum_if)
    TARVEX_CONDITIONAL_AGGREGATE(variance_if)
    TARVEX_CONDITIONAL_AGGREGATE(argmax_if)
    TARVEX_CONDITIONAL_AGGREGATE(argmin_if)

#undef TARVEX_CONDITIONAL_AGGREGATE

    // The share of the terms at least (geq > 0), at most (geq < 0) or exactly (geq = 0) at
    // the threshold, over all terms or over those whose condition holds.
    Term relative_frequency(Term threshold, std::vector<Term> terms, int geq);
    Term relative_frequency_if(Term threshold, std::vector<Term> terms, int geq,
                               std::vector<SwitchCondition> conditions, std::vector<int> cases);
    Term relative_frequency_if(Term threshold, std::vector<Term> terms, int geq,
                               std::vector<SwitchCondition> conditions, int caseIndex);
    Term relative_frequency_if(Term threshold, std::vector<Term> terms, int geq,
                               std::vector<IntervalCondition> conditions,
                               std::vector<double> low, std::vector<double> up);
    Term relative_frequency_if(Term threshold, std::vector<Term> terms, int geq,
                               std::vector<IntervalCondition> conditions, double low, double up);
    Term relative_frequency_if(Term threshold, std::vector<Term> terms, int geq, Partition part,
                               int i);

    // Order statistics: [the value at a rank counted from 0, its position in the list].
    std::vector<Term> ith_smallest_value(Term index, std::vector<Term> terms);
    std::vector<Term> ith_smallest_value(int index, std::vector<Term> terms);
    std::vector<Term> ith_smallest_value(long index, std::vector<Term> terms);
    std::vector<Term> ith_largest_value(Term index, std::vector<Term> terms);
    std::vector<Term> ith_largest_value(int index, std::vector<Term> terms);
    std::vector<Term> ith_largest_value(long index, std::vector<Term> terms);
    // The sum over k of a[k] * b[k].
    Term scalar_product(std::vector<Term> a, std::vector<Term> b);

    // If-then-else: the then-branch while the condition is true, else the other; a scalar
    // branch becomes a constant.
    Term if_(Term c, Term t, Term e);
    template <class T, EnableElement<T> = 0>
    Term if_(Term c, Term t, T e);
    template <class T, EnableElement<T> = 0>
    Term if_(Term c, T t, Term e);
    template <class T, class S, EnableElement<T> = 0, EnableElement<S> = 0>
    Term if_(Term c, T t, S e);

    // Partitions of items into sets (a packing has one set more), switch and interval
    // conditions, and the indicators of their cases.
    Partition partition(int numberOfPartitions, int numberOfItems);
    Partition partition(int numberOfPartitions, int numberOfItems, std::vector<int> init);
    Partition packing(int numberOfSets, int numberOfItems);
    Partition packing(int numberOfSets, int numberOfItems, std::vector<int> init);
    SwitchCondition switch_condition(Term cond, std::vector<Term> matches);
    SwitchCondition switch_condition(Term cond, int n);
    IntervalCondition interval_condition(Term indicator);
    Term boolean(Partition part, int item, int partitionIndex);
    Term boolean(SwitchCondition c, int caseIndex);
    Term boolean(IntervalCondition c, double low, double up);

    // Structured decisions and sub-models: convex combinations, permutations, sortings of
    // terms, LP sub-models and linear equation systems (sparse: entry k of matrix sits at
    // rows[k], cols[k]; dense: n rows of n terms). A condition gates the re-solving.
    ConvexCombination convex_combination(int n);
    ConvexCombination convex_combination(std::vector<double> init);
    Permutation permutation(int numberOfPositions);
    Permutation permutation(std::vector<int> init);
    Sorting int_sorting(std::vector<Term> terms);
    Sorting float_sorting(std::vector<Term> terms);
    Sorting partial_sorting(std::vector<Term> terms, int topNumber, bool maximize);
    LP lp(std::vector<Term> objTerms, std::vector<Term> varBounds, std::vector<Term> rowBounds,
          Vector2<Term> matrix, bool maximize);
    LP lp(std::vector<Term> objTerms, std::vector<Term> varBounds, std::vector<Term> rowBounds,
          Vector2<Term> matrix, bool maximize, Term condition);
    EQSystem equation_system(std::vector<Term> matrix, std::vector<int> rows,
                             std::vector<int> cols, Vector2<Term> rhs);
    EQSystem equation_system(std::vector<Term> matrix, std::vector<int> rows,
                             std::vector<int> cols, Vector2<Term> rhs, Term condition);
    EQSystem equation_system(Vector2<Term> matrix, Vector2<Term> rhs);
    EQSystem equation_system(Vector2<Term> matrix, Vector2<Term> rhs, Term condition);

    // Freezing: a decision leaves the search, another composite stops following its
    // children; unfreezing undoes it.
    void freeze_term(Term t);
    void freeze_terms(std::vector<Term> terms);
    void unfreeze_term(Term t);
    void unfreeze_terms(std::vector<Term> terms);

    // Hints to the variable selection and conditional removal of categorical values.
    void variable_priority(Term var, Term prio);
    void variable_block(Term var, Term cond);
    void variable_assignment_preference(Term var, Term pref, Term cond);
    void remove_categorical(Term condition, Term variable, long_64 value);
    void remove_categorical(std::vector<Term> conditions, std::vector<Term> vars,
                            std::vector<long_64> values);

    // Tensors and canvases of terms or data (bool, long, double), one to six levels deep;
    // index terms into them, canvas assignment, and matrices of terms.
#define TARVEX_GRID_FACTORIES(NAME, RESULT)                  \
    RESULT NAME(const std::vector<Term>& terms);             \
    RESULT NAME(const Vector2<Term>& terms);                 \
    RESULT NAME(const Vector3<Term>& terms);                 \
    RESULT NAME(const Vector4<Term>& terms);                 \
    RESULT NAME(const Vector5<Term>& terms);                 \
    RESULT NAME(const Vector6<Term>& terms);                 \
    template <class T, EnableData<T> = 0>                    \
    RESULT NAME(const std::vector<T>& data);                 \
    template <class T, EnableData<T> = 0>                    \
    RESULT NAME(const Vector2<T>& data);                     \
    template <class T, EnableData<T> = 0>                    \
    RESULT NAME(const Vector3<T>& data);                     \
    template <class T, EnableData<T> = 0>                    \
    RESULT NAME(const Vector4<T>& data);                     \
    template <class T, EnableData<T> = 0>                    \
    RESULT NAME(const Vector5<T>& data);                     \
    template <class T, EnableData<T> = 0>                    \
    RESULT NAME(const Vector6<T>& data);
    TARVEX_GRID_FACTORIES(tensor, Tensor)
    TARVEX_GRID_FACTORIES(canvas, Canvas)
#undef TARVEX_GRID_FACTORIES
    Term index(std::vector<Term> ind, const Tensor& tensr);
    Term index(std::vector<Term> ind, const Canvas& tensr);
    Canvas assignment(Canvas canvas, std::vector<std::vector<Term>> indices,
                      std::vector<Term> values);
    std::vector<std::vector<Term>> matrix_transpose(std::vector<std::vector<Term>> A);
    std::vector<std::vector<Term>> matrix_multiplication(std::vector<std::vector<Term>> A,
                                                         std::vector<std::vector<Term>> B);

    // Random data of a stochastic environment: each draws its scenario values once.
    Term discrete_uniform(long low, long high);
    Term continuous_uniform(double low, double high);
    Term continuous_exponential(double lambda, double low, double high);
    Term discrete_exponential(double lambda, double low, double high);
    Term bernoulli(double prob);
    Term binomial(double p, long n);
    Term poisson(double lambda, double high);
    Term normal(double mean, double stdev, double low, double high);
    Term normal(double mean, double stdev);
    Term gamma(double shape, double scale, double high);
    template <class W, class V>
    Term categorical_distribution(std::vector<W> weights, std::vector<V> values);
    Term user_distribution(UserDistribution& ud);
    std::vector<Term> user_vector_distribution(UserVectorDistribution& ud);

    // Aggregation of a random term over the scenarios: a deterministic term.
    Term aggregate_mean(Term source);
    Term aggregate_min(Term source);
    Term aggregate_max(Term source);
    Term aggregate_variance(Term source);
    Term aggregate_sample_variance(Term source);
    Term aggregate_stdev(Term source);
    Term aggregate_rmsv(Term source);
    Term aggregate_aav(Term source);
    Term aggregate_geometric_mean(Term source);
    Term aggregate_and(Term source);
    Term aggregate_or(Term source);
    Term aggregate_quantile(Term source, double ratio, bool maxi);
    Term aggregate_cvar(Term source, double ratio, bool maxi);
    Term aggregate_relative_frequency_geq(Term source, Term threshold);
    Term aggregate_relative_frequency_leq(Term source, Term threshold);
    Term aggregate_relative_frequency_eq(Term source, Term threshold);
    template <class T, EnableScalar<T> = 0>
    Term aggregate_relative_frequency_geq(Term source, T threshold);
    template <class T, EnableScalar<T> = 0>
    Term aggregate_relative_frequency_leq(Term source, T threshold);
    template <class T, EnableScalar<T> = 0>
    Term aggregate_relative_frequency_eq(Term source, T threshold);

    // Terms computed by user callbacks, which must outlive the model's use of them.
    Term user_defined_term(std::vector<Term> terms, UserEvalTerm& userEval);
    Term user_defined_term(std::vector<Term> terms, UserTermFactory& userEval);
    std::vector<Term> user_defined_vector(std::vector<Term> terms, UserEvalVector& userEval,
                                          int numberOfTargets);
    std::vector<Term> user_defined_vector(std::vector<Term> terms, UserVectorFactory& userEval,
                                          int numberOfTargets);
    Term user_defined_stochastic_term(std::vector<Term> terms, UserStochTerm& userEval);
    std::vector<Term> user_defined_stochastic_vector(std::vector<Term> terms,
                                                     UserStochVector& userEval,
                                                     int numberOfTargets);
    // Keeps owner (for a binding, the object behind a callback) until the model ends, so that
    // a callback outlives every other reference to it; an ended environment keeps nothing.
    void keep_until_end(std::shared_ptr<void> owner);

    HandlePointer<Tarvex_Impl::Env> impl;

private:
    Term scenario_aggregate(AggregatorType aggType, Term source);
    Term relative_frequency_over_scenarios(Term source, Term threshold, int geq);
    template <class T>
    Term relative_frequency_over_scenarios(Term source, T threshold, int geq);
    // The wrappers of callback inputs: empty handles refused (terms) or left out (vectors).
    std::vector<Tarvex_Impl::TermWrapper*> callbackInputs(const std::vector<Term>& terms,
                                                          bool skipEmpty, const char* foreignText);
    Term unary_operator(UnaryOperator op, Term a);
    Term binary_operator(BinaryOperator op, Term a, Term b);
    template <class T>
    Term binary_operator(BinaryOperator op, Term a, T b);
    template <class T>
    Term binary_operator(BinaryOperator op, T a, Term b);
    Term aggregate(AggregatorType aggType, std::vector<Term> terms);
    Term aggregate_if(AggregatorType aggType, std::vector<Term> terms,
                      std::vector<SwitchCondition> conditions, std::vector<int> cases);
    Term aggregate_if(AggregatorType aggType, std::vector<Term> terms,
                      std::vector<SwitchCondition> conditions, int caseIndex);
    Term aggregate_if(AggregatorType aggType, std::vector<Term> terms,
                      std::vector<IntervalCondition> conditions, std::vector<double> low,
                      std::vector<double> up);
    Term aggregate_if(AggregatorType aggType, std::vector<Term> terms,
                      std::vector<IntervalCondition> conditions, double low, double up);
    Term aggregate_if(AggregatorType aggType, std::vector<Term> terms, Partition part, int i);
    bool checkCollectionSwitchInputs(
        const std::vector<Term>& terms, const std::vector<SwitchCondition>& conditions,
        const std::vector<int>& cases, const std::string& collectionName,
        std::vector<Tarvex_Impl::TermWrapper*>& termsI,
        std::vector<Tarvex_Impl::SwitchConditionWrapper*>& conditionsI);
    bool checkCollectionSwitchInputs(
        const std::vector<Term>& terms, const std::vector<SwitchCondition>& conditions,
        const std::string& collectionName, std::vector<Tarvex_Impl::TermWrapper*>& termsI,
        std::vector<Tarvex_Impl::SwitchConditionWrapper*>& conditionsI);
    bool checkCollectionIntervalInputs(
        const std::vector<Term>& terms, const std::vector<IntervalCondition>& conditions,
        int lowSize, int upSize, const std::string& collectionName,
        std::vector<Tarvex_Impl::TermWrapper*>& termsI,
        std::vector<Tarvex_Impl::IntervalConditionWrapper*>& conditionsI);
    bool checkCollectionIntervalInputs(
        const std::vector<Term>& terms, const std::vector<IntervalCondition>& conditions,
        const std::string& collectionName, std::vector<Tarvex_Impl::TermWrapper*>& termsI,
        std::vector<Tarvex_Impl::IntervalConditionWrapper*>& conditionsI);
    bool collectIntervalInputs(const std::vector<Term>& terms,
                               const std::vector<IntervalCondition>& conditions,
                               const std::string& collectionName, const char* termsText,
                               std::vector<Tarvex_Impl::TermWrapper*>& termsI,
                               std::vector<Tarvex_Impl::IntervalConditionWrapper*>& conditionsI);
    // The terms and the partition of a partition form, refused with the given text.
    std::vector<Tarvex_Impl::TermWrapper*> partitionTerms(const std::vector<Term>& terms,
                                                          const Partition& part,
                                                          const char* foreignText);
    std::vector<Term> ith_value(Term index, std::vector<Term> terms, bool maxi);
    template <class T>
    std::vector<Term> ith_value(T index, std::vector<Term> terms, bool maxi);

    // The live implementation; refuses an ended handle. A call through it (live()->...) is one
    // call of the library for the trace's decision (TraceGate), to the end of its expression.
    // From changing(), it also holds the environment in use as long as it lives.
    class Live {
    public:
        explicit Live(Tarvex_Impl::Env* e) : e_(e) {}
        Live(Tarvex_Impl::Env* e, Tarvex_Impl::EnvUse::Hold hold) : e_(e), hold_(std::move(hold)) {}
        ~Live() {
            if (entered_) Utilities::TraceGate::leave(trace_);
        }
        Live(const Live&) = delete;
        Live& operator=(const Live&) = delete;
        Tarvex_Impl::Env* operator->() {
            if (!entered_) trace_ = Utilities::TraceGate::enter();
            entered_ = true;
            return e_;
        }
        operator Tarvex_Impl::Env*() const { return e_; }

    private:
        Tarvex_Impl::Env* e_;
        Tarvex_Impl::EnvUse::Hold hold_;
        bool entered_ = false;
        Utilities::TraceGate::Entered trace_{};
    };
    Live live();
    // The live implementation for a call that builds, changes or evaluates something: holds the
    // environment in use until the returned object goes, and refuses while another call uses it.
    [[nodiscard]] Live changing(const char* operation);
    // The wrappers of terms of this environment, refused as own() refuses them.
    std::vector<Tarvex_Impl::TermWrapper*> own(const std::vector<Term>& terms,
                                               const char* foreignText);
    // A deterministic term of this environment, as constraints need their operands.
    Tarvex_Impl::TermWrapper* comparable(const Term& t);
    // Constraints of this environment.
    Tarvex_Impl::TermWrapper* own(const Constraint& c);
    std::vector<Tarvex_Impl::TermWrapper*> own(const std::vector<Constraint>& cons);
    // If-then-else over branches that are terms of this environment or numbers.
    template <class T, class E>
    Term ifThenElse(const Term& c, const T& t, const E& e);
    Tarvex_Impl::TermWrapper* branch(const Term& t);
    template <class T>
    Tarvex_Impl::TermWrapper* branch(const T& x);
    Partition makePartition(int sets, int numberOfItems, const std::vector<int>* init);
    // The decision variable behind var, for the selection hints.
    Tarvex_Impl::VariableTerm* decision(const Term& var);
    // The wrapper of a term of this environment; refuses an empty handle or a foreign term
    // with the given text.
    Tarvex_Impl::TermWrapper* own(const Term& t, const char* foreignText);
    Vector2<Tarvex_Impl::TermWrapper*> own(const Vector2<Term>& rows, const char* foreignText);
    // The sub-model factories with and without a condition (none when null).
    LP makeLP(const std::vector<Term>& objTerms, const std::vector<Term>& varBounds,
              const std::vector<Term>& rowBounds, const Vector2<Term>& matrix, bool maximize,
              const Term* condition);
    EQSystem makeSparseSystem(const std::vector<Term>& matrix, const std::vector<int>& rows,
                              const std::vector<int>& cols, const Vector2<Term>& rhs,
                              const Term* condition);
    EQSystem makeDenseSystem(const Vector2<Term>& matrix, const Vector2<Term>& rhs,
                             const Term* condition);
};

}  // namespace Tarvex

#endif
