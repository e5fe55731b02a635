// The environment's factory of permutation decisions.

#include <cmath>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "constructionMark.h"
#include "efficientPermutationWrapper.h"
#include "envImpl.h"
#include "facadeTexts.h"
#include "kestaVariable.h"
#include "mutableData.h"
#include "onlyValue.h"
#include "termWrapper.h"
#include "variableTerm.h"

namespace Tarvex_Impl {

namespace {

const char* const SIZE_ERROR =
    "Permutation initialization fails!\nThe number of positions must not be negative\n";
const char* const PERMUTATION_COUNT_ERROR = "Permutation initialization fails!\nMust specify n values\n";
const char* const PERMUTATION_RANGE_ERROR =
    "Permutation initialization fails!\nAll values must be between 0 and n-1\n";
const char* const REPEAT_ERROR =
    "Permutation initialization fails!\nInitialization does nor define a permutation\n";

// Every check runs before anything is created.
void checkArrangement(int n, const std::vector<int>& init) {
    if (n < 0) throw std::runtime_error(SIZE_ERROR);
    if (init.empty()) return;
    if ((int)init.size() != n) throw std::runtime_error(PERMUTATION_COUNT_ERROR);
    std::vector<bool> seen(static_cast<size_t>(n), false);
    for (int v : init) {
        if (v < 0 || v >= n) throw std::runtime_error(PERMUTATION_RANGE_ERROR);
        if (seen[static_cast<size_t>(v)]) throw std::runtime_error(REPEAT_ERROR);
        seen[static_cast<size_t>(v)] = true;
    }
}

// The position of element v as a leaf of the main environment, with its twin copy.
TermWrapper* inverseHandle(Env* e, int position) {
    TermWrapper* w = new TermWrapper(e);
    const DataStructures::Value pos{long_64(position)};
    w->repeatTerm = new MutableData(e, 0, 0, pos);
    Env* twin = e->getStochasticEnvironment();
    if (twin != nullptr) w->scenTerms.push_back(new MutableData(twin, 0, 0, pos));
    return w;
}

// Where a term sits in the environment's permutations: permutation p of n items, and the
// position it is (or, for an inverse leaf, the item whose position it holds).
struct PermutationEntry {
    size_t p;
    int n;
    int index;
    bool inverse;
};

bool findEntry(const Env& e, Term* t, const std::map<Term*, KestaVariable*>& records,
               PermutationEntry& entry) {
    // a permutation of one item: its one position, which is also its one inverse leaf
    if (auto* only = dynamic_cast<OnlyValue*>(t)) {
        if (only->domain().type != Dialectic::permutation) return false;
        entry = {0, 1, 0, false};
        return true;
    }
    if (e.permutations.empty()) return false;
    if (auto* position = dynamic_cast<VariableTerm*>(t)) {
        const auto record = records.find(t);
        if (position->type != Dialectic::permutation || record == records.end()) return false;
        const auto p = static_cast<size_t>(record->second->collIndex);
        entry = {p, static_cast<int>(e.permutations[p].size()), record->second->index, false};
        return true;
    }
    if (dynamic_cast<MutableData*>(t) == nullptr) return false;
    for (size_t p = 0; p < e.permutationInverses.size(); ++p)
        for (size_t item = 0; item < e.permutationInverses[p].size(); ++item)
            if (e.permutationInverses[p][item]->repeatTerm == t) {
                entry = {p, static_cast<int>(e.permutations[p].size()), static_cast<int>(item), true};
                return true;
            }
    return false;
}

void refuseEntry(const PermutationEntry& entry, int n, double value) {
    std::ostringstream text;
    if (entry.inverse)
        text << "An item of a permutation sits at one of its positions, a whole number from 0 to ";
    else
        text << "A position of a permutation holds one of its items, a whole number from 0 to ";
    text << n - 1 << ", not " << value << "\n";
    throw std::runtime_error(text.str());
}

// Puts item at position i in one environment (copy -1: the main one) by a swap with the
// position that held it; both items' inverse leaves follow.
void moveItem(const std::vector<TermWrapper*>& positions,
              const std::vector<TermWrapper*>& inverses, long_64 copy, int i, int item) {
    Term* at = positions[static_cast<size_t>(i)]->getTerm(copy);
    const long_64 old = at->getValue().getLongValue();
    if (old == item) return;
    Term* itemLeaf = inverses[static_cast<size_t>(item)]->getTerm(copy);
    const long_64 from = itemLeaf->getValue().getLongValue();
    positions[static_cast<size_t>(from)]->getTerm(copy)->changeValue(DataStructures::Value(old));
    at->changeValue(DataStructures::Value(long_64(item)));
    inverses[static_cast<size_t>(old)]->getTerm(copy)->changeValue(DataStructures::Value(from));
    itemLeaf->changeValue(DataStructures::Value(long_64(i)));
}

}  // namespace

bool Env::setPermutationEntry(TermWrapper* t, double value) {
    PermutationEntry entry;
    if (!findEntry(*this, t->repeatTerm, variableMap, entry)) return false;
    const int n = entry.n;
    if (!(value >= 0 && value <= n - 1 && value == std::floor(value)))
        refuseEntry(entry, n, value);
    if (n == 1) return true;  // its one item stays at its one position
    const std::vector<TermWrapper*>& positions = permutations[entry.p];
    const int position = entry.inverse ? static_cast<int>(value) : entry.index;
    const int item = entry.inverse ? entry.index : static_cast<int>(value);
    moveItem(positions, permutationInverses[entry.p], -1, position, item);
    if (stochEnv != nullptr) moveItem(positions, permutationInverses[entry.p], 0, position, item);
    return true;
}

EfficientPermutationWrapper* Env::createEfficientPermutation(int n, std::vector<int> init) {
    use.check(Tarvex::Facade::DECLARE);
    return ConstructionMark::guarded(*this, [&] { return buildEfficientPermutation(n, init); });
}

EfficientPermutationWrapper* Env::buildEfficientPermutation(int n, const std::vector<int>& init) {
    checkArrangement(n, init);
    if (n > maxPermutation) maxPermutation = n;
    if (n == 0) return new EfficientPermutationWrapper(this, {}, {}, {});
    if (n == 1) {
        // no decision, but set as a permutation's position is: any value other than 0 is refused
        TermWrapper* only = OnlyValue::untracedHandle(this, Dialectic::Variable(1, -1, 0, true));
        return new EfficientPermutationWrapper(this, {only}, {only}, {});
    }
    auto element = [&init](int i) { return init.empty() ? i : init[static_cast<size_t>(i)]; };
    std::vector<TermWrapper*> inverse(static_cast<size_t>(n), nullptr);
    for (int i = 0; i < n; ++i) inverse[static_cast<size_t>(element(i))] = inverseHandle(this, i);
    const int pInd = static_cast<int>(permutationInverses.size());
    TARVEX_ASSERT((int)permutations.size()==pInd);
    permutationInverses.push_back(inverse);
    std::vector<TermWrapper*> positions;
    positions.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) positions.push_back(createVariable(n, pInd, i, true, element(i)));
    permutations.push_back(positions);
    return new EfficientPermutationWrapper(this, positions, inverse, positions);
}

}  // namespace Tarvex_Impl
