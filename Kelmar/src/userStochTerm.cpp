#include "userStochTerm.h"

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

#include "env.h"
#include "envImpl.h"
#include "general_includes.h"
#include "mutableData.h"
#include "sampleCount.h"
#include "userCode.h"
#include "userInputs.h"

namespace Tarvex_Impl {

using DataStructures::Value;

namespace {

const char* const BAD_SAMPLE =
    "Error in user defined stochastic term!\nsample_n must return exactly one finite value "
    "per scenario\n";
const char* const NOT_INTEGRAL =
    "Error in user defined stochastic term!\nsample_n must return integers (whole numbers within "
    "the 64-bit range), as it did when the term was made\n";

// The doubles from -2^63 up to below 2^63 hold integers of 64 bits.
constexpr double BEYOND_LONG = 9223372036854775808.0;

}  // namespace

// The factories refuse random features before they build a node: a node that meets one is the
// library's fault.
void randomFeatures() {
    const char* const text =
        "Error in creation of user defined stochastic term!\nFeature terms must be deterministic\n";
    std::cout << text << std::flush;
    Utilities::error(nullptr, 0, text, Utilities::ENR);
}

UserDefinedStochasticTerm::UserDefinedStochasticTerm(Env* e, std::vector<Term*> c,
                                                     Tarvex::UserStochTerm& sampler,
                                                     int scenarios, int s)
    : EnvObject(e), Function(e, c, true), userStoch(sampler), numberOfScenarios(scenarios),
      store(s), value(false) {
    std::cout << "UserDefinedStochasticTerm(Tarvex_Impl::Env*,vector<Tarvex_Impl::Term*>,"
                 "Tarvex::UserStochTerm&,Tarvex_Impl::Stochastic*)\n";
    definition();
}

UserDefinedStochasticTerm::UserDefinedStochasticTerm(Env* e, std::vector<Term*> c,
                                                     Tarvex::UserStochTerm& sampler,
                                                     int scenarios)
    : EnvObject(e), Function(e, c, true), userStoch(sampler), numberOfScenarios(scenarios),
      store(-1), value(false) {
    std::cout << "UserDefinedStochasticTerm(Tarvex_Impl::Env*,vector<Tarvex_Impl::Term*>,"
                 "Tarvex::UserStochTerm&,int)\n";
    definition();
}

UserDefinedStochasticTerm::~UserDefinedStochasticTerm() {}

// The first sample is drawn and checked by the factory before anything is built, and
// published then. Only the main node's features say whether they are random: the twin's are
// the features' copies of one scenario, which keep their main term's flag where they read random
// cells (a scenario statistic over a tensor, canvas or index read is the same in every scenario
// all the same).
void UserDefinedStochasticTerm::definition() {
    if (!deterministic && store >= 0) randomFeatures();
    if (store >= 0) return;
    for (int i = 0; i < numberOfScenarios; ++i)
        publishesTo(new MutableData(env, level + 1, layer, Value(long_64(0))));
}

void UserDefinedStochasticTerm::publishesTo(MutableData* leaf) {
    leaf->producedBy(this);
    outputs.push_back(leaf);
    if (store < 0) targets.push_back(leaf);
}

void UserDefinedStochasticTerm::checkSample(const Tarvex::UserSample& sample, int scenarios) {
    if (static_cast<int>(sample.size()) != scenarios)
        throw std::runtime_error(std::string(BAD_SAMPLE) +
                                 sampleCountLine(sample.size(), scenarios, "values"));
    for (size_t i = 0; i < sample.size(); ++i) {
        if (!std::isfinite(sample.real(i))) throw std::runtime_error(BAD_SAMPLE);
    }
}

Value UserDefinedStochasticTerm::sampled(const Tarvex::UserSample& sample, size_t i, bool integral,
                                         const char* refusal) {
    if (!integral) return Value(sample.real(i));
    if (sample.integral()) return Value(sample.integer(i));
    const double x = sample.real(i);
    if (x != std::floor(x) || x < -BEYOND_LONG || x >= BEYOND_LONG) throw std::runtime_error(refusal);
    return Value(static_cast<long_64>(x));
}

// The store holds exactly the latest sample, also across the evaluations that do not
// sample again.
// A sample that does not fit the data's type is refused before anything is set.
void UserDefinedStochasticTerm::publish(const Tarvex::UserSample& sample) {
    for (size_t i = 0; i < sample.size(); ++i) sampled(sample, i, integral, NOT_INTEGRAL);
    if (store < 0) {
        for (size_t i = 0; i < sample.size(); ++i) targets[i]->set(sampled(sample, i, integral, NOT_INTEGRAL));
        return;
    }
    Stochastic& st = env->getStochastic(store);
    st.reset();
    for (size_t i = 0; i < sample.size(); ++i) st.append(sampled(sample, i, integral, NOT_INTEGRAL));
}

Value UserDefinedStochasticTerm::update(bool) {
    std::cout << "UserDefinedStochasticTerm: calling update\n";
    return fromScratch();
}

Value UserDefinedStochasticTerm::fromScratch() {
    if (deferredWhileRestoring()) return value;
    std::cout << "UserDefinedStochasticTerm: calling fromScratch\n";
    const std::vector<double> features = UserInputs::all(child);
    std::cout << "calling recompute\n";
    todo.clear();
    const Tarvex::UserSample sample =
        UserCode::run([&] { return userStoch.exact_sample_n(features, numberOfScenarios); });
    checkSample(sample, numberOfScenarios);
    publish(sample);
    std::cout << "fromScratch returning value\n";
    return value;
}

}  // namespace Tarvex_Impl
