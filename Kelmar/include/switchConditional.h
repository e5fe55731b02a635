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
// indicator matches that value. The concrete classes hold the registrations and differ in
// how they find the cases that hold; the switching and informing of a helper are shared
// here.
class SwitchConditional : public Function {
public:
    SwitchConditional(Env* e, std::vector<Term*> c);
    ~SwitchConditional() override;

    DataStructures::Value update(bool init) override = 0;
    DataStructures::Value fromScratch() override = 0;
    virtual void informHelpers() = 0;
    virtual void deactivateChild(int r) = 0;
    virtual void activateChild(int r) = 0;
    // Files child `ind` of h (-1: h as a whole) under case `cas`; returns whether the case
    // holds now.
    virtual bool signUp(DynamicCompositeTerm* h, int ind, int cas) = 0;
    // Factories check a case number against this before they build a registering helper.
    virtual int getNumberOfCases() const = 0;

    static const char* const CASE_RANGE_ERROR;

protected:
    // A helper on this layer is switched at once; one on another layer only when that
    // layer evaluates the scenario, through the environment's queued messages.
    void switchHelper(DynamicCompositeTerm* h, int ind, bool on);
    void informHelper(DynamicCompositeTerm* h);
    // Switches every registration of one case, in registration order.
    void switchCase(const std::vector<int>& registrations, bool on);
    // Refuses a case outside [0, numberOfCases) before anything is registered.
    static void checkCase(int cas, int numberOfCases);
    // The registration bookkeeping common to the four classes.
    static void fileRegistration(std::vector<DynamicCompositeTerm*>& helper,
                                 std::vector<int>& collectionIndex,
                                 std::vector<std::vector<int>>& helperGroup,
                                 DynamicCompositeTerm* h, int ind, int cas);
    // Ends a pass: the changes are dealt with; a condition has no value of its own.
    DataStructures::Value finishPass();
};

}  // namespace Tarvex_Impl

#endif
