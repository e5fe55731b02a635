#include "convexCombinationObject.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "compensatedSum.h"
#include "constructionMark.h"
#include "envImpl.h"
#include "indexCheck.h"
#include "operatorFactories.h"
#include "termWrapper.h"
#include "variableTerm.h"

namespace Tarvex_Impl {

namespace {

const char* const WEIGHT_RANGE_ERROR =
    "Initialization of convex combination fails as initialization vector contains values "
    "outisde of [0,1]!\n";
const char* const SUM_ERROR =
    "Initialization of convex combination fails as initialization vector does not sum to 1!\n";
const char* const WEIGHT_COUNT_ERROR =
    "Error in ConvexCombination! A convex combination needs at least two weights\n";
// Decisions below this contribute nothing.
const double THRESHOLD = 0.00001;

// The sum the weights divide by, as the sum term takes it: in index order from 0.
double sumInOrder(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values) sum += v;
    return sum;
}

// The doubles d near w s whose quotient d / s rounds to w, within [THRESHOLD, 1].
std::vector<double> startsFor(double w, double s) {
    std::vector<double> found;
    const double near = w * s;
    for (double d : {near, std::nextafter(near, 0.0), std::nextafter(near, 2.0)})
        if (d >= THRESHOLD && d <= 1 && d / s == w) found.push_back(d);
    return found;
}

// The sum of the starts, nearly exact, for aiming at s.
double closeSum(const std::vector<double>& values) {
    CompensatedSum sum;
    for (double v : values) sum.add(v);
    return sum.total();
}

// Starts near the weights times s, each one whose quotient by s rounds to its weight, that add
// up to s exactly: the first of each, then, while their sum misses s, each in turn moved to
// another of its choices where that brings their exact sum nearer s (over a few hundred weights
// only the first).
bool startsSummingTo(const std::vector<double>& weights, double s, std::vector<double>& starts) {
    std::vector<std::vector<double>> choices(weights.size());
    for (size_t l = 0; l < weights.size(); ++l) {
        choices[l] = weights[l] == 0 ? std::vector<double>{0.0} : startsFor(weights[l], s);
        if (choices[l].empty()) return false;
        starts[l] = choices[l][0];
    }
    for (size_t l = 0; l < weights.size() && sumInOrder(starts) != s && weights.size() <= 300; ++l) {
        const double miss = s - closeSum(starts);
        for (double c : choices[l]) {
            const double move = c - starts[l];
            if (move * miss > 0 && std::fabs(miss - move) < std::fabs(miss)) {
                starts[l] = c;
                break;
            }
        }
    }
    return sumInOrder(starts) == s;
}

// The sums near 1 tried, half on each side: enough for every vector of up to ten weights a model
// states (none of 2,000 random ones missed; 64 sums missed 3 of 400), at 30 ms at most for 300.
constexpr int SUMS_TRIED = 1024;

// Starts whose weights read the given ones exactly, where those sum to 1 within rounding: each
// weight is its start over the sum of the starts, so the starts are the weights times a sum s
// near 1 (1 first, then the doubles next to it, alternately below and above), chosen so that
// they add up to s exactly. A weight of 0 starts at 0; one below the threshold cannot be kept.
// Weights that no s of those tried serves start as given.
std::vector<double> exactStarts(const std::vector<double>& weights) {
    const double unit = std::numeric_limits<double>::epsilon();
    if (weights.size() < 3 || std::fabs(sumInOrder(weights) - 1) > weights.size() * unit) return weights;
    std::vector<double> starts(weights.size());
    double below = 1, above = 1;
    for (int k = 0; k < SUMS_TRIED; ++k) {
        double& s = k % 2 == 0 ? below : above;
        if (k > 0) s = std::nextafter(s, k % 2 == 0 ? 0.0 : 2.0);
        if (startsSummingTo(weights, s, starts)) return starts;
    }
    return weights;
}

// The weights the terms built over the decisions read (see buildNary), computed as they compute
// them from scratch.
std::vector<double> weightsOf(const std::vector<DataStructures::Value>& decisions) {
    using DataStructures::Value;
    std::vector<Value> raw;
    Value sum(long_64(0));
    for (const Value& d : decisions) {
        raw.push_back(d < Value(THRESHOLD) ? Value(long_64(0)) : d);
        sum += raw.back();
    }
    const bool positive = sum > Value(Utilities::EPSILON);
    std::vector<double> weights;
    for (const Value& x : raw)
        weights.push_back(positive ? (x / sum).getDoubleValue() : 1.0 / static_cast<double>(raw.size()));
    return weights;
}

}  // namespace

bool ConvexCombination::restoreFreshStarts(const std::vector<TermWrapper*>& decisions) {
    std::vector<DataStructures::Value> values;
    for (TermWrapper* d : decisions) values.push_back(d->getTerm(-1)->getValue());
    const std::vector<double> starts = exactStarts(weightsOf(values));
    bool moved = false;
    for (size_t l = 0; l < decisions.size(); ++l) {
        const DataStructures::Value start(starts[l]);
        if (Term::identical(values[l], start)) continue;
        static_cast<VariableTerm*>(decisions[l]->getTerm(-1))->set(starts[l]);
        for (Term* copy : decisions[l]->scenTerms) static_cast<VariableTerm*>(copy)->set(starts[l]);
        moved = true;
    }
    return moved;
}

