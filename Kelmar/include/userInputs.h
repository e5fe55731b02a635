#ifndef KELMAR_USERINPUTS_H
#define KELMAR_USERINPUTS_H

#include <cstddef>
#include <vector>

#include "termImpl.h"

namespace Tarvex_Impl {

// What user evaluators receive: all input values, or the changed inputs with their values
// before and after the change, aligned.
struct UserInputs {
    static std::vector<double> all(const std::vector<Term*>& child) {
        std::vector<double> values;
        values.reserve(child.size());
        for (Term* t : child) values.push_back(t->getValue().getDoubleValue());
        return values;
    }

    UserInputs(const std::vector<Term*>& child, const std::vector<int>& changed)
        : indices(changed) {
        oldValues.reserve(changed.size());
        values.reserve(changed.size());
        for (int k : changed) {
            const Term* t = child[static_cast<size_t>(k)];
            oldValues.push_back(t->heldBefore().getDoubleValue());
            values.push_back(t->getValue().getDoubleValue());
        }
    }

    // An evaluator that allows it is told only the changes, when at most a third of the
    // inputs changed.
    static bool incrementalUpdate(bool incremental, bool init, size_t changes, size_t inputs) {
        return incremental && !init && changes <= inputs / 3;
    }

    std::vector<int> indices;
    std::vector<double> oldValues;
    std::vector<double> values;
};

}  // namespace Tarvex_Impl

#endif
