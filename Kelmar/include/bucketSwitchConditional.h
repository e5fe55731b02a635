#ifndef KELMAR_BUCKETSWITCHCONDITIONAL_H
#define KELMAR_BUCKETSWITCHCONDITIONAL_H

#include <algorithm>
#include <iostream>
#include <vector>

#include "bucketLists.h"
#include "set.h"
#include "switchConditional.h"
#include "termImpl.h"

namespace Tarvex_Impl {

// Switch condition that groups the cases by value: cases with the same value share a
// bucket, so that a change of the indicator switches only the cases of its old and new
// value, and a change of a case value moves that case between buckets. `Table` finds the
// bucket of a value and decides how values are read and matched; it provides
//   Key, same(Key, Key), identical(Key, Key), indicatorKey(Value), caseKey(Value),
//   bucketOf(Key) (-1 when no case has the value), forEachBucketNear(Key, f) (the buckets
//   whose cases match the value), openValue(Key, bucket), freeValue(Key), clearValues(firstRun),
//   the trace texts CREATED_TRACE, UPDATE_TRACE, SIGN_UP_TRACE and traceUpdateDone().
template <class Table>
class BucketSwitchConditional : public SwitchConditional, public Table {
public:
    typedef typename Table::Key Key;

    // c = [indicator, case values...]; the remaining arguments build the table.
    template <class... TableArgs>
    BucketSwitchConditional(Env* e, std::vector<Term*> c, TableArgs... tableArgs);
    BucketSwitchConditional(const BucketSwitchConditional&) = delete;
    BucketSwitchConditional& operator=(const BucketSwitchConditional&) = delete;

    DataStructures::Value update(bool init) override;

    // No bucket is filled before the first complete pass.
    bool firstRun;
    // Bucket b holds its cases; freeSet lists the bucket numbers not in use and
    // freeSetCompl those in use.
    DataStructures::BucketLists buckets;
    DataStructures::Set freeSet;
    DataStructures::Set freeSetCompl;
    // What the condition filed: the value of each case and the key of each bucket in use. A value may change by less than the tolerance of its parents
    // without telling them, so the old value a term reports can lie away from the value
    // the case was filed under.
    std::vector<Key> filedValue;
    std::vector<Key> bucketKey;
    // The indicator value whose cases were last switched on, for the same reason.
    Key switchedFor;

protected:
    const char* signUpTrace() const override { return Table::SIGN_UP_TRACE; }

private:
    void completePass(Key val);
    void incrementalPass(Key val);
    // Switches the cases that match v but not `other`.
    void switchMatching(Key v, Key other, bool on);
    void moveCase(int i, Key val);
    // Files case j with value v: into the bucket of v, or into bucket `fresh` opened for v.
    void fileCase(int j, Key v, int fresh);
};

template <class Table>
template <class... TableArgs>
BucketSwitchConditional<Table>::BucketSwitchConditional(Env* e, std::vector<Term*> c,
                                                        TableArgs... tableArgs)
    : EnvObject(e), SwitchConditional(e, c, c.empty() ? 0 : static_cast<int>(c.size()) - 1),
      Table(tableArgs...), firstRun(true), buckets(numberOfCases, numberOfCases),
      freeSet(numberOfCases, false), freeSetCompl(numberOfCases, false),
      filedValue(static_cast<size_t>(numberOfCases)),
      bucketKey(static_cast<size_t>(numberOfCases)), switchedFor() {
    Utilities::TraceLine line(std::cout);
    line << Table::CREATED_TRACE << this << "\n";
    for (Term* t : child) line << t << " ";
    line << "\n";
}

template <class Table>
DataStructures::Value BucketSwitchConditional<Table>::update(bool init) {
    Utilities::TraceLine(std::cout) << Table::UPDATE_TRACE << this << "\n";
    // Without case values there is nothing to switch.
    if (numberOfCases > 0) {
        const Key val = this->indicatorKey(child[0]->getValue());
        if (firstRun || init || (int)todo.size() > (int)child.size() / 3)
            completePass(val);
        else
            incrementalPass(val);
    }
    Table::traceUpdateDone();
    return finishPass();
}

// Rebuilds the buckets from the current case values and switches every registration.
template <class Table>
void BucketSwitchConditional<Table>::completePass(Key val) {
    if (firstRun) {
        freeSet.initAll();
    } else {
        buckets.clear();
        for (int p = 0; p < freeSetCompl.card; ++p) freeSet.add(freeSetCompl.list[p]);
        freeSetCompl.remAll();
    }
    this->clearValues(firstRun);
    firstRun = false;
    switchedFor = val;
    TARVEX_ASSERT(freeSet.card==numberOfCases);
    for (int j = 0; j < numberOfCases; ++j) {
        const Key v = this->caseKey(child[static_cast<size_t>(j) + 1]->getValue());
        fileCase(j, v, j);
        switchCase(helperGroup[static_cast<size_t>(j)], Table::same(v, val));
    }
}

template <class Table>
void BucketSwitchConditional<Table>::fileCase(int j, Key v, int fresh) {
    int b = this->bucketOf(v);
    if (b < 0) {
        b = fresh;
        freeSet.rem(b);
        freeSetCompl.add(b);
        this->openValue(v, b);
        bucketKey[static_cast<size_t>(b)] = v;
    }
    buckets.add(b, j);
    filedValue[static_cast<size_t>(j)] = v;
}

template <class Table>
void BucketSwitchConditional<Table>::incrementalPass(Key val) {
    // The indicator step sees the buckets as they were before this update's moves. Any move
    // counts: a move below the tolerance can still carry the indicator across a case's edge.
    if (!Table::identical(switchedFor, val) &&
        std::find(todo.begin(), todo.end(), 0) != todo.end()) {
        switchMatching(switchedFor, val, false);
        switchMatching(val, switchedFor, true);
        switchedFor = val;
    }
    for (int i : todo) {
        if (i != 0) moveCase(i, val);
    }
}

template <class Table>
void BucketSwitchConditional<Table>::switchMatching(Key v, Key other, bool on) {
    this->forEachBucketNear(v, [&](int b) {
        if (Table::same(bucketKey[static_cast<size_t>(b)], other)) return;
        for (int j = buckets.first(b); j >= 0; j = buckets.next(j))
            switchCase(helperGroup[static_cast<size_t>(j)], on);
    });
}

// Moves case i - 1 to the bucket of its new value and gives it its final state.
template <class Table>
void BucketSwitchConditional<Table>::moveCase(int i, Key val) {
    TARVEX_ASSERT(i>0);
    const int j = i - 1;
    const Key v = this->caseKey(child[static_cast<size_t>(i)]->getValue());
    if (Table::identical(filedValue[static_cast<size_t>(j)], v)) return;
    const int left = buckets.bucketOf(j);
    TARVEX_ASSERT(left>=0);
    buckets.remove(j);
    if (buckets.size(left) == 0) {
        freeSet.add(left);
        freeSetCompl.rem(left);
        this->freeValue(bucketKey[static_cast<size_t>(left)]);
    }
    fileCase(j, v, freeSet.list[0]);
    switchCase(helperGroup[static_cast<size_t>(j)], Table::same(v, val));
}

}  // namespace Tarvex_Impl

#endif
