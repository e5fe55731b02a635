#include "ithValue.h"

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

double IthValue::select(int n, double* x, int i, int& position, bool maxi) {
    return Utilities::ithValue<double>(n, x, i, position, maxi);
}

double IthValue::getIth(int& position) { return selectCurrent(position); }

// The element of the current rank stays in place when no change touches it or the rank and
// as many values crossed it upwards as downwards.
bool IthValue::rankUnchanged() const {
    const int holder = indexValue + 1;
    const double pivot = child[holder]->getValue().getDoubleValue();
    int balance = 0;
    for (int q : todo) {
        if (q == 0 || q == holder) return false;
        const double before = child[q]->getOldValue().getDoubleValue();
        const double now = child[q]->getValue().getDoubleValue();
        if (before == pivot || now == pivot) return false;
        if (before < pivot && now > pivot) ++balance;
        if (before > pivot && now < pivot) --balance;
    }
    return balance == 0;
}

DataStructures::Value IthValue::update(bool init) {
    if (!Utilities::TraceGate::silent()) std::cout << "\nIth Value Update\n";
    oldValue = value;
    if (!init && todo.size() <= 4 && rankUnchanged()) {
        todo.clear();
        return value;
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
