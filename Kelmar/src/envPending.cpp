// Operations whose behaviour arrives with later parts of the environment. Each one refuses
// loudly, naming itself, instead of answering with an invented value; a part that defines
// one of them removes it from this file.

#include <stdexcept>
#include <string>

#include "envImpl.h"
#include "transductor.h"

namespace Tarvex_Impl {

namespace {

[[noreturn]] void missing(const char* operation) {
    throw std::runtime_error(std::string(operation) + " is not available yet\n");
}

}  // namespace

// Reduction of a term over the scenarios.
TermWrapper* Env::aggregator(TermWrapper*, Tarvex::AggregatorType) {
    missing("Tarvex_Impl::Env::aggregator");
}

// The evaluator slots.
bool Env::checkSafeEval() { missing("Tarvex_Impl::Env::checkSafeEval"); }
int Env::setAlternativeTarget() { missing("Tarvex_Impl::Env::setAlternativeTarget"); }
void Env::categoricalCallback() { missing("Tarvex_Impl::Env::categoricalCallback"); }
void Env::adjustAlternativeObjective() { missing("Tarvex_Impl::Env::adjustAlternativeObjective"); }
void Env::updateAltConstraintsWeights() { missing("Tarvex_Impl::Env::updateAltConstraintsWeights"); }
void Env::moveAltObjectiveToOptimization() {
    missing("Tarvex_Impl::Env::moveAltObjectiveToOptimization");
}
bool Env::createAlternativeObjective() { missing("Tarvex_Impl::Env::createAlternativeObjective"); }
void Env::reduceAltConstraintsWeights() { missing("Tarvex_Impl::Env::reduceAltConstraintsWeights"); }
bool Env::existsAltTarget() { missing("Tarvex_Impl::Env::existsAltTarget"); }
void Env::resetAltWeights() { missing("Tarvex_Impl::Env::resetAltWeights"); }
bool Env::stochastic() { missing("Tarvex_Impl::Env::stochastic"); }
double Env::selectValue(int, bool) { missing("Tarvex_Impl::Env::selectValue"); }
std::vector<int> Env::selectVariables(int, int, bool) { missing("Tarvex_Impl::Env::selectVariables"); }
std::vector<double> Env::getVariablePriorities(bool) {
    missing("Tarvex_Impl::Env::getVariablePriorities");
}
void Env::setDiffPenalty(double*) { missing("Tarvex_Impl::Env::setDiffPenalty"); }
void Env::setDiffCurrent() { missing("Tarvex_Impl::Env::setDiffCurrent"); }
void Env::activateAntiDiff(int, int) { missing("Tarvex_Impl::Env::activateAntiDiff"); }
void Env::freezeAntiDiff() { missing("Tarvex_Impl::Env::freezeAntiDiff"); }

}  // namespace Tarvex_Impl
