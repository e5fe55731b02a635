#include "fullSwitchConditional.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "termImpl.h"

namespace Tarvex_Impl {

const double FullSwitchConditional::matchTolerance = 1e-07;

FullSwitchConditional::FullSwitchConditional(Env* e, std::vector<Term*> c)
    : EnvObject(e), SwitchConditional(e, c), firstRun(true),
      helperGroup(c.empty() ? 0 : c.size() - 1),
      numberOfCases(static_cast<int>(helperGroup.size())),
      sets(helperGroup.size(), nullptr),
      freeSet(numberOfCases, false),
      freeSetCompl(numberOfCases, false) {
    std::cout << "FullSwitchConditional(Tarvex_Impl::Env*,int,vector<Tarvex_Impl::Term*>) -- "
              << this << "\n";
    for (Term* t : child) std::cout << t << " ";
    std::cout << "\n";
}

FullSwitchConditional::~FullSwitchConditional() {
    for (DataStructures::Set* s : sets) delete s;
}

bool FullSwitchConditional::same(double a, double b) { return std::fabs(a - b) < matchTolerance; }

DataStructures::Value FullSwitchConditional::update(bool init) {
    std::cout << "FullSwitchConditional update called -- " << this << "\n";
    // Without case values there is nothing to switch.
    if (numberOfCases == 0) return finishPass();
    const double oldVal = child[0]->getOldValue().getDoubleValue();
    const double val = child[0]->getValue().getDoubleValue();
    if (firstRun || init || (int)todo.size() > (int)child.size() / 3) {
        completePass(val);
        return finishPass();
    }
    // The indicator step sees the buckets as they were before this update's moves.
    if (!same(oldVal, val) && std::find(todo.begin(), todo.end(), 0) != todo.end()) {
        switchBucket(oldVal, false);
        switchBucket(val, true);
    }
    for (int i : todo) {
        if (i != 0) moveCase(i, val);
    }
    return finishPass();
}

// Rebuilds the buckets from the current case values and switches every registration.
void FullSwitchConditional::completePass(double val) {
    if (firstRun) {
        for (DataStructures::Set*& s : sets) s = new DataStructures::Set(numberOfCases, false);
        freeSet.initAll();
    } else {
        for (DataStructures::Set* s : sets) s->remAll();
        for (int p = 0; p < freeSetCompl.card; ++p) freeSet.add(freeSetCompl.list[p]);
        freeSetCompl.remAll();
    }
    firstRun = false;
    matchMap.clear();
    TARVEX_ASSERT(freeSet.card==numberOfCases);
    for (int j = 0; j < numberOfCases; ++j) {
        const double v = child[static_cast<size_t>(j) + 1]->getValue().getDoubleValue();
        auto it = matchMap.find(v);
        if (it == matchMap.end()) {
            matchMap.emplace(v, j);
            sets[static_cast<size_t>(j)]->add(j);
            freeSet.rem(j);
            freeSetCompl.add(j);
        } else {
            sets[static_cast<size_t>(it->second)]->add(j);
        }
        switchCase(helperGroup[static_cast<size_t>(j)], same(v, val));
    }
}

void FullSwitchConditional::switchBucket(double v, bool on) {
    auto it = matchMap.find(v);
    if (it == matchMap.end()) return;
    const DataStructures::Set& bucket = *sets[static_cast<size_t>(it->second)];
    for (int p = 0; p < bucket.card; ++p)
        switchCase(helperGroup[static_cast<size_t>(bucket.list[p])], on);
}

// Moves case i - 1 to the bucket of its new value and gives it its final state.
void FullSwitchConditional::moveCase(int i, double val) {
    TARVEX_ASSERT(i>0);
    const int j = i - 1;
    const double o = child[static_cast<size_t>(i)]->getOldValue().getDoubleValue();
    const double v = child[static_cast<size_t>(i)]->getValue().getDoubleValue();
    if (same(o, v)) return;
    auto it = matchMap.find(o);
    TARVEX_ASSERT(it!=matchMap.end());
    const int left = it->second;
    sets[static_cast<size_t>(left)]->rem(j);
    if (sets[static_cast<size_t>(left)]->card == 0) {
        freeSet.add(left);
        freeSetCompl.rem(left);
        matchMap.erase(it);
    }
    auto joined = matchMap.find(v);
    if (joined == matchMap.end()) {
        const int b = freeSet.list[0];
        freeSet.rem(b);
        freeSetCompl.add(b);
        sets[static_cast<size_t>(b)]->add(j);
        matchMap.emplace(v, b);
    } else {
        sets[static_cast<size_t>(joined->second)]->add(j);
    }
    switchCase(helperGroup[static_cast<size_t>(j)], same(v, val));
}

DataStructures::Value FullSwitchConditional::fromScratch() {
    const DataStructures::Value v = update(true);
    informHelpers();
    return v;
}

void FullSwitchConditional::informHelpers() {
    for (DynamicCompositeTerm* h : helper) informHelper(h);
}

void FullSwitchConditional::deactivateChild(int r) {
    switchHelper(helper[static_cast<size_t>(r)], collectionIndex[static_cast<size_t>(r)], false);
}

void FullSwitchConditional::activateChild(int r) {
    switchHelper(helper[static_cast<size_t>(r)], collectionIndex[static_cast<size_t>(r)], true);
}

bool FullSwitchConditional::signUp(DynamicCompositeTerm* h, int ind, int cas) {
    std::cout << "FullSwitchConditional::signUp(int&,DynamicObject*,int,int)\n";
    checkCase(cas, numberOfCases);
    fileRegistration(helper, collectionIndex, helperGroup, h, ind, cas);
    return child[static_cast<size_t>(cas) + 1]->getValue() == child[0]->getValue();
}

}  // namespace Tarvex_Impl
