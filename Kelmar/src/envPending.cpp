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

// The evaluator slots.
double Env::eval(double*, bool, bool, bool) { missing("Tarvex_Impl::Env::eval(double*,bool,bool,bool)"); }
void Env::setValue(int, double) { missing("Tarvex_Impl::Env::setValue"); }
double Env::safeEval(double*) { missing("Tarvex_Impl::Env::safeEval(double*)"); }
bool Env::checkSafeEval() { missing("Tarvex_Impl::Env::checkSafeEval"); }
int Env::setAlternativeTarget() { missing("Tarvex_Impl::Env::setAlternativeTarget"); }
double Env::eval(int, double, int, double, bool, bool, bool) {
    missing("Tarvex_Impl::Env::eval(int,double,int,double,bool,bool,bool)");
}
int Env::numberConstraints() { missing("Tarvex_Impl::Env::numberConstraints"); }
std::vector<int> Env::getPermutationDimensions() {
    missing("Tarvex_Impl::Env::getPermutationDimensions");
}
void Env::getPermutationState(int**, int**) { missing("Tarvex_Impl::Env::getPermutationState"); }
void Env::assign(double*) { missing("Tarvex_Impl::Env::assign(double*)"); }
bool Env::checkPermutations(double*) { missing("Tarvex_Impl::Env::checkPermutations(double*)"); }
int Env::assign(double*, int, double, bool) {
    missing("Tarvex_Impl::Env::assign(double*,int,double,bool)");
}
int Env::assign(double*, double*, int, double, bool) {
    missing("Tarvex_Impl::Env::assign(double*,double*,int,double,bool)");
}
void Env::reportKPIs(std::vector<double>) { missing("Tarvex_Impl::Env::reportKPIs"); }
std::vector<double> Env::getReport() { missing("Tarvex_Impl::Env::getReport"); }
double Env::eval(int, double) { missing("Tarvex_Impl::Env::eval(int,double)"); }
double Env::actual(bool) { missing("Tarvex_Impl::Env::actual"); }
double Env::getValue(int) { missing("Tarvex_Impl::Env::getValue"); }
bool Env::maximization() { missing("Tarvex_Impl::Env::maximization"); }
bool Env::infeasibleSearch() { missing("Tarvex_Impl::Env::infeasibleSearch"); }
double Env::infeasible(bool) { missing("Tarvex_Impl::Env::infeasible"); }
void Env::categoricalCallback() { missing("Tarvex_Impl::Env::categoricalCallback"); }
double Env::altEval(double*, bool) { missing("Tarvex_Impl::Env::altEval(double*,bool)"); }
double Env::altEval(int, double, int, double, bool) {
    missing("Tarvex_Impl::Env::altEval(int,double,int,double,bool)");
}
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
