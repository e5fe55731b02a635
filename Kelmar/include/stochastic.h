#ifndef KELMAR_STOCHASTIC_H
#define KELMAR_STOCHASTIC_H

#include <vector>

#include "value.h"

namespace Tarvex_Impl {

// The values one random quantity takes over the scenarios: either sampled data fed into a
// leaf scenario by scenario, or the collected values of a random term after each
// scenario's pass. Held by value in the environment's list and referred to by index only,
// because the list moves its stores when it grows.
class Stochastic {
public:
    Stochastic(int lay, int scenarios);

    // A single-value store keeps its first value; a Value keeps its own flag.
    template <typename T>
    void append(T x) {
        if (scenes || values.empty()) values.push_back(DataStructures::Value(x));
    }
    DataStructures::Value get(int i) const;
    const std::vector<DataStructures::Value>& get() const { return values; }
    void reset() { values.clear(); }

    std::vector<DataStructures::Value> values;
    int layer;
    bool scenes;
    // Filled by a sampling node, which keeps its latest sample here: the layered evaluation
    // leaves it as it is.
    bool sampled;
};

}  // namespace Tarvex_Impl

// The environment deletes scene aggregators and reaches their class through this header.
#include "sceneAggregator.h"

#endif
