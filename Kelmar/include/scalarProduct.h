#ifndef KELMAR_SCALARPRODUCT_H
#define KELMAR_SCALARPRODUCT_H

#include <vector>

#include "compositeTerm.h"
#include "roundingBound.h"
#include "runningValue.h"
#include "set.h"
#include "value.h"

namespace Tarvex_Impl {

// a_1·b_1 + … + a_m·b_m over the children a_1 … a_m, b_1 … b_m. The products of the pairs
// are cached, so that a change of a few children costs a few multiplications.
class ScalarProduct : public CompositeTerm, public RunningValue {
public:
    // Refuses an odd or zero number of children before anything is built.
    ScalarProduct(Env* env, std::vector<Term*> children);
    ~ScalarProduct() override;

    // A term listed many times tells of its change once per place: no search among those
    // recorded, so that the change costs linear time in the places.
    void childWasUpdated(int ind) override { recordChange(ind); }
    DataStructures::Value update(bool init) override;
    DataStructures::Value fromScratch() override;
    // The cached products and their sum anew: the sum of the changes is kept apart from the
    // products themselves, so a huge product that came and went leaves rounding behind.
    bool recount() override;
    RunningValue* asRunningValue() override { return this; }

    // Throws unless the children form at least one pair.
    static void checkChildren(size_t children);

    int vectorSize;
    std::vector<DataStructures::Value> summands;
    DataStructures::Set affectedSummands;
    // The rounding the running sum took in since the products were last summed anew.
    RoundingBound rounding;

private:
    DataStructures::Value pairProduct(int j) const;
    // Every product and their sum, in pair order.
    void sumPairs();
};

}  // namespace Tarvex_Impl

#endif
