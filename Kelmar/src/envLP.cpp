// The environment's factory of LP sub-models.

#include <stdexcept>
#include <string>
#include <vector>

#include "envImpl.h"
#include "lpObject.h"
#include "lpWrapper.h"
#include "termWrapper.h"

namespace Tarvex_Impl {

namespace {

[[noreturn]] void refuseLP(const char* complaint) {
    throw std::runtime_error(std::string("Error when creating LP Term\n") + complaint + "\n");
}

// Every shape check runs before anything is built.
void checkLPShape(size_t n, const std::vector<TermWrapper*>& varBounds,
                const std::vector<TermWrapper*>& rowBounds,
                const std::vector<std::vector<TermWrapper*>>& matrix) {
    if (varBounds.size() != 2 * n) refuseLP("You must specify lower and upper bound for each variable!");
    // An odd count is refused first, so the halving below is exact: 4 row bounds call for 2 matrix
    // rows.
    if (rowBounds.size() % 2 != 0)
        refuseLP("You must specify lower and upper bound for each row in the matrix!");
    if (matrix.size() != rowBounds.size() / 2)
        refuseLP("Matrix does not have the same number of rows as there are upper and lower bounds on them!");
    for (const std::vector<TermWrapper*>& row : matrix)
        if (row.size() != n) refuseLP("Matrix does not have the same number of columns as the objective!");
}

}  // namespace

// Flattens all operands into one list, builds the main LP from their main terms, then, if there is
// a twin, one LP per reduced scenario from their scenario terms. A shape error throws before any
// LP exists.
LPWrapper* Env::createLPTerm(std::vector<TermWrapper*> obj, std::vector<TermWrapper*> varBounds,
                             std::vector<TermWrapper*> rowBounds,
                             std::vector<std::vector<TermWrapper*>> matrix, bool maximize,
                             TermWrapper* condition) {
    checkLPShape(obj.size(), varBounds, rowBounds, matrix);
    const int n = static_cast<int>(obj.size());
    const int m = static_cast<int>(rowBounds.size() / 2);
    // The LP gets this flat list with only n, m and the condition flag, so the order must hold:
    // objective, variable bounds, row bounds, matrix row by row, condition last. With n = 2 and m
    // = 1 that is 2 + 4 + 2 + 2 = 10 entries, and a condition sits at index 10.
    std::vector<TermWrapper*> inputs(obj);
    inputs.insert(inputs.end(), varBounds.begin(), varBounds.end());
    inputs.insert(inputs.end(), rowBounds.begin(), rowBounds.end());
    for (const std::vector<TermWrapper*>& row : matrix) inputs.insert(inputs.end(), row.begin(), row.end());
    const bool conditioned = condition != nullptr;
    if (conditioned) inputs.push_back(condition);

    std::vector<Term*> children;
    for (TermWrapper* w : inputs) children.push_back(w->repeatTerm);
    LP* lpr = new LP(this, children, n, m, maximize, conditioned);
    if (stochEnv == nullptr) return new LPWrapper(this, lpr);
    // A random condition needs a copy per scenario as much as random data do.
    const int numScens = isDeterministic(inputs) ? 1 : redScenarios;
    std::vector<LP*> copies;
    try {
        for (int s = 0; s < numScens; ++s) {
            // The list keeps its length, so each pass overwrites every main term or earlier
            // scenario's term in place, in the same order.
            for (size_t i = 0; i < inputs.size(); ++i)
                children[i] = inputs[i]->getScenTerm(static_cast<size_t>(s));
            copies.push_back(new LP(stochEnv, children, n, m, maximize, conditioned));
        }
    } catch (const std::runtime_error&) {
        // The terms built so far stay with their environments, cut off from their children.
        lpr->disconnect();
        // Only copies whose construction finished are listed here; one that threw while being
        // built was never added.
        for (LP* c : copies) c->disconnect();
        throw;
    }
    return new LPWrapper(this, lpr, copies);
}

}  // namespace Tarvex_Impl
