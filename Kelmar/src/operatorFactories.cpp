/*
 * Builds the term nodes behind operators on handles. Each factory asks operatorInfo for the
 * environments and a status, makes one node over the operands' repeat terms, and, when there is a
 * stochastic environment, makes further nodes there over their scenario terms. The status tells
 * which operands vary by scenario and so how many nodes are needed and how the terms pair up.
 * Overloads taking a plain value turn it into a constant handle first and then join the two-handle
 * path.
 */
#include "operatorFactories.h"

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "andTerm.h"
#include "binary.h"
#include "envImpl.h"
#include "minTerm.h"
#include "orTerm.h"
#include "prodTerm.h"
#include "sumTerm.h"
#include "termImpl.h"
#include "termWrapper.h"
#include "unary.h"

namespace Tarvex_Impl {

namespace {

const char* const EMPTY_OPERAND_ERROR = "Created operator on an empty term.\n";
const char* const TWO_ENVIRONMENTS_ERROR =
    "Created operator on two terms that do not belong to the same enviornment.\n";

// Broken invariants of the handles, which no model input can produce.
[[noreturn]] void fatal(const char* message) {
    // Flushed at once, since control does not come back from here and buffered text might
    // otherwise be lost.
    std::cout << message << std::flush;
    Utilities::error(nullptr, 0, message, Utilities::ENR);
}

bool isEmpty(TermWrapper* w) { return w == nullptr || w->repeatTerm == nullptr; }

void requireScenarioTerms(TermWrapper* w) {
    if (w->scenTerms.empty()) fatal("No scenario terms!\n");
}

// A range test, so it relies on Asum being the first enumerator and AglobalOr the last.
bool validOperator(AggregateOperator op) { return op >= Asum && op <= AglobalOr; }

// The aggregate of the plain and local forms over (a, b); the global forms use a Sum or a
// MinTerm over the operands' scenario maxima.
Term* twoOperandTerm(AggregateOperator op, Env* e, const std::vector<Term*>& c) {
    switch (op) {
        case Asum:
        case AlocalAnd:
        case AglobalAnd:
            return new Sum(e, c);
        case Aprod:
            // The Operands tag picks the product that reads both factors even after a zero, so 0
            // times an undefined value is flagged undefined rather than a plain 0.
            return new Prod(e, c, Prod::Operands());
        case Aand:
            return new AndTerm(e, c);
        case Aor:
            return new OrTerm(e, c);
        case AlocalOr:
        case AglobalOr:
            return new MinTerm(e, c);
    }
    // Reached only by a value outside the cases above; fatal does not return, so no result is
    // needed here.
    fatal("TERMWRAPPER SWITCH REACHES CASE IT CANNOT!\n");
}

// Copy s pairs scenario term s of every operand that has one per scenario with the shared
// copy of the others.
Term* pairedTerm(int status, TermWrapper* w, size_t s, bool first) {
    // With status 2 and s = 3, the first operand gives scenTerms[3] and the second its shared
    // scenTerms[0]; status 3 is the mirror image, status 4 uses index 3 for both, and status 1
    // uses index 0 for both.
    const bool perScenario = status == 4 || (first ? status == 2 : status == 3);
    return w->scenTerms[perScenario ? s : 0];
}

// The count comes from an operand that varies by scenario; under status 4 operatorInfo has already
// established that both sizes agree, so either would do.
size_t pairedCopies(int status, TermWrapper* a, TermWrapper* b) {
    if (status == 2) return a->scenTerms.size();
    if (status == 3 || status == 4) return b->scenTerms.size();
    return 1;
}

}  // namespace

// Returns -1 for an empty handle, leaving env and stochEnv unwritten, 0 without a stochastic
// environment, 1 for one shared scenario term and 2 for one term per scenario.
int operatorInfo(TermWrapper* a, Env*& env, Env*& stochEnv) {
    if (isEmpty(a)) return -1;
    env = a->repeatTerm->getEnv();
    stochEnv = env->getStochasticEnvironment();
    if (stochEnv == nullptr) return 0;
    requireScenarioTerms(a);
    return a->scenTerms.size() == 1 ? 1 : 2;
}

// Codes -1 to 2 as for one operand, with 2 meaning that only a varies; 3 means only b varies and 4
// both. Sizes 1 and 10 give 3, 10 and 10 give 4, and 10 and 8 end in fatal.
int operatorInfo(TermWrapper* a, TermWrapper* b, Env*& env, Env*& stochEnv) {
    if (isEmpty(a) || isEmpty(b)) return -1;
    env = a->repeatTerm->getEnv();
    if (b->repeatTerm->getEnv() != env) throw std::runtime_error(TWO_ENVIRONMENTS_ERROR);
    stochEnv = env->getStochasticEnvironment();
    if (stochEnv == nullptr) return 0;
    requireScenarioTerms(a);
    requireScenarioTerms(b);
    const size_t ca = a->scenTerms.size();
    const size_t cb = b->scenTerms.size();
    // Scenario lists are known to be non-empty here, so a size below 2 means exactly one shared
    // term.
    if (ca < 2 && cb < 2) return 1;
    if (ca < 2) return 3;
    if (cb < 2) return 2;
    if (ca != cb) fatal("Error in TermWrapper: Terms execute differing numbers of scenarios\n");
    return 4;
}

TermWrapper* unaryOperator(Tarvex::UnaryOperator op, TermWrapper* a) {
    Utilities::TraceGate::Scope trace;
    Env* env = nullptr;
    Env* stochEnv = nullptr;
    const int status = operatorInfo(a, env, stochEnv);
    if (status < 0) throw std::runtime_error(EMPTY_OPERAND_ERROR);
    TermWrapper* w = new TermWrapper(env);
    w->repeatTerm = new Unary(env, op, a->repeatTerm);
    if (status > 0) {
        // One new node per scenario term, in the same order, so the result has as many scenario
        // terms as its operand.
        for (Term* s : a->scenTerms) w->scenTerms.push_back(new Unary(stochEnv, op, s));
    }
    return w;
}

TermWrapper* binaryOperator(Tarvex::BinaryOperator op, TermWrapper* a, TermWrapper* b) {
    Utilities::TraceGate::Scope trace;
    Env* env = nullptr;
    Env* stochEnv = nullptr;
    const int status = operatorInfo(a, b, env, stochEnv);
    if (status < 0) throw std::runtime_error(EMPTY_OPERAND_ERROR);
    TermWrapper* w = new TermWrapper(env);
    w->repeatTerm = new Binary(env, op, a->repeatTerm, b->repeatTerm);
    if (status > 0) {
        const size_t copies = pairedCopies(status, a, b);
        for (size_t s = 0; s < copies; ++s) {
            w->scenTerms.push_back(new Binary(stochEnv, op, pairedTerm(status, a, s, true),
                                              pairedTerm(status, b, s, false)));
        }
    }
    return w;
}

TermWrapper* binaryOperator(Tarvex::BinaryOperator op, TermWrapper* a,
                            const DataStructures::Value& bv) {
    Utilities::TraceGate::Scope trace;
    // Checked here as well as in the two-handle overload, because the operand is dereferenced for
    // its environment before that overload runs.
    if (isEmpty(a)) throw std::runtime_error(EMPTY_OPERAND_ERROR);
    return binaryOperator(op, a, a->repeatTerm->getEnv()->createConstant(bv));
}

TermWrapper* binaryOperator(Tarvex::BinaryOperator op, const DataStructures::Value& av,
                            TermWrapper* b) {
    Utilities::TraceGate::Scope trace;
    if (isEmpty(b)) throw std::runtime_error(EMPTY_OPERAND_ERROR);
    // The constant stays on the left, which matters for operators where order counts.
    return binaryOperator(op, b->repeatTerm->getEnv()->createConstant(av), b);
}

TermWrapper* aggregateOperator(AggregateOperator op, TermWrapper* a, TermWrapper* b) {
    Utilities::TraceGate::Scope trace;
    // Rejected before any node is allocated.
    if (!validOperator(op)) fatal("TERMWRAPPER SWITCH REACHES CASE IT CANNOT!\n");
    Env* env = nullptr;
    Env* stochEnv = nullptr;
    const int status = operatorInfo(a, b, env, stochEnv);
    if (status < 0) throw std::runtime_error(EMPTY_OPERAND_ERROR);
    if (op == AglobalAnd || op == AglobalOr) {
        // Each operand is first reduced to its largest value over the scenarios; the
        // reductions are deterministic and share one scenario copy.
        TermWrapper* ha = env->aggregator(a, Tarvex::Amax);
        TermWrapper* hb = env->aggregator(b, Tarvex::Amax);
        TermWrapper* w = new TermWrapper(env);
        // With scenario maxima 2 and 5, AglobalAnd gives the Sum 7 and AglobalOr the minimum 2.
        w->repeatTerm = twoOperandTerm(op, env, {ha->repeatTerm, hb->repeatTerm});
        // A single scenario node suffices whatever the positive status, even 4, because scenarios
        // have already been folded into the maxima.
        if (status > 0) {
            w->scenTerms.push_back(
                twoOperandTerm(op, stochEnv, {ha->getScenTerm(0), hb->getScenTerm(0)}));
        }
        return w;
    }
    TermWrapper* w = new TermWrapper(env);
    w->repeatTerm = twoOperandTerm(op, env, {a->repeatTerm, b->repeatTerm});
    if (status > 0) {
        const size_t copies = pairedCopies(status, a, b);
        for (size_t s = 0; s < copies; ++s) {
            w->scenTerms.push_back(twoOperandTerm(
                op, stochEnv, {pairedTerm(status, a, s, true), pairedTerm(status, b, s, false)}));
        }
    }
    return w;
}

TermWrapper* aggregateOperator(AggregateOperator op, TermWrapper* a,
                               const DataStructures::Value& bv) {
    Utilities::TraceGate::Scope trace;
    if (isEmpty(a)) throw std::runtime_error(EMPTY_OPERAND_ERROR);
    return aggregateOperator(op, a, a->repeatTerm->getEnv()->createConstant(bv));
}

TermWrapper* aggregateOperator(AggregateOperator op, const DataStructures::Value& av,
                               TermWrapper* b) {
    Utilities::TraceGate::Scope trace;
    if (isEmpty(b)) throw std::runtime_error(EMPTY_OPERAND_ERROR);
    return aggregateOperator(op, b->repeatTerm->getEnv()->createConstant(av), b);
}

}  // namespace Tarvex_Impl
