/*
 * Switches children of conditional aggregators on and off as the case of a condition changes. An
 * aggregator registers one of its children for a case through signUp, and the registration gets a
 * number that indexes helper and collectionIndex and is listed in the group of its case.
 * switchCase later walks such a list and passes each change to the aggregator, directly within the
 * same layer or through the environment otherwise. withdraw undoes the latest registrations.
 */
#include "switchConditional.h"

#include <iostream>
#include <stdexcept>
#include <string>

#include "dynamicCompositeTerm.h"
#include "envImpl.h"
#include "termImpl.h"

namespace Tarvex_Impl {

const char* const SwitchConditional::CASE_RANGE_ERROR =
    "Conditional aggregator tied to a case of a switch condition that exceeds the number of "
    "cases for that condition!\n";

SwitchConditional::SwitchConditional(Env* e, std::vector<Term*> c, int numCases)
    : EnvObject(e), Function(e, c, true), helperGroup(static_cast<size_t>(numCases)),
      numberOfCases(numCases), caseLimit(numCases) {}

// The limit may be lowered to 0 but cannot exceed the number of cases fixed at construction.
void SwitchConditional::limitCases(int cases) {
    TARVEX_ASSERT(cases>=0 && cases<=numberOfCases);
    caseLimit = cases;
}

// A negative case would index the case lists; it is refused like one that is too large.
void SwitchConditional::checkCase(int cas, int cases) {
    checkIndex(cas, cases, "Case", "the valid cases", "the condition has no cases");
}

void SwitchConditional::checkPart(int part, int parts) {
    checkIndex(part, parts, "Set", "the partition's sets", "the partition has no sets");
}

// The first line is the one every refused case has; the second names what was refused, and of what.
void SwitchConditional::checkIndex(int index, int count, const char* what, const char* range, const char* none) {
    if (index >= 0 && index < count) return;
    std::string text = std::string(CASE_RANGE_ERROR) + what + " " + std::to_string(index);
    // Handled apart because the range in the other message would read 0 to -1. With a count of 3,
    // index 3 is reported as outside 0 to 2.
    if (count <= 0) throw std::runtime_error(text + " is refused: " + none + "\n");
    throw std::runtime_error(text + " is outside " + range + " 0 to " + std::to_string(count - 1) + "\n");
}

SwitchConditional::~SwitchConditional() {}

DataStructures::Value SwitchConditional::fromScratch() {
    const DataStructures::Value v = update(true);
    informHelpers();
    return v;
}

// The index -1 stands for no particular child. A helper in another layer is not called directly
// but handed to the environment together with its layer.
void SwitchConditional::informHelpers() {
    for (DynamicCompositeTerm* h : helper) {
        const int lay = h->getLayer();
        if (lay == layer)
            h->childWasUpdated(-1);
        else
            env->inform(lay, h);
    }
}

void SwitchConditional::deactivateChild(int r) { switchHelper(r, false); }

void SwitchConditional::activateChild(int r) { switchHelper(r, true); }

// r is a registration number, not a child index; collectionIndex translates it into the child's
// index within the aggregator.
void SwitchConditional::switchHelper(int r, bool on) {
    DynamicCompositeTerm* h = helper[static_cast<size_t>(r)];
    const int ind = collectionIndex[static_cast<size_t>(r)];
    const int lay = h->getLayer();
    if (lay == layer) {
        if (on)
            h->activateChild(ind);
        else
            h->deactivateChild(ind);
        return;
    }
    if (on)
        env->activate(lay, h, ind);
    else
        env->deactivate(lay, h, ind);
}

bool SwitchConditional::signUp(DynamicCompositeTerm* h, int ind, int cas) {
    std::cout << signUpTrace();
    // A refused case throws here, before any list has been touched.
    checkCase(cas);
    // The registration starts in the state of the current values; an incremental pass that
    // starts from values older than those would leave it there.
    if (childChangePending()) recomputeFromScratch();
    // the three lists grow together or not at all
    std::vector<int>& group = helperGroup[static_cast<size_t>(cas)];
    // Space is reserved in the three lists first, so a failed allocation throws before any of them
    // has grown and the push_backs below need no new memory.
    group.reserve(group.size() + 1);
    helper.reserve(helper.size() + 1);
    collectionIndex.reserve(collectionIndex.size() + 1);
    // The number is the size of helper before the push: with 4 registrations present, the new one
    // becomes number 4.
    group.push_back(static_cast<int>(helper.size()));
    helper.push_back(h);
    collectionIndex.push_back(ind);
    return caseHoldsAtSignUp(cas);
}

// Removes registrations of h from the end only and stops at the first that belongs to another
// helper: from a, b, b, withdrawing b leaves a. Numbers are handed out in rising order, so the
// last registration is also at the back of its group and can simply be popped.
void SwitchConditional::withdraw(const DynamicCompositeTerm* h) {
    while (!helper.empty() && helper.back() == h) {
        const int r = static_cast<int>(helper.size()) - 1;
        for (std::vector<int>& group : helperGroup)
            if (!group.empty() && group.back() == r) group.pop_back();
        helper.pop_back();
        collectionIndex.pop_back();
    }
}

// Child 0 holds the tested value and child cas + 1 the value of case cas, so case 0 compares
// children 1 and 0.
bool SwitchConditional::caseHoldsAtSignUp(int cas) const {
    return child[static_cast<size_t>(cas) + 1]->getValue() == child[0]->getValue();
}

void SwitchConditional::switchCase(const std::vector<int>& registrations, bool on) {
    for (int r : registrations) {
        if (on)
            activateChild(r);
        else
            deactivateChild(r);
    }
}

// The effect of a pass lies in the switched helpers, so the returned 0 is the same whatever case
// holds.
DataStructures::Value SwitchConditional::finishPass() {
    todo.clear();
    return DataStructures::Value(long_64(0));
}

}  // namespace Tarvex_Impl
