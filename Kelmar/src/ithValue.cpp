#include "ithValue.h"

#include <cmath>
#include <iostream>
#include <stdexcept>

#include "mutableData.h"
#include "sorting.h"

namespace Tarvex_Impl {

namespace {

// Nearest integer, halves away from zero; far-out ranks are clamped by the selection anyway.
int roundRank(double r) {
    if (std::isnan(r)) return 0;
    if (r > 1e9) return 1000000000;
    if (r < -1e9) return -1000000000;
    return static_cast<int>(std::lround(r));
}

Env* refuseTooFew(Env* env, const std::vector<Term*>& children) {
    IthValue::checkChildren(children.size());
    return env;
}

}  // namespace

void IthValue::checkChildren(size_t children) {
    if (children < 3)
        throw std::runtime_error(
            "An i-th value needs at least two terms to choose from!\n");
}

// The refusal runs in the initialiser of the virtual base, before anything signs in.
IthValue::IthValue(Env* env, std::vector<Term*> children, bool maxi)
    : EnvObject(refuseTooFew(env, children)),
      CompositeTerm(env, children, DataStructures::Value(long_64(0)), true),
      numberOfTerms(static_cast<int>(children.size()) - 1), index(nullptr), indexValue(0),
      max(maxi) {
    std::cout << "Tarvex_Impl::IthValue(Env,std::vector<Tarvex_Impl::Term*>)\n";
    std::cout << "insize " << children.size() << std::endl;
    index = new MutableData(env, level + 1, layer, DataStructures::Value(long_64(0)));
    TARVEX_ASSERT(numberOfTerms>1);
    vals.assign(static_cast<size_t>(numberOfTerms), 0.0);
    update(true);
}

IthValue::~IthValue() {}

double IthValue::getIth(int& position) {
    const int i = roundRank(child[0]->getValue().getDoubleValue());
    for (int k = 1; k <= numberOfTerms; ++k) vals[k - 1] = child[k]->getValue().getDoubleValue();
    return Utilities::ithValue<double>(numberOfTerms, vals.data(), i, position, max);
}

void IthValue::computeFully() {
    int p = 0;
    value = DataStructures::Value(getIth(p));
    index->set(DataStructures::Value(long_64(p)));
    indexValue = p;
    todo.clear();
}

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
    std::cout << "\nIth Value Update\n";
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
    std::cout << "\nIth Value FromScratch\n";
    oldValue = value;
    computeFully();
    notifyParents();
    return value;
}

DataStructures::Value IthValue::aggregate(int i, const std::vector<DataStructures::Value>& values,
                                          bool maxi) {
    if (values.empty()) return DataStructures::Value(0.0, DataStructures::undefined);
    std::vector<double> numbers;
    numbers.reserve(values.size());
    for (const DataStructures::Value& v : values) numbers.push_back(v.getDoubleValue());
    int position = 0;
    return DataStructures::Value(Utilities::ithValue<double>(numbers, i, position, maxi));
}

}  // namespace Tarvex_Impl
