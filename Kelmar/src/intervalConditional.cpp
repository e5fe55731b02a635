/*
 * Watches one number and switches registered children of other composites on or off, depending on
 * whether the number lies in the closed interval of each. signUp and withdraw maintain four
 * parallel lists with one entry per registration. completePass tests every entry and sorts the
 * bounds; later updates only sweep the bounds that the number has crossed. The sweeps rely on
 * lowIndex, upIndex and currentSet as the previous pass left them, so a change of registrations
 * after the first pass sets rebuild and forces a complete pass.
 */
#include "intervalConditional.h"

#include <iostream>

#include "dynamicCompositeTerm.h"
#include "envImpl.h"
#include "heap.h"
#include "termImpl.h"

namespace Tarvex_Impl {

// firstRun sends the first update through completePass, which also allocates currentSet once the
// number of registrations is known.
IntervalConditional::IntervalConditional(Env* e, Term* c)
    : EnvObject(e), Function(e, {c}, true), firstRun(true), currentSet(nullptr), lowIndex(-1),
      upIndex(0), rebuild(false) {
    Utilities::TraceLine(std::cout) << "IntervalConditional(Tarvex_Impl::Env*,int,Tarvex_Impl::Term*) -- "
                                    << this << "\n"
                                    << c << " \n";
}

IntervalConditional::~IntervalConditional() { delete currentSet; }

bool IntervalConditional::signUp(DynamicCompositeTerm* h, int ind,
                                 const DataStructures::Value& low,
                                 const DataStructures::Value& up) {
    std::cout << "IntervalConditional::signUp(int&,DynamicObject*,int,double,double)\n";
    // An empty interval is not registered at all. Equal bounds are accepted and match that single
    // point.
    if (up < low) return false;
    // the four lists grow together or not at all
    helper.reserve(helper.size() + 1);
    collectionIndex.reserve(collectionIndex.size() + 1);
    upThreshold.reserve(upThreshold.size() + 1);
    lowThreshold.reserve(lowThreshold.size() + 1);
    // Room is already reserved in all four lists, so none of these calls needs a reallocation that
    // could fail halfway.
    helper.push_back(h);
    collectionIndex.push_back(ind);
    upThreshold.push_back(up);
    lowThreshold.push_back(low);
    // The sweeps know only the registrations that were sorted.
    if (!firstRun) rebuild = true;
    // The new entry is the last one; the result tells the caller whether its child starts out
    // active at the current value.
    return contains(registrations() - 1, DataStructures::exactNumber(child[0]->getValue()));
}

void IntervalConditional::withdraw(const DynamicCompositeTerm* h) {
    // Only entries at the end of the lists are removed: the loop stops at the first one of another
    // composite, and entries of h below it stay. Taking from the end keeps the numbers of the
    // remaining registrations unchanged.
    while (!helper.empty() && helper.back() == h) {
        helper.pop_back();
        collectionIndex.pop_back();
        upThreshold.pop_back();
        lowThreshold.pop_back();
        if (!firstRun) rebuild = true;
    }
}

void IntervalConditional::activateChild(int r) {
    DynamicCompositeTerm* h = helper[static_cast<size_t>(r)];
    const int c = collectionIndex[static_cast<size_t>(r)];
    const int lay = h->getLayer();
    // A helper in the same layer is called directly; one in another layer is reached through the
    // environment.
    if (lay == getLayer()) {
        static_cast<DynamicObject*>(h)->activateChild(c);
    } else {
        env->activate(lay, h, c);
    }
}

void IntervalConditional::deactivateChild(int r) {
    DynamicCompositeTerm* h = helper[static_cast<size_t>(r)];
    const int c = collectionIndex[static_cast<size_t>(r)];
    const int lay = h->getLayer();
    if (lay == getLayer()) {
        static_cast<DynamicObject*>(h)->deactivateChild(c);
    } else {
        env->deactivate(lay, h, c);
    }
}

void IntervalConditional::informHelpers() {
    // A composite with several registrations is told once for each of them.
    for (DynamicCompositeTerm* h : helper) {
        const int lay = h->getLayer();
        if (lay == getLayer()) {
            h->childWasUpdated(-1);
        } else {
            env->inform(lay, h);
        }
    }
}

DataStructures::Value IntervalConditional::update(bool) {
    Utilities::TraceLine(std::cout) << "IntervalConditional update called -- " << this << "\n";
    TARVEX_ASSERT(child.size()==1);
    const Number oldVal = DataStructures::exactNumber(child[0]->heldBefore());
    const Number val = DataStructures::exactNumber(child[0]->getValue());
    todo.clear();
    if (firstRun || rebuild) {
        completePass(val);
        return DataStructures::Value(long_64(0));
    }
    // The old value is the one the last pass saw. The sweeps of the other direction run as
    // well, so that nothing depends on it being so; the second pair then stops at its first
    // bound.
    if (oldVal <= val) {
        sweepUp(val);
        sweepDown(val);
    } else {
        sweepDown(val);
        sweepUp(val);
    }
    // The value is a constant 0; the result of a pass lies in the children it switched.
    return DataStructures::Value(long_64(0));
}

DataStructures::Value IntervalConditional::fromScratch() {
    Utilities::TraceLine(std::cout) << "IntervalConditional fromScratch called -- " << this
                                    << "\n";
    if (firstRun) {
        // firstRun is still set, so this update is a complete pass. Unlike a plain update,
        // fromScratch also informs the helpers.
        DataStructures::Value v = update(false);
        informHelpers();
        return v;
    }
    TARVEX_ASSERT(child.size()==1);
    const Number val = DataStructures::exactNumber(child[0]->getValue());
    todo.clear();
    completePass(val);
    informHelpers();
    return DataStructures::Value(long_64(0));
}

void IntervalConditional::completePass(Number val) {
    const int n = registrations();
    // The set is replaced only when it is too small; after withdrawals the larger one is used
    // again.
    if (currentSet == nullptr || currentSet->maxCard < n) {
        delete currentSet;
        currentSet = new DataStructures::Set(n);
    }
    currentSet->remAll();
    firstRun = false;
    rebuild = false;
    for (int r = 0; r < n; ++r) {
        if (contains(r, val)) {
            currentSet->add(r);
            activateChild(r);
        } else {
            // Sent even if the child was not in the set before, so the pass does not depend on
            // earlier states.
            deactivateChild(r);
        }
    }
    sort(val);
}

// Fills lowSort and upSort with registration numbers, ascending by lower and by upper bound.
// lowIndex becomes the last position whose lower bound is at most val, or -1; upIndex the first
// whose upper bound is at least val, or n. For [1,4], [2,9], [6,8] and val 5, lowSort is 0, 1, 2
// with lowIndex 1, and upSort is 0, 2, 1 with upIndex 1.
void IntervalConditional::sort(Number val) {
    const int n = registrations();
    lowSort.clear();
    upSort.clear();
    lowIndex = -1;
    upIndex = n;
    if (n > 0) {
        DataStructures::Heap<int, Number> lowHeap(n);
        DataStructures::Heap<int, Number> upHeap(n);
        for (int r = 0; r < n; ++r) {
            lowHeap.ins(r, lowOf(r), false);
            upHeap.ins(r, upOf(r), false);
        }
        lowHeap.heapify();
        upHeap.heapify();
        for (int l = 0; !lowHeap.empty(); ++l) {
            Number lowMin = 0;
            Number upMin = 0;
            const int lItem = lowHeap.min(lowMin);
            const int uItem = upHeap.min(upMin);
            TARVEX_ASSERT(lItem>=0&&lItem<(int)helper.size());
            TARVEX_ASSERT(uItem>=0&&uItem<(int)helper.size());
            if (lowMin <= val) lowIndex = l;
            // upIndex == n means not yet found, so the first match is kept, whereas lowIndex is
            // overwritten up to the last match.
            if (upMin >= val && upIndex == n) upIndex = l;
            lowHeap.del();
            upHeap.del();
            lowSort.push_back(lItem);
            upSort.push_back(uItem);
        }
    }
    TARVEX_ASSERT((int)upSort.size()==n);
}

// Rising value: lower bounds now passed, then upper bounds left behind. The bound not being
// swept is tested exactly, as in a complete pass.
void IntervalConditional::sweepUp(Number val) {
    const int n = registrations();
    // With the intervals given at sort, a rise from 5 to 8.5 passes the lower bound 6, but [6,8]
    // is not activated because 8 is already behind. The second loop then moves upIndex to 2 and
    // stops at the bound 9.
    for (int p = lowIndex + 1; p < n; ++p) {
        const int r = lowSort[static_cast<size_t>(p)];
        TARVEX_ASSERT(r>=0&&r<(int)helper.size());
        if (val < lowOf(r)) break;
        if (upOf(r) >= val && !currentSet->isIn(r)) {
            activateChild(r);
            currentSet->add(r);
        }
        // The mark moves even if nothing was activated, since it records bounds passed and not
        // active children.
        lowIndex = p;
    }
    for (int p = upIndex; p < n; ++p) {
        const int r = upSort[static_cast<size_t>(p)];
        TARVEX_ASSERT(r>=0&&r<(int)helper.size());
        if (val <= upOf(r)) break;
        if (currentSet->isIn(r)) {
            deactivateChild(r);
            currentSet->rem(r);
        }
        upIndex = p + 1;
    }
}

// Falling value: lower bounds left behind, then upper bounds now passed downwards.
void IntervalConditional::sweepDown(Number val) {
    // Going back from 8.5 to 5 in the same example, this loop returns lowIndex to 1 and the next
    // one returns upIndex to 1, again without activating [6,8].
    for (int p = lowIndex; p >= 0; --p) {
        const int r = lowSort[static_cast<size_t>(p)];
        TARVEX_ASSERT(r>=0&&r<(int)helper.size());
        if (lowOf(r) <= val) break;
        if (currentSet->isIn(r)) {
            deactivateChild(r);
            currentSet->rem(r);
        }
        lowIndex = p - 1;
    }
    for (int p = upIndex - 1; p >= 0; --p) {
        const int r = upSort[static_cast<size_t>(p)];
        TARVEX_ASSERT(r>=0&&r<(int)helper.size());
        if (upOf(r) < val) break;
        // The membership test keeps a child that is already active from being activated twice.
        if (lowOf(r) <= val && !currentSet->isIn(r)) {
            activateChild(r);
            currentSet->add(r);
        }
        upIndex = p;
    }
}

}  // namespace Tarvex_Impl
