/*
 * Turns a condition's yes-or-no answer into a term. Each constructor signs the term up with a
 * switch or an interval and takes the answer that comes back as its starting value. Later signals
 * reach deactivateChild and activateChild, which only park the new state in correction and queue
 * the term; update then turns it into the value and notifies the parents.
 */
#include "boolean.h"

#include <iostream>

#include "envImpl.h"
#include "intervalConditional.h"
#include "partition.h"
#include "switchConditional.h"

namespace Tarvex_Impl {

Boolean::Boolean(Env* e, Partition* part, int item, int partitionIndex)
    : EnvObject(e), DynamicCompositeTerm(e, {}, DataStructures::Value(long_64(0)), true),
      correction() {
    Utilities::TraceLine line(std::cout);
    line << "Boolean(Tarvex_Impl::Env*,int,Partition*,int,int)\nitem is " << item
         << "  partition is " << partitionIndex << "\n";
    line.flush();
    SwitchConditional* f = part->getCondition(item);
    signedUp(f, [&] { settle(f->signUp(this, -1, partitionIndex), f); });
}

Boolean::Boolean(Env* e, SwitchConditional* f, int caseIndex)
    : EnvObject(e), DynamicCompositeTerm(e, {}, DataStructures::Value(long_64(0)), true),
      correction() {
    std::cout << "Boolean(Tarvex_Impl::Env*,int,SwitchConditional*,int)\n";
    signedUp(f, [&] {
        settle(f->signUp(this, -1, caseIndex), f);
        // The mark decides how the term crosses layers: Composite::copyOnLayer asks for a
        // non-deterministic copy of a marked term instead of building a Transductor.
        if (!f->isDeterministic()) setNonDeterministic();
    });
}

Boolean::Boolean(Env* e, IntervalConditional* f, const DataStructures::Value& low,
                 const DataStructures::Value& up)
    : EnvObject(e), DynamicCompositeTerm(e, {}, DataStructures::Value(long_64(0)), true),
      correction() {
    std::cout << "Boolean(Tarvex_Impl::Env*,int,IntervalConditional*,int)\n";
    signedUp(f, [&] {
        settle(f->signUp(this, -1, low, up), f);
        if (!f->isDeterministic()) setNonDeterministic();
    });
}

Boolean::~Boolean() {}

void Boolean::settle(bool holds, const EnvObject* f) {
    value = DataStructures::Value(holds);
    // the state at registration is the last signal until the condition sends another
    correction = value;
    setLevel(f->getLevel() + 1);
    setLayer(f->getLayer());
    oldValue = value;
}

DataStructures::Value Boolean::update(bool) {
    // The former value is saved before correction replaces it, and parents are notified once the
    // new value stands.
    oldValue = value;
    if (!Utilities::TraceGate::silent()) std::cout << "Boolean: update is called!\n";
    value = correction;
    notifyParents();
    Utilities::TraceLine(std::cout) << "UPDATE VALUE IS " << value << "\n";
    return value;
}

DataStructures::Value Boolean::fromScratch() { return update(false); }

// When several signals arrive before the update, the last one wins: true followed by false leaves
// false.
void Boolean::deactivateChild(int) {
    correction = DataStructures::Value(false);
    env->getInLine(envHandle);
}

void Boolean::activateChild(int) {
    correction = DataStructures::Value(true);
    env->getInLine(envHandle);
}

DataStructures::Value Boolean::aggregate(std::vector<DataStructures::Value> values) {
    // Without values the result is true; otherwise the first value alone decides.
    if (values.empty()) return DataStructures::Value(true);
    return values[0];
}

}  // namespace Tarvex_Impl
