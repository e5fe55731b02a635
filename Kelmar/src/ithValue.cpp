#include "ithValue.h"

#include <cmath>
#include <iostream>
#include <stdexcept>

#include "sorting.h"

namespace Tarvex_Impl {

void IthValue::checkChildren(size_t children) {
    if (children < 3)
        throw std::runtime_error(
            "An i-th value needs at least two terms to choose from!\n");
}

IthValue::IthValue(Env* env, std::vector<Term*> children, bool maxi)
    : EnvObject(refuseTooFew(env, children)), RankedSelection(env, children, maxi) {
    std::cout << "Tarvex_Impl::IthValue(Env,std::vector<Tarvex_Impl::Term*>)\n";
    Utilities::TraceLine line(std::cout);
    line << "insize " << children.size();
    line.endl();
    finishConstruction();
}

IthValue::~IthValue() {}

double IthValue::select(int n, DataStructures::ExactNumber* x, int i, int& position, bool maxi) {
    return static_cast<double>(Utilities::ithValue<DataStructures::ExactNumber>(n, x, i, position, maxi));
}

double IthValue::getIth(int& position) { return selectCurrent(position); }

namespace {

// Equal as numbers, or both NaN.
bool sameExact(DataStructures::ExactNumber a, DataStructures::ExactNumber b) {
    return a == b || (std::isnan(a) && std::isnan(b));
}

DataStructures::ExactNumber numberAt(const DataStructures::Value& v) { return DataStructures::exactNumber(v); }

}  // namespace

// The element of the current rank stays in place when no change touches it or the rank and
// as many values crossed it upwards as downwards. A NaN, before or now, or as the element,
// lies on neither side of it: its move cannot be counted.
bool IthValue::rankUnchanged() const {
    const int holder = indexValue + 1;
    const DataStructures::ExactNumber pivot = numberAt(child[holder]->getValue());
    int balance = 0;
    for (int q : todo) {
        if (q == 0 || q == holder) return false;
        const DataStructures::ExactNumber before = numberAt(child[q]->getOldValue());
        const DataStructures::ExactNumber now = numberAt(child[q]->getValue());
        const bool wasBelow = before < pivot;
        const bool isBelow = now < pivot;
        if (!(wasBelow || before > pivot) || !(isBelow || now > pivot)) return false;
        if (wasBelow != isBelow) balance += wasBelow ? 1 : -1;
    }
    return balance == 0;
}

// The crossings are counted from the values the children held before this pass. A value may
// move by less than its parents' tolerance without telling them: when the element of the rank
// moved so, or a recorded child came from another value than the one the term read, the
// crossings may have missed a tie, and the current values are counted instead.
bool IthValue::readAsSelected() const {
    if (!sameExact(numberAt(child[indexValue + 1]->getValue()), vals[indexValue])) return false;
    for (int q : todo)
        if (!sameExact(numberAt(child[q]->getOldValue()), vals[q - 1])) return false;
    return true;
}

bool IthValue::holdsRankNow() {
    const DataStructures::ExactNumber held = numberAt(child[indexValue + 1]->getValue());
    int ahead = 0;
    int level = 0;
    for (int k = 1; k <= numberOfTerms; ++k) {
        const DataStructures::ExactNumber x = numberAt(child[k]->getValue());
        noteTaint(k);
        vals[k - 1] = x;
        if (x == held) ++level;
        else if (max ? x > held : x < held) ++ahead;
    }
    const int rank = currentRank();
    return ahead <= rank && rank < ahead + level;
}

// The shortcut keeps the element of the rank and no draw is made; its value is the one it
// holds now.
DataStructures::Value IthValue::update(bool init) {
    if (!Utilities::TraceGate::silent()) std::cout << "\nIth Value Update\n";
    oldValue = value;
    if (!init && todo.size() <= 4 && rankUnchanged()) {
        if (readAsSelected()) {
            for (int q : todo) {
                vals[q - 1] = numberAt(child[q]->getValue());
                noteTaint(q);
            }
            todo.clear();
            if (flagSelection() && !init) notifyParents();
            return value;
        }
        if (holdsRankNow()) {
            todo.clear();
            if (!valueHeld) value = DataStructures::numberOf(child[indexValue + 1]->getValue());
            flagSelection();
            notifyParents();
            return value;
        }
    }
    computeFully();
    if (!init) notifyParents();
    return value;
}

DataStructures::Value IthValue::fromScratch() {
    if (!Utilities::TraceGate::silent()) std::cout << "\nIth Value FromScratch\n";
    return recomputeAndNotify();
}

DataStructures::Value IthValue::aggregate(int i, const std::vector<DataStructures::Value>& values,
                                          bool maxi) {
    return selectAmong(i, values, maxi);
}

}  // namespace Tarvex_Impl
