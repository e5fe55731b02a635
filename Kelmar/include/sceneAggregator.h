#ifndef KELMAR_SCENEAGGREGATOR_H
#define KELMAR_SCENEAGGREGATOR_H

#include <vector>

#include "value.h"

namespace Tarvex_Impl {

class Env;
class Term;
class MutableData;

typedef DataStructures::Value (*AggFunc)(const std::vector<DataStructures::Value>&);
typedef DataStructures::Value (*QuantFunc)(int, const std::vector<DataStructures::Value>&, bool);
typedef DataStructures::Value (*RelFreqFunc)(DataStructures::Value,
                                              const std::vector<DataStructures::Value>&, int);

// Reduces all values of one store to a single value and writes it into its target leaf, a
// deterministic leaf on the layer where the store's values are complete. Exactly one of the
// three functions is set. The environment owns the aggregator and the target.
class SceneAggregator {
public:
    SceneAggregator(Env* e, int layer, int s, AggFunc f);
    SceneAggregator(Env* e, int layer, int s, QuantFunc q, int index, bool maxi);
    SceneAggregator(Env* e, int layer, int s, RelFreqFunc r, Term* thresh, int ge);

    void execute(Env* e);
    Term* getTarget();
    // Back to the value it is built with, as a fresh build holds it until the scenarios are
    // first gathered. True when it changed.
    bool restoreBuiltValue();

    MutableData* target;
    DataStructures::Value built;
    int stoch;
    AggFunc f;
    QuantFunc q;
    RelFreqFunc r;
    int index;
    bool maxi;
    Term* thresh;
    int ge;
};

}  // namespace Tarvex_Impl

#endif
