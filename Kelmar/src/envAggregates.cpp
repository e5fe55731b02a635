/*
 * Builds the aggregate terms of the model (sums, extrema, norms, variances, logical terms,
 * frequencies, scalar products and order statistics) behind TermWrapper handles. The public
 * factories share one path: they check the operands and conditions, find out whether the
 * conditions vary by scenario, and pass wrapTerm a small builder. wrapTerm calls that builder with
 * s = -1 for the main environment and then, if stochEnv exists, with s = 0, 1, ... for the copies
 * in the twin. Order statistics follow the same scheme in orderStatistic, since they fill two
 * handles at once. The checks must stay ahead of the first new, and the list of conditions must
 * stay parallel to the list of terms.
 */
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "andTerm.h"
#include "argmax.h"
#include "argmin.h"
#include "aveAbsValue.h"
#include "constantData.h"
#include "cvar.h"
#include "env.h"
#include "envImpl.h"
#include "geoMean.h"
#include "intervalConditionWrapper.h"
#include "intervalConditional.h"
#include "ithValue.h"
#include "maxTerm.h"
#include "meanTerm.h"
#include "minTerm.h"
#include "mutableData.h"
#include "norm1.h"
#include "norm2.h"
#include "operatorFactories.h"
#include "orTerm.h"
#include "partition.h"
#include "partitionWrapper.h"
#include "prodTerm.h"
#include "rmsv.h"
#include "sampleVarianceTerm.h"
#include "scalarProduct.h"
#include "stdevTerm.h"
#include "sumTerm.h"
#include "switchConditionWrapper.h"
#include "switchConditional.h"
#include "termWrapper.h"
#include "thresholdIndex.h"
#include "varianceTerm.h"

