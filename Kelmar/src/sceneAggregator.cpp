/*
 * Reduces the values held in one stochastic store to a single number and publishes it through a
 * MutableData target. Which constructor ran decides which of the three function pointers is set,
 * and execute picks the statistic by testing them. The value the target had at construction is
 * remembered, so restoreBuiltValue can bring it back later.
 */
#include "sceneAggregator.h"

#include "envImpl.h"
#include "general_includes.h"
#include "mutableData.h"
#include "stochastic.h"
#include "termImpl.h"

namespace Tarvex_Impl {

SceneAggregator::SceneAggregator(Env* e, int layer, int s, AggFunc statistic)
    : target(nullptr), stoch(s), f(statistic), q(nullptr), r(nullptr), index(0), maxi(false),
      thresh(nullptr), ge(0) {
    // The statistic is evaluated right here on what the store holds now, so the store must exist
    // before the aggregator is built.
    target = new MutableData(e, 0, layer, f(e->getStochastic(stoch).get()));
    built = target->getValue();
}

// An order statistic or a share of a store that is not filled yet means nothing: start at 0.
SceneAggregator::SceneAggregator(Env* e, int layer, int s, QuantFunc rankStatistic, int rank,
                                 bool fromLargest)
    : target(nullptr), stoch(s), f(nullptr), q(rankStatistic), r(nullptr), index(rank),
      maxi(fromLargest), thresh(nullptr), ge(0) {
    target = new MutableData(e, 0, layer, DataStructures::Value(long_64(0)));
    built = target->getValue();
}

SceneAggregator::SceneAggregator(Env* e, int layer, int s, RelFreqFunc frequency,
                                 Term* threshold, int comparison)
    : target(nullptr), stoch(s), f(nullptr), q(nullptr), r(frequency), index(0), maxi(false),
      thresh(threshold), ge(comparison) {
    target = new MutableData(e, 0, layer, DataStructures::Value(long_64(0)));
    built = target->getValue();
}

void SceneAggregator::execute(Env* e) {
    const std::vector<DataStructures::Value>& values = e->getStochastic(stoch).get();
    if (f != nullptr) {
        target->set(f(values));
    } else if (q != nullptr) {
        target->set(q(index, values, maxi));
    } else {
        TARVEX_ASSERT(r);
        // The threshold is read anew on each run, so a change in its term takes effect at the next
        // execute.
        target->set(r(thresh->getValue(), values, ge));
    }
}

Term* SceneAggregator::getTarget() { return target; }

// Returns true only if the target had moved away from its built value; otherwise set is not called
// at all.
bool SceneAggregator::restoreBuiltValue() {
    if (Term::identical(target->getValue(), built)) return false;
    target->set(built);
    return true;
}

}  // namespace Tarvex_Impl
