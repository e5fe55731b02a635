#include "stochastic.h"

#include <stdexcept>

namespace Tarvex_Impl {

Stochastic::Stochastic(int lay, int scenarios)
    : values(1), layer(lay), scenes(scenarios > 1), sampled(false) {}

// A user sampler that returns too few values leaves a store short, and the evaluation that
// reads it then runs from Python: refuse the read instead of ending the process.
DataStructures::Value Stochastic::get(int i) const {
    if (i < 0 || i >= static_cast<int>(values.size()))
        throw std::runtime_error("ERROR IN STOCHASTIC::APPEND\n");
    return scenes ? values[static_cast<size_t>(i)] : values[0];
}

}  // namespace Tarvex_Impl
