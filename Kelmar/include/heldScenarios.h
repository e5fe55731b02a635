#ifndef KELMAR_HELDSCENARIOS_H
#define KELMAR_HELDSCENARIOS_H

#include <cstddef>
#include <vector>

#include "value.h"

namespace Tarvex_Impl {

class TermWrapper;

// The values that frozen random terms keep, scenario by scenario. Nothing computes a frozen
// term any more, so it would keep one value for every scenario: the layered evaluation loads
// each scenario's value into it as it loads the random leaves, and the twin's reduced sample
// into its copies, so that the term and the terms over it read in every scenario what the
// term held there when it was frozen.
class HeldScenarios {
public:
    // Holds t at values, one per scenario; a term held already keeps what it holds. Its twin
    // copies follow the reduced sample where the sample's leaves are among what it was computed
    // from; else (data that a sampler draws for the twin itself) they keep what they hold.
    void hold(TermWrapper* t, std::vector<DataStructures::Value> values, bool followsSample);
    // Room for `more` terms, so that holding them allocates nothing.
    void reserve(size_t more) { held.reserve(held.size() + more); }
    // Computed again: held no more.
    void release(TermWrapper* t);
    // Loads scenario s into the held terms on layer lay (on every layer where lay is ALL). True
    // when a value moved. Allocates nothing.
    bool load(int s, int lay) const;
    // Loads the reduced sample into the twin's copies: copy i takes scenario sample[i]. True
    // when a value moved. Allocates nothing.
    bool loadSample(const std::vector<int>& sample) const;

    static constexpr int ALL = -1;

private:
    struct Held {
        TermWrapper* term;
        std::vector<DataStructures::Value> values;
        bool followsSample;
    };
    std::vector<Held> held;
};

}  // namespace Tarvex_Impl

#endif
