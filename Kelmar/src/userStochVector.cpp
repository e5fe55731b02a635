/*
 * Draws samples for several outputs at once from a user sampler fed with the current feature
 * values, one row per scenario. update goes straight to fromScratch, which runs the sampler, lets
 * checkSample verify shape and finiteness, and passes the rows to publish. If store is empty,
 * publish writes to the leaves that definition built; otherwise it refills the environment's
 * stores, one per output. The node's own value carries no result.
 */
#include "userStochVector.h"

#include <cmath>
#include <iostream>
#include <stdexcept>
#include <string>

#include "env.h"
#include "envImpl.h"
#include "mutableData.h"
#include "sampleCount.h"
#include "userCode.h"
#include "userInputs.h"
#include "userStochTerm.h"

namespace Tarvex_Impl {

using DataStructures::Value;

namespace {

const char* const BAD_SAMPLE_ROWS =
    "Error in user defined stochastic vector!\nsample_n must return exactly one row per "
    "scenario, each with one finite value per output\n";
const char* const NOT_INTEGRAL_ROWS =
    "Error in user defined stochastic vector!\nsample_n must return integers (whole numbers within "
    "the 64-bit range), as it did when the vector was made\n";

}  // namespace

// The stores are given by index, in output order. publish reads column t of every row for store t,
// so there must not be more stores than outputs.
UserDefinedStochasticVector::UserDefinedStochasticVector(Env* e, std::vector<Term*> c,
                                                         Tarvex::UserStochVector& sampler,
                                                         int outputs, int scenarios,
                                                         std::vector<int> stores)
    : EnvObject(e), Function(e, c, true), userStoch(sampler), numberOfScenarios(scenarios),
      numberOfTargets(outputs), store(stores), value(false) {
    std::cout << "UserDefinedStochasticVector(Tarvex_Impl::Env*,vector<Tarvex_Impl::Term*>,"
                 "Tarvex::UserStochVector&,int,int,std::vector<Tarvex_Impl::Stochastic*>)\n";
    definition();
}

// Leaves store empty, which is what makes definition build leaves and publish write to them.
UserDefinedStochasticVector::UserDefinedStochasticVector(Env* e, std::vector<Term*> c,
                                                         Tarvex::UserStochVector& sampler,
                                                         int outputs, int scenarios)
    : EnvObject(e), Function(e, c, true), userStoch(sampler), numberOfScenarios(scenarios),
      numberOfTargets(outputs), value(false) {
    std::cout << "UserDefinedStochasticVector(Tarvex_Impl::Env*,vector<Tarvex_Impl::Term*>,"
                 "Tarvex::UserStochVector&,int,int)\n";
    definition();
}

UserDefinedStochasticVector::~UserDefinedStochasticVector() {}

// As the term's (UserDefinedStochasticTerm::definition): the twin's features are one scenario's.
void UserDefinedStochasticVector::definition() {
    if (!deterministic && !store.empty()) randomFeatures();
    if (!store.empty()) return;
    // Indexed by scenario, then output: 3 scenarios with 2 outputs give 3 rows of 2 leaves.
    targets.resize(static_cast<size_t>(numberOfScenarios));
    for (std::vector<MutableData*>& row : targets) {
        for (int t = 0; t < numberOfTargets; ++t) {
            row.push_back(new MutableData(env, level + 1, layer, Value(long_64(0))));
            publishesTo(row.back());
        }
    }
}

// outputs is a flat list, unlike targets; definition appends to it scenario by scenario.
void UserDefinedStochasticVector::publishesTo(MutableData* leaf) {
    leaf->producedBy(this);
    outputs.push_back(leaf);
}

// publish indexes rows and targets without bounds checks of its own, so this has to pass first.
void UserDefinedStochasticVector::checkSample(const std::vector<Tarvex::UserSample>& sample, int scenarios,
                                              int outputs) {
    if (static_cast<int>(sample.size()) != scenarios)
        throw std::runtime_error(std::string(BAD_SAMPLE_ROWS) +
                                 sampleCountLine(sample.size(), scenarios, "rows"));
    for (const Tarvex::UserSample& row : sample) {
        if (static_cast<int>(row.size()) != outputs) throw std::runtime_error(BAD_SAMPLE_ROWS);
        for (size_t t = 0; t < row.size(); ++t) {
            if (!std::isfinite(row.real(t))) throw std::runtime_error(BAD_SAMPLE_ROWS);
        }
    }
}

// A single row of doubles makes the whole sample count as real; a sample without rows counts as
// integral.
bool UserDefinedStochasticVector::integers(const std::vector<Tarvex::UserSample>& sample) {
    for (const Tarvex::UserSample& row : sample) {
        if (!row.integral()) return false;
    }
    return true;
}

// A sample that does not fit the data's type is refused before anything is set.
void UserDefinedStochasticVector::publish(const std::vector<Tarvex::UserSample>& sample) {
    // For integral data a double is accepted only if it is whole and fits 64 bits: 2.0 becomes the
    // integer 2, while 2.5 throws.
    const auto value = [&](size_t s, size_t t) {
        return UserDefinedStochasticTerm::sampled(sample[s], t, integral, NOT_INTEGRAL_ROWS);
    };
    // The converted values are dropped; only the exception matters. Otherwise a bad entry in the
    // last row would be found after earlier leaves or stores had changed.
    for (size_t s = 0; s < sample.size(); ++s) {
        for (size_t t = 0; t < sample[s].size(); ++t) value(s, t);
    }
    if (store.empty()) {
        for (size_t s = 0; s < sample.size(); ++s) {
            for (size_t t = 0; t < sample[s].size(); ++t) targets[s][t]->set(value(s, t));
        }
        return;
    }
    // The sample is ordered by scenario but each store belongs to one output, so the loops are
    // swapped here. Appending in row order puts scenario s at position s.
    for (size_t t = 0; t < store.size(); ++t) {
        Stochastic& st = env->getStochastic(store[t]);
        st.reset();
        for (size_t s = 0; s < sample.size(); ++s) st.append(value(s, t));
    }
}

Value UserDefinedStochasticVector::update(bool) {
    std::cout << "UserDefinedStochasticTerm: calling update\n";
    return fromScratch();
}

Value UserDefinedStochasticVector::fromScratch() {
    if (deferredWhileRestoring()) return value;
    std::cout << "UserDefinedStochasticVector: calling fromScratch\n";
    const std::vector<double> features = UserInputs::all(child);
    std::cout << "calling recompute\n";
    // Cleared before the sampler runs, so that one that throws leaves no old changes queued.
    todo.clear();
    const std::vector<Tarvex::UserSample> sample =
        UserCode::run([&] { return userStoch.exact_sample_n(features, numberOfScenarios); });
    checkSample(sample, numberOfScenarios, numberOfTargets);
    publish(sample);
    std::cout << "fromScratch returning value\n";
    return value;
}

}  // namespace Tarvex_Impl
