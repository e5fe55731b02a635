/*
 * Evaluates a user function that turns the child values into a fixed number of outputs, each held
 * in a MutableData leaf one level above the node. start makes the first evaluation and records its
 * inputs and outputs. Later, update chooses between an incremental call and a full recompute in
 * fromScratch, and both first try to put the recorded outputs back. The evaluator is claimed on
 * construction and released on destruction.
 */
#include "userVector.h"

#include <iostream>
#include <stdexcept>
#include <string>

#include "env.h"
#include "evaluatorClaims.h"
#include "indexCheck.h"
#include "mutableData.h"
#include "userCode.h"
#include "userInputs.h"

namespace Tarvex_Impl {

using DataStructures::Value;

namespace {

const char* const TOO_MANY_RESULTS =
    "Error in user defined vector!\nrecompute returned more values than the vector has "
    "outputs\n";
const char* const TOO_FEW_RESULTS =
    "Error in user defined vector!\nrecompute returned fewer values than the vector has "
    "outputs\n";

std::string interfaceName(const Tarvex::UserEvalVector&) { return "UserEvalVector"; }
const char* const BAD_CHANGES =
    "Error in user defined vector!\ninc_recompute must return one new value for each output "
    "position, and positions of existing outputs only\n";

}  // namespace

UserDefinedVector::UserDefinedVector(Env* e, std::vector<Term*> c,
                                     Tarvex::UserEvalVector& evaluator, int outputs)
    : EnvObject(e), Function(e, c, true), userEval(evaluator), numberOfTargets(outputs),
      value(false) {
    std::cout << "UserDefinedVector(Tarvex_Impl::Env*,int,vector<Tarvex_Impl::Term*>,"
                 "Tarvex::UserEvalVector&)\n";
    targets.reserve(static_cast<size_t>(numberOfTargets));
    for (int i = 0; i < numberOfTargets; ++i) {
        MutableData* out = new MutableData(env, level + 1, layer, Value(long_64(0)));
        // Outputs computed from random inputs are random too, so the leaves take over the node's
        // flag.
        if (!deterministic) out->setNonDeterministic();
        out->reportEveryChange();
        out->producedBy(this);
        targets.push_back(out);
    }
    EvaluatorClaims::claim(&userEval);
}

UserDefinedVector::~UserDefinedVector() { EvaluatorClaims::release(&userEval); }

// refuseCount calls through this pointer, so the name shown in its message can be replaced by
// assigning another function.
std::string (*UserDefinedVector::className)(const Tarvex::UserEvalVector&) = &interfaceName;

// An output left out would keep a value no input gives it, and the search would optimise that.
void UserDefinedVector::refuseCount(std::size_t results) const {
    if (results == targets.size()) return;
    throw std::runtime_error(std::string(results > targets.size() ? TOO_MANY_RESULTS : TOO_FEW_RESULTS) +
                             className(userEval) + ".recompute returned " + std::to_string(results) +
                             " values for " + std::to_string(targets.size()) + " outputs\n");
}

MutableData* UserDefinedVector::get(int i) const {
    checkIndex(i, targets.size(), "UserDefinedVector");
    return targets[static_cast<size_t>(i)];
}

// Meant to run once: builtOutputs is appended to, and restoredAsBuilt reads it with the index of
// the target.
void UserDefinedVector::start() {
    update(true);
    builtInputs = UserInputs::all(child);
    for (const MutableData* out : targets) builtOutputs.push_back(out->getValue());
}

// True tells the caller to skip the evaluation, either because the outputs were put back or
// because the restoration is deferred, in which case nothing is set. False lets the evaluation go
// on.
bool UserDefinedVector::restoredAsBuilt() {
    const Restoration restoration = restorationOver(builtInputs);
    if (restoration != Restoration::AS_BUILT) return restoration == Restoration::DEFERRED;
    for (size_t i = 0; i < targets.size(); ++i) targets[i]->set(builtOutputs[i]);
    return true;
}

// Results are checked before any output is set.
Value UserDefinedVector::fromScratch() {
    if (restoredAsBuilt()) return value;
    std::cout << "UserVector: calling fromScratch\n";
    const std::vector<double> inputs = UserInputs::all(child);
    std::cout << "calling recompute\n";
    todo.clear();
    const std::vector<double> results = UserCode::run([&] { return userEval.recompute(inputs); });
    refuseCount(results.size());
    for (size_t i = 0; i < results.size(); ++i) targets[i]->set(Value(results[i]));
    std::cout << "fromScratch returning value\n";
    return value;
}

Value UserDefinedVector::update(bool init) {
    if (restoredAsBuilt()) return value;
    std::cout << "UserVector: calling update\n";
    const bool incremental = UserCode::run([&] { return userEval.incremental(); });
    if (!UserInputs::incrementalUpdate(incremental, init, todo.size(), child.size()))
        return fromScratch();
    const UserInputs changed(child, todo);
    todo.clear();
    std::cout << "calling recompute\n";
    const Tarvex::IncPair changes = UserCode::run(
        [&] { return userEval.inc_recompute(changed.indices, changed.oldValues, changed.values); });
    // Position k belongs to value k: positions {2, 0} with values {5.0, 1.5} set output 2 to 5.0
    // and output 0 to 1.5, and the other outputs keep their values. If a position is repeated, its
    // last value wins.
    if (changes.first.size() != changes.second.size()) throw std::runtime_error(BAD_CHANGES);
    // All positions are checked before the first set, so a bad one leaves every output as it was.
    for (int pos : changes.first) {
        if (pos < 0 || pos >= numberOfTargets) throw std::runtime_error(BAD_CHANGES);
    }
    for (size_t k = 0; k < changes.first.size(); ++k)
        targets[static_cast<size_t>(changes.first[k])]->set(Value(changes.second[k]));
    std::cout << "update returning value\n";
    return value;
}

}  // namespace Tarvex_Impl
