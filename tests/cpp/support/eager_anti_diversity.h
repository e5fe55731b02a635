#ifndef TESTS_SUPPORT_EAGER_ANTI_DIVERSITY_H
#define TESTS_SUPPORT_EAGER_ANTI_DIVERSITY_H

// The anti-diversity structure as it was once built at every solve: every slot of the ring in
// settable terms with its distance terms, the slot sums, their minimum and the target, all
// built at set-up and kept up to date by the term graph. The tests hold the deferred structure
// of the environment against it. It lives beside the environment's own structure and leaves
// the environment's target alone.

#include <vector>

#include "env.h"
#include "envImpl.h"
#include "term.h"

namespace TestSupport {

class EagerAntiDiversity {
public:
    // Builds the whole structure over the decisions of `facade`'s environment, with `slots`
    // slots, and freezes it.
    EagerAntiDiversity(Tarvex::Env& facade, int slots);

    void setDiffPenalty(const double* vals);
    void setDiffCurrent();
    void setBounds(int a, int b);
    void activate(int a, int b);
    void freeze();
    void unfreeze();
    // The target's value: main term, or the first scenario copy when `firstScenario`.
    double value(bool firstScenario) const;
    double slot(size_t s) const;

    std::vector<Tarvex::Term> aDist, bDist, cDist, dDist, diffPenalties;
    std::vector<std::vector<Tarvex::Term>> antis;
    Tarvex::Term ll, hh, target;
    int current = 0;

private:
    void createVariableFeasibilityDistances();
    void addDiffPenalty();

    Tarvex::Env& facade_;
    Tarvex_Impl::Env* env_;
};

}  // namespace TestSupport

#endif
