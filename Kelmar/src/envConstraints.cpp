/*
 * Turns comparisons and optimization bounds into penalty terms, joins such penalties by sum or
 * minimum, and keeps the lists of what is enforced. Operands are checked before a penalty is built
 * on them; the main term then goes into this environment and, if stochEnv exists, copies go there:
 * one for deterministic operands, otherwise one per reduced scenario. The add methods for
 * comparisons build first and call enforce last, so a refused operand leaves the lists untouched.
 * Constraints pair with constraintNames, and optConstraints with optBounds, by position, so both
 * lists of a pair must change together.
 */
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "constraint.h"
#include "envImpl.h"
#include "mutableData.h"
#include "operatorFactories.h"
#include "termImpl.h"
#include "termWrapper.h"

namespace Tarvex_Impl {

namespace {

const char* const AND_ERROR = "Error in Env::and_: All constraints must be deterministc!\n";
const char* const OR_ERROR = "Error in Env::or_: All constraints must be deterministc!\n";
const char* const FLUCTUATING_TARGET_ERROR =
    "Optimizing a term that fluctuates over different futures. Please use an aggregated term as "
    "optimization target\n";
const char* const EMPTY_CONSTRAINT_ERROR = "Constraint on an empty term!\n";
const char* const FOREIGN_CONSTRAINT_ERROR =
    "Constraint on terms that do not share the same environment!\n";

// Refuses what would build penalties over nothing or over another environment's terms.
void checkOperand(Env* e, TermWrapper* w) {
    // The null test comes first because the next check calls through w. A handle that has no main
    // term counts as empty too, since the builders read repeatTerm directly.
    if (w == nullptr || w->repeatTerm == nullptr) throw std::runtime_error(EMPTY_CONSTRAINT_ERROR);
    if (w->getEnvironment() != e) throw std::runtime_error(FOREIGN_CONSTRAINT_ERROR);
}

void checkDeterministicConstraints(Env* e, const std::vector<TermWrapper*>& constraints,
                                   const char* message) {
    // Stops at the first misfit in list order. checkOperand has to precede isDeterministic, which
    // is called on the same handle and would otherwise be reached with null.
    for (TermWrapper* c : constraints) {
        checkOperand(e, c);
        if (!c->isDeterministic()) throw std::runtime_error(message);
    }
}

std::vector<Term*> mainTerms(const std::vector<TermWrapper*>& handles) {
    std::vector<Term*> terms;
    terms.reserve(handles.size());
    for (TermWrapper* h : handles) terms.push_back(h->repeatTerm);
    return terms;
}

// Deterministic handles share one scenario copy, which serves every scenario.
std::vector<Term*> sharedScenarioTerms(const std::vector<TermWrapper*>& handles) {
    std::vector<Term*> terms;
    terms.reserve(handles.size());
    for (TermWrapper* h : handles) terms.push_back(h->getScenTerm(0));
    return terms;
}

// Sum (and) or minimum (or) over the penalties' worst values across the scenarios.
TermWrapper* combineGlobal(Env& e, const std::vector<TermWrapper*>& constraints,
                           Tarvex::AggregatorType type) {
    // A separate pass, so that a bad handle late in the list is refused before an aggregator has
    // been built for an earlier one.
    for (TermWrapper* c : constraints) checkOperand(&e, c);
    std::vector<TermWrapper*> worst;
    worst.reserve(constraints.size());
    for (TermWrapper* c : constraints) {
        // Taking the maximum first makes the result hold across scenarios. With penalties 0 and 2
        // for one constraint and 1 and 0 for another, the worst values are 2 and 1, so Asum gives
        // 3 and Amin gives 1, although in each scenario one of the two penalties is 0.
        TermWrapper* g = e.aggregator(c, Tarvex::Amax);
        TARVEX_ASSERT(g->isDeterministic());
        worst.push_back(g);
    }
    TermWrapper* w = new TermWrapper(&e);
    w->repeatTerm = e.createTerm(type, &e, mainTerms(worst));
    // One copy is enough because each worst value was asserted deterministic above.
    if (e.stochEnv != nullptr)
        w->scenTerms.push_back(e.createTerm(type, e.stochEnv, sharedScenarioTerms(worst)));
    return w;
}

void checkObjective(Env& e, TermWrapper* l) {
    checkOperand(&e, l);
    if (!l->isDeterministic()) throw std::runtime_error(FLUCTUATING_TARGET_ERROR);
}

// The penalty of objective l against the bound pB; boundTerm receives the bound leaves.
TermWrapper* boundConstraint(Env& e, TermWrapper* l, const DataStructures::Value& pB,
                             TermWrapper* boundTerm, Constraint::ConstraintType type) {
    // addBound has checked this already, but minConstraint and maxConstraint come here directly.
    // The check is also what allows a single copy built from scenario 0 below.
    checkObjective(e, l);
    TermWrapper* w = new TermWrapper(&e);
    Constraint bound(&e, l->repeatTerm, pB, type);
    w->repeatTerm = bound.getPenalty();
    boundTerm->repeatTerm = bound.getBoundTerm();
    if (e.stochEnv != nullptr) {
        Constraint scenBound(e.stochEnv, l->getScenTerm(0), pB, type);
        w->scenTerms.push_back(scenBound.getPenalty());
        // Appended, not replaced, so boundTerm should arrive without scenario terms; otherwise
        // this leaf would not be the first one, which setNewBound asks for.
        boundTerm->scenTerms.push_back(scenBound.getBoundTerm());
    }
    return w;
}

void addBound(Env& e, TermWrapper* l, const DataStructures::Value& pB,
              Constraint::ConstraintType type) {
    // Refused before the bound handle exists, so a refusal leaves nothing behind.
    checkObjective(e, l);
    TermWrapper* b = new TermWrapper(&e);
    // The penalty and its bound handle get the same position in their lists, which is how the two
    // are matched.
    e.optConstraints.push_back(boundConstraint(e, l, pB, b, type));
    e.optBounds.push_back(b);
}

}  // namespace

// Shared by the six comparisons, which differ only in the type passed on. Both operands are
// checked before the penalty is built, l first, so l decides the message when both are unfit.
TermWrapper* Env::createConstraintComparator(Constraint::ConstraintType comp, TermWrapper* l,
                                             TermWrapper* r) {
    checkOperand(this, l);
    checkOperand(this, r);
    // The builder refuses a bound type before anything exists.
    Term* penalty = Constraint(this, l->repeatTerm, r->repeatTerm, comp).getPenalty();
    TermWrapper* w = new TermWrapper(this);
    w->repeatTerm = penalty;
    if (stochEnv != nullptr) {
        // One fluctuating operand is enough to need a copy per scenario: with redScenarios at 10,
        // a fluctuating l and a constant r give 10 copies, and r is asked for its term at 0 to 9
        // as well. Two deterministic operands give 1.
        const int numScen = (l->isDeterministic() && r->isDeterministic()) ? 1 : redScenarios;
        for (int s = 0; s < numScen; ++s) {
            const size_t sc = static_cast<size_t>(s);
            w->scenTerms.push_back(
                Constraint(stochEnv, l->getScenTerm(sc), r->getScenTerm(sc), comp).getPenalty());
        }
    }
    return w;
}

TermWrapper* Env::leq(TermWrapper* l, TermWrapper* r) {
    return createConstraintComparator(Constraint::leq, l, r);
}

TermWrapper* Env::geq(TermWrapper* l, TermWrapper* r) {
    return createConstraintComparator(Constraint::geq, l, r);
}

TermWrapper* Env::lt(TermWrapper* l, TermWrapper* r) {
    return createConstraintComparator(Constraint::lt, l, r);
}

TermWrapper* Env::gt(TermWrapper* l, TermWrapper* r) {
    return createConstraintComparator(Constraint::gt, l, r);
}

TermWrapper* Env::eq(TermWrapper* l, TermWrapper* r) {
    return createConstraintComparator(Constraint::eq, l, r);
}

TermWrapper* Env::neq(TermWrapper* l, TermWrapper* r) {
    return createConstraintComparator(Constraint::neq, l, r);
}

// Adds the penalties as they stand, with no worst value taken over scenarios first, hence the
// demand for deterministic input; andGlobal takes fluctuating constraints. Penalties 0 and 3 join
// to 3.
TermWrapper* Env::andConstraint(std::vector<TermWrapper*> constraints) {
    checkDeterministicConstraints(this, constraints, AND_ERROR);
    TermWrapper* w = new TermWrapper(this);
    w->repeatTerm = createTerm(Tarvex::Asum, this, mainTerms(constraints));
    if (stochEnv != nullptr) {
        w->scenTerms.push_back(
            createTerm(Tarvex::Asum, stochEnv, sharedScenarioTerms(constraints)));
    }
    return w;
}

// The minimum lets the best-met constraint decide: penalties 0 and 3 join to 0. Fluctuating
// constraints go through orGlobal instead.
TermWrapper* Env::orConstraint(std::vector<TermWrapper*> constraints) {
    checkDeterministicConstraints(this, constraints, OR_ERROR);
    TermWrapper* w = new TermWrapper(this);
    w->repeatTerm = createTerm(Tarvex::Amin, this, mainTerms(constraints));
    if (stochEnv != nullptr) {
        w->scenTerms.push_back(
            createTerm(Tarvex::Amin, stochEnv, sharedScenarioTerms(constraints)));
    }
    return w;
}

TermWrapper* Env::andGlobal(std::vector<TermWrapper*> constraints) {
    return combineGlobal(*this, constraints, Tarvex::Asum);
}

TermWrapper* Env::orGlobal(std::vector<TermWrapper*> constraints) {
    return combineGlobal(*this, constraints, Tarvex::Amin);
}

void Env::enforce(TermWrapper* c, std::string name) {
    // The default name is the number of names held before this one is added, so the first unnamed
    // constraint in an empty environment becomes "0".
    if (name.empty()) name = std::to_string(constraintNames.size());
    // a constraint and its name are listed together or not at all
    constraintNames.reserve(constraintNames.size() + 1);
    // If this throws, neither list has changed. Once it succeeds, the name is moved into space
    // reserved above, so the second push_back has nothing left to allocate.
    constraints.push_back(c);
    constraintNames.push_back(std::move(name));
}

void Env::addLowerEqual(TermWrapper* l, TermWrapper* r, std::string name) {
    enforce(leq(l, r), name);
}

void Env::addLower(TermWrapper* l, TermWrapper* r, std::string name) { enforce(lt(l, r), name); }

void Env::addGreaterEqual(TermWrapper* l, TermWrapper* r, std::string name) {
    enforce(geq(l, r), name);
}

void Env::addGreater(TermWrapper* l, TermWrapper* r, std::string name) { enforce(gt(l, r), name); }

void Env::addEqual(TermWrapper* l, TermWrapper* r, std::string name) { enforce(eq(l, r), name); }

void Env::addNotEqual(TermWrapper* l, TermWrapper* r, std::string name) {
    enforce(neq(l, r), name);
}

// Looks the constraint up by handle, not by name or content, and takes out the first match only.
// An unknown handle is ignored, and the handle itself is not deleted. Removing b from a, b, c, d
// leaves a, d, c.
void Env::unenforceConstraint(TermWrapper* c) {
    auto at = std::find(constraints.begin(), constraints.end(), c);
    if (at == constraints.end()) return;
    const size_t i = static_cast<size_t>(at - constraints.begin());
    // The last constraint takes the freed place; the order of the rest is not kept.
    constraints[i] = constraints.back();
    constraints.pop_back();
    // The names make the same move as the constraints, so position i still pairs a constraint with
    // its own name.
    constraintNames[i] = constraintNames.back();
    constraintNames.pop_back();
}

// Counts what enforce has listed; bounds from addMinimization and addMaximization sit in
// optConstraints and are not included.
int Env::numberConstraints() { return static_cast<int>(constraints.size()); }

// Returns the penalty and fills the caller's boundTerm without listing either, unlike
// addMinimization. The caller keeps boundTerm to move the bound later.
TermWrapper* Env::minConstraint(TermWrapper* l, const DataStructures::Value& pB,
                                TermWrapper* boundTerm) {
    return boundConstraint(*this, l, pB, boundTerm, Constraint::mini);
}

TermWrapper* Env::maxConstraint(TermWrapper* l, const DataStructures::Value& pB,
                                TermWrapper* boundTerm) {
    return boundConstraint(*this, l, pB, boundTerm, Constraint::maxi);
}

// Changes the bound in place, so penalties built on it need no rebuilding. The casts are
// unchecked: t must be a bound handle whose terms are MutableData. The main term and the copy are
// both set, or the two environments would work with different bounds.
void Env::setNewBound(TermWrapper* t, const DataStructures::Value& pB) {
    TARVEX_ASSERT(t!=nullptr && t->repeatTerm!=nullptr);
    static_cast<MutableData*>(t->repeatTerm)->set(pB);
    if (stochEnv != nullptr) static_cast<MutableData*>(t->getScenTerm(0))->set(pB);
}

void Env::addMinimization(TermWrapper* l, const DataStructures::Value& pB) {
    addBound(*this, l, pB, Constraint::mini);
}

void Env::addMaximization(TermWrapper* l, const DataStructures::Value& pB) {
    addBound(*this, l, pB, Constraint::maxi);
}

}  // namespace Tarvex_Impl
