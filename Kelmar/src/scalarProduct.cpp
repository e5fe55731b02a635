#include "scalarProduct.h"

#include <cmath>
#include <iostream>
#include <stdexcept>

#include "envImpl.h"

namespace Tarvex_Impl {

namespace {

Env* refuseUnpaired(Env* env, const std::vector<Term*>& children) {
    ScalarProduct::checkChildren(children.size());
    return env;
}

}  // namespace

void ScalarProduct::checkChildren(size_t children) {
    if (children < 2 || children % 2 != 0)
        throw std::runtime_error(
            "A scalar product needs two non-empty lists of terms of the same length!\n");
}

// The refusal runs in the initialiser of the virtual base, before anything signs in.
ScalarProduct::ScalarProduct(Env* env, std::vector<Term*> children)
    : EnvObject(refuseUnpaired(env, children)),
      CompositeTerm(env, children, DataStructures::Value(long_64(0)), true),
      vectorSize(static_cast<int>(children.size() / 2)),
      affectedSummands(static_cast<int>(children.size() / 2), false) {
    std::cout << "ScalarProduct(Tarvex_Impl::Env*,int,vector<Tarvex_Impl::Term*>)\n";
    summands.assign(static_cast<size_t>(vectorSize), DataStructures::Value(long_64(0)));
    update(true);
    oldValue = value;
}

ScalarProduct::~ScalarProduct() {}

DataStructures::Value ScalarProduct::pairProduct(int j) const {
    return child[j]->getValue() * child[j + vectorSize]->getValue();
}

DataStructures::Value ScalarProduct::update(bool init) {
    if (!Utilities::TraceGate::silent()) std::cout << "ScalarProduct: update is called!\n";
    oldValue = value;
    // A flagged, NaN or infinite running sum is rebuilt, so that it is a defined number again
    // once every pair is.
    if (init || !finiteNumber(value) || todo.size() > static_cast<size_t>(2 * vectorSize) / 3) {
        sumPairs();
    } else {
        // A pair whose two members both changed is recomputed once. Where only a full pass
        // gives the exact sum (DataStructures::addToRunningSum), or the rounding taken in could
        // show in its reading (the lag its parents allow during a search, the exactness of a
        // scenario of an exact evaluation), it is summed anew.
        bool exact = true;
        for (int q : todo) {
            const int j = q < vectorSize ? q : q - vectorSize;
            if (!affectedSummands.add(j)) continue;
            const DataStructures::Value pair = pairProduct(j);
            if (!runsThrough(summands[j], pair)) {
                exact = false;
                break;
            }
            rounding.change(pair.getDoubleValue(), summands[j].getDoubleValue());
            exact = exact && DataStructures::addToRunningSum(value, -summands[j]);
            summands[j] = pair;
            exact = exact && DataStructures::addToRunningSum(value, summands[j]);
        }
        affectedSummands.remAll();
        if (!exact || rounding.shows(env->recountsScenarios(), Utilities::EPSILON, value, vectorSize))
            sumPairs();
    }
    todo.clear();
    if (!init) notifyParents();
    Utilities::TraceLine line(std::cout);
    line << "UPDATE VALUE IS " << value;
    line.endl();
    return value;
}

void ScalarProduct::sumPairs() {
    value = DataStructures::Value(long_64(0));
    double size = 0;
    for (int j = 0; j < vectorSize; ++j) {
        summands[j] = pairProduct(j);
        value += summands[j];
        size += std::fabs(summands[j].getDoubleValue());
    }
    rounding.restart(size);
}

bool ScalarProduct::recount() {
    sumPairs();
    todo.clear();
    return true;
}

DataStructures::Value ScalarProduct::fromScratch() {
    update(true);
    notifyParents();
    return value;
}

}  // namespace Tarvex_Impl
