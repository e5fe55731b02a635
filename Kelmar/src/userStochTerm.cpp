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

}  // namespace

// The factories refuse random features before they build a node.
void randomFeatures() {
    std::cout << "Error in creation of user defined stochastic term!\nFeature terms must be "
                 "deterministic\n"
              << std::flush;
    std::exit(static_cast<int>(Utilities::ENR));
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
// published then.
void UserDefinedStochasticTerm::definition() {
    if (!deterministic) randomFeatures();
    if (store >= 0) return;
    for (int i = 0; i < numberOfScenarios; ++i)
        targets.push_back(new MutableData(env, level + 1, layer, Value(long_64(0))));
}

void UserDefinedStochasticTerm::checkSample(const std::vector<double>& sample, int scenarios) {
    if (static_cast<int>(sample.size()) != scenarios)
        throw std::runtime_error(std::string(BAD_SAMPLE) +
                                 sampleCountLine(sample.size(), scenarios, "values"));
    for (double x : sample) {
        if (!std::isfinite(x)) throw std::runtime_error(BAD_SAMPLE);
    }
}

// The store holds exactly the latest sample, also across the evaluations that do not
// sample again.
void UserDefinedStochasticTerm::publish(const std::vector<double>& sample) {
    if (store < 0) {
        for (size_t i = 0; i < sample.size(); ++i) targets[i]->set(Value(sample[i]));
        return;
    }
    Stochastic& st = env->getStochastic(store);
    st.reset();
    for (double x : sample) st.append(x);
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
    const std::vector<double> sample =
        UserCode::run([&] { return userStoch.sample_n(features, numberOfScenarios); });
    checkSample(sample, numberOfScenarios);
    publish(sample);
    std::cout << "fromScratch returning value\n";
    return value;
}

}  // namespace Tarvex_Impl
