/*
 * Exercises the environment's factories for aggregates, relative frequencies, i-th values and
 * CVaRs, with and without a scenario twin. A factory takes term handles, optionally with
 * conditions or a partition that decide which children count, and returns handles whose repeatTerm
 * lives in the main environment and whose scenTerms are the copies in the twin. The tests compare
 * both sides with results worked out by hand. After changing an input they run update() on the
 * environment concerned before reading again, and tests that need copies call useTwin() before
 * making their handles.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "andTerm.h"
#include "argmax.h"
#include "argmin.h"
#include "aveAbsValue.h"
#include "cvar.h"
#include "geoMean.h"
#include "intervalConditionWrapper.h"
#include "ithValue.h"
#include "kestaVariable.h"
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
#include "stdevTerm.h"
#include "sumTerm.h"
#include "support/condition_fixture.h"
#include "support/factory_fixture.h"
#include "switchConditionWrapper.h"
#include "thresholdIndex.h"
#include "varianceTerm.h"

using DataStructures::Value;
using Tarvex_Impl::Env;
using Tarvex_Impl::IntervalConditionWrapper;
using Tarvex_Impl::MutableData;
using Tarvex_Impl::PartitionWrapper;
using Tarvex_Impl::SwitchConditionWrapper;
using Tarvex_Impl::Term;
using Tarvex_Impl::TermWrapper;

namespace {

// The position output of an i-th value or CVaR term.
Term* positionOf(Term* t) {
    // OrderStatisticScenarioCopies compares pointers with this result, to see that a position
    // handle exposes the output of the very copy it is paired with. Other terms, and null, give
    // null.
    if (auto* ith = dynamic_cast<Tarvex_Impl::IthValue*>(t)) return ith->getIndex();
    if (auto* cvar = dynamic_cast<Tarvex_Impl::CVAR*>(t)) return cvar->getIndex();
    return nullptr;
}

// Each instantiation is an ordinary function, so CodeCase can store it as a pointer. A null term
// gives false, and a class derived from T passes as well.
template <class T>
bool is(Term* t) {
    return dynamic_cast<T*>(t) != nullptr;
}

// Per code: the class built and its value over the children 4, 1, 2.
struct CodeCase {
    Tarvex::AggregatorType type;
    const char* name;
    bool (*isClass)(Term*);
    double value;
};

// The children have the sum 7, the sum of squares 21 and the product 8. So RMSV is sqrt(21/3) =
// sqrt(7) and the geometric mean is the cube root of 8. The variance is 21/3 - (7/3)^2 = 14/9, and
// the sample variance divides by n - 1 instead: 14/9 * 3/2 = 7/3. ArgMax and ArgMin give
// zero-based positions. Some results coincide, such as Sum and Norm_1, and there only the class
// check tells the terms apart.
const std::vector<CodeCase>& codeCases() {
    static const std::vector<CodeCase> cases = {
        {Tarvex::Aand, "And", is<Tarvex_Impl::AndTerm>, 1},
        {Tarvex::Amax, "Max", is<Tarvex_Impl::MaxTerm>, 4},
        {Tarvex::Amean, "Mean", is<Tarvex_Impl::Mean>, 7.0 / 3},
        {Tarvex::Amin, "Min", is<Tarvex_Impl::MinTerm>, 1},
        {Tarvex::Anorm1, "Norm_1", is<Tarvex_Impl::Norm1>, 7},
        {Tarvex::Aaav, "Average_Absolute_Value", is<Tarvex_Impl::AveAbsValue>, 7.0 / 3},
        {Tarvex::Anorm2, "Norm_2", is<Tarvex_Impl::Norm2>, std::sqrt(21.0)},
        {Tarvex::Armsv, "RMSV", is<Tarvex_Impl::RMSV>, std::sqrt(7.0)},
        {Tarvex::Aor, "Or", is<Tarvex_Impl::OrTerm>, 1},
        {Tarvex::Aprod, "Product", is<Tarvex_Impl::Prod>, 8},
        {Tarvex::AsampleVar, "Sample_Variance", is<Tarvex_Impl::SampleVariance>, 7.0 / 3},
        {Tarvex::AgeoMean, "Geometric_Mean", is<Tarvex_Impl::GeoMean>, 2},
        {Tarvex::Astdev, "STDEV", is<Tarvex_Impl::StandardDeviation>, std::sqrt(14.0 / 9)},
        {Tarvex::Asum, "Sum", is<Tarvex_Impl::Sum>, 7},
        {Tarvex::Avar, "Variance", is<Tarvex_Impl::Variance>, 14.0 / 9},
        {Tarvex::Aargmax, "ArgMax", is<Tarvex_Impl::ArgmaxTerm>, 0},
        {Tarvex::Aargmin, "ArgMin", is<Tarvex_Impl::ArgminTerm>, 1},
    };
    return cases;
}

}  // namespace

class AggregateFactoryTest : public FactoryTest {
protected:
    std::vector<TermWrapper*> handles(const std::vector<double>& values) {
        std::vector<TermWrapper*> hs;
        for (double v : values) hs.push_back(handle(v));
        return hs;
    }
    // A switch condition over the constant cases 0 .. cases-1, selected by `selector`.
    SwitchConditionWrapper* switchOn(TermWrapper* selector, int cases = 2) {
        // createSwitchCondition takes the selector in front of the cases, so the vector has cases
        // + 1 entries. Case k is the constant k, hence a selector value of k makes case k hold;
        // with the default of two, the valid case numbers are 0 and 1.
        std::vector<TermWrapper*> terms = {selector};
        for (int k = 0; k < cases; ++k) terms.push_back(env->createConstant(Value(long_64(k))));
        return env->createSwitchCondition(terms);
    }
    static double valueOf(TermWrapper* w) { return w->repeatTerm->getValue().getDoubleValue(); }
};

TEST_F(AggregateFactoryTest, EmptyAggregatesPerCode) {
    struct Case {
        Tarvex::AggregatorType type;
        // B, L and D demand the type that isBool, isLong or neither of them reports. U marks an
        // undefined result, for which the value column is ignored.
        enum { B, L, D, U } kind;
        double value;
    };
    const Case cases[] = {
        {Tarvex::Aand, Case::B, 1},      {Tarvex::Amax, Case::D, -1e20},
        {Tarvex::Amean, Case::L, 0},     {Tarvex::Amin, Case::D, 1e20},
        {Tarvex::Anorm1, Case::L, 0},    {Tarvex::Aaav, Case::L, 0},
        {Tarvex::Anorm2, Case::L, 0},    {Tarvex::Armsv, Case::L, 0},
        {Tarvex::Aor, Case::B, 0},       {Tarvex::Aprod, Case::L, 1},
        {Tarvex::AsampleVar, Case::L, 0}, {Tarvex::AgeoMean, Case::L, 1},
        {Tarvex::Astdev, Case::L, 0},    {Tarvex::Asum, Case::L, 0},
        {Tarvex::Avar, Case::L, 0},      {Tarvex::Aargmax, Case::U, 0},
        {Tarvex::Aargmin, Case::U, 0},
    };
    // The plain pass has to come first, because useTwin() changes the environment that both passes
    // share and nothing here takes it back.
    for (bool twin : {false, true}) {
        if (twin) useTwin();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.type) + (twin ? " with twin" : ""));
            TermWrapper* w = env->emptyAggregator(c.type);
            std::vector<Term*> terms = {w->repeatTerm};
            terms.insert(terms.end(), w->scenTerms.begin(), w->scenTerms.end());
            ASSERT_EQ(terms.size(), twin ? 2u : 1u);
            for (Term* t : terms) {
                EXPECT_NE(dynamic_cast<Tarvex_Impl::ConstantData*>(t), nullptr);
                const Value v = t->getValue();
                EXPECT_EQ(v.isUndefined(), c.kind == Case::U);
                if (c.kind == Case::U) continue;
                EXPECT_EQ(DataStructures::isBool(v), c.kind == Case::B);
                EXPECT_EQ(DataStructures::isLong(v), c.kind == Case::L);
                EXPECT_EQ(v.getDoubleValue(), c.value);
            }
        }
    }
    const std::string unknown = std::string("Internal Error! Please report Error Number 120 to ") +
                                Utilities::SUPPORT_ADDRESS;
    EXPECT_EQ(thrownText([&] { env->emptyAggregator(static_cast<Tarvex::AggregatorType>(17)); }),
              unknown);
}

// Every code builds its class, plain and in each condition form; a child whose condition
// does not hold is left out (the fourth child, 9, below).
TEST_F(AggregateFactoryTest, EveryCodeInEveryForm) {
    // The plain form aggregates these three; the conditional forms get four children and must
    // arrive at the same results. The 9 would show if it slipped in: the sum would be 16, the
    // maximum 9 and ArgMax 3.
    const std::vector<TermWrapper*> three = handles({4, 1, 2});
    std::vector<TermWrapper*> four = three;
    four.push_back(handle(9));

    TermWrapper* zero = handle(0);
    TermWrapper* one = handle(1);
    // There are two ways to exclude the fourth child: asking one condition for different cases, or
    // asking different conditions for the same case. The selector of inCase0 is 0 and that of
    // inCase1 is 1, so case 0 holds for the first and fails for the second. atZero and atOne do
    // the same for intervals.
    SwitchConditionWrapper* inCase0 = switchOn(zero);
    SwitchConditionWrapper* inCase1 = switchOn(one);
    IntervalConditionWrapper* atZero = env->createIntervalCondition(zero);
    IntervalConditionWrapper* atOne = env->createIntervalCondition(one);
    // Two parts and four items, followed by the starting part of each item: items 0 to 2 begin in
    // part 0 and item 3 in part 1.
    PartitionWrapper* part = env->createPartition(2, 4, {0, 0, 0, 1});

    typedef std::function<TermWrapper*(Tarvex::AggregatorType)> Build;
    const std::vector<std::pair<const char*, Build>> forms = {
        {"plain", [&](Tarvex::AggregatorType t) { return env->createAggregator(t, three); }},
        {"switch, a case each",
         [&](Tarvex::AggregatorType t) {
             return env->createAggregator(t, four, {inCase0, inCase0, inCase0, inCase0},
                                          std::vector<int>{0, 0, 0, 1});
         }},
        {"switch, one case",
         [&](Tarvex::AggregatorType t) {
             return env->createAggregator(t, four, {inCase0, inCase0, inCase0, inCase1}, 0);
         }},
        {"interval, bounds each",
         [&](Tarvex::AggregatorType t) {
             // The watched value is 0, so the intervals [-1, 0], [-1, 1] and [0, 0] hold while
             // [0.5, 2] does not. The first and third hold only because both bounds belong to the
             // interval.
             return env->createAggregator(t, four, {atZero, atZero, atZero, atZero},
                                          std::vector<double>{-1, -1, 0, 0.5},
                                          std::vector<double>{0, 1, 0, 2});
         }},
        {"interval, one interval",
         [&](Tarvex::AggregatorType t) {
             return env->createAggregator(t, four, {atZero, atZero, atZero, atOne}, -0.5, 0.5);
         }},
        {"partition",
         [&](Tarvex::AggregatorType t) { return env->createAggregator(t, four, part, 0); }},
    };
    for (const auto& form : forms) {
        for (const CodeCase& c : codeCases()) {
            SCOPED_TRACE(std::string(form.first) + ", " + c.name);
            TermWrapper* w = form.second(c.type);
            EXPECT_TRUE(c.isClass(w->repeatTerm));
            EXPECT_NEAR(valueOf(w), c.value, 1e-12);
            EXPECT_TRUE(w->scenTerms.empty());
            EXPECT_EQ(w->getEnvironment(), env);
        }
    }
    // createTerm builds in the environment it is given and knows no eighteenth code.
    std::vector<Term*> mains;
    for (TermWrapper* h : three) mains.push_back(h->repeatTerm);
    EXPECT_EQ(env->createTerm(static_cast<Tarvex::AggregatorType>(17), env, mains), nullptr);
    EXPECT_TRUE(is<Tarvex_Impl::Sum>(env->createTerm(Tarvex::Asum, env, mains)));
}

// The conditions keep switching the children of the built aggregate.
TEST_F(AggregateFactoryTest, ConditionsSwitchTheBuiltAggregate) {
    // Child 0 needs case 0 and the other two need case 1. With the selector at 0 the sum is 1;
    // with the selector at 1 it is 10 + 100 = 110. No child asks for the third case.
    TermWrapper* selector = handle(0);
    SwitchConditionWrapper* sw = switchOn(selector, 3);
    TermWrapper* sum = env->createAggregator(Tarvex::Asum, handles({1, 10, 100}), {sw, sw, sw},
                                             std::vector<int>{0, 1, 1});
    EXPECT_EQ(valueOf(sum), 1.0);
    selector->repeatTerm->changeValue(Value(1.0));
    env->update();
    EXPECT_EQ(valueOf(sum), 110.0);

    // No starting parts are given and neither item is in part 2 at first, so the maximum is taken
    // over nothing and equals the -1e20 of an empty Amax.
    PartitionWrapper* part = env->createPartition(3, 2);
    TermWrapper* max = env->createAggregator(Tarvex::Amax, handles({5, 7}), part, 2);
    EXPECT_EQ(valueOf(max), -1e20);
    // The partition was created last, so the last entry of kestaVariables belongs to its second
    // item. Moving that item to part 2 lets in the child 7, while the 5 stays out.
    env->kestaVariables[env->kestaVariables.size() - 1]->setRepeat(2);
    env->update();
    EXPECT_EQ(valueOf(max), 7.0);
}

// Scenario copies: one shared copy over deterministic operands and conditions, one per
// reduced scenario as soon as an operand or a switch or interval condition is random; the
// partition form asks the operands only.
TEST_F(AggregateFactoryTest, ScenarioCopies) {
    useTwin();
    Env* twin = env->getStochasticEnvironment();
    const std::vector<TermWrapper*> fixed = handles({4, 1, 2});
    std::vector<TermWrapper*> mixed = fixed;
    // This operand holds 10 + s in scenario s, so the mixed sum there is 7 + 10 + s, for example
    // 24 in scenario 7.
    mixed.push_back(handle(10, 35));

    TermWrapper* shared = env->createAggregator(Tarvex::Asum, fixed);
    ASSERT_EQ(shared->scenTerms.size(), 1u);
    EXPECT_EQ(shared->scenTerms[0]->getEnv(), twin);
    EXPECT_EQ(shared->scenTerms[0]->getValue(), Value(7.0));

    TermWrapper* each = env->createAggregator(Tarvex::Asum, mixed);
    ASSERT_EQ(each->scenTerms.size(), 35u);
    for (size_t s : {0u, 7u, 34u})
        EXPECT_EQ(each->scenTerms[s]->getValue(), Value(17.0 + static_cast<double>(s)));

    // A switch condition over a random selector: copy s uses the condition of scenario s.
    TermWrapper* randomSelector = handle(0, 35);  // scenario s selects s
    // Forty cases, more than the 35 scenarios, keep the selector values 0 to 34 within the valid
    // cases.
    SwitchConditionWrapper* randomSwitch = switchOn(randomSelector, 40);
    ASSERT_EQ(randomSwitch->scenSC.size(), 35u);
    TermWrapper* bySwitch = env->createAggregator(Tarvex::Asum, fixed,
                                                  {randomSwitch, randomSwitch, randomSwitch},
                                                  std::vector<int>{0, 1, 2});
    ASSERT_EQ(bySwitch->scenTerms.size(), 35u);
    // The main selector is 0 and admits the child 4. Scenario 1 admits the 1 and scenario 2 the 2.
    // Scenario 3 selects a case that no child asks for, so its sum is empty and 0.
    EXPECT_EQ(valueOf(bySwitch), 4.0);
    EXPECT_EQ(bySwitch->scenTerms[1]->getValue(), Value(1.0));
    EXPECT_EQ(bySwitch->scenTerms[2]->getValue(), Value(2.0));
    EXPECT_EQ(bySwitch->scenTerms[3]->getValue(), Value(long_64(0)));

    // A deterministic selector gives a single condition for the twin, and so a single copy of the
    // aggregate.
    SwitchConditionWrapper* fixedSwitch = switchOn(handle(0));
    ASSERT_EQ(fixedSwitch->scenSC.size(), 1u);
    EXPECT_EQ(env->createAggregator(Tarvex::Asum, fixed, {fixedSwitch, fixedSwitch, fixedSwitch}, 0)
                  ->scenTerms.size(),
              1u);

    IntervalConditionWrapper* randomInterval = env->createIntervalCondition(randomSelector);
    TermWrapper* byInterval = env->createAggregator(
        Tarvex::Amax, fixed, {randomInterval, randomInterval, randomInterval}, 0.5, 3.5);
    ASSERT_EQ(byInterval->scenTerms.size(), 35u);
    // In scenario 0 the watched value 0 lies outside [0.5, 3.5], which leaves no child and the
    // empty maximum. In scenario 2 all three count and the largest is 4.
    EXPECT_EQ(byInterval->scenTerms[0]->getValue().getDoubleValue(), -1e20);
    EXPECT_EQ(byInterval->scenTerms[2]->getValue().getDoubleValue(), 4.0);

    PartitionWrapper* part = env->createPartition(2, 3);
    TermWrapper* byPartition = env->createAggregator(Tarvex::Asum, fixed, part, 0);
    ASSERT_EQ(byPartition->scenTerms.size(), 1u);
    EXPECT_EQ(byPartition->scenTerms[0]->getValue(), Value(7.0));
    std::vector<TermWrapper*> randomItems = {fixed[0], fixed[1], mixed[3]};
    TermWrapper* randomByPartition = env->createAggregator(Tarvex::Asum, randomItems, part, 0);
    ASSERT_EQ(randomByPartition->scenTerms.size(), 35u);
    // Scenario 5 adds 4 + 1 + (10 + 5) = 20; the items begin in part 0, since no starting parts
    // were given.
    EXPECT_EQ(randomByPartition->scenTerms[5]->getValue(), Value(20.0));
    // Every copy follows the one partition of the twin.
    const size_t item = env->kestaVariables.size() - 3;
    // The newest partition owns the last three variables, so size - 3 is its first item. setRepeat
    // moves that item for the main environment and setScenario for the twin, and each environment
    // then needs its own update(). The 4 leaves part 0: the sum 7 becomes 3, scenario 5 falls from
    // 20 to 16, and scenario 34 gives 1 + 44 = 45.
    env->kestaVariables[item]->setRepeat(1);
    env->kestaVariables[item]->setScenario(1);
    env->update();
    twin->update();
    EXPECT_EQ(valueOf(byPartition), 3.0);
    EXPECT_EQ(byPartition->scenTerms[0]->getValue(), Value(3.0));
    EXPECT_EQ(randomByPartition->scenTerms[5]->getValue(), Value(16.0));
    EXPECT_EQ(randomByPartition->scenTerms[34]->getValue(), Value(45.0));
}

// Bad codes, counts, cases and environments are refused before anything is built.
TEST_F(AggregateFactoryTest, RefusalsBuildNothing) {
    useTwin();
    const std::vector<TermWrapper*> two = handles({1, 2});
    TermWrapper* randomSelector = handle(0, 35);
    SwitchConditionWrapper* sw = switchOn(randomSelector, 2);
    IntervalConditionWrapper* iw = env->createIntervalCondition(randomSelector);
    PartitionWrapper* part = env->createPartition(2, 3);
    Env other(nullptr, false);
    TermWrapper* foreign = new TermWrapper(&other, new MutableData(&other, 0, 0, Value(1.0)), {});
    SwitchConditionWrapper* foreignSwitch = other.createSwitchCondition(
        {other.createConstant(Value(0.0)), other.createConstant(Value(0.0))});
    // part has three items, so a list of three terms is needed to pass the count check and get as
    // far as the check of the part number.
    const std::vector<TermWrapper*> three = handles({1, 2, 3});

    const struct {
        const char* name;
        std::function<void()> call;
        // The exact message expected, including a closing line end where there is one. caseError
        // and partError take the number asked for and then how many there are; with two, only 0
        // and 1 are valid.
        std::string text;
    } cases[] = {
        {"unknown code",
         [&] { env->createAggregator(static_cast<Tarvex::AggregatorType>(-1), two); },
         std::string("Internal Error! Please report Error Number 120 to ") +
             Utilities::SUPPORT_ADDRESS},
        {"empty term", [&] { env->createAggregator(Tarvex::Asum, {two[0], nullptr}); },
         "createAggregator: operator on an empty term!\n"},
        {"foreign term", [&] { env->createAggregator(Tarvex::Amin, {two[0], foreign}); },
         "createAggregator: operator on terms that do not share the same environment!\n"},
        {"too few conditions",
         [&] { env->createAggregator(Tarvex::Asum, two, {sw}, std::vector<int>{0, 0}); },
         "createAggregator: Number of SwitchConditions must match number of Terms!\n"},
        {"too many cases",
         [&] { env->createAggregator(Tarvex::Asum, two, {sw, sw}, std::vector<int>{0, 0, 1}); },
         "createAggregator: Number of Cases must match number of Terms!\n"},
        {"case beyond the cases",
         [&] { env->createAggregator(Tarvex::Asum, two, {sw, sw}, std::vector<int>{0, 2}); },
         TestConditions::caseError(2, 2)},
        {"negative case", [&] { env->createAggregator(Tarvex::Asum, two, {sw, sw}, -1); },
         TestConditions::caseError(-1, 2)},
        {"foreign condition",
         [&] { env->createAggregator(Tarvex::Asum, two, {sw, foreignSwitch}, 0); },
         "createAggregator: operator has conditions that do not share the same environment!\n"},
        {"missing condition", [&] { env->createAggregator(Tarvex::Asum, two, {sw, nullptr}, 0); },
         "createAggregator: operator on an empty condition!\n"},
        {"lower bounds",
         [&] {
             // Both bound lists are too short here and the lower one is reported, so it is checked
             // first. The next row gives the right number of lower bounds to reach the check of
             // the upper ones.
             env->createAggregator(Tarvex::Asum, two, {iw, iw}, std::vector<double>{0},
                                   std::vector<double>{1});
         },
         "createAggregator: Number of Lower Bounds must match number of Terms!\n"},
        {"upper bounds",
         [&] {
             env->createAggregator(Tarvex::Asum, two, {iw, iw}, std::vector<double>{0, 0},
                                   std::vector<double>{1});
         },
         "createAggregator: Number of Upper Bounds must match number of Terms!\n"},
        {"interval conditions", [&] { env->createAggregator(Tarvex::Asum, two, {iw}, 0.0, 1.0); },
         "createAggregator: Number of IntervalConditions must match number of Terms!\n"},
        {"partition items", [&] { env->createAggregator(Tarvex::Asum, two, part, 0); },
         "createAggregator: Number of Partition items must match number of Terms!\n"},
        {"partition part",
         [&] { env->createAggregator(Tarvex::Asum, three, part, 2); },
         TestConditions::partError(2, 2)},
        {"frequency over a foreign term", [&] { env->aggregateFrequency(foreign, two, 1); },
         "aggregateFrequency: operator on terms that do not share the same environment!\n"},
        {"frequency cases",
         [&] { env->aggregateFrequency(two[0], two, 1, {sw, sw}, std::vector<int>{0}); },
         "aggregateFrequency: Number of Cases must match number of Terms!\n"},
        {"i-th value over one term", [&] { env->createIthValue(two[0], {two[1]}, false); },
         "An i-th value needs at least two terms to choose from!\n"},
        {"CVaR over one term", [&] { env->createCVAR(two[0], {two[1]}, true); },
         "A CVaR needs at least two terms to average over!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Counted anew for each row, so a refused call that had already created something is
        // traced to its own row.
        const size_t before = census();
        EXPECT_EQ(thrownText(c.call), c.text);
        EXPECT_EQ(census(), before);
    }
}

TEST_F(AggregateFactoryTest, RelativeFrequency) {
    // The third argument picks the comparison with the threshold 2: 1 counts terms at least as
    // large (2, 3 and 4, so 3/4), -1 those at most as large (1 and 2), and 0 those equal to it.
    TermWrapper* threshold = handle(2);
    const std::vector<TermWrapper*> xs = handles({1, 2, 3, 4});
    EXPECT_DOUBLE_EQ(valueOf(env->aggregateFrequency(threshold, xs, 1)), 0.75);
    EXPECT_DOUBLE_EQ(valueOf(env->aggregateFrequency(threshold, xs, -1)), 0.5);
    EXPECT_DOUBLE_EQ(valueOf(env->aggregateFrequency(threshold, xs, 0)), 0.25);
    EXPECT_TRUE(
        is<Tarvex_Impl::ThresholdIndex>(env->aggregateFrequency(threshold, xs, 1)->repeatTerm));

    // Only terms whose condition holds count, in the numerator and in the denominator; the
    // threshold always counts.
    TermWrapper* selector = handle(0);
    SwitchConditionWrapper* sw = switchOn(selector);
    // With the selector at 0 the terms 1 and 4 count, and only the 4 reaches the threshold, giving
    // 1/2.
    TermWrapper* some = env->aggregateFrequency(threshold, xs, 1, {sw, sw, sw, sw},
                                                std::vector<int>{0, 1, 1, 0});
    EXPECT_DOUBLE_EQ(valueOf(some), 0.5);
    // Now 2 and 3 count instead and both reach 2, giving 1. Once the threshold moves to 2.5 only
    // the 3 does, giving 1/2. The selector stays at 1 and the threshold at 2.5 for the checks
    // below.
    selector->repeatTerm->changeValue(Value(1.0));
    env->update();
    EXPECT_DOUBLE_EQ(valueOf(some), 1.0);
    threshold->repeatTerm->changeValue(Value(2.5));
    env->update();
    EXPECT_DOUBLE_EQ(valueOf(some), 0.5);

    SwitchConditionWrapper* atZero = switchOn(handle(0));
    EXPECT_DOUBLE_EQ(valueOf(env->aggregateFrequency(threshold, xs, 1, {atZero, sw, sw, sw}, 1)),
                     2.0 / 3);
    IntervalConditionWrapper* iw = env->createIntervalCondition(selector);
    // The selector value 1 lies in [0, 2] but not in [5, 6], so the terms 1 and 2 count, and both
    // are at most 2.5.
    EXPECT_DOUBLE_EQ(
        valueOf(env->aggregateFrequency(threshold, xs, -1, {iw, iw, iw, iw},
                                        std::vector<double>{0, 0, 5, 5},
                                        std::vector<double>{2, 2, 6, 6})),
        1.0);
    // No term's condition holds here; the share of nothing is defined as 0.
    EXPECT_EQ(valueOf(env->aggregateFrequency(threshold, xs, -1, {iw, iw, iw, iw}, 3.0, 4.0)), 0.0);
    PartitionWrapper* part = env->createPartition(2, 4, {1, 0, 1, 0});
    EXPECT_DOUBLE_EQ(valueOf(env->aggregateFrequency(threshold, xs, 1, part, 1)), 0.5);
}

// A random threshold over deterministic terms: one copy per scenario, each with that
// scenario's threshold; deterministic inputs share one copy.
TEST_F(AggregateFactoryTest, RelativeFrequencyScenarioCopies) {
    useTwin();
    const std::vector<TermWrapper*> xs = handles({1, 2, 3, 4});
    TermWrapper* shared = env->aggregateFrequency(handle(2), xs, 1);
    ASSERT_EQ(shared->scenTerms.size(), 1u);
    EXPECT_DOUBLE_EQ(shared->scenTerms[0]->getValue().getDoubleValue(), 0.75);

    // In scenario s the result is the share of the terms 1 to 4 that are at least s: all of them
    // for s = 1, two of four for 3, one for 4 and none for 9.
    TermWrapper* each = env->aggregateFrequency(handle(0, 35), xs, 1);  // scenario s: s
    ASSERT_EQ(each->scenTerms.size(), 35u);
    EXPECT_DOUBLE_EQ(each->scenTerms[1]->getValue().getDoubleValue(), 1.0);
    EXPECT_DOUBLE_EQ(each->scenTerms[3]->getValue().getDoubleValue(), 0.5);
    EXPECT_DOUBLE_EQ(each->scenTerms[4]->getValue().getDoubleValue(), 0.25);
    EXPECT_DOUBLE_EQ(each->scenTerms[9]->getValue().getDoubleValue(), 0.0);

    SwitchConditionWrapper* randomSwitch = switchOn(handle(0, 35), 40);
    // Threshold and terms are deterministic, so the 35 copies come from the random switch alone.
    // Scenario 0 counts 1 and 2, of which one reaches 2; scenario 1 counts 3 and 4, which both do.
    TermWrapper* byCase = env->aggregateFrequency(handle(2), xs, 1,
                                                  {randomSwitch, randomSwitch, randomSwitch,
                                                   randomSwitch},
                                                  std::vector<int>{0, 0, 1, 1});
    ASSERT_EQ(byCase->scenTerms.size(), 35u);
    EXPECT_DOUBLE_EQ(byCase->scenTerms[0]->getValue().getDoubleValue(), 0.5);
    EXPECT_DOUBLE_EQ(byCase->scenTerms[1]->getValue().getDoubleValue(), 1.0);
}

TEST_F(AggregateFactoryTest, IthValueAndCvarWithTheirPositions) {
    const std::vector<TermWrapper*> xs = handles({5, 1, 4, 2});
    // Sorted, the terms are 1, 2, 4, 5, found at positions 1, 3, 2, 0 of xs. Ranks are zero-based,
    // counted from the small end or, with maxi, from the large one, and a rank below 0 acts as 0.
    // A CVaR averages the terms up to and including its rank, so rank 1 gives (1 + 2) / 2 = 1.5,
    // and its position is that of the last term averaged, here 3.
    const struct {
        const char* name;
        bool cvar;
        long_64 rank;
        bool maxi;
        double value;
        long_64 position;
    } cases[] = {
        {"smallest", false, 0, false, 1, 1}, {"third smallest", false, 2, false, 4, 2},
        {"largest", false, 0, true, 5, 0},   {"rank below 0", false, -3, false, 1, 1},
        {"CVaR of two", true, 1, false, 1.5, 3}, {"CVaR of the two largest", true, 1, true, 4.5, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TermWrapper* rank = env->createConstant(Value(c.rank));
        // Both factories return two handles, the value first and the position second.
        std::vector<TermWrapper*> r =
            c.cvar ? env->createCVAR(rank, xs, c.maxi) : env->createIthValue(rank, xs, c.maxi);
        ASSERT_EQ(r.size(), 2u);
        EXPECT_TRUE(c.cvar ? is<Tarvex_Impl::CVAR>(r[0]->repeatTerm)
                           : is<Tarvex_Impl::IthValue>(r[0]->repeatTerm));
        EXPECT_DOUBLE_EQ(valueOf(r[0]), c.value);
        EXPECT_EQ(r[1]->repeatTerm->getValue().getLongValue(), c.position);
        EXPECT_TRUE(r[0]->scenTerms.empty());
        EXPECT_TRUE(r[1]->scenTerms.empty());
    }
    // The rank is a term: moving it moves the selection.
    TermWrapper* rank = handle(0);
    std::vector<TermWrapper*> r = env->createIthValue(rank, xs, false);
    rank->repeatTerm->changeValue(Value(3.0));
    env->update();
    EXPECT_DOUBLE_EQ(valueOf(r[0]), 5.0);
    EXPECT_EQ(r[1]->repeatTerm->getValue().getLongValue(), 0);
}

TEST_F(AggregateFactoryTest, OrderStatisticScenarioCopies) {
    useTwin();
    const std::vector<TermWrapper*> fixed = handles({5, 1, 4, 2});
    for (bool cvar : {false, true}) {
        SCOPED_TRACE(cvar ? "CVaR" : "i-th value");
        auto build = [&](TermWrapper* rank, const std::vector<TermWrapper*>& xs) {
            return cvar ? env->createCVAR(rank, xs, false) : env->createIthValue(rank, xs, false);
        };
        std::vector<TermWrapper*> shared = build(env->createConstant(Value(long_64(1))), fixed);
        ASSERT_EQ(shared[0]->scenTerms.size(), 1u);
        ASSERT_EQ(shared[1]->scenTerms.size(), 1u);

        // A random rank (scenario s asks for rank s) and a random term each give 35 copies.
        for (bool randomRank : {true, false}) {
            // One source of randomness at a time: either rank s over the four fixed terms, or the
            // constant rank 1 over five terms of which the last holds 10 + s.
            std::vector<TermWrapper*> xs = fixed;
            if (!randomRank) xs.push_back(handle(10, 35));
            std::vector<TermWrapper*> r =
                build(randomRank ? handle(0, 35) : env->createConstant(Value(long_64(1))), xs);
            ASSERT_EQ(r[0]->scenTerms.size(), 35u);
            ASSERT_EQ(r[1]->scenTerms.size(), 35u);
            for (size_t s = 0; s < 35; ++s) {
                Term* copy = r[0]->scenTerms[s];
                EXPECT_EQ(copy->getEnv(), env->getStochasticEnvironment());
                // Pointers are compared, not values: the position copy must be the output of the
                // same scenario's value term.
                EXPECT_EQ(r[1]->scenTerms[s], positionOf(copy));
            }
            // Scenario 2 asks for the third smallest of 5, 1, 4, 2, which is the 4 at position 2.
            if (randomRank && !cvar) {
                EXPECT_DOUBLE_EQ(r[0]->scenTerms[2]->getValue().getDoubleValue(), 4.0);
                EXPECT_EQ(r[1]->scenTerms[2]->getValue().getLongValue(), 2);
            }
        }
    }
}
