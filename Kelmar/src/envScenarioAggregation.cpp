// Aggregation of random terms over the scenarios: exact over every scenario in the main
// environment (a scene aggregator on the layer after the term's), incremental over the
// reduced scenarios in the twin.

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "andTerm.h"
#include "aveAbsValue.h"
#include "constantData.h"
#include "cvar.h"
#include "env.h"
#include "envImpl.h"
#include "geoMean.h"
#include "ithValue.h"
#include "maxTerm.h"
#include "meanTerm.h"
#include "minTerm.h"
#include "orTerm.h"
#include "rmsv.h"
#include "sampleVarianceTerm.h"
#include "sceneAggregator.h"
#include "stdevTerm.h"
#include "termWrapper.h"
#include "thresholdIndex.h"
#include "varianceTerm.h"

namespace Tarvex_Impl {

namespace {

const char* const DETERMINISTIC_SOURCE =
    "Creating a Scenario Aggregator for a deterministic term!\n";
// Used by the ranked statistics, quantile and CVAR; the other aggregates report a deterministic
// source with the text above.
const char* const IDENTICAL_FUTURES =
    "Creating Scenario Aggregator for a term that is identical for all futures\n";
const char* const RANDOM_THRESHOLD =
    "Relative frequency for probabilistic variable cannot be assessed using a probabilistic "
    "threshold!\n";
const char* const BAD_RATIO = "Aggregation ratio must be in [0,1]!\n";

// Gives the function that computes a statistic over all scenarios in the main environment.
// Quantile, CVAR and relative frequency have no case here because they need a further argument and
// build their aggregators themselves.
AggFunc statisticOf(Tarvex::AggregatorType type) {
    switch (type) {
        case Tarvex::Aand: return &AndTerm::aggregate;
        case Tarvex::Amax: return &MaxTerm::aggregate;
        case Tarvex::Amean: return &Mean::aggregate;
        case Tarvex::Amin: return &MinTerm::aggregate;
        case Tarvex::Aaav: return &AveAbsValue::aggregate;
        case Tarvex::Armsv: return &RMSV::aggregate;
        case Tarvex::Aor: return &OrTerm::aggregate;
        case Tarvex::AsampleVar: return &SampleVariance::aggregate;
        case Tarvex::AgeoMean: return &GeoMean::aggregate;
        case Tarvex::Astdev: return &StandardDeviation::aggregate;
        case Tarvex::Avar: return &Variance::aggregate;
        default: break;
    }
    // A negated string literal is false, so the assertion fails whenever this point is reached,
    // and its expression carries the explanation.
    TARVEX_ASSERT(!"aggregator type without scenario aggregation");
    return nullptr;
}

void refuseDeterministic(const TermWrapper* source, const char* text) {
    if (source->isDeterministic()) throw std::runtime_error(text);
}

// The rank of ratio among n values; ratio is checked to lie in [0, 1].
int rankOf(int n, double ratio) { return static_cast<int>(std::floor(n * ratio)); }

}  // namespace

// The aggregate of a term on layer L is complete from layer L + 1 on.
int Env::aggregationLayer(int sourceLayer) {
    // Layers count from 0, so index L + 1 needs L + 2 layers. With one layer and a source on layer
    // 0, aggLayer is 1 and the environment grows to 2; with five layers nothing changes.
    const int aggLayer = sourceLayer + 1;
    if (layers <= aggLayer) resizeLayers(std::max(layers, sourceLayer + 2));
    return aggLayer;
}

// Call aggregationLayer() first: the list indexed here must already exist. The handle gets only
// the aggregator's target; its scenario term is left for the caller to add.
TermWrapper* Env::registerSceneAggregator(int aggLayer, SceneAggregator* agg) {
    TermWrapper* handle = new TermWrapper(this);
    handle->repeatTerm = agg->getTarget();
    sceneAggregators[static_cast<size_t>(aggLayer)].push_back(agg);
    return handle;
}

TermWrapper* Env::aggregator(TermWrapper* source, Tarvex::AggregatorType typ) {
    // The refusal and the lookup of the statistic come before aggregationLayer(), so a refused
    // source adds no layer.
    refuseDeterministic(source, DETERMINISTIC_SOURCE);
    const AggFunc f = statisticOf(typ);
    const int aggLayer = aggregationLayer(source->getLayer());
    const int index = createStochastic(source->repeatTerm);
    TermWrapper* handle =
        registerSceneAggregator(aggLayer, new SceneAggregator(this, aggLayer, index, f));
    // In the twin the aggregate is one ordinary term over the source's scenario terms, so the
    // handle ends up with a single scenario term.
    if (stochEnv != nullptr) handle->scenTerms.push_back(createTerm(typ, stochEnv, source->scenTerms));
    return handle;
}

TermWrapper* Env::aggregateRelativeFrequency(TermWrapper* threshold, TermWrapper* source,
                                             int geq) {
    refuseDeterministic(source, DETERMINISTIC_SOURCE);
    if (!threshold->isDeterministic()) throw std::runtime_error(RANDOM_THRESHOLD);
    // The aggregate must wait for both operands: a source on layer 0 and a threshold on layer 2
    // put it on layer 3.
    const int aggLayer = aggregationLayer(std::max(source->getLayer(), threshold->getLayer()));
    const int index = createStochastic(source->repeatTerm);
    TermWrapper* handle = registerSceneAggregator(
        aggLayer, new SceneAggregator(this, aggLayer, index, &ThresholdIndex::aggregate,
                                      threshold->repeatTerm, geq));
    if (stochEnv != nullptr) {
        // The threshold goes in as child 0, ahead of the scenario values: 50 reduced scenarios
        // give 51 children. As it is deterministic, its scenario term 0 serves for all of them.
        std::vector<Term*> children{threshold->getScenTerm(0)};
        children.insert(children.end(), source->scenTerms.begin(), source->scenTerms.end());
        handle->scenTerms.push_back(new ThresholdIndex(stochEnv, children, geq));
    }
    return handle;
}

template <class T>
TermWrapper* Env::aggregateRelativeFrequency(T threshold, TermWrapper* source, int geq) {
    // The constant is a TermWrapper pointer, so the non-template overload is the better match and
    // this template does not call itself.
    return aggregateRelativeFrequency(createConstant(DataStructures::Value(threshold)), source,
                                      geq);
}

// These four types match the frequency instantiations of the public environment; a new one is
// needed in both places.
template TermWrapper* Env::aggregateRelativeFrequency<int>(int, TermWrapper*, int);
template TermWrapper* Env::aggregateRelativeFrequency<long>(long, TermWrapper*, int);
template TermWrapper* Env::aggregateRelativeFrequency<float>(float, TermWrapper*, int);
template TermWrapper* Env::aggregateRelativeFrequency<double>(double, TermWrapper*, int);

// Stat must offer a static aggregate() and a constructor taking the environment, the children and
// maxi.
template <class Stat>
TermWrapper* Env::aggregateRanked(TermWrapper* source, double ratio, bool maxi) {
    refuseDeterministic(source, IDENTICAL_FUTURES);
    // Written as a negation so that a NaN ratio, for which both comparisons are false, is refused
    // too.
    if (!(ratio >= 0 && ratio <= 1)) throw std::runtime_error(BAD_RATIO);
    const int aggLayer = aggregationLayer(source->getLayer());
    const int index = createStochastic(source->repeatTerm);
    // Each environment ranks by its own number of scenarios: a ratio of 0.25 gives rank 250 of
    // 1000 here and rank 12 of 50 in the twin.
    TermWrapper* handle = registerSceneAggregator(
        aggLayer, new SceneAggregator(this, aggLayer, index, &Stat::aggregate,
                                      rankOf(maxScenarios, ratio), maxi));
    if (stochEnv != nullptr) {
        // The rank travels as an integer constant in child 0, before the scenario values.
        std::vector<Term*> children{new ConstantData(
            stochEnv, DataStructures::Value(long_64(rankOf(redScenarios, ratio))))};
        children.insert(children.end(), source->scenTerms.begin(), source->scenTerms.end());
        handle->scenTerms.push_back(new Stat(stochEnv, children, maxi));
    }
    return handle;
}

TermWrapper* Env::aggregateQuantile(TermWrapper* source, double ratio, bool maxi) {
    return aggregateRanked<IthValue>(source, ratio, maxi);
}

TermWrapper* Env::aggregateCVAR(TermWrapper* source, double ratio, bool maxi) {
    return aggregateRanked<CVAR>(source, ratio, maxi);
}

}  // namespace Tarvex_Impl
