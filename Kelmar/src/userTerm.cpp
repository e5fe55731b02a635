#include "userTerm.h"

#include <iostream>

#include "env.h"
#include "envImpl.h"
#include "evaluatorClaims.h"
#include "userCode.h"
#include "userInputs.h"

namespace Tarvex_Impl {

using DataStructures::Value;

UserDefinedTerm::UserDefinedTerm(Env* e, std::vector<Term*> c, Tarvex::UserEvalTerm& evaluator)
    : EnvObject(e), CompositeTerm(e, c, Value(long_64(0)), true), userEval(evaluator) {
    std::cout << "UserDefinedTerm(Tarvex_Impl::Env*,int,vector<Tarvex_Impl::Term*>,"
                 "Tarvex::UserEvalTerm&)\n";
    reportEveryChange();
    // Without inputs the term is a constant of the model: it stands above the leaves on the
    // first layer, where the terms built on it look for it.
    if (c.empty()) {
        setLevel(1);
        setLayer(0);
    }
    EvaluatorClaims::claim(&userEval);
}

UserDefinedTerm::~UserDefinedTerm() { EvaluatorClaims::release(&userEval); }

void UserDefinedTerm::start() {
    update(true);
    oldValue = value;
    builtInputs = UserInputs::all(child);
    builtValue = value;
}

bool UserDefinedTerm::restoredAsBuilt() {
    const Restoration restoration = restorationOver(builtInputs);
    if (restoration != Restoration::AS_BUILT) return restoration == Restoration::DEFERRED;
    oldValue = value;
    value = builtValue;
    notifyParents();
    return true;
}

// The changes are cleared before the evaluator runs, so that one that fails leaves no
// stale record behind.
Value UserDefinedTerm::fromScratch() {
    if (restoredAsBuilt()) return value;
    oldValue = value;
    const std::vector<double> inputs = UserInputs::all(child);
    todo.clear();
    value = Value(UserCode::run([&] { return userEval.evaluate(inputs); }));
    notifyParents();
    return value;
}

Value UserDefinedTerm::update(bool init) {
    if (restoredAsBuilt()) return value;
    const bool incremental = UserCode::run([&] { return userEval.incremental(); });
    if (!UserInputs::incrementalUpdate(incremental, init, todo.size(), child.size()))
        return fromScratch();
    const UserInputs changed(child, todo);
    todo.clear();
    oldValue = value;
    value = Value(UserCode::run(
        [&] { return userEval.inc_evaluate(changed.indices, changed.oldValues, changed.values); }));
    notifyParents();
    return value;
}

}  // namespace Tarvex_Impl
