// User-defined stochastic terms and vectors: random data that a sampler draws from
// deterministic features. Both first samples are drawn and checked before anything is built.

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "env.h"
#include "envImpl.h"
#include "handleTerms.h"
#include "mutableData.h"
#include "termWrapper.h"
#include "userCode.h"
#include "userInputs.h"
#include "userStochTerm.h"
#include "userStochVector.h"

namespace Tarvex_Impl {

namespace {

const char* const RANDOM_TERM_FEATURE =
    "Error when creating user defined stochastic term!\nInput term is not unique for all "
    "futures\n";
const char* const RANDOM_VECTOR_FEATURE =
    "Error when creating user defined stochastic vector!\nInput term is not unique for all "
    "futures\n";
const char* const NEGATIVE_STOCHASTIC_OUTPUTS =
    "Error when creating user defined stochastic vector!\nThe number of outputs must not be "
    "negative\n";

// The largest layer of the features, which must all be deterministic.
int featureLayer(const std::vector<TermWrapper*>& terms, const char* randomText) {
    int maxLayer = 0;
    for (TermWrapper* w : terms) {
        if (!w->repeatTerm->isDeterministic()) throw std::runtime_error(randomText);
        maxLayer = std::max(maxLayer, w->repeatTerm->getLayer());
    }
    return maxLayer;
}

std::vector<double> featureValues(const std::vector<Term*>& features) {
    return UserInputs::all(features);
}

}  // namespace

// The samples live on the layer after the features': the environment needs that layer and
// one above it.
int Env::sampledLayer(int maxLayer) {
    if (layers <= maxLayer + 1) resizeLayers(maxLayer + 2);
    return maxLayer + 1;
}

int Env::sampledStore(int layer) {
    const int index = static_cast<int>(stochastics.size());
    stochastics.emplace_back(layer, maxScenarios);
    stochastics.back().sampled = true;
    return index;
}

// The random leaf that the layered evaluation sets from the store in every scenario. It is built
// at the first scenario's sample, as the other random leaves are at their first scenario: what
// an evaluation leaves there, so a solve calls the user terms over it as often whether the
// model was evaluated first or not.
MutableData* Env::sampledLeaf(int layer, int store) {
    const int dataIndex = static_cast<int>(data.size());
    const Stochastic& sample = stochastics[static_cast<size_t>(store)];
    const DataStructures::Value first = sample.get().empty() ? DataStructures::Value(long_64(0)) : sample.get(0);
    MutableData* leaf = new MutableData(this, 0, layer, first);
    leaf->setNonDeterministic();
    scenarioInData[static_cast<size_t>(layer)].emplace_back(store, dataIndex);
    return leaf;
}

TermWrapper* Env::createUserDefinedStochasticTerm(std::vector<TermWrapper*> terms,
                                                  Tarvex::UserStochTerm& userDistrib) {
    const int maxLayer = featureLayer(terms, RANDOM_TERM_FEATURE);
    const std::vector<Term*> features = HandleTerms::main(terms);
    const Tarvex::UserSample first =
        UserCode::run([&] { return userDistrib.exact_sample_n(featureValues(features), maxScenarios); });
    UserDefinedStochasticTerm::checkSample(first, maxScenarios);
    Tarvex::UserSample twinFirst(std::vector<long_64>{});  // none: it holds no real
    if (stochEnv != nullptr) {
        twinFirst = UserCode::run([&] {
            return userDistrib.exact_sample_n(featureValues(HandleTerms::scenario(terms, 0)),
                                              redScenarios);
        });
        UserDefinedStochasticTerm::checkSample(twinFirst, redScenarios);
    }
    // The data are integers when both first samples are: every later sample must then be.
    const bool integral = first.integral() && twinFirst.integral();
    const int layer = sampledLayer(maxLayer);
    const int index = sampledStore(layer);
    TermWrapper* w = new TermWrapper(this);
    UserDefinedStochasticTerm* main = new UserDefinedStochasticTerm(this, features, userDistrib, maxScenarios, index);
    main->integral = integral;
    main->publish(first);
    MutableData* leaf = sampledLeaf(layer, index);
    main->publishesTo(leaf);
    w->repeatTerm = leaf;
    if (stochEnv != nullptr) {
        UserDefinedStochasticTerm* twin = new UserDefinedStochasticTerm(
            stochEnv, HandleTerms::scenario(terms, 0), userDistrib, redScenarios);
        twin->integral = integral;
        twin->publish(twinFirst);
        for (MutableData* leaf : twin->get()) w->scenTerms.push_back(leaf);
    }
    return w;
}

std::vector<TermWrapper*> Env::createUserDefinedStochasticVector(
    std::vector<TermWrapper*> terms, Tarvex::UserStochVector& userDistrib, int numberOfTargets) {
    if (numberOfTargets < 0) throw std::runtime_error(NEGATIVE_STOCHASTIC_OUTPUTS);
    const int maxLayer = featureLayer(terms, RANDOM_VECTOR_FEATURE);
    const std::vector<Term*> features = HandleTerms::main(terms);
    const std::vector<Tarvex::UserSample> first =
        UserCode::run([&] { return userDistrib.exact_sample_n(featureValues(features), maxScenarios); });
    UserDefinedStochasticVector::checkSample(first, maxScenarios, numberOfTargets);
    std::vector<Tarvex::UserSample> twinFirst;
    if (stochEnv != nullptr) {
        twinFirst = UserCode::run([&] {
            return userDistrib.exact_sample_n(featureValues(HandleTerms::scenario(terms, 0)),
                                              redScenarios);
        });
        UserDefinedStochasticVector::checkSample(twinFirst, redScenarios, numberOfTargets);
    }
    const bool integral =
        UserDefinedStochasticVector::integers(first) && UserDefinedStochasticVector::integers(twinFirst);
    const int layer = sampledLayer(maxLayer);
    std::vector<int> stores;
    for (int t = 0; t < numberOfTargets; ++t) stores.push_back(sampledStore(layer));
    std::vector<TermWrapper*> handles;
    for (int t = 0; t < numberOfTargets; ++t) handles.push_back(new TermWrapper(this));
    UserDefinedStochasticVector* main =
        new UserDefinedStochasticVector(this, features, userDistrib, numberOfTargets, maxScenarios, stores);
    main->integral = integral;
    main->publish(first);
    for (int t = 0; t < numberOfTargets; ++t) {
        MutableData* leaf = sampledLeaf(layer, stores[static_cast<size_t>(t)]);
        main->publishesTo(leaf);
        handles[static_cast<size_t>(t)]->repeatTerm = leaf;
    }
    if (stochEnv != nullptr) {
        UserDefinedStochasticVector* twin = new UserDefinedStochasticVector(
            stochEnv, HandleTerms::scenario(terms, 0), userDistrib, numberOfTargets, redScenarios);
        twin->integral = integral;
        twin->publish(twinFirst);
        for (const std::vector<MutableData*>& row : twin->get()) {
            for (int t = 0; t < numberOfTargets; ++t)
                handles[static_cast<size_t>(t)]->scenTerms.push_back(row[static_cast<size_t>(t)]);
        }
    }
    return handles;
}

}  // namespace Tarvex_Impl
