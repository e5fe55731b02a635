// The environment's factories of tensors.

#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "envImpl.h"
#include "nestedGrid.h"
#include "tensorWrapper.h"
#include "termImpl.h"
#include "termWrapper.h"

namespace Tarvex_Impl {

namespace {

// Tensors are built from nested grids of terms or of plain values, and the innermost type decides
// the path. Plain values go straight to a TensorWrapper; a grid of terms is first mapped to a main
// grid and, when a twin environment exists, to one grid per scenario, all with the same nesting.
template <class V>
TensorWrapper* termTensor(Env* e, const std::vector<V>& grid) {
    const bool det = grid::allOf(grid, [](TermWrapper* w) { return w->isDeterministic(); });
    typedef typename grid::Rebind<V, Term*>::type G;
    std::vector<G> main = grid::map<Term*>(grid, [](TermWrapper* w) { return w->repeatTerm; });
    Env* twin = e->getStochasticEnvironment();
    std::vector<std::vector<G>> scen;
    if (twin != nullptr) {
        // The longest scenario list sets the number of grids: lists of 1 and 10 give ten, and the
        // shorter one is still asked for scenario 7, so getScenTerm must accept an index beyond
        // its list.
        size_t maxScen = 0;
        grid::forEach(grid, [&maxScen](TermWrapper* w) {
            if (w->scenTerms.size() > maxScen) maxScen = w->scenTerms.size();
        });
        // With a twin, at least one term must carry a scenario term.
        if (maxScen < 1)
            throw std::runtime_error(std::string("Tarvex Internal Error! Please report error code 108 to ") +
                                     Utilities::SUPPORT_ADDRESS + "\n");
        for (size_t s = 0; s < maxScen; ++s)
            scen.push_back(grid::map<Term*>(grid, [s](TermWrapper* w) { return w->getScenTerm(s); }));
    }
    return new TensorWrapper(e, main, scen, det);
}

}  // namespace

template <class V>
TensorWrapper* Env::createTensor(const std::vector<V>& grid) {
    // The choice must be made at compile time, because termTensor's lambdas take TermWrapper
    // pointers and would not compile for numbers.
    if constexpr (std::is_same_v<typename grid::Inner<V>::type, TermWrapper*>)
        return termTensor(this, grid);
    else
        return new TensorWrapper(this, grid);
}

// The template's body is visible only in this source, so other sources can link only to the
// instances listed here: four element types at six depths. A new type or depth needs its own
// entry.
#define TARVEX_TENSOR_FACTORIES(T)                                                     \
    template TensorWrapper* Env::createTensor(const grid::Nested<T, 1>&);            \
    template TensorWrapper* Env::createTensor(const grid::Nested<T, 2>&);            \
    template TensorWrapper* Env::createTensor(const grid::Nested<T, 3>&);            \
    template TensorWrapper* Env::createTensor(const grid::Nested<T, 4>&);            \
    template TensorWrapper* Env::createTensor(const grid::Nested<T, 5>&);            \
    template TensorWrapper* Env::createTensor(const grid::Nested<T, 6>&);
TARVEX_TENSOR_FACTORIES(TermWrapper*)
TARVEX_TENSOR_FACTORIES(bool)
TARVEX_TENSOR_FACTORIES(long)
TARVEX_TENSOR_FACTORIES(double)
#undef TARVEX_TENSOR_FACTORIES

}  // namespace Tarvex_Impl
