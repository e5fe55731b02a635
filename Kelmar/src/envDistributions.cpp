// Random data drawn from built-in distributions: a raw sample, put into stratified scenario
// order and held by a random data term. Parameters are checked before anything is drawn.

#include <algorithm>
#include <climits>
#include <cmath>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/random/binomial_distribution.hpp>
#include <boost/random/gamma_distribution.hpp>
#include <boost/random/mersenne_twister.hpp>
#include <boost/random/normal_distribution.hpp>
#include <boost/random/poisson_distribution.hpp>
#include <boost/random/variate_generator.hpp>

#include "envImpl.h"
#include "general_includes.h"

namespace Tarvex_Impl {

namespace {

const char* const CONTINUOUS_LAMBDA =
    "Creating continuous expnential distribution: Parameter lamba is too small\n";
const char* const DISCRETE_LAMBDA =
    "Creating discrete expnential distribution: Parameter lamba is too small\n";
const char* const BERNOULLI_PROB = "Creating Bernoulli distribution: Probability must be in [0,1]!\n";
const char* const GAMMA_PARAMETERS =
    "Error when creating gamma distribution!\ngamma - shape and scale parameters must be "
    "positive!\n";
const char* const CATEGORICAL_EMPTY = "Creating categorical distribution: Vector of weights is empty!\n";
const char* const CATEGORICAL_DIMENSIONS =
    "Creating categorical distribution: Vectors of weights and values cannot be of different "
    "dimensions!\n";
const char* const CATEGORICAL_NEGATIVE =
    "All weights must be greater or equal zero when creating a categorical distribution!\n";
const char* const CATEGORICAL_SMALL = "Weights too small when creating categorical distribution!\n";
const char* const BINOMIAL_PROB = "Creating binomial distribution: Probability must be in [0,1]!\n";
const char* const BINOMIAL_TRIALS =
    "Creating binomial distribution: Number of trials must be in [0,2147483647]!\n";
const char* const POISSON_MEAN = "Creating Poisson distribution: Parameter lambda must be positive!\n";
const char* const POISSON_LARGE =
    "Creating Poisson distribution: Parameter lambda must not exceed 1e18!\n";
const char* const UNIFORM_FINITE =
    "Creating uniform distribution: Bounds must be finite!\n";
const char* const NORMAL_STDEV =
    "Creating normal distribution: Standard deviation must not be negative!\n";
const char* const UNIFORM_BOUNDS =
    "Creating discrete uniform distribution: Bounds must be in [-2147483648,2147483647]!\n";
const char* const EXPONENTIAL_BOUNDS =
    "Creating discrete expnential distribution: Bounds must lie within the range of long "
    "integers!\n";
// Beyond this a double no longer converts safely to a long.
const double LONG_LIMIT = 9.2e18;
// The largest Poisson mean whose variates, far into the tail, still fit a long.
const double POISSON_LIMIT = 1e18;

void refuseNaN(const char* distribution, std::initializer_list<double> parameters) {
    for (double p : parameters) {
        if (std::isnan(p))
            throw std::runtime_error(std::string("Creating ") + distribution +
                                     " distribution: Parameters must be numbers!\n");
    }
}

void refuseUnless(bool ok, const char* text) {
    if (!ok) throw std::runtime_error(text);
}

bool inIntRange(long x) { return x >= INT_MIN && x <= INT_MAX; }

// The raw sample: `size` values drawn in index order.
template <class T, class Draw>
std::vector<T> drawn(int size, Draw draw) {
    std::vector<T> raw(static_cast<size_t>(size));
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<T>(draw());
    return raw;
}

// A generator of the call's own, seeded with one draw of the global stream.
boost::random::mt19937 seededEngine() {
    return boost::random::mt19937(static_cast<uint32_t>(Utilities::myRand(0, 1000000)));
}

// The draws of dist as its own result type: an integer distribution's variates stay
// integers, also beyond 2^53.
template <class Dist>
std::vector<typename Dist::result_type> drawnFrom(int size, Dist dist) {
    boost::random::mt19937 engine = seededEngine();
    boost::random::variate_generator<boost::random::mt19937&, Dist> variate(engine, dist);
    return drawn<typename Dist::result_type>(size, [&] { return variate(); });
}

// One exponential draw of rate lambda through one uniform draw; 0 for the upper end.
double exponentialDraw(double lambda, bool& atTop) {
    const double x = Utilities::myDRand(0, 1);
    const double u = std::min(1.0, std::max(0.0, 1 - x));
    atTop = u == 0;
    return atTop ? 0.0 : -std::log(u) / lambda;
}

}  // namespace

template <class T>
TermWrapper* Env::randomData(std::vector<T> raw) {
    return createDistribution<T>(sampleDistribution<T>(std::move(raw), maxScenarios));
}

int Env::rawSampleSize(bool exponential) const {
    return std::max(maxScenarios, exponential ? 1000 : 100);
}

TermWrapper* Env::discreteUniform(long low, long high) {
    refuseUnless(inIntRange(low) && inIntRange(high), UNIFORM_BOUNDS);
    return randomData(drawn<long>(rawSampleSize(false),
                                  [&] { return Utilities::myRand(low, high); }));
}

TermWrapper* Env::continuousUniform(double low, double high) {
    refuseNaN("uniform", {low, high});
    // The uniform generator never ends over an infinite bound.
    refuseUnless(std::isfinite(low) && std::isfinite(high), UNIFORM_FINITE);
    return randomData(drawn<double>(rawSampleSize(false),
                                    [&] { return Utilities::myDRand(low, high); }));
}

TermWrapper* Env::continuousExponential(double lambda, double low, double high) {
    refuseUnless(!(lambda <= Utilities::EPSILON), CONTINUOUS_LAMBDA);
    refuseNaN("continuous exponential", {lambda, low, high});
    return randomData(drawn<double>(rawSampleSize(true), [&] {
        bool atTop = false;
        const double x = exponentialDraw(lambda, atTop);
        return atTop ? high : std::min(high, std::max(low, x));
    }));
}

TermWrapper* Env::discreteExponential(double lambda, double low, double high) {
    low = std::ceil(low);
    high = std::floor(high);
    refuseUnless(!(lambda <= Utilities::EPSILON), DISCRETE_LAMBDA);
    refuseNaN("discrete exponential", {lambda, low, high});
    refuseUnless(low <= LONG_LIMIT && high >= -LONG_LIMIT, EXPONENTIAL_BOUNDS);
    return randomData(drawn<long>(rawSampleSize(true), [&] {
        bool atTop = false;
        const double x = std::floor(exponentialDraw(lambda, atTop));
        return atTop ? high : std::min(high, std::max(low, x));
    }));
}

TermWrapper* Env::bernoulli(double prob) {
    refuseUnless(prob >= 0 && prob <= 1, BERNOULLI_PROB);
    return randomData(drawn<long>(rawSampleSize(false),
                                  [&] { return Utilities::acceptProb(prob) ? 1L : 0L; }));
}

TermWrapper* Env::binomial(double p, long n) {
    refuseUnless(p >= 0 && p <= 1, BINOMIAL_PROB);
    refuseUnless(n >= 0 && n <= INT_MAX, BINOMIAL_TRIALS);
    // Drawn as long: the generator computes n + 1 in its integer type, which an int cannot
    // hold for the largest count; below it the draws are those of the int form.
    return randomData(
        drawnFrom(rawSampleSize(false), boost::random::binomial_distribution<long, double>(n, p)));
}

TermWrapper* Env::poisson(double lambda, double high) {
    refuseNaN("Poisson", {lambda, high});
    refuseUnless(lambda > 0 && std::isfinite(lambda), POISSON_MEAN);
    refuseUnless(lambda <= POISSON_LIMIT, POISSON_LARGE);
    high = std::floor(high);
    // Drawn as long, so that means beyond the int range give their variates; for means whose
    // variates fit an int the draws are those of the int form. They stay integers: capped by a
    // bound within the long range, and by a bound below it (as doubles) all at that bound.
    std::vector<long> raw =
        drawnFrom(rawSampleSize(false), boost::random::poisson_distribution<long, double>(lambda));
    if (high < -LONG_LIMIT) return randomData(std::vector<double>(raw.size(), high));
    if (high < LONG_LIMIT) {
        for (long& x : raw) x = std::min(x, static_cast<long>(high));
    }
    return randomData(std::move(raw));
}

TermWrapper* Env::normal(double mean, double stdev, double low, double high) {
    refuseNaN("normal", {mean, stdev, low, high});
    refuseUnless(stdev >= 0, NORMAL_STDEV);
    std::vector<double> raw =
        drawnFrom(rawSampleSize(false), boost::random::normal_distribution<double>(mean, stdev));
    for (double& x : raw) x = std::min(std::max(x, low), high);
    return randomData(std::move(raw));
}

TermWrapper* Env::normal(double mean, double stdev) {
    refuseNaN("normal", {mean, stdev});
    refuseUnless(stdev >= 0, NORMAL_STDEV);
    return randomData(
        drawnFrom(rawSampleSize(false), boost::random::normal_distribution<double>(mean, stdev)));
}

TermWrapper* Env::gamma(double shape, double scale, double high) {
    refuseUnless(!(shape < Utilities::EPSILON || scale < Utilities::EPSILON), GAMMA_PARAMETERS);
    refuseNaN("gamma", {shape, scale, high});
    std::vector<double> raw =
        drawnFrom(rawSampleSize(false), boost::random::gamma_distribution<double>(shape, 1.0));
    for (double& x : raw) x = std::min(std::max(x * scale, 0.0), high);
    return randomData(std::move(raw));
}

template <class W, class V>
TermWrapper* Env::categoricalDistribution(std::vector<W> weights, std::vector<V> values) {
    refuseUnless(!weights.empty(), CATEGORICAL_EMPTY);
    refuseUnless(weights.size() == values.size(), CATEGORICAL_DIMENSIONS);
    double sum = 0;
    for (W w : weights) {
        refuseNaN("categorical", {static_cast<double>(w)});
        refuseUnless(w >= 0, CATEGORICAL_NEGATIVE);
        sum += static_cast<double>(w);
    }
    refuseUnless(sum >= Utilities::EPSILON, CATEGORICAL_SMALL);
    std::vector<double> cumulative(weights.size());
    for (size_t i = 0; i < weights.size(); ++i)
        cumulative[i] = static_cast<double>(weights[i]) / sum + (i > 0 ? cumulative[i - 1] : 0.0);
    // The first category whose cumulative weight exceeds the draw; the last when rounding
    // leaves none.
    return randomData(drawn<V>(rawSampleSize(false), [&]() -> V {
        const double x = Utilities::myDRand(0, 1);
        const auto found = std::upper_bound(cumulative.begin(), cumulative.end(), x);
        const size_t index = found == cumulative.end() ? cumulative.size() - 1
                                                       : static_cast<size_t>(found - cumulative.begin());
        return values[index];
    }));
}

#define TARVEX_CATEGORICAL(W)                                                                \
    template TermWrapper* Env::categoricalDistribution<W, int>(std::vector<W>, std::vector<int>); \
    template TermWrapper* Env::categoricalDistribution<W, long>(std::vector<W>,               \
                                                                std::vector<long>);            \
    template TermWrapper* Env::categoricalDistribution<W, float>(std::vector<W>,              \
                                                                 std::vector<float>);          \
    template TermWrapper* Env::categoricalDistribution<W, double>(std::vector<W>,             \
                                                                  std::vector<double>);        \
    template TermWrapper* Env::categoricalDistribution<W, bool>(std::vector<W>,               \
                                                                std::vector<bool>);

TARVEX_CATEGORICAL(int)
TARVEX_CATEGORICAL(long)
TARVEX_CATEGORICAL(float)
TARVEX_CATEGORICAL(double)

#undef TARVEX_CATEGORICAL

}  // namespace Tarvex_Impl
