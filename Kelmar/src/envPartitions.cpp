/*
 * Builds partitions of items into parts, and the indicator terms over partitions, switches and
 * intervals. Arguments of a partition are checked first; then a guarded build creates it in the
 * main environment, mirrors it in the twin if there is one, and records a search variable for each
 * item. The createBoolean overloads follow the same pairing: the main term goes into repeatTerm
 * and the twin's terms into scenTerms.
 */
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "boolean.h"
#include "constructionMark.h"
#include "envImpl.h"
#include "facadeTexts.h"
#include "intervalConditionWrapper.h"
#include "kestaVariable.h"
#include "partition.h"
#include "partitionWrapper.h"
#include "switchConditionWrapper.h"
#include "switchConditional.h"
#include "termWrapper.h"

namespace Tarvex_Impl {

namespace {

const char* const PARTITION_COUNT_ERROR =
    "Error in Partition Initialization!\nNumber of initial values must match number of items\n";
const char* const PARTITION_RANGE_ERROR =
    "Error in Partition Initialization!\nInitial values must be in [0,numberPartitions-1] or "
    "[0,numberPackings]\n";
const char* const PARTITION_SHAPE_ERROR =
    "Error in Partition Initialization!\nNumber of partitions and number of items must be "
    "positive\n";
const char* const ITEM_RANGE_ERROR = "Error in Partition! Item index is out of range\n";

// Refused before anything is built.
void checkPartitionShape(int partitions, int items) {
    if (partitions < 1 || items < 1) throw std::runtime_error(PARTITION_SHAPE_ERROR);
}

// The partition of this environment, its copy in the twin, and one engine record per item
// over the item's handle; init, when given, holds the start part of each item. Run guarded,
// so that a partition that fails part way is undone. The items of a single part are constants,
// which the search has no record of.
PartitionWrapper* buildPartition(Env& e, int partitions, int items, const std::vector<int>* init) {
    Partition* partr = new Partition(&e, partitions, items);
    partr->build();
    PartitionWrapper* w;
    if (e.stochEnv == nullptr) {
        w = new PartitionWrapper(&e, partr);
    } else {
        Partition* parts = new Partition(e.stochEnv, partitions, items);
        parts->build();
        // Both partitions must be built by now, since the twin has to hold as many variables as
        // the main environment.
        TARVEX_ASSERT(e.stochEnv->variables.size()==e.variables.size());
        w = new PartitionWrapper(&e, partr, parts);
    }
    std::vector<TermWrapper*> newVariables = w->getDecisions();
    TARVEX_ASSERT((int)newVariables.size()==items);
    // Skipping init loses nothing here: with one part, the range check in createPartition admits
    // only 0 as a start value.
    if (partitions == 1) return w;
    for (size_t l = 0; l < newVariables.size(); ++l) {
        TermWrapper* d = newVariables[l];
        // The bounds are inclusive, so 4 partitions give the values 0 to 3. The unique_ptr owns
        // the record until recordDecision takes it, so an exception from init does not leak it.
        std::unique_ptr<KestaVariable> kv(
            new KestaVariable(&e, d, Dialectic::categorical, 0, partitions - 1));
        if (init != nullptr) kv->init((*init)[l]);
        e.recordDecision(d, std::move(kv));
    }
    return w;
}

}  // namespace

PartitionWrapper* Env::createPartition(int partitions, int items) {
    use.check(Tarvex::Facade::DECLARE);
    checkPartitionShape(partitions, items);
    return ConstructionMark::guarded(
        *this, [&] { return buildPartition(*this, partitions, items, nullptr); });
}

PartitionWrapper* Env::createPartition(int partitions, int items, std::vector<int> init) {
    use.check(Tarvex::Facade::DECLARE);
    // This runs before the shape check, so zero items with an empty init pass here and are refused
    // by the next line instead.
    if ((int)init.size() != items) throw std::runtime_error(PARTITION_COUNT_ERROR);
    checkPartitionShape(partitions, items);
    for (int v : init) {
        // With 3 partitions the accepted start parts are 0, 1 and 2.
        if (v < 0 || v >= partitions) throw std::runtime_error(PARTITION_RANGE_ERROR);
    }
    return ConstructionMark::guarded(
        *this, [&] { return buildPartition(*this, partitions, items, &init); });
}

TermWrapper* Env::createBoolean(PartitionWrapper* p, int item, int part) {
    Partition* partr = p->partr;
    // Item and part are both checked before the handle is allocated, so a refused index leaves
    // nothing behind. With 5 items, 0 to 4 pass.
    if (item < 0 || item >= partr->getNumberOfItems()) throw std::runtime_error(ITEM_RANGE_ERROR);
    SwitchConditional::checkPart(part, partr->getNumberOfPartitions());
    TermWrapper* w = new TermWrapper(this);
    w->repeatTerm = new Boolean(this, partr, item, part);
    // The twin holds a single copy of the partition, so one scenario term is enough, unlike the
    // switch and interval overloads, which add one for each scenario condition.
    if (stochEnv != nullptr) {
        TARVEX_ASSERT(p->parts);
        w->scenTerms.push_back(new Boolean(stochEnv, p->parts, item, part));
    }
    return w;
}

TermWrapper* Env::createBoolean(SwitchConditionWrapper* sw, int caseIndex) {
    // An indicator signs in before it registers, so a refused case is caught before the
    // indicator is built.
    sw->repeatSC->checkCase(caseIndex);
    for (SwitchConditional* f : sw->scenSC) f->checkCase(caseIndex);
    TermWrapper* w = new TermWrapper(this);
    w->repeatTerm = new Boolean(this, sw->repeatSC, caseIndex);
    // Terms are appended in the order of scenSC, so position s in scenTerms belongs to condition
    // s.
    for (SwitchConditional* f : sw->scenSC) w->scenTerms.push_back(new Boolean(stochEnv, f, caseIndex));
    return w;
}

TermWrapper* Env::createBoolean(IntervalConditionWrapper* iw, double low, double up) {
    // The bounds are converted once, so the main indicator and its scenario copies are built from
    // the same two values.
    const DataStructures::Value lo(low);
    const DataStructures::Value hi(up);
    TermWrapper* w = new TermWrapper(this);
    w->repeatTerm = new Boolean(this, iw->repeatIC, lo, hi);
    for (IntervalConditional* f : iw->scenIC) w->scenTerms.push_back(new Boolean(stochEnv, f, lo, hi));
    return w;
}

}  // namespace Tarvex_Impl
