/*
 * Publishes its inputs with the largest or smallest numberOfExtremes of them sorted at the front.
 * vals and perm run by position, and permInv leads from an input back to its position. A change
 * that cannot alter the front is published in place; any other goes through partialSort and then
 * writeAll, which renews permInv for the next update.
 */
#include "extremeSortingObject.h"

#include "mutableData.h"
#include "sorting.h"
#include "termImpl.h"

namespace Tarvex_Impl {

ExtremeSorting::ExtremeSorting(Env* env, std::vector<Term*> terms, int numberOfExtremes,
                               bool focusOnMax)
    : EnvObject(env), SortingOutputs(env, terms, nullptr), numberOfExtremes(numberOfExtremes),
      focusOnMax(focusOnMax), vals(terms.size()), perm(terms.size()), permInv(terms.size()) {
    TARVEX_ASSERT(numberOfExtremes>=1 && numberOfExtremes<=numberOfTerms);
    update(true);
}

ExtremeSorting::~ExtremeSorting() {}

// init is true when vals has just been filled in input order, and false when vals is still laid
// out by position and perm already says which input stands where.
void ExtremeSorting::partialSort(bool init) {
    if (focusOnMax) {
        Utilities::partialMaxSort(numberOfTerms, vals.data(), perm.data(), numberOfExtremes, init);
    } else {
        Utilities::partialMinSort(numberOfTerms, vals.data(), perm.data(), numberOfExtremes, init);
    }
}

void ExtremeSorting::writeAll() {
    publishAll(perm.data(), [this](int j) {
        const int input = perm[static_cast<size_t>(j)];
        // The published value is read from the child, since vals holds only the number used for
        // comparing.
        publish(j, DataStructures::numberOf(child[static_cast<size_t>(input)]->getValue()), input);
        permInv[static_cast<size_t>(input)] = j;
    });
    todo.clear();
}

DataStructures::Value ExtremeSorting::fromScratch() {
    for (int i = 0; i < numberOfTerms; ++i) {
        noteInput(i);
        vals[static_cast<size_t>(i)] = DataStructures::exactNumber(child[static_cast<size_t>(i)]->getValue());
    }
    partialSort(true);
    writeAll();
    return value;
}

// A change re-sorts when it touches a kept position or beats the last kept value strictly;
// otherwise only the changed value is published where it stands.
DataStructures::Value ExtremeSorting::update(bool init) {
    if (init || todo.size() > 2) return fromScratch();
    // Read before the loop below overwrites entries of vals. With 9, 7, 5, 2, 1 and the three
    // largest kept, crit is 5: the 2 becoming 4 or 5 stays where it is, while 6 forces a new sort.
    const DataStructures::ExactNumber crit = vals[static_cast<size_t>(numberOfExtremes - 1)];
    bool change = false;
    for (int c : todo) {
        // every output carries the inputs' flag: a change of it publishes them all
        if (noteInput(c)) change = true;
        const DataStructures::ExactNumber newVal = DataStructures::exactNumber(child[static_cast<size_t>(c)]->getValue());
        const int pos = permInv[static_cast<size_t>(c)];
        if (pos < numberOfExtremes || (focusOnMax ? newVal > crit : newVal < crit)) change = true;
        vals[static_cast<size_t>(pos)] = newVal;
    }
    if (change) {
        partialSort(false);
        writeAll();
        return value;
    }
    for (int c : todo) {
        const size_t pos = static_cast<size_t>(permInv[static_cast<size_t>(c)]);
        DataStructures::Value v = DataStructures::numberOf(child[static_cast<size_t>(c)]->getValue());
        if (inputs.any()) v.setUndefined();
        sorting[pos]->set(v);
    }
    todo.clear();
    return value;
}

}  // namespace Tarvex_Impl
