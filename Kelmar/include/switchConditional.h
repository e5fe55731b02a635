#ifndef KELMAR_SWITCHCONDITIONAL_H
#define KELMAR_SWITCHCONDITIONAL_H

#include <vector>

#include "function.h"
#include "value.h"

namespace Tarvex_Impl {

class DynamicCompositeTerm;
class Term;

// Decides which children of its helpers count: child 0 is the indicator, child j + 1 the
// value of case j, and a registration filed under case j is switched on while the
// indicator matches that value. The registrations, their switching and the informing of
// the helpers are kept here; the concrete classes differ in how their update finds the
// cases that hold.
class SwitchConditional : public Function {
public:
    SwitchConditional(Env* e, std::vector<Term*> c, int numCases);
    ~SwitchConditional() override;

    DataStructures::Value update(bool init) override = 0;
    // A complete pass, then every registered helper is informed.
    DataStructures::Value fromScratch() override;
    virtual void informHelpers();
    virtual void deactivateChild(int r);
    virtual void activateChild(int r);
    // Files child `ind` of h (-1: h as a whole) under case `cas`; returns whether the case
    // holds now.
    virtual bool signUp(DynamicCompositeTerm* h, int ind, int cas);
    // Takes back the registrations of h, the latest ones, when its construction fails.
    void withdraw(const DynamicCompositeTerm* h);
    // Registrations may name only the cases of the case values given: the constant form
    // keeps more cases than that, which would silently mean "the indicator equals the case".
    void limitCases(int cases);
    // Refuses a case outside 0 .. limit - 1 with a text naming that range; factories call
    // it before they build a registering helper.
    void checkCase(int cas) const { checkCase(cas, caseLimit); }
    static void checkCase(int cas, int cases);
    // The same for the sets of a partition, which are its cases; the refusal names the set.
    static void checkPart(int part, int parts);

    static const char* const CASE_RANGE_ERROR;

    // Registration r switches child collectionIndex[r] of helper[r]; helperGroup[j] lists
    // the registrations of case j in registration order.
    std::vector<DynamicCompositeTerm*> helper;
    std::vector<int> collectionIndex;
    std::vector<std::vector<int>> helperGroup;
    int numberOfCases;
    int caseLimit;

protected:
    virtual const char* signUpTrace() const = 0;
    // The test at registration compares the current values unrounded: the value of case
    // `cas` against the indicator.
    virtual bool caseHoldsAtSignUp(int cas) const;
    // Switches every registration of one case, in registration order.
    void switchCase(const std::vector<int>& registrations, bool on);
    // Ends a pass: the changes are dealt with; a condition has no value of its own.
    DataStructures::Value finishPass();

private:
    // A helper on this layer is switched at once; one on another layer only when that
    // layer evaluates the scenario, through the environment's queued messages.
    void switchHelper(int r, bool on);
    static void checkIndex(int index, int count, const char* what, const char* range, const char* none);
};

}  // namespace Tarvex_Impl

#endif