ConvexCombination::ConvexCombination(Env* e, int n) : EnvObject(e), n(n), start(randomStarts(n)) {
    signIn(e);
}

ConvexCombination::ConvexCombination(Env* e, std::vector<double> init)
    : EnvObject(e), n(static_cast<int>(init.size())), start(checkedStarts(init)) {
    signIn(e);
}

ConvexCombination* ConvexCombination::create(Env* e, int n) {
    return ConstructionMark::guarded(*e, [&] { return (new ConvexCombination(e, n))->build(); });
}

ConvexCombination* ConvexCombination::create(Env* e, std::vector<double> init) {
    return ConstructionMark::guarded(
        *e, [&] { return (new ConvexCombination(e, std::move(init)))->build(); });
}

ConvexCombination::~ConvexCombination() {}

void ConvexCombination::setEnvironment(Env* e) { signInAsObject(e); }

TermWrapper* ConvexCombination::get(int i) const {
    checkIndex(i, indicator.size(), "ConvexCombination");
    return indicator[static_cast<size_t>(i)];
}

TermWrapper* ConvexCombination::getVariable(int i) const {
    checkIndex(i, variables.size(), "ConvexCombination");
    return variables[static_cast<size_t>(i)];
}

// Two weights rest on one decision, so one draw; more weights on one decision each. A
// refused count draws nothing.
std::vector<double> ConvexCombination::randomStarts(int n) {
    std::vector<double> start;
    const int draws = n < 2 ? 0 : (n == 2 ? 1 : n);
    for (int l = 0; l < draws; ++l) start.push_back(Utilities::myDRand(0, 1));
    return start;
}

std::vector<double> ConvexCombination::checkedStarts(std::vector<double> init) {
    double sum = 0;
    for (size_t i = 0; i < init.size(); ++i) {
        const double v = init[i];
        if (!(v >= 0 && v <= 1)) {  // a value that is not a number is outside as well
            Utilities::TraceLine line(std::cout);
            line << "convex init val -> " << v;
            line.endl();
            // the first line alone would call a gap in the data a value outside [0, 1]
            if (std::isnan(v))
                throw std::runtime_error(std::string(WEIGHT_RANGE_ERROR) + "The initial weight " +
                                         std::to_string(i) +
                                         " is NaN: a decision's initial value must be a number.\n");
            throw std::runtime_error(WEIGHT_RANGE_ERROR);
        }
        sum += v;
    }
    if (std::fabs(sum - 1) > 0.001) {
        Utilities::TraceLine line(std::cout);
        line << "convex init sum -> " << sum;
        line.endl();
        throw std::runtime_error(SUM_ERROR);
    }
    return exactStarts(init);
}

// The count is checked before the object signs in, so a refused request leaves nothing.
void ConvexCombination::signIn(Env* e) {
    std::cout << "Tarvex_Impl::ConvexCombination(Env,int)\n";
    if (n < 2) throw std::runtime_error(WEIGHT_COUNT_ERROR);
    setEnvironment(e);
}

// Apart from the constructor, so that a combination that fails part way is a whole object
// that undoing the construction deletes with the rest.
ConvexCombination* ConvexCombination::build() {
    Utilities::TraceLine(std::cout) << "Creating " << n - 1 << " continuous variables\n";
    if (n == 2) {
        buildPair(start[0]);
    } else {
        buildNary(start);
    }
    start = std::vector<double>();
    return this;
}

void ConvexCombination::buildPair(double start) {
    TermWrapper* x = env->continuous(0, 1, start);
    indicator.push_back(x);
    variables.push_back(x);
    indicator.push_back(binaryOperator(Tarvex::Bminus, env->createConstant(long_64(1)), x));
}

// w_l = x_l / sum of x when that sum exceeds EPSILON, else 1/n; x_l is d_l cut to 0 below
// the threshold.
void ConvexCombination::buildNary(const std::vector<double>& start) {
    for (int l = 0; l < n; ++l) {
        TermWrapper* threshold = env->createConstant(THRESHOLD);
        TermWrapper* zero = env->createConstant(long_64(0));
        TermWrapper* d = env->createVariable(n, l, true, start[static_cast<size_t>(l)]);
        variables.push_back(d);
        TermWrapper* below = binaryOperator(Tarvex::Blower, d, threshold);
        rawDecisions.push_back(env->createIfTerm({below, zero, d}));
    }
    env->convexCombinations.push_back(variables);
    TermWrapper* rawSum = env->createAggregator(Tarvex::Asum, rawDecisions);
    TermWrapper* uniform = env->createConstant(1.0 / n);
    TermWrapper* epsilon = env->createConstant(Utilities::EPSILON);
    TermWrapper* positive = binaryOperator(Tarvex::Bgreater, rawSum, epsilon);
    for (int l = 0; l < n; ++l) {
        TermWrapper* share = binaryOperator(Tarvex::Bover, rawDecisions[static_cast<size_t>(l)], rawSum);
        indicator.push_back(env->createIfTerm({positive, share, uniform}));
    }
}

}  // namespace Tarvex_Impl
