#ifndef KELMAR_ITHVALUE_H
#define KELMAR_ITHVALUE_H

#include <vector>

#include "rankedSelection.h"
#include "value.h"

namespace Tarvex_Impl {

// The value of rank i (child 0, rounded) among the children x_1 .. x_n, counted from the
// smallest, or from the largest when max is set; its 0-based position among the x's is
// published through a settable leaf one level above the term.
class IthValue : public RankedSelection<IthValue, DataStructures::ExactNumber> {
public:
    // Refuses fewer than two x's before anything is built.
    IthValue(Env* env, std::vector<Term*> children, bool max);
    ~IthValue() override;

    DataStructures::Value update(bool init) override;
    DataStructures::Value fromScratch() override;

    double getIth(int& position);

    // The value of rank i among plain values; an empty list gives an undefined real 0.
    static DataStructures::Value aggregate(int i, const std::vector<DataStructures::Value>& values,
                                           bool max);
    // Throws unless there are at least two x's (children besides the rank).
    static void checkChildren(size_t children);

private:
    friend class RankedSelection<IthValue, DataStructures::ExactNumber>;

    static double select(int n, DataStructures::ExactNumber* x, int i, int& position, bool max);
    // The element itself: its number of its own kind, defined.
    static DataStructures::Value selected(double, const DataStructures::Value& element) {
        return DataStructures::numberOf(element);
    }
    // True when the recorded changes cannot have moved the element of the current rank.
    bool rankUnchanged() const;
    // True when the selected element and the recorded children held, before this pass, the
    // values the selection read.
    bool readAsSelected() const;
    // True when the selected element is of the rank among the x's as they read now; reads
    // them all into vals.
    bool holdsRankNow();
};

}  // namespace Tarvex_Impl

#endif