namespace Tarvex_Impl {

namespace {

// The factory names are put in front of the messages below, so the model author sees which call
// was refused.
const char* const AGGREGATE_FACTORY = "createAggregator";
const char* const FREQUENCY_FACTORY = "aggregateFrequency";
const char* const SCALAR_PRODUCT_FACTORY = "createScalarProduct";
// The messages start with a colon because refuseAggregate appends them directly to the factory
// name, as in "createAggregator: operator on an empty term!".
const char* const EMPTY_TERM = ": operator on an empty term!\n";
const char* const EMPTY_CONDITION = ": operator on an empty condition!\n";
const char* const FOREIGN_TERM = ": operator on terms that do not share the same environment!\n";
const char* const FOREIGN_CONDITION =
    ": operator has conditions that do not share the same environment!\n";

// The test relies on Aand and Aargmin being the two ends of the enumeration. A new aggregator has
// to lie between them, and it also needs a case in buildAggregate and in emptyAggregateValue.
bool knownAggregator(Tarvex::AggregatorType type) {
    return type >= Tarvex::Aand && type <= Tarvex::Aargmin;
}

// Being noreturn, this can end a function that returns a value, as emptyAggregateValue does after
// its switch.
[[noreturn]] void unknownAggregator() {
    throw std::runtime_error(std::string("Internal Error! Please report Error Number 120 to ") +
                             Utilities::SUPPORT_ADDRESS);
}

[[noreturn]] void refuseAggregate(const char* factory, const char* message) {
    throw std::runtime_error(std::string(factory) + message);
}

// The aggregate class of a code, in one of the six constructor forms (form holds the
// condition arguments, none for the plain form); null for a code outside the enumeration.
template <class... Form>
Term* buildAggregate(Tarvex::AggregatorType type, Env* env, const std::vector<Term*>& terms,
                     Form... form) {
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a code added without a class here. Each class must offer all six constructor forms, because
    // createTerm instantiates this template once for each of them.
    switch (type) {
        case Tarvex::Aand: return new AndTerm(env, terms, form...);
        case Tarvex::Amax: return new MaxTerm(env, terms, form...);
        case Tarvex::Amean: return new Mean(env, terms, form...);
        case Tarvex::Amin: return new MinTerm(env, terms, form...);
        case Tarvex::Anorm1: return new Norm1(env, terms, form...);
        case Tarvex::Aaav: return new AveAbsValue(env, terms, form...);
        case Tarvex::Anorm2: return new Norm2(env, terms, form...);
        case Tarvex::Armsv: return new RMSV(env, terms, form...);
        case Tarvex::Aor: return new OrTerm(env, terms, form...);
        case Tarvex::Aprod: return new Prod(env, terms, form...);
        case Tarvex::AsampleVar: return new SampleVariance(env, terms, form...);
        case Tarvex::AgeoMean: return new GeoMean(env, terms, form...);
        case Tarvex::Astdev: return new StandardDeviation(env, terms, form...);
        case Tarvex::Asum: return new Sum(env, terms, form...);
        case Tarvex::Avar: return new Variance(env, terms, form...);
        case Tarvex::Aargmax: return new ArgmaxTerm(env, terms, form...);
        case Tarvex::Aargmin: return new ArgminTerm(env, terms, form...);
    }
    // createAggregator tests the code with knownAggregator first, so it does not store this null
    // in a handle. A direct caller of createTerm has to expect it.
    return nullptr;
}

// Input checks. Everything a model can get wrong is refused before the first object is
// built, so that a refused call leaves the environment as it was.

void checkOperands(Env* e, const char* factory, const std::vector<TermWrapper*>& operands) {
    // An empty list passes, as the loop has nothing to refuse. The null test comes first because
    // the environment is read through the handle, and environments are compared by address, so an
    // operand of another Env object is refused even if that model is identical.
    for (TermWrapper* t : operands) {
        if (t == nullptr || t->repeatTerm == nullptr) refuseAggregate(factory, EMPTY_TERM);
        if (t->getEnvironment() != e) refuseAggregate(factory, FOREIGN_TERM);
    }
}

// Here n is the number of aggregated terms: condition k and case k belong to term k. The two size
// tests must precede the loop, which indexes both vectors up to n.
void checkSwitchConditions(Env* e, const char* factory, size_t n,
                           const std::vector<SwitchConditionWrapper*>& conditions,
                           const std::vector<int>& cases) {
    if (conditions.size() != n)
        refuseAggregate(factory, ": Number of SwitchConditions must match number of Terms!\n");
    if (cases.size() != n) refuseAggregate(factory, ": Number of Cases must match number of Terms!\n");
    for (size_t k = 0; k < n; ++k) {
        SwitchConditionWrapper* c = conditions[k];
        if (c == nullptr || c->repeatSC == nullptr) refuseAggregate(factory, EMPTY_CONDITION);
        if (c->getEnvironment() != e) refuseAggregate(factory, FOREIGN_CONDITION);
        // The case is put to the main condition and to each scenario copy, since the copies are
        // conditions of their own and will receive the same case when the twin's terms are built.
        c->repeatSC->checkCase(cases[k]);
        for (SwitchConditional* f : c->scenSC) f->checkCase(cases[k]);
    }
}

// The bounds themselves are not needed, only how many there are. Callers with one common pair of
// bounds pass the number of terms for both sizes, which makes the two bound tests hold trivially.
void checkIntervalConditions(Env* e, const char* factory, size_t n,
                             const std::vector<IntervalConditionWrapper*>& conditions,
                             size_t lowSize, size_t upSize) {
    if (conditions.size() != n)
        refuseAggregate(factory, ": Number of IntervalConditions must match number of Terms!\n");
    if (lowSize != n) refuseAggregate(factory, ": Number of Lower Bounds must match number of Terms!\n");
    if (upSize != n) refuseAggregate(factory, ": Number of Upper Bounds must match number of Terms!\n");
    for (IntervalConditionWrapper* c : conditions) {
        if (c == nullptr || c->repeatIC == nullptr) refuseAggregate(factory, EMPTY_CONDITION);
        if (c->getEnvironment() != e) refuseAggregate(factory, FOREIGN_CONDITION);
    }
}

// A missing partition is reported with the messages for conditions, since it plays the same part:
// it decides which terms count.
void checkPartition(Env* e, const char* factory, size_t n, PartitionWrapper* part, int i) {
    if (part == nullptr || part->partr == nullptr) refuseAggregate(factory, EMPTY_CONDITION);
    if (part->getEnvironment() != e) refuseAggregate(factory, FOREIGN_CONDITION);
    // Item k of the partition stands for term k, so the counts must agree: a partition of 5 items
    // over 4 terms is refused. The cast avoids comparing a signed count with an unsigned one.
    if (static_cast<size_t>(part->partr->getNumberOfItems()) != n)
        refuseAggregate(factory, ": Number of Partition items must match number of Terms!\n");
    // The part number is checked against the number of parts, not the number of items.
    SwitchConditional::checkPart(i, part->partr->getNumberOfPartitions());
    // With a twin, wrapTerm asks partitionOf for s >= 0 and so hands part->parts to the copies.
    // This asserts that there is one to hand over.
    TARVEX_ASSERT(e->stochEnv==nullptr || part->parts!=nullptr);
}

// The conditions of the main term (s < 0) or of scenario copy s.

std::vector<SwitchConditional*> switchConditions(const std::vector<SwitchConditionWrapper*>& w,
                                                 int s) {
    // The result keeps the order of the handles, so entry k still belongs to term k. A negative s
    // must not reach getScenarioSC, hence the choice inside the loop.
    std::vector<SwitchConditional*> f;
    f.reserve(w.size());
    for (SwitchConditionWrapper* c : w) f.push_back(s < 0 ? c->repeatSC : c->getScenarioSC(s));
    return f;
}

// The counterpart of switchConditions for intervals, with the same meaning of s and the same
// order. The bounds are passed separately and are the same for the main term and all copies.
std::vector<IntervalConditional*> intervalConditions(
    const std::vector<IntervalConditionWrapper*>& w, int s) {
    std::vector<IntervalConditional*> f;
    f.reserve(w.size());
    for (IntervalConditionWrapper* c : w) f.push_back(s < 0 ? c->repeatIC : c->getScenarioIC(s));
    return f;
}

// The scenario number matters only by its sign: s = 0 and s = 4 both give the twin's single
// partition.
Partition* partitionOf(PartitionWrapper* p, int s) { return s < 0 ? p->partr : p->parts; }

// A condition with a copy per scenario switches differently in each scenario.
bool stochasticSwitch(const std::vector<SwitchConditionWrapper*>& w) {
    // One varying condition is enough. A list with a single copy, or none, counts as constant, so
    // wrapTerm may then build one shared term; answering false for a varying condition would make
    // scenario 0 decide for all scenarios.
    for (SwitchConditionWrapper* c : w) {
        if (c->scenSC.size() > 1) return true;
    }
    return false;
}

// The same rule for intervals: more than one copy in any condition forces a term for each reduced
// scenario.
bool stochasticInterval(const std::vector<IntervalConditionWrapper*>& w) {
    for (IntervalConditionWrapper* c : w) {
        if (c->scenIC.size() > 1) return true;
    }
    return false;
}

// Child k comes from operand k, which the conditions, cases and bounds rely on. For s < 0 the main
// terms are taken, otherwise each operand is asked for its term in scenario s.
std::vector<Term*> scenarioOperands(const std::vector<TermWrapper*>& operands, int s) {
    std::vector<Term*> c;
    c.reserve(operands.size());
    for (TermWrapper* t : operands)
        c.push_back(s < 0 ? t->repeatTerm : t->getScenTerm(static_cast<size_t>(s)));
    return c;
}

// The handle of a term built by make(environment, children, s) over the operands: the main
// term (s = -1) and, with a twin, one copy over the shared scenario terms when the operands
// are deterministic and the conditions are the same in every scenario, else one per reduced
// scenario.
template <class Make>
TermWrapper* wrapTerm(Env& e, const std::vector<TermWrapper*>& operands, bool stochasticConditions,
                      Make make) {
    Utilities::TraceGate::Scope trace;
    TermWrapper* w = new TermWrapper(&e);
    // The main term is built in e over the operands' main terms. The -1 makes the builder choose
    // the main conditions or main partition as well, so the two environments are not mixed in one
    // term.
    w->repeatTerm = make(&e, scenarioOperands(operands, -1), -1);
    // Without a twin the handle holds the main term alone and scenTerms stays empty.
    if (e.stochEnv == nullptr) return w;
    // With redScenarios = 10, deterministic operands and constant conditions give 1 copy; one
    // random operand or one varying condition gives 10. A single copy is what later
    // stochasticSwitch-like tests and isDeterministic decisions save on, so both parts of the test
    // are needed.
    const int copies = (!stochasticConditions && e.isDeterministic(operands)) ? 1 : e.redScenarios;
    // Copies are appended in scenario order, so scenTerms[s] is the term of scenario s, or
    // scenTerms[0] the one shared by all.
    for (int s = 0; s < copies; ++s)
        w->scenTerms.push_back(make(e.stochEnv, scenarioOperands(operands, s), s));
    return w;
}

// The operands of a term whose child 0 (a threshold, a rank) precedes the terms.
std::vector<TermWrapper*> withFirst(TermWrapper* first, const std::vector<TermWrapper*>& terms) {
    // The list is copied rather than changed, because the callers still need terms.size() without
    // the first operand to check the conditions. Three terms give four operands, with terms[k] at
    // child k + 1.
    std::vector<TermWrapper*> operands;
    operands.reserve(terms.size() + 1);
    operands.push_back(first);
    operands.insert(operands.end(), terms.begin(), terms.end());
    return operands;
}

// An order statistic over [index, terms] with its position output in a second handle.
template <class Statistic>
std::vector<TermWrapper*> orderStatistic(Env& e, const char* factory, TermWrapper* index,
                                         const std::vector<TermWrapper*>& terms, bool maxi) {
    // The index goes through the same checks as the terms, so an empty or foreign index is refused
    // with the same messages.
    const std::vector<TermWrapper*> operands = withFirst(index, terms);
    checkOperands(&e, factory, operands);
    // The number of children counts the index too: 4 terms are checked as 5. The check stands
    // before the first new, so a refusal leaves nothing behind.
    Statistic::checkChildren(operands.size());
    TermWrapper* value = new TermWrapper(&e);
    TermWrapper* position = new TermWrapper(&e);
    Statistic* main = new Statistic(&e, scenarioOperands(operands, -1), maxi);
    value->repeatTerm = main;
    // The position is not a separate calculation: it is the term the statistic itself supplies, so
    // both handles depend on the same object.
    position->repeatTerm = main->getIndex();
    if (e.stochEnv != nullptr) {
        // The main term's determinism covers the index and every term.
        const int copies = main->isDeterministic() ? 1 : e.redScenarios;
        // Both handles are filled in the same pass and end up with equally many copies. With
        // redScenarios = 5 and one random operand, each gets 5, and entry s of the two comes from
        // the same statistic.
        for (int s = 0; s < copies; ++s) {
            Statistic* copy = new Statistic(e.stochEnv, scenarioOperands(operands, s), maxi);
            value->scenTerms.push_back(copy);
            position->scenTerms.push_back(copy->getIndex());
        }
    }
    // Callers pick the outputs by place: the value is at 0 and its position at 1.
    return {value, position};
}

}  // namespace

// The environment is an explicit argument because the builders call this for the main environment
// and for the twin alike. The overloads differ only in the condition arguments they forward.
Term* Env::createTerm(Tarvex::AggregatorType aggType, Env* env, std::vector<Term*> terms) {
    return buildAggregate(aggType, env, terms);
}

// Cases are given per term here; the next overload takes one case for all terms. Nothing is
// checked at this level, so the sizes must already agree.
Term* Env::createTerm(Tarvex::AggregatorType aggType, Env* env, std::vector<Term*> terms,
                      std::vector<SwitchConditional*> conditions, std::vector<int> cases) {
    return buildAggregate(aggType, env, terms, conditions, cases);
}

Term* Env::createTerm(Tarvex::AggregatorType aggType, Env* env, std::vector<Term*> terms,
                      std::vector<SwitchConditional*> conditions, int caseIndex) {
    return buildAggregate(aggType, env, terms, conditions, caseIndex);
}

// Entry k of low and of up bounds term k, while the following overload applies one pair to all
// terms.
Term* Env::createTerm(Tarvex::AggregatorType aggType, Env* env, std::vector<Term*> terms,
                      std::vector<IntervalConditional*> conditions, std::vector<double> low,
                      std::vector<double> up) {
    return buildAggregate(aggType, env, terms, conditions, low, up);
}

Term* Env::createTerm(Tarvex::AggregatorType aggType, Env* env, std::vector<Term*> terms,
                      std::vector<IntervalConditional*> conditions, double low, double up) {
    return buildAggregate(aggType, env, terms, conditions, low, up);
}

// part must belong to the environment given in env; partitionOf makes that choice for the callers
// in this class.
Term* Env::createTerm(Tarvex::AggregatorType aggType, Env* env, std::vector<Term*> terms,
                      Partition* part, int i) {
    return buildAggregate(aggType, env, terms, part, i);
}

TermWrapper* Env::createAggregator(Tarvex::AggregatorType aggType,
                                   std::vector<TermWrapper*> terms) {
    // The code is tested before the operands, so an unknown one is reported as an internal error
    // even if the operands are wrong too. Otherwise buildAggregate would return null and leave a
    // handle without a main term.
    if (!knownAggregator(aggType)) unknownAggregator();
    checkOperands(this, AGGREGATE_FACTORY, terms);
    // The builder captures by reference, which holds because wrapTerm calls it only before
    // returning and does not keep it. The same goes for the builders below.
    return wrapTerm(*this, terms, false, [&](Env* t, std::vector<Term*> c, int) {
        return createTerm(aggType, t, c);
    });
}

TermWrapper* Env::createAggregator(Tarvex::AggregatorType aggType, std::vector<TermWrapper*> terms,
                                   std::vector<SwitchConditionWrapper*> conditions,
                                   std::vector<int> cases) {
    if (!knownAggregator(aggType)) unknownAggregator();
    checkOperands(this, AGGREGATE_FACTORY, terms);
    checkSwitchConditions(this, AGGREGATE_FACTORY, terms.size(), conditions, cases);
    // Whether the conditions vary is settled before building, because wrapTerm sees only the
    // operands and could not tell.
    const bool random = stochasticSwitch(conditions);
    return wrapTerm(*this, terms, random, [&](Env* t, std::vector<Term*> c, int s) {
        return createTerm(aggType, t, c, switchConditions(conditions, s), cases);
    });
}

TermWrapper* Env::createAggregator(Tarvex::AggregatorType aggType, std::vector<TermWrapper*> terms,
                                   std::vector<SwitchConditionWrapper*> conditions, int caseIndex) {
    if (!knownAggregator(aggType)) unknownAggregator();
    checkOperands(this, AGGREGATE_FACTORY, terms);
    // The single case is repeated for the check only: with 3 terms and case 2 it tests {2, 2, 2}.
    // The term receives the plain number through its own constructor form.
    checkSwitchConditions(this, AGGREGATE_FACTORY, terms.size(), conditions,
                          std::vector<int>(terms.size(), caseIndex));
    const bool random = stochasticSwitch(conditions);
    return wrapTerm(*this, terms, random, [&](Env* t, std::vector<Term*> c, int s) {
        return createTerm(aggType, t, c, switchConditions(conditions, s), caseIndex);
    });
}

TermWrapper* Env::createAggregator(Tarvex::AggregatorType aggType, std::vector<TermWrapper*> terms,
                                   std::vector<IntervalConditionWrapper*> conditions,
                                   std::vector<double> low, std::vector<double> up) {
    if (!knownAggregator(aggType)) unknownAggregator();
    checkOperands(this, AGGREGATE_FACTORY, terms);
    // The two sizes are passed separately, so a list of lower bounds that is too short is reported
    // as such and not as a fault of the upper bounds.
    checkIntervalConditions(this, AGGREGATE_FACTORY, terms.size(), conditions, low.size(),
                            up.size());
    const bool random = stochasticInterval(conditions);
    return wrapTerm(*this, terms, random, [&](Env* t, std::vector<Term*> c, int s) {
        return createTerm(aggType, t, c, intervalConditions(conditions, s), low, up);
    });
}

TermWrapper* Env::createAggregator(Tarvex::AggregatorType aggType, std::vector<TermWrapper*> terms,
                                   std::vector<IntervalConditionWrapper*> conditions, double low,
                                   double up) {
    if (!knownAggregator(aggType)) unknownAggregator();
    checkOperands(this, AGGREGATE_FACTORY, terms);
    // One pair of bounds serves all terms, so the number of terms stands in for both sizes and
    // only the conditions are really tested.
    checkIntervalConditions(this, AGGREGATE_FACTORY, terms.size(), conditions, terms.size(),
                            terms.size());
    const bool random = stochasticInterval(conditions);
    return wrapTerm(*this, terms, random, [&](Env* t, std::vector<Term*> c, int s) {
        return createTerm(aggType, t, c, intervalConditions(conditions, s), low, up);
    });
}

TermWrapper* Env::createAggregator(Tarvex::AggregatorType aggType, std::vector<TermWrapper*> terms,
                                   PartitionWrapper* part, int i) {
    if (!knownAggregator(aggType)) unknownAggregator();
    checkOperands(this, AGGREGATE_FACTORY, terms);
    // The part number i is checked here once; the same i is then used with the main partition and
    // with the twin's.
    checkPartition(this, AGGREGATE_FACTORY, terms.size(), part, i);
    // Every copy uses the one partition of the twin, so only the operands decide.
    return wrapTerm(*this, terms, false, [&](Env* t, std::vector<Term*> c, int s) {
        return createTerm(aggType, t, c, partitionOf(part, s), i);
    });
}

// The aggregate of a list as the public environment makes it: an empty list warns and gives
// the aggregate's neutral value.
TermWrapper* Env::listAggregate(Tarvex::AggregatorType aggType, std::vector<TermWrapper*> terms) {
    // Only this path moves the list away. The empty case needs nothing but the code, and it builds
    // a constant instead of an aggregate without children.
    if (!terms.empty()) return createAggregator(aggType, std::move(terms));
    std::cout << "Warning: Your model aggregates over an empty list using aggregator " << aggType
              << std::endl;
    return emptyAggregator(aggType);
}

namespace {

DataStructures::Value emptyAggregateValue(Tarvex::AggregatorType aggType) {
    using DataStructures::Value;
    // Each value follows the kind of aggregate: a conjunction of nothing is true and a disjunction
    // false, a maximum starts at minus infinity and a minimum at plus infinity, and a product is
    // 1.
    switch (aggType) {
        case Tarvex::Aand: return Value(true);
        case Tarvex::Aor: return Value(false);
        case Tarvex::Amax: return Value(-Utilities::INFTY);
        case Tarvex::Amin: return Value(Utilities::INFTY);
        case Tarvex::Aprod:
        case Tarvex::AgeoMean: return Value(long_64(1));
        case Tarvex::Aargmax:
        case Tarvex::Aargmin:
            // No position exists, so the value is the undefined quotient 1 / 0.
            return Value(long_64(1)) / Value(long_64(0));
        // A mean or variance of nothing has no value of its own, yet these kinds give 0 like the
        // sum, unlike the two position aggregates above, which give an undefined value.
        case Tarvex::Amean:
        case Tarvex::Anorm1:
        case Tarvex::Aaav:
        case Tarvex::Anorm2:
        case Tarvex::Armsv:
        case Tarvex::AsampleVar:
        case Tarvex::Astdev:
        case Tarvex::Asum:
        case Tarvex::Avar: return Value(long_64(0));
    }
    // Reached only by a code outside the enumeration, since each case above returns.
    unknownAggregator();
}

}  // namespace

// The code is evaluated first, so an unknown one throws before any constant is created.
TermWrapper* Env::emptyAggregator(Tarvex::AggregatorType aggType) {
    return computedOverNothing(createConstant(emptyAggregateValue(aggType)));
}

// The argument must be a handle whose main term and copies are all ConstantData, as
// emptyAggregator gets from createConstant: the casts are not checked at run time. Main term and
// copies are marked alike, and the same handle is returned so that calls can be nested.
TermWrapper* Env::computedOverNothing(TermWrapper* constant) {
    static_cast<ConstantData*>(constant->repeatTerm)->computedOverNothing();
    for (Term* copy : constant->scenTerms) static_cast<ConstantData*>(copy)->computedOverNothing();
    return constant;
}

TermWrapper* Env::createScalarProduct(std::vector<TermWrapper*> terms) {
    checkOperands(this, SCALAR_PRODUCT_FACTORY, terms);
    // The number of operands is put to the class before wrapTerm allocates anything, in the same
    // order as in orderStatistic.
    ScalarProduct::checkChildren(terms.size());
    return wrapTerm(*this, terms, false, [&](Env* t, std::vector<Term*> c, int) {
        return new ScalarProduct(t, c);
    });
}

// The threshold is an operand like the terms, placed as child 0. It may therefore be random
// itself, in which case wrapTerm builds a copy for each reduced scenario even if all the terms are
// deterministic. geq is handed on unchanged.
TermWrapper* Env::aggregateFrequency(TermWrapper* threshold, std::vector<TermWrapper*> terms,
                                     int geq) {
    const std::vector<TermWrapper*> operands = withFirst(threshold, terms);
    checkOperands(this, FREQUENCY_FACTORY, operands);
    return wrapTerm(*this, operands, false, [&](Env* t, std::vector<Term*> c, int) {
        return new ThresholdIndex(t, c, geq);
    });
}

TermWrapper* Env::aggregateFrequency(TermWrapper* threshold, std::vector<TermWrapper*> terms,
                                     int geq, std::vector<SwitchConditionWrapper*> conditions,
                                     int caseIndex) {
    const std::vector<TermWrapper*> operands = withFirst(threshold, terms);
    checkOperands(this, FREQUENCY_FACTORY, operands);
    // The conditions are counted against terms, not operands, since the threshold has none: 3
    // terms need 3 conditions although ThresholdIndex gets 4 children. Passing operands.size()
    // here would refuse correct calls.
    checkSwitchConditions(this, FREQUENCY_FACTORY, terms.size(), conditions,
                          std::vector<int>(terms.size(), caseIndex));
    const bool random = stochasticSwitch(conditions);
    return wrapTerm(*this, operands, random, [&](Env* t, std::vector<Term*> c, int s) {
        return new ThresholdIndex(t, c, geq, switchConditions(conditions, s), caseIndex);
    });
}

TermWrapper* Env::aggregateFrequency(TermWrapper* threshold, std::vector<TermWrapper*> terms,
                                     int geq, std::vector<SwitchConditionWrapper*> conditions,
                                     std::vector<int> cases) {
    const std::vector<TermWrapper*> operands = withFirst(threshold, terms);
    checkOperands(this, FREQUENCY_FACTORY, operands);
    // The cases follow the terms as well, so cases[0] belongs to terms[0], which is child 1 of the
    // new term.
    checkSwitchConditions(this, FREQUENCY_FACTORY, terms.size(), conditions, cases);
    const bool random = stochasticSwitch(conditions);
    return wrapTerm(*this, operands, random, [&](Env* t, std::vector<Term*> c, int s) {
        return new ThresholdIndex(t, c, geq, switchConditions(conditions, s), cases);
    });
}

TermWrapper* Env::aggregateFrequency(TermWrapper* threshold, std::vector<TermWrapper*> terms,
                                     int geq, std::vector<IntervalConditionWrapper*> conditions,
                                     double low, double up) {
    const std::vector<TermWrapper*> operands = withFirst(threshold, terms);
    checkOperands(this, FREQUENCY_FACTORY, operands);
    // As in createAggregator, the common pair of bounds is represented by the number of terms, so
    // only the conditions can be refused.
    checkIntervalConditions(this, FREQUENCY_FACTORY, terms.size(), conditions, terms.size(),
                            terms.size());
    const bool random = stochasticInterval(conditions);
    return wrapTerm(*this, operands, random, [&](Env* t, std::vector<Term*> c, int s) {
        return new ThresholdIndex(t, c, geq, intervalConditions(conditions, s), low, up);
    });
}

TermWrapper* Env::aggregateFrequency(TermWrapper* threshold, std::vector<TermWrapper*> terms,
                                     int geq, std::vector<IntervalConditionWrapper*> conditions,
                                     std::vector<double> low, std::vector<double> up) {
    const std::vector<TermWrapper*> operands = withFirst(threshold, terms);
    checkOperands(this, FREQUENCY_FACTORY, operands);
    // Both bound lists leave out the threshold: with 3 terms each must hold exactly 3 numbers.
    checkIntervalConditions(this, FREQUENCY_FACTORY, terms.size(), conditions, low.size(),
                            up.size());
    const bool random = stochasticInterval(conditions);
    return wrapTerm(*this, operands, random, [&](Env* t, std::vector<Term*> c, int s) {
        return new ThresholdIndex(t, c, geq, intervalConditions(conditions, s), low, up);
    });
}

TermWrapper* Env::aggregateFrequency(TermWrapper* threshold, std::vector<TermWrapper*> terms,
                                     int geq, PartitionWrapper* part, int i) {
    const std::vector<TermWrapper*> operands = withFirst(threshold, terms);
    checkOperands(this, FREQUENCY_FACTORY, operands);
    // The partition covers the terms without the threshold, so its number of items must equal
    // terms.size().
    checkPartition(this, FREQUENCY_FACTORY, terms.size(), part, i);
    // The false says that the partition adds no variation between scenarios; a random threshold or
    // term still does.
    return wrapTerm(*this, operands, false, [&](Env* t, std::vector<Term*> c, int s) {
        return new ThresholdIndex(t, c, geq, partitionOf(part, s), i);
    });
}

// The index is the first child and the position comes back beside the value, so the result has two
// handles. maxi is passed on to the main statistic and to each copy alike.
std::vector<TermWrapper*> Env::createIthValue(TermWrapper* index, std::vector<TermWrapper*> terms,
                                              bool maxi) {
    return orderStatistic<IthValue>(*this, "createIthValue", index, terms, maxi);
}

std::vector<TermWrapper*> Env::createCVAR(TermWrapper* index, std::vector<TermWrapper*> terms,
                                          bool maxi) {
    return orderStatistic<CVAR>(*this, "createCVAR", index, terms, maxi);
}

}  // namespace Tarvex_Impl
