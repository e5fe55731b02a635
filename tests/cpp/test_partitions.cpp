/*
 * Exercises Env::createPartition from the outside: it builds partitions with and without starting
 * values, then inspects the constants, decisions, conditions and engine records they leave in the
 * environment. The tests take env and the condition probes from the ConditionTest fixture;
 * partsHolding turns the state of an item's condition into a string, and Census turns the
 * environment into counts that can be compared before and after a refusal. The last test swaps in
 * an environment with a twin and follows values into both partitions.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "constantData.h"
#include "kestaVariable.h"
#include "mapIntSwitchConditional.h"
#include "partition.h"
#include "partitionWrapper.h"
#include "support/condition_fixture.h"
#include "termWrapper.h"
#include "variableTerm.h"

using DataStructures::Value;
using Tarvex_Impl::Env;
using Tarvex_Impl::KestaVariable;
using Tarvex_Impl::MapIntSwitchConditional;
using Tarvex_Impl::Partition;
using Tarvex_Impl::PartitionWrapper;
using Tarvex_Impl::Term;
using Tarvex_Impl::TermWrapper;
using Tarvex_Impl::VariableTerm;

namespace {

// What an environment holds; a refused partition must leave all of it unchanged.
struct Census {
    // Copies the sizes at the moment of the call and keeps no pointer to the environment, so one
    // snapshot stays valid for comparison while the environment changes.
    explicit Census(const Env* e)
        : composites(e->composites.size()), data(e->data.size()), objects(e->objects.size()),
          variables(e->variables.size()), records(e->kestaVariables.size()),
          mapped(e->variableMap.size()) {}
    bool operator==(const Census& o) const {
        return composites == o.composites && data == o.data && objects == o.objects &&
               variables == o.variables && records == o.records && mapped == o.mapped;
    }
    size_t composites, data, objects, variables, records, mapped;
};

}  // namespace

class PartitionTest : public ConditionTest {
protected:
    // The cases of item l's condition that hold, by registering a probe with every case.
    std::string partsHolding(Partition* part, int l) {
        TestConditions::SwitchProbe* p = probe({part->getCondition(l)});
        std::string s;
        for (int k = 0; k < part->getNumberOfPartitions(); ++k) {
            // The digits of the holding cases are joined in ascending order: "0" means that case 0
            // holds and no other does, an empty string that none does. Comparing with one digit
            // thus also rules out a second holding case.
            if (p->join(part->getCondition(l), k, k)) s += std::to_string(k);
        }
        return s;
    }
};

// Three parts, four items: a categorical decision in [0, 2] per item, starting in part 0,
// the constants 0, 1, 2 and a map condition per item with three cases over value range 3,
// and an engine record per item in creation order.
TEST_F(PartitionTest, FreshPartitionHasOneDecisionAndOneConditionPerItem) {
    // Offset for the lookups below, so that item l's record is found at recordsBefore + l whatever
    // the fixture had already created.
    const size_t recordsBefore = env->kestaVariables.size();
    PartitionWrapper* pw = env->createPartition(3, 4);
    Partition* part = pw->partr;
    EXPECT_EQ(pw->parts, nullptr);
    EXPECT_EQ(pw->getEnvironment(), env);
    EXPECT_EQ(part->getLevel(), 3);
    EXPECT_EQ(part->getLayer(), 0);
    EXPECT_EQ(part->numberOfPartitions, 3);
    EXPECT_EQ(part->numberOfItems, 4);

    ASSERT_EQ(part->matches.size(), 3u);
    for (long_64 k = 0; k < 3; ++k) {
        Term* m = part->matches[static_cast<size_t>(k)];
        EXPECT_NE(dynamic_cast<Tarvex_Impl::ConstantData*>(m), nullptr);
        EXPECT_TRUE(DataStructures::isLong(m->getValue()));
        EXPECT_EQ(m->getValue().getLongValue(), k);
    }
    std::vector<Term*> items = part->getDecisions();
    ASSERT_EQ(items.size(), 4u);
    ASSERT_EQ(part->getConditions().size(), 4u);
    ASSERT_EQ(env->kestaVariables.size(), recordsBefore + 4);
    for (size_t l = 0; l < 4; ++l) {
        SCOPED_TRACE(l);
        VariableTerm* v = dynamic_cast<VariableTerm*>(items[l]);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->type, Dialectic::categorical);
        EXPECT_EQ(v->low, 0);
        EXPECT_EQ(v->high, 2);
        EXPECT_EQ(v->getValue().getLongValue(), 0);

        MapIntSwitchConditional* c = dynamic_cast<MapIntSwitchConditional*>(part->getCondition(static_cast<int>(l)));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->numberOfCases, 3);
        EXPECT_EQ(c->matchMap.size(), 3u);
        // Child order matters: the item's own decision comes first, then the constants shared by
        // the whole partition, giving four children for three parts.
        std::vector<Term*> expectedChildren = {items[l]};
        expectedChildren.insert(expectedChildren.end(), part->matches.begin(), part->matches.end());
        EXPECT_EQ(c->child, expectedChildren);
        EXPECT_EQ(partsHolding(part, static_cast<int>(l)), "0");

        KestaVariable* kv = env->kestaVariables[recordsBefore + l];
        EXPECT_EQ(kv->impl->repeatTerm, items[l]);
        EXPECT_EQ(env->variableMap.at(items[l]), kv);
        EXPECT_EQ(kv->getType(), Dialectic::categorical);
        EXPECT_EQ(kv->getLowerBound(), 0);
        EXPECT_EQ(kv->getUpperBound(), 2);
    }
}

TEST_F(PartitionTest, InitialPartsPlaceTheItems) {
    // Item 0 goes to part 2 and item 1 to part 0, so part 1 stays empty. Two different parts would
    // expose values applied in the wrong order.
    PartitionWrapper* pw = env->createPartition(3, 2, {2, 0});
    EXPECT_EQ(env->kestaVariables[0]->get(), 2);
    EXPECT_EQ(env->kestaVariables[1]->get(), 0);
    EXPECT_EQ(partsHolding(pw->partr, 0), "2");
    EXPECT_EQ(partsHolding(pw->partr, 1), "0");
}

// Every refusal comes before anything is built, with its text.
TEST_F(PartitionTest, RefusalsLeaveTheEnvironmentUntouched) {
    const std::string count =
        "Error in Partition Initialization!\nNumber of initial values must match number of items\n";
    const std::string range =
        "Error in Partition Initialization!\nInitial values must be in [0,numberPartitions-1] or "
        "[0,numberPackings]\n";
    const std::string shape =
        "Error in Partition Initialization!\nNumber of partitions and number of items must be "
        "positive\n";
    // For three parts the valid values are 0 to 2, so 3 and -1 are refused; with a single part, 1
    // is already too large. An empty list for zero items has the matching count, yet the shape
    // text is expected.
    const struct {
        int parts;
        int items;
        // Distinguishes an empty list passed explicitly from no list at all, which init.empty()
        // could not tell apart.
        bool withInit;
        std::vector<int> init;
        const std::string& text;
    } cases[] = {
        {3, 2, true, {0, 3}, range},  {3, 2, true, {-1, 0}, range}, {3, 3, true, {0, 1, 5}, range},
        {3, 2, true, {0}, count},     {3, 2, true, {0, 1, 2}, count}, {0, 2, false, {}, shape},
        {3, 0, false, {}, shape},     {-2, 1, false, {}, shape},      {3, 0, true, {}, shape},
        {1, 2, true, {0, 1}, range},  {1, 1, true, {-1}, range},
    };
    env->createPartition(2, 2);  // something to keep
    // Taken after the first partition, so the counts to be preserved include its terms and
    // records; a refusal that emptied the environment would show up too.
    const Census before(env);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.parts) + " parts, " + std::to_string(c.items) + " items");
        try {
            if (c.withInit)
                env->createPartition(c.parts, c.items, c.init);
            else
                env->createPartition(c.parts, c.items);
            // Reached if no exception came; the failure is recorded without throwing, so the
            // remaining cases still run.
            ADD_FAILURE() << "no refusal";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.text);
        }
        EXPECT_TRUE(Census(env) == before);
    }
}

// Every call makes new handles over the same decisions.
TEST_F(PartitionTest, DecisionHandlesAreNewOnEveryCall) {
    PartitionWrapper* pw = env->createPartition(2, 3);
    std::vector<TermWrapper*> a = pw->getDecisions();
    std::vector<TermWrapper*> b = pw->getDecisions();
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(b.size(), 3u);
    for (size_t l = 0; l < 3; ++l) {
        EXPECT_NE(a[l], b[l]);
        EXPECT_EQ(a[l]->repeatTerm, b[l]->repeatTerm);
        EXPECT_EQ(a[l]->repeatTerm, pw->partr->indicator[l]);
        EXPECT_TRUE(a[l]->scenTerms.empty());
        EXPECT_EQ(a[l]->getEnvironment(), env);
    }
}

// With a twin, the twin holds a partition of its own; each item's handle has the twin's
// decision of that item as its only scenario term, and the engine record writes both.
TEST_F(PartitionTest, TwinPartitionMirrorsTheMainOne) {
    // The replacement goes into the fixture's own env pointer before anything else is created;
    // pointers into the deleted environment would dangle.
    delete env;
    env = new Env(nullptr, true);
    Env* twin = env->getStochasticEnvironment();
    PartitionWrapper* pw = env->createPartition(4, 3, {3, 1, 2});
    ASSERT_NE(pw->parts, nullptr);
    EXPECT_EQ(pw->parts->getEnv(), twin);
    EXPECT_EQ(pw->getEnvironment(), env);
    EXPECT_EQ(twin->variables.size(), env->variables.size());
    EXPECT_TRUE(twin->kestaVariables.empty());
    ASSERT_EQ(env->kestaVariables.size(), 3u);

    std::vector<TermWrapper*> d = pw->getDecisions();
    for (size_t l = 0; l < 3; ++l) {
        SCOPED_TRACE(l);
        ASSERT_EQ(d[l]->scenTerms.size(), 1u);
        EXPECT_EQ(d[l]->scenTerms[0], pw->parts->indicator[l]);
        EXPECT_EQ(env->kestaVariables[l]->getScen(), env->kestaVariables[l]->get());
    }
    // Item 0 starts in part 3, which a twin left at the default of 0 would fail.
    EXPECT_EQ(env->kestaVariables[0]->getScen(), 3);

    // A scenario write reaches the twin alone: item 1 began in part 1 in both, and afterwards the
    // twin holds 0 while the main decision still holds 1.
    env->kestaVariables[1]->setScenario(0);
    EXPECT_EQ(pw->parts->indicator[1]->getValue().getLongValue(), 0);
    EXPECT_EQ(pw->partr->indicator[1]->getValue().getLongValue(), 1);
}
