/*
 * Describes which children of an aggregate term count under which conditions, and builds the
 * aggregate on that description. Control runs in a fixed order: the description is checked before
 * any base part receives the children, the constructor then activates the leading children, and
 * finishConstruction signs the term up with its conditions and computes the first value. The first
 * `leading` children carry no condition; condition k governs child k + leading. The set of active
 * children is the shared state that sign-up fills in. A failure during sign-up or the first
 * computation withdraws the term again before the exception travels on.
 */
#include "aggregateFramework.h"

#include <stdexcept>
#include <string>

#include "containerCast.h"
#include "function.h"
#include "intervalConditional.h"
#include "partition.h"
#include "switchConditional.h"

namespace Tarvex_Impl {

const char* const AggregateConditions::PLAIN_SIGNATURE =
    "(Tarvex_Impl::Env*,int,vector<Tarvex_Impl::Term*>)\n";
const char* const AggregateConditions::SWITCH_SIGNATURE =
    "(Tarvex_Impl::Env*,int,vector<Tarvex_Impl::Term*>,vector<SwitchConditional*>,vector<int>)"
    "\n";
const char* const AggregateConditions::SWITCH_ONE_CASE_SIGNATURE =
    "(Tarvex_Impl::Env*,int,vector<Tarvex_Impl::Term*>,vector<SwitchConditional*>,int)\n";
const char* const AggregateConditions::INTERVAL_SIGNATURE =
    "(Tarvex_Impl::Env*,int,vector<Tarvex_Impl::Term*>,vector<IntervalConditional*>,vector<"
    "double>,vector<double>)\n";
const char* const AggregateConditions::PARTITION_SIGNATURE =
    "(Tarvex_Impl::Env*,int,vector<Tarvex_Impl::Term*>,Partition*,int)\n";

// Each constructor fixes the form, and the fields that form does not use stay empty, zero or null.
// Later code must therefore branch on the form before reading them.
AggregateConditions::AggregateConditions()
    : form(unconditional), oneCase(0), oneLow(0), oneUp(0), partition(nullptr),
      partitionIndex(0) {}

AggregateConditions::AggregateConditions(std::vector<SwitchConditional*> f,
                                         std::vector<int> ci)
    : form(switchPerChild), switches(std::move(f)), caseIndex(std::move(ci)), oneCase(0),
      oneLow(0), oneUp(0), partition(nullptr), partitionIndex(0) {}

AggregateConditions::AggregateConditions(std::vector<SwitchConditional*> f, int ci)
    : form(switchOneCase), switches(std::move(f)), oneCase(ci), oneLow(0), oneUp(0),
      partition(nullptr), partitionIndex(0) {}

AggregateConditions::AggregateConditions(std::vector<IntervalConditional*> f,
                                         std::vector<double> l, std::vector<double> u)
    : form(intervalPerChild), intervals(std::move(f)), oneCase(0), low(std::move(l)),
      up(std::move(u)), oneLow(0), oneUp(0), partition(nullptr), partitionIndex(0) {}

AggregateConditions::AggregateConditions(std::vector<IntervalConditional*> f, double l,
                                         double u)
    : form(intervalOnePair), intervals(std::move(f)), oneCase(0), oneLow(l), oneUp(u),
      partition(nullptr), partitionIndex(0) {}

// The partition pointer is stored as given, even when null; check refuses a null one before
// anything follows it.
AggregateConditions::AggregateConditions(Partition* p, int pi)
    : form(partitionPart), oneCase(0), oneLow(0), oneUp(0), partition(p), partitionIndex(pi) {}

const char* AggregateConditions::signature() const {
    switch (form) {
        case switchPerChild:
        case switchOneCase: return SWITCH_SIGNATURE;
        case intervalPerChild:
        case intervalOnePair: return INTERVAL_SIGNATURE;
        case partitionPart: return PARTITION_SIGNATURE;
        default: return PLAIN_SIGNATURE;
    }
}

namespace {

[[noreturn]] void refuseConditions(const std::string& what) {
    throw std::runtime_error("Error creating conditional aggregate! " + what + "\n");
}

// Equal counts are what allow later loops to index conditions, cases and bounds with the same k.
// With 5 children of which 2 lead, 3 conditions are wanted; 4 would throw.
void checkConditionedCount(size_t have, size_t want, const char* what) {
    if (have == want) return;
    refuseConditions(std::string("The number of ") + what + " (" + std::to_string(have) +
           ") differs from the number of conditioned terms (" + std::to_string(want) + ")!");
}

template <class C>
void checkConditions(const std::vector<C*>& f, Env* e) {
    // The null test has to come before getEnv, which is called through the same pointer.
    for (const C* c : f) {
        if (c == nullptr) refuseConditions("A condition is missing!");
        if (c->getEnv() != e) refuseConditions("A condition belongs to another environment!");
    }
}

}  // namespace

// Throws on the first mismatch and changes nothing, so a refused description leaves no trace in
// the conditions. The forms with one value per child first compare the length of that extra list,
// then fall through to the tests they share with the single-value form.
void AggregateConditions::check(Env* e, size_t conditioned) const {
    switch (form) {
        case unconditional: return;
        case switchPerChild:
            checkConditionedCount(caseIndex.size(), conditioned, "cases");
            [[fallthrough]];
        case switchOneCase:
            checkConditionedCount(switches.size(), conditioned, "conditions");
            checkConditions(switches, e);
            // Safe to index and dereference here only because the count and the null tests have
            // already passed. Each case is checked against its own condition, since conditions may
            // differ in the cases they accept.
            for (size_t k = 0; k < conditioned; ++k) switches[k]->checkCase(caseFor(k));
            return;
        case intervalPerChild:
            checkConditionedCount(low.size(), conditioned, "lower bounds");
            checkConditionedCount(up.size(), conditioned, "upper bounds");
            [[fallthrough]];
        case intervalOnePair:
            checkConditionedCount(intervals.size(), conditioned, "conditions");
            checkConditions(intervals, e);
            return;
        // A partition brings its own conditions, one per item, so their number must match the
        // conditioned children. The part index is tested once, as it is the same for every item.
        case partitionPart: {
            if (partition == nullptr) refuseConditions("The partition is missing!");
            if (partition->getEnv() != e) refuseConditions("The partition belongs to another environment!");
            const std::vector<SwitchConditional*> f = partition->getConditions();
            checkConditionedCount(f.size(), conditioned, "items of the partition");
            checkConditions(f, e);
            SwitchConditional::checkPart(partitionIndex, partition->getNumberOfPartitions());
            return;
        }
    }
}

// The active set starts full for an unconditional aggregate and empty for a conditional one. In
// the second case the leading children are switched on here, and the others wait for the answer of
// signUp in registerWithConditions.
Aggregate::Aggregate(Env* e, std::vector<Term*> c, const AggregateConditions& cond,
                     int lead)
    : EnvObject(e), Collection(e, checked(e, std::move(c), cond, lead), !cond.isConditional()),
      active(static_cast<int_32>(child.size()), !cond.isConditional()), leading(lead) {
    // Recorded changes never outnumber the children, so updates never grow the list.
    todo.reserve(child.size());
    if (!cond.isConditional()) return;
    for (int i = 0; i < leading; ++i) startActive(i);
}

Aggregate::~Aggregate() {}

// Runs inside the initializer list, so that bad input throws before Collection is built with the
// children. The assertion on lead comes first because the subtraction below it is unsigned and
// would wrap for a lead larger than the list.
std::vector<Term*> Aggregate::checked(Env* e, std::vector<Term*> c,
                                      const AggregateConditions& cond, int lead) {
    TARVEX_ASSERT(lead>=0 && (size_t)lead<=c.size());
    cond.check(e, c.size() - static_cast<size_t>(lead));
    return c;
}

// Only notes the change; the value is recomputed when update runs.
void Aggregate::childWasUpdated(int ind) { recordChange(ind); }

// Must be called from the constructor of the concrete class, once its own fields exist, because
// update is that class's own version and writes to them.
void Aggregate::finishConstruction(const AggregateConditions& cond) {
    try {
        registerWithConditions(cond);
        update(true);
    } catch (...) {
        // Registration may have stopped halfway, so withdraw also reaches conditions this term
        // never signed up with. Without this step, conditions would keep a pointer to an object
        // whose construction failed.
        withdrawFromConditions(cond);
        throw;
    }
    // The first update saved the value from before the computation in oldValue. Making the two
    // equal keeps construction from looking like a change.
    oldValue = value;
}

// The two loops do nothing for forms whose lists are empty. For a partition, the count of
// conditioned children equals the count of its items, because check insisted on it.
void Aggregate::withdrawFromConditions(const AggregateConditions& cond) {
    for (SwitchConditional* f : cond.switches) f->withdraw(this);
    for (IntervalConditional* f : cond.intervals) f->withdraw(this);
    if (cond.getForm() != AggregateConditions::partitionPart) return;
    // (without asking for memory: the construction may have run out of it)
    const size_t n = child.size() - static_cast<size_t>(leading);
    for (size_t k = 0; k < n; ++k) cond.partition->getCondition(static_cast<int>(k))->withdraw(this);
}

// The term has to stand above its conditions as well as its children, and its determinism depends
// on them too. The casts give the same conditions in the two base types the helpers take.
template <class C>
void Aggregate::raiseAbove(const std::vector<C*>& f) {
    const std::vector<EnvObject*> objects = Utilities::container_cast(f);
    determineLevel(objects);
    const std::vector<Function*> functions = Utilities::container_cast(f);
    determineDeterminism(functions);
}

void Aggregate::registerWithConditions(const AggregateConditions& cond) {
    const size_t n = child.size() - static_cast<size_t>(leading);
    switch (cond.getForm()) {
        case AggregateConditions::unconditional: return;
        case AggregateConditions::switchPerChild:
        case AggregateConditions::switchOneCase: {
            for (size_t k = 0; k < n; ++k) {
                // The condition is told the child's position in the full list, not k: with 2
                // leading children, condition 0 governs child 2. A true answer means the condition
                // holds now, so the child starts active.
                const int i = static_cast<int>(k) + leading;
                if (cond.switches[k]->signUp(this, i, cond.caseFor(k))) startActive(i);
            }
            raiseAbove(cond.switches);
            return;
        }
        case AggregateConditions::intervalPerChild:
        case AggregateConditions::intervalOnePair: {
            for (size_t k = 0; k < n; ++k) {
                const int i = static_cast<int>(k) + leading;
                if (cond.intervals[k]->signUp(this, i, DataStructures::Value(cond.lowFor(k)),
                                              DataStructures::Value(cond.upFor(k))))
                    startActive(i);
            }
            raiseAbove(cond.intervals);
            return;
        }
        case AggregateConditions::partitionPart: {
            const std::vector<SwitchConditional*> f = cond.partition->getConditions();
            for (size_t k = 0; k < n; ++k) {
                const int i = static_cast<int>(k) + leading;
                if (f[k]->signUp(this, i, cond.partitionIndex)) startActive(i);
            }
            // The partition stands in for its items here: level and layer are taken from it
            // instead of from the separate conditions, as raiseAbove would do.
            setLevel(cond.partition->getLevel() + 1);
            setLayer(cond.partition->getLayer());
            return;
        }
    }
}

}  // namespace Tarvex_Impl
