// Random data terms: the stratified scenario order of a raw sample, the term that holds the
// ordered values, and the samples that user distributions draw.

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "env.h"
#include "envImpl.h"
#include "mutableData.h"
#include "pca.h"
#include "permutation.h"
#include "sampleCount.h"
#include "termWrapper.h"
#include "userCode.h"

namespace Tarvex_Impl {

namespace {

const char* const NON_STOCHASTIC = "Creating random data for non-stochastic environment!\n";
const char* const NOT_FINITE = "Creating random data: Samples must be finite numbers!\n";
const char* const SHORT_SAMPLE =
    "Creating random data from a user distribution: sample_n must return at least one value "
    "per scenario!\n";
const char* const SHORT_ROWS =
    "Creating random data from a user vector distribution: sample_n must return at least one "
    "row per scenario!\n";
const char* const RAGGED_ROWS = "All vectors in data must have the same size.";

template <class T>
bool finite(T x) {
    return std::isfinite(static_cast<double>(x));
}

template <class T>
void refuseNonFinite(const std::vector<T>& raw) {
    for (const T& x : raw) {
        if (!finite(x)) throw std::runtime_error(NOT_FINITE);
    }
}

template <>
void refuseNonFinite(const std::vector<bool>&) {}

template <class T>
void sortAscending(std::vector<T>& raw) {
    std::sort(raw.begin(), raw.end());
}

// False before true.
template <>
void sortAscending(std::vector<bool>& raw) {
    const size_t falses = static_cast<size_t>(std::count(raw.begin(), raw.end(), false));
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = i >= falses;
}

// The boundary of stratum i when `count` sorted positions are cut into k strata.
int boundary(int i, int count, int k) {
    return static_cast<int>(std::round(i * (static_cast<double>(count) / k)));
}

// One shuffled permutation of s positions, read through f(j, pi[j]) for j < s.
template <class F>
void shuffled(int s, F f) {
    DataStructures::Permutation<int> pi(s);
    pi.permute();
    for (int j = 0; j < s; ++j) f(j, pi[j]);
}

// The sorted positions, in stratified scenario order, of `number` of n sorted values cut
// into k strata: each full block of k scenarios holds one position of every stratum.
std::vector<int> stratifiedPositions(int n, int number, int k) {
    std::vector<int> p(static_cast<size_t>(number));
    const int frat = n / k;
    const bool all = number == n;
    const int per = all ? frat : number / k;
    int t = per * k;
    for (int i = 0; i < k; ++i) {
        const int lo = boundary(i, n, k);
        const int hi = boundary(i + 1, n, k);
        const int len = hi - lo;
        const int nlen = all ? len : boundary(i + 1, number, k) - boundary(i, number, k);
        // Every value of a stratum counts up from its bottom; a part counts down from its top.
        auto position = [&](int offset) { return all ? lo + offset : hi - 1 - offset; };
        shuffled(std::max(len, nlen), [&](int j, int pj) {
            if (j < per)
                p[static_cast<size_t>(i + j * k)] = position(pj);
            else if (j == per && nlen == per + 1)
                p[static_cast<size_t>(t++)] = position(pj);
        });
    }
    std::vector<int> r(static_cast<size_t>(number));
    const auto block = [&](int start, int size) {
        shuffled(size, [&](int j, int pj) {
            r[static_cast<size_t>(start + j)] = p[static_cast<size_t>(start + pj)];
        });
    };
    for (int m = 0; m < per; ++m) block(m * k, k);
    if (per * k < number) block(per * k, number - per * k);
    return r;
}

template <class T>
DataStructures::Value storedValue(T x) {
    return DataStructures::Value(x);
}

// Stores and scenario leaves hold a bool as the integer 0 or 1.
template <>
DataStructures::Value storedValue(bool x) {
    return DataStructures::Value(long_64(x ? 1 : 0));
}

}  // namespace

template <class T>
std::vector<T> Env::sampleDistribution(std::vector<T> raw, int number) {
    const int n = static_cast<int>(raw.size());
    if (number < 1) number = n;
    TARVEX_ASSERT(n >= maxScenarios && number <= n);
    refuseNonFinite(raw);
    sortAscending(raw);
    std::vector<T> values;
    values.reserve(static_cast<size_t>(number));
    for (int pos : stratifiedPositions(n, number, redScenarios))
        values.push_back(raw[static_cast<size_t>(pos)]);
    return values;
}

std::vector<int> Env::sampledRows(const std::vector<std::vector<double>>& raw, int number) {
    const int n = static_cast<int>(raw.size());
    if (number < 1) number = n;
    TARVEX_ASSERT(n >= maxScenarios && number <= n);
    for (const std::vector<double>& row : raw) refuseNonFinite(row);
    const std::pair<std::vector<std::vector<int>>, std::vector<double>> components = pca(raw);
    std::vector<int> rows;
    rows.reserve(static_cast<size_t>(number));
    if (components.second.empty()) {
        {
            Utilities::TraceLine line(std::cout);
            line << "Warning: Data has no variance!\n";
            line.flush();
        }
        for (int i = 0; i < number; ++i) rows.push_back(i % n);
        return rows;
    }
    // A component is chosen with probability equal to its share of the variance.
    const double x = Utilities::myDRand(0, 1);
    size_t choice = 0;
    double cumulative = 0;
    for (size_t c = 0; c < components.second.size(); ++c) {
        cumulative += components.second[c];
        if (cumulative >= x) {
            choice = c;
            break;
        }
    }
    const std::vector<int>& ordering = components.first[choice];
    for (int pos : stratifiedPositions(n, number, redScenarios))
        rows.push_back(ordering[static_cast<size_t>(pos)]);
    return rows;
}

template <class T>
TermWrapper* Env::createDistribution(std::vector<T> values) {
    if (stochEnv == nullptr) throw std::runtime_error(NON_STOCHASTIC);
    TARVEX_ASSERT((int)values.size() >= maxScenarios);
    TermWrapper* w = new TermWrapper(this);
    const int dataIndex = static_cast<int>(data.size());
    MutableData* leaf = new MutableData(this, 0, 0, DataStructures::Value(static_cast<T>(values[0])));
    leaf->setNonDeterministic();
    const int s = static_cast<int>(stochastics.size());
    stochastics.emplace_back(0, maxScenarios);
    Stochastic& store = stochastics.back();
    store.reset();
    std::vector<MutableData*> scenarioLeaves;
    for (int r = 0; r < maxScenarios; ++r) {
        const DataStructures::Value v = storedValue<T>(values[static_cast<size_t>(r)]);
        store.append(v);
        if (r >= redScenarios) continue;
        MutableData* scenarioLeaf = new MutableData(stochEnv, 0, 0, v);
        w->scenTerms.push_back(scenarioLeaf);
        scenarioLeaves.push_back(scenarioLeaf);
    }
    // the two records of the leaf are made together or not at all
    stochScenarioIn.reserve(stochScenarioIn.size() + 1);
    scenarioInData[0].emplace_back(s, dataIndex);
    stochScenarioIn.push_back(std::move(scenarioLeaves));
    TARVEX_ASSERT(scenarioInData[0].size() == stochScenarioIn.size());
    w->repeatTerm = leaf;
    return w;
}

// A sample of integers is sorted as integers: each value stands where its double stood among
// the same values as reals, so every scenario takes the value it took as a real, now exact.
TermWrapper* Env::userDistribution(Tarvex::UserDistribution& ud) {
    const Tarvex::UserSample raw =
        UserCode::run([&] { return ud.exact_sample_n(std::max(maxScenarios, 100)); });
    if (static_cast<int>(raw.size()) < maxScenarios)
        throw std::runtime_error(std::string(SHORT_SAMPLE) +
                                 sampleCountLine(raw.size(), maxScenarios, "values"));
    if (raw.integral()) return createDistribution<long>(sampleDistribution<long>(raw.integers(), maxScenarios));
    return createDistribution<double>(sampleDistribution<double>(raw.reals(), maxScenarios));
}

// The data are integers when every value of every row is one; the rows are chosen by their
// values as reals.
std::vector<TermWrapper*> Env::userVectorDistribution(Tarvex::UserVectorDistribution& ud) {
    const std::vector<Tarvex::UserSample> raw =
        UserCode::run([&] { return ud.exact_sample_n(std::max(maxScenarios, 100)); });
    if (static_cast<int>(raw.size()) < maxScenarios)
        throw std::runtime_error(std::string(SHORT_ROWS) +
                                 sampleCountLine(raw.size(), maxScenarios, "rows"));
    std::vector<std::vector<double>> reals;
    reals.reserve(raw.size());
    bool integral = true;
    for (const Tarvex::UserSample& row : raw) {
        if (row.size() != raw[0].size()) throw std::runtime_error(RAGGED_ROWS);
        reals.push_back(row.reals());
        integral = integral && row.integral();
    }
    const std::vector<int> rows = sampledRows(reals, maxScenarios);
    const size_t dim = raw[0].size();
    std::vector<TermWrapper*> result(dim);
    for (size_t c = 0; c < dim; ++c) {
        std::vector<long> integers;
        std::vector<double> values;
        for (int r : rows) {
            const Tarvex::UserSample& row = raw[static_cast<size_t>(r)];
            if (integral)
                integers.push_back(row.integer(c));
            else
                values.push_back(row.real(c));
        }
        result[c] = integral ? createDistribution<long>(integers) : createDistribution<double>(values);
    }
    return result;
}

#define TARVEX_RANDOM_DATA(T)                                                  \
    template std::vector<T> Env::sampleDistribution<T>(std::vector<T>, int);   \
    template TermWrapper* Env::createDistribution<T>(std::vector<T>);

TARVEX_RANDOM_DATA(long)
TARVEX_RANDOM_DATA(double)
TARVEX_RANDOM_DATA(int)
TARVEX_RANDOM_DATA(float)
TARVEX_RANDOM_DATA(bool)

#undef TARVEX_RANDOM_DATA

}  // namespace Tarvex_Impl
