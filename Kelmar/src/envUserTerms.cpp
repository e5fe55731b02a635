// User-defined terms and vectors: main-environment objects with one copy per reduced
// scenario in the twin (a single copy over deterministic inputs), computed by evaluators.

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "env.h"
#include "envImpl.h"
#include "evaluatorClaims.h"
#include "handleTerms.h"
#include "mutableData.h"
#include "termWrapper.h"
#include "userCode.h"
#include "userTerm.h"
#include "userVector.h"

namespace Tarvex_Impl {

namespace {

const char* const INCREMENTAL_TERM =
    "Cannot create a user defined term with incremental reevaluation in a stochastic "
    "environment from one evaluator: each scenario copy needs its own!\nPlease use a "
    "UserTermFactory\n";
const char* const INCREMENTAL_VECTOR =
    "Cannot create a user defined vector with incremental recompute in a stochastic "
    "environment from one evaluator: each scenario copy needs its own!\nPlease use a "
    "UserVectorFactory\n";
const char* const CLAIMED_TERM =
    "Cannot create a user defined term with incremental reevaluation from an evaluator that "
    "another term uses: each term needs its own evaluator!\nPlease create a new evaluator for "
    "each term, or use a UserTermFactory that creates one\n";
const char* const CLAIMED_VECTOR =
    "Cannot create a user defined vector with incremental recompute from an evaluator that "
    "another vector uses: each vector needs its own evaluator!\nPlease create a new evaluator for "
    "each vector, or use a UserVectorFactory that creates one\n";
const char* const NEGATIVE_OUTPUTS =
    "Error in user defined vector!\nThe number of outputs must not be negative\n";
// Every node holds a leaf per output (the main node and each twin copy): beyond this many
// leaves the outputs cannot be allocated, and building them would run for hours.
const long_64 MOST_OUTPUT_LEAVES = 10000000;

// 10000000 as "10,000,000".
std::string withThousands(long_64 n) {
    std::string digits = std::to_string(n);
    for (long_64 at = static_cast<long_64>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<size_t>(at), ",");
    return digits;
}

// Runs build; when an evaluator fails inside it, the composites and handles it signed in
// here and in the twin are released before the failure passes on. Leaves stay, without
// parents: a layer copy among them may be registered for later use.
template <class Build>
auto atomically(Env& e, Build build) -> decltype(build()) {
    SignInSpan here = e.openSignInSpan();
    SignInSpan there = e.stochEnv != nullptr ? e.stochEnv->openSignInSpan() : SignInSpan();
    try {
        return build();
    } catch (...) {
        e.closeSignInSpan(here);
        here.dataEnd = here.dataBegin;
        e.releaseSignInSpan(here);
        if (e.stochEnv != nullptr) {
            e.stochEnv->closeSignInSpan(there);
            there.dataEnd = there.dataBegin;
            e.stochEnv->releaseSignInSpan(there);
        }
        throw;
    }
}

int copiesInTwin(Env& e, const std::vector<TermWrapper*>& terms) {
    return e.isDeterministic(terms) ? 1 : e.redScenarios;
}

// Refused before anything is built.
void refuseOutputs(Env& e, const std::vector<TermWrapper*>& terms, int outputs) {
    if (outputs < 0) throw std::runtime_error(NEGATIVE_OUTPUTS);
    const long_64 nodes = 1 + (e.stochEnv != nullptr ? copiesInTwin(e, terms) : 0);
    const long_64 most = MOST_OUTPUT_LEAVES / nodes;
    if (outputs > most)
        throw std::runtime_error("Error in user defined vector!\nThe number of outputs must not "
                                 "exceed " + withThousands(most) + "\n");
}

// evaluator() gives the evaluator of the next object: the shared one, or a fresh one from a
// factory, asked just before the object is built.
// An incremental evaluator that a live node of another term calls already (in this environment
// or another; one a factory gave before) would mix the state of both: refused before its node is
// built. Without inputs nothing changes, and the stochastic environment's copies of one term
// share a non-incremental evaluator.
template <class Evaluator>
Evaluator& unclaimed(const std::vector<TermWrapper*>& terms, Evaluator& eval, const char* text) {
    if (!terms.empty() && EvaluatorClaims::claimed(&eval) && UserCode::run([&] { return eval.incremental(); }))
        throw std::runtime_error(text);
    return eval;
}

// The evaluators a factory hands out for one term's nodes: one it hands out again for a copy of
// the same term is its own affair (as the shared evaluator of the other form is); one that
// another term's node calls is refused.
template <class Evaluator, class Create>
auto fromFactory(const std::vector<TermWrapper*>& terms, Create create, const char* text) {
    return [&terms, create, text, handed = std::vector<const Evaluator*>()]() mutable -> Evaluator& {
        Evaluator& eval = UserCode::run(create);
        if (std::find(handed.begin(), handed.end(), &eval) != handed.end()) return eval;
        unclaimed(terms, eval, text);
        handed.push_back(&eval);
        return eval;
    };
}

template <class NextEvaluator>
TermWrapper* userTerm(Env& e, const std::vector<TermWrapper*>& terms, NextEvaluator evaluator) {
    return atomically(e, [&] {
        TermWrapper* w = new TermWrapper(&e);
        Tarvex::UserEvalTerm& mainEval = evaluator();
        UserDefinedTerm* main = new UserDefinedTerm(&e, HandleTerms::main(terms), mainEval);
        main->start();
        w->repeatTerm = main;
        if (e.stochEnv == nullptr) return w;
        const int copies = copiesInTwin(e, terms);
        for (int s = 0; s < copies; ++s) {
            Tarvex::UserEvalTerm& copyEval = evaluator();
            UserDefinedTerm* copy = new UserDefinedTerm(
                e.stochEnv, HandleTerms::scenario(terms, static_cast<size_t>(s)), copyEval);
            copy->start();
            w->scenTerms.push_back(copy);
        }
        return w;
    });
}

template <class NextEvaluator>
std::vector<TermWrapper*> userVector(Env& e, const std::vector<TermWrapper*>& terms, int outputs,
                                     NextEvaluator evaluator) {
    refuseOutputs(e, terms, outputs);
    return atomically(e, [&] {
        std::vector<TermWrapper*> handles;
        for (int k = 0; k < outputs; ++k) handles.push_back(new TermWrapper(&e));
        Tarvex::UserEvalVector& mainEval = evaluator();
        UserDefinedVector* main =
            new UserDefinedVector(&e, HandleTerms::main(terms), mainEval, outputs);
        main->start();
        for (int k = 0; k < outputs; ++k) handles[static_cast<size_t>(k)]->repeatTerm = main->get(k);
        if (e.stochEnv == nullptr) return handles;
        const int copies = copiesInTwin(e, terms);
        for (int s = 0; s < copies; ++s) {
            Tarvex::UserEvalVector& copyEval = evaluator();
            UserDefinedVector* copy = new UserDefinedVector(
                e.stochEnv, HandleTerms::scenario(terms, static_cast<size_t>(s)), copyEval,
                outputs);
            copy->start();
            for (int k = 0; k < outputs; ++k)
                handles[static_cast<size_t>(k)]->scenTerms.push_back(copy->get(k));
        }
        return handles;
    });
}

// An incremental evaluator keeps state of its own (the previous result, the inputs it was
// given), so one evaluator cannot serve the main term and its copies in the twin, which change
// at other times, over deterministic inputs too. Without inputs nothing changes.
template <class Evaluator>
void refuseSharedIncremental(Env& e, const std::vector<TermWrapper*>& terms, Evaluator& eval,
                             const char* text) {
    if (e.stochEnv != nullptr && !terms.empty() && UserCode::run([&] { return eval.incremental(); }))
        throw std::runtime_error(text);
}

}  // namespace

TermWrapper* Env::createUserDefinedTerm(std::vector<TermWrapper*> terms,
                                        Tarvex::UserEvalTerm& userEval) {
    refuseSharedIncremental(*this, terms, userEval, INCREMENTAL_TERM);
    unclaimed(terms, userEval, CLAIMED_TERM);
    return userTerm(*this, terms, [&]() -> Tarvex::UserEvalTerm& { return userEval; });
}

TermWrapper* Env::createUserDefinedTerm(std::vector<TermWrapper*> terms,
                                        Tarvex::UserTermFactory& userFactory) {
    return userTerm(*this, terms,
                    fromFactory<Tarvex::UserEvalTerm>(
                        terms, [&]() -> Tarvex::UserEvalTerm& { return userFactory.create_user_evaluator(); },
                        CLAIMED_TERM));
}

std::vector<TermWrapper*> Env::createUserDefinedVector(std::vector<TermWrapper*> terms,
                                                       Tarvex::UserEvalVector& userEval,
                                                       int numberOfTargets) {
    refuseSharedIncremental(*this, terms, userEval, INCREMENTAL_VECTOR);
    unclaimed(terms, userEval, CLAIMED_VECTOR);
    return userVector(*this, terms, numberOfTargets,
                      [&]() -> Tarvex::UserEvalVector& { return userEval; });
}

std::vector<TermWrapper*> Env::createUserDefinedVector(std::vector<TermWrapper*> terms,
                                                       Tarvex::UserVectorFactory& userFactory,
                                                       int numberOfTargets) {
    return userVector(*this, terms, numberOfTargets,
                      fromFactory<Tarvex::UserEvalVector>(
                          terms, [&]() -> Tarvex::UserEvalVector& { return userFactory.create_user_evaluator(); },
                          CLAIMED_VECTOR));
}

}  // namespace Tarvex_Impl
