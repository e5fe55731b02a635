/*
 * Keeps a list of terms whose values are given per scenario, and writes the values of a chosen
 * scenario into them. load sets the repeat term of the entries to one scenario, optionally for one
 * layer only, while loadSample sets the scenario copies of the entries that follow the sample.
 * Both return whether at least one term changed.
 */
#include "heldScenarios.h"

#include <algorithm>
#include <utility>

#include "termImpl.h"
#include "termWrapper.h"

namespace Tarvex_Impl {

namespace {

// A held term takes its value as a leaf does, without the trace of a computed one.
bool take(Term* t, const std::vector<DataStructures::Value>& values, int s) {
    // Scenarios past the end reuse the last value: with 3 values, s = 7 reads index 2.
    if (values.empty() || s < 0) return false;
    const DataStructures::Value& v = values[std::min(static_cast<size_t>(s), values.size() - 1)];
    if (Term::identical(t->getValue(), v)) return false;
    t->changeValue(v);
    return true;
}

}  // namespace

void HeldScenarios::hold(TermWrapper* t, std::vector<DataStructures::Value> values, bool followsSample) {
    // The first registration of a term stands: a second hold changes neither values nor flag until
    // the term is released.
    for (const Held& h : held)
        if (h.term == t) return;
    held.push_back(Held{t, std::move(values), followsSample});
}

void HeldScenarios::release(TermWrapper* t) {
    held.erase(std::remove_if(held.begin(), held.end(), [t](const Held& h) { return h.term == t; }),
               held.end());
}

bool HeldScenarios::load(int s, int lay) const {
    bool moved = false;
    for (const Held& h : held) {
        Term* t = h.term->repeatTerm;
        // take stands before the || so that it still runs once moved is true.
        if (lay == ALL || t->getLayer() == lay) moved = take(t, h.values, s) || moved;
    }
    return moved;
}

bool HeldScenarios::loadSample(const std::vector<int>& sample) const {
    bool moved = false;
    for (const Held& h : held) {
        if (!h.followsSample) continue;
        const size_t copies = std::min(sample.size(), h.term->scenTerms.size());
        for (size_t i = 0; i < copies; ++i) moved = take(h.term->scenTerms[i], h.values, sample[i]) || moved;
    }
    return moved;
}

}  // namespace Tarvex_Impl
