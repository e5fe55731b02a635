// The environment's factory of permutation decisions.

#include <stdexcept>
#include <vector>

#include "constructionMark.h"
#include "efficientPermutationWrapper.h"
#include "envImpl.h"
#include "facadeTexts.h"
#include "kestaVariable.h"
#include "mutableData.h"
#include "termWrapper.h"
#include "variableTerm.h"

namespace Tarvex_Impl {

namespace {

const char* const SIZE_ERROR =
    "Permutation initialization fails!\nThe number of positions must not be negative\n";
const char* const COUNT_ERROR = "Permutation initialization fails!\nMust specify n values\n";
const char* const RANGE_ERROR =
    "Permutation initialization fails!\nAll values must be between 0 and n-1\n";
const char* const REPEAT_ERROR =
    "Permutation initialization fails!\nInitialization does nor define a permutation\n";

// Every check runs before anything is created.
void checkArrangement(int n, const std::vector<int>& init) {
    if (n < 0) throw std::runtime_error(SIZE_ERROR);
    if (init.empty()) return;
    if ((int)init.size() != n) throw std::runtime_error(COUNT_ERROR);
    std::vector<bool> seen(static_cast<size_t>(n), false);
    for (int v : init) {
        if (v < 0 || v >= n) throw std::runtime_error(RANGE_ERROR);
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

}  // namespace

EfficientPermutationWrapper* Env::createEfficientPermutation(int n, std::vector<int> init) {
    use.check(Tarvex::Facade::DECLARE);
    return ConstructionMark::guarded(*this, [&] { return buildEfficientPermutation(n, init); });
}

EfficientPermutationWrapper* Env::buildEfficientPermutation(int n, const std::vector<int>& init) {
    checkArrangement(n, init);
    if (n > maxPermutation) maxPermutation = n;
    if (n == 0) return new EfficientPermutationWrapper(this, {}, {}, {});
    if (n == 1) {
        TermWrapper* only = createConstant(DataStructures::Value(long_64(0)));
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
