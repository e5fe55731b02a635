// What the search engine asks of the model besides evaluation: whether it is stochastic, the
// pruning of categorical domains by user conditions, the alternative objective of weighted
// constraint penalties, and the self-check of the safe evaluation.

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <string>

#include "envImpl.h"
#include "kestaVariable.h"
#include "mutableData.h"
#include "operatorFactories.h"
#include "termImpl.h"
#include "termWrapper.h"
#include "variableTerm.h"

namespace Tarvex_Impl {

using DataStructures::Value;

namespace {

[[noreturn]] void tarvexError(int code) {
    throw std::runtime_error("Internal Tarvex Error - Please report error code " +
                             std::to_string(code) + " to " + Utilities::SUPPORT_ADDRESS + "!\n");
}

// Whether the decision currently holds v, in the main environment or in its scenario copy.
bool holds(const TermWrapper* x, long v) {
    if (x->repeatTerm->getValue() == Value(v)) return true;
    return !x->scenTerms.empty() && x->scenTerms[0]->getValue() == Value(v);
}

}  // namespace

bool Env::stochastic() { return stochEnv != nullptr; }

void Env::appendCategoricalCondition(TermWrapper* condition, TermWrapper* variable,
                                     long_64 value) {
    categoricalConditions.emplace_back(condition, variable, value);
}

void Env::appendCategoricalConditions(std::vector<TermWrapper*> conditions,
                                      std::vector<TermWrapper*> vars, std::vector<long> values) {
    for (size_t i = 0; i < vars.size(); ++i)
        categoricalConditions.emplace_back(conditions[i], vars[i], values[i]);
}

// The value a decision holds when the engine calls (the new best, or the thesis it adopted)
// stays allowed: withdrawing it would make the engine's own solution invalid. Only categorical
// decisions the search sets have values to withdraw: not a constant, a computed term or a frozen
// decision, nor a permutation's position, whose values its exchanges hand between positions.
void Env::categoricalCallback() {
    for (const auto& entry : categoricalConditions) {
        TermWrapper* condition = std::get<0>(entry);
        if (condition->getValue() > 0.5) continue;
        TermWrapper* variable = std::get<1>(entry);
        const auto found = variableMap.find(variable->getTerm(-1));
        if (found == variableMap.end() || found->second->type != Dialectic::categorical) continue;
        const long v = std::get<2>(entry);
        if (holds(variable, v)) continue;
        std::vector<long>& allowed = found->second->catAllowed;
        const auto at = std::find(allowed.begin(), allowed.end(), v);
        if (at != allowed.end()) allowed.erase(at);
    }
}

int Env::setAlternativeTarget() { tarvexError(101); }

bool Env::existsAltTarget() { return altTargetExists; }

// A settable leaf of value w, with its copy in the scenario twin.
TermWrapper* Env::weightLeaf(double w) {
    std::vector<Term*> copies;
    if (stochEnv != nullptr) copies.push_back(new MutableData(stochEnv, 0, 0, Value(w)));
    return new TermWrapper(this, new MutableData(this, 0, 0, Value(w)), copies);
}

bool Env::createAlternativeObjective() {
    const size_t m = constraints.size();
    if (m == 0) return false;
    altWeights.resize(m);
    nextAltWeights.resize(m);
    altWeightsSum = 0;
    std::vector<TermWrapper*> summands;
    summands.reserve(m);
    for (size_t j = 0; j < m; ++j) {
        altWeights[j] = weightLeaf(1.0);
        nextAltWeights[j] = 1.0;
        altWeightsSum += 1.0;
        summands.push_back(createAggregator(Tarvex::Aprod, {constraints[j], altWeights[j]}));
    }
    altTarget = createAggregator(Tarvex::Asum, summands);
    return true;
}

void Env::moveAltObjectiveToOptimization() {
    if (!altTargetExists) return;
    requireAlternativeObjective();
    TARVEX_ASSERT(optTarget != nullptr);
    const double w = 2.5 * static_cast<double>(constraints.size());
    TermWrapper* weight = weightLeaf(w);
    altWeights.push_back(weight);
    nextAltWeights.push_back(w);
    TermWrapper* weighted = createAggregator(Tarvex::Aprod, {optTarget, weight});
    altTarget = createAggregator(Tarvex::Asum, {altTarget, weighted});
}

void Env::adjustAlternativeObjective() {
    const size_t m = constraints.size();
    if (m == 0) return;
    requireAlternativeObjective();
    if (altWeightsSum > 5.0 * static_cast<double>(m)) {
        const double s = altWeightsSum / (16.0 * static_cast<double>(altWeights.size() + 1));
        for (size_t j = 0; j < m; ++j) nextAltWeights[j] = nextAltWeights[j] * 3 / 16 + s;
    }
    altWeightsSum = 0;
    for (size_t j = 0; j < m; ++j) {
        if (constraints[j]->getValue() > 2.0) nextAltWeights[j] *= altWeightFac;
        altWeightsSum += nextAltWeights[j];
    }
}

void Env::updateAltConstraintsWeights() {
    Utilities::TraceLine(std::cout) << "updating weights!\n";
    requireAlternativeObjective();
    for (size_t j = 0; j < constraints.size(); ++j) {
        const Value w(nextAltWeights[j]);
        static_cast<MutableData*>(altWeights[j]->getTerm(-1))->set(w);
        if (stochEnv != nullptr) static_cast<MutableData*>(altWeights[j]->getTerm(0))->set(w);
    }
}

void Env::reduceAltConstraintsWeights() {
    Utilities::TraceLine(std::cout) << "Reducing weights!\n";
    if (infeasibleSearch()) tarvexError(100);
    requireAlternativeObjective();
    altWeightsSum = 0;
    for (size_t j = 0; j < constraints.size(); ++j) {
        nextAltWeights[j] /= 2;
        altWeightsSum += nextAltWeights[j];
    }
}

void Env::resetAltWeights() {
    requireAlternativeObjective();
    for (size_t j = 0; j < constraints.size(); ++j) nextAltWeights[j] = 1.0;
    updateAltConstraintsWeights();
}

// The weights exist only once the alternative objective was built over every constraint;
// constraints posted since have none.
void Env::requireAlternativeObjective() {
    if (altTarget == nullptr || altWeights.size() < constraints.size())
        throw std::runtime_error("No alternative objective has been set up!\n");
}

// Draws an assignment that differs from the current one wherever the domain allows and runs
// the safe evaluation on it, which refuses.
bool Env::checkSafeEval() {
    Utilities::TraceLine(std::cout) << "\n\nrunning safeEvalcheck\n";
    TARVEX_ASSERT(kestaVariables.size() == variables.size());
    std::vector<double> ass(variables.size());
    for (size_t i = 0; i < variables.size(); ++i)
        ass[i] = differentValue(*kestaVariables[i], variables[i]->getValue().getDoubleValue());
    safeEval(ass.data());
    return true;
}

double Env::differentValue(const Dialectic::Variable& d, double current) {
    const double eps = Utilities::EPSILON;
    switch (d.type) {
        case Dialectic::continuous:
        case Dialectic::ccomb: {
            const double step = (d.high - d.low) * 0.0001;
            double x = d.low + Utilities::myRand(1, 9999) * step;
            while (d.high - d.low >= 1e-6 && std::fabs(x - current) < eps)
                x = d.low + Utilities::myRand(1, 9999) * step;
            return x;
        }
        case Dialectic::categorical: {
            const std::vector<long>& allowed = d.catAllowed;
            // Nothing allowed: the decision keeps its value.
            if (allowed.empty()) return current;
            if (allowed.size() == 1) return static_cast<double>(allowed[0]);
            const int last = static_cast<int>(allowed.size()) - 1;
            double x = static_cast<double>(allowed[static_cast<size_t>(Utilities::myRand(0, last))]);
            while (x == current)
                x = static_cast<double>(allowed[static_cast<size_t>(Utilities::myRand(0, last))]);
            return x;
        }
        default: {
            const long_64 lo = static_cast<long_64>(std::ceil(d.low - eps));
            const long_64 hi = static_cast<long_64>(std::floor(d.high + eps));
            double x = static_cast<double>(Utilities::myRand(lo, hi));
            while (hi - lo > 0.5 && x == current) x = static_cast<double>(Utilities::myRand(lo, hi));
            return x;
        }
    }
}

}  // namespace Tarvex_Impl
