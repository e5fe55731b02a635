#include "cvar.h"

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
    CVAR::checkChildren(children.size());
    return env;
}

}  // namespace

void CVAR::checkChildren(size_t children) {
    if (children < 3)
        throw std::runtime_error("A CVaR needs at least two terms to average over!\n");
}

// The refusal runs in the initialiser of the virtual base, before anything signs in.
CVAR::CVAR(Env* env, std::vector<Term*> children, bool maxi)
    : EnvObject(refuseTooFew(env, children)),
      CompositeTerm(env, children, DataStructures::Value(long_64(0)), true),
      numberOfTerms(static_cast<int>(children.size()) - 1), index(nullptr), indexValue(0),
      max(maxi) {
    std::cout << "Tarvex_Impl::CVAR(Env,std::vector<Tarvex_Impl::Term*>)\n";
    index = new MutableData(env, level + 1, layer, DataStructures::Value(long_64(0)));
    TARVEX_ASSERT(numberOfTerms>1);
    vals.assign(static_cast<size_t>(numberOfTerms), 0.0);
    update(true);
}

CVAR::~CVAR() {}

double CVAR::getCVAR(int& position) {
    int k = roundRank(child[0]->getValue().getDoubleValue());
    if (k < 1) k = 1;
    for (int j = 1; j <= numberOfTerms; ++j) vals[j - 1] = child[j]->getValue().getDoubleValue();
    return Utilities::cvar<double>(numberOfTerms, vals.data(), k, position, max);
}

void CVAR::computeFully() {
    int p = 0;
    value = DataStructures::Value(getCVAR(p));
    index->set(DataStructures::Value(long_64(p)));
    indexValue = p;
    todo.clear();
}

// Every update recomputes: a change anywhere in the tail moves the mean.
DataStructures::Value CVAR::update(bool init) {
    std::cout << "\nCVAR Value Update\n";
    oldValue = value;
    computeFully();
    if (!init) notifyParents();
    return value;
}

DataStructures::Value CVAR::fromScratch() {
    std::cout << "\nCVAR Value FromScratch\n";
    oldValue = value;
    computeFully();
    notifyParents();
    return value;
}

DataStructures::Value CVAR::aggregate(int k, const std::vector<DataStructures::Value>& values,
                                      bool maxi) {
    if (values.empty()) return DataStructures::Value(0.0, DataStructures::undefined);
    if (k < 1) k = 1;
    std::vector<double> numbers;
    numbers.reserve(values.size());
    for (const DataStructures::Value& v : values) numbers.push_back(v.getDoubleValue());
    int position = 0;
    return DataStructures::Value(Utilities::cvar<double>(numbers, k, position, maxi));
}

}  // namespace Tarvex_Impl
