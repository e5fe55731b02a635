#include "mapIntSwitchConditional.h"

#include <algorithm>
#include <iostream>

#include "termImpl.h"

namespace Tarvex_Impl {

namespace {

long_64 rounded(const DataStructures::Value& v) { return DataStructures::round(v).getLongValue(); }

}  // namespace

MapIntSwitchConditional::MapIntSwitchConditional(Env* e, std::vector<Term*> c, int numValues)
    : EnvObject(e), SwitchConditional(e, c), firstRun(true),
      helperGroup(c.empty() ? 0 : c.size() - 1),
      numberOfCases(static_cast<int>(helperGroup.size())),
      matchMap(static_cast<size_t>(numValues), 0),
      sets(helperGroup.size(), nullptr),
      matchSet(numValues, false),
      freeSet(numberOfCases, false),
      freeSetCompl(numberOfCases, false) {
    std::cout << "MapIntSwitchConditional(Tarvex_Impl::Env*,int,vector<Tarvex_Impl::Term*>) -- "
              << this << "\n";
    for (Term* t : child) std::cout << t << " ";
    std::cout << "\n";
    std::cout << "Number of values that matches can take: " << numValues << "\n";
    std::cout << "DONE CONSTRUCTOR\n";
}

MapIntSwitchConditional::~MapIntSwitchConditional() {
    for (DataStructures::Set* s : sets) delete s;
}

int MapIntSwitchConditional::caseValue(const DataStructures::Value& v) const {
    const long_64 r = rounded(v);
    TARVEX_ASSERT(r >= 0 && r < (long_64)matchMap.size());
    return static_cast<int>(r);
}

int MapIntSwitchConditional::bucketOf(long_64 v) const {
    if (v < 0 || v >= (long_64)matchMap.size()) return -1;
    return matchMap[static_cast<size_t>(v)];
}

DataStructures::Value MapIntSwitchConditional::update(bool init) {
    std::cout << "MapIntSwitchConditional update called -- " << this << "\n";
    // Without case values there is nothing to switch.
    if (numberOfCases > 0) {
        const long_64 oldVal = rounded(child[0]->getOldValue());
        const long_64 val = rounded(child[0]->getValue());
        if (firstRun || init || (int)todo.size() > (int)child.size() / 3) {
            completePass(val);
        } else {
            // The indicator step sees the buckets as they were before this update's moves.
            if (oldVal != val && std::find(todo.begin(), todo.end(), 0) != todo.end()) {
                const int from = bucketOf(oldVal);
                if (from >= 0) switchBucket(from, false);
                const int to = bucketOf(val);
                if (to >= 0) switchBucket(to, true);
            }
            for (int i : todo) {
                if (i != 0) moveCase(i, val);
            }
        }
    }
    std::cout << "conditional update done\n";
    return finishPass();
}

// Rebuilds the buckets from the current case values and switches every registration.
void MapIntSwitchConditional::completePass(long_64 val) {
    if (firstRun) {
        for (DataStructures::Set*& s : sets) s = new DataStructures::Set(numberOfCases, false);
        std::fill(matchMap.begin(), matchMap.end(), -1);
        freeSet.initAll();
    } else {
        for (DataStructures::Set* s : sets) s->remAll();
        for (int p = 0; p < matchSet.card; ++p) matchMap[static_cast<size_t>(matchSet.list[p])] = -1;
        for (int p = 0; p < freeSetCompl.card; ++p) freeSet.add(freeSetCompl.list[p]);
        freeSetCompl.remAll();
        matchSet.remAll();
    }
    firstRun = false;
    TARVEX_ASSERT(freeSet.card==numberOfCases);
    for (int j = 0; j < numberOfCases; ++j) {
        const int v = caseValue(child[static_cast<size_t>(j) + 1]->getValue());
        int& entry = matchMap[static_cast<size_t>(v)];
        if (entry == -1) {
            entry = j;
            matchSet.add(v);
            sets[static_cast<size_t>(j)]->add(j);
            freeSet.rem(j);
            freeSetCompl.add(j);
        } else {
            sets[static_cast<size_t>(entry)]->add(j);
        }
        switchCase(helperGroup[static_cast<size_t>(j)], v == val);
    }
}

void MapIntSwitchConditional::switchBucket(int b, bool on) {
    const DataStructures::Set& bucket = *sets[static_cast<size_t>(b)];
    for (int p = 0; p < bucket.card; ++p)
        switchCase(helperGroup[static_cast<size_t>(bucket.list[p])], on);
}

// Moves case i - 1 to the bucket of its new value and gives it its final state.
void MapIntSwitchConditional::moveCase(int i, long_64 val) {
    TARVEX_ASSERT(i>0);
    const int j = i - 1;
    const int o = caseValue(child[static_cast<size_t>(i)]->getOldValue());
    const int v = caseValue(child[static_cast<size_t>(i)]->getValue());
    if (o == v) return;
    const int it = matchMap[static_cast<size_t>(o)];
    TARVEX_ASSERT(it>=0);
    DataStructures::Set* left = sets[static_cast<size_t>(it)];
    left->rem(j);
    if (left->card == 0) {
        freeSet.add(it);
        freeSetCompl.rem(it);
        matchMap[static_cast<size_t>(o)] = -1;
        matchSet.rem(o);
    }
    int& entry = matchMap[static_cast<size_t>(v)];
    if (entry == -1) {
        const int b = freeSet.list[0];
        freeSet.rem(b);
        freeSetCompl.add(b);
        sets[static_cast<size_t>(b)]->add(j);
        entry = b;
        matchSet.add(v);
    } else {
        sets[static_cast<size_t>(entry)]->add(j);
    }
    switchCase(helperGroup[static_cast<size_t>(j)], v == val);
}

DataStructures::Value MapIntSwitchConditional::fromScratch() {
    const DataStructures::Value v = update(true);
    informHelpers();
    return v;
}

void MapIntSwitchConditional::informHelpers() {
    for (DynamicCompositeTerm* h : helper) informHelper(h);
}

void MapIntSwitchConditional::deactivateChild(int r) {
    switchHelper(helper[static_cast<size_t>(r)], collectionIndex[static_cast<size_t>(r)], false);
}

void MapIntSwitchConditional::activateChild(int r) {
    switchHelper(helper[static_cast<size_t>(r)], collectionIndex[static_cast<size_t>(r)], true);
}

bool MapIntSwitchConditional::signUp(DynamicCompositeTerm* h, int ind, int cas) {
    std::cout << "MapIntSwitchConditional::signUp(int&,DynamicObject*,int,int)\n";
    checkCase(cas, numberOfCases);
    fileRegistration(helper, collectionIndex, helperGroup, h, ind, cas);
    return child[static_cast<size_t>(cas) + 1]->getValue() == child[0]->getValue();
}

}  // namespace Tarvex_Impl
