/*
 * Checks the factory functions that turn one or two handles, or a handle and a plain number, into
 * a new operator handle. The tests make operand handles, call a factory and look at the result's
 * main term in repeatTerm and its copies in scenTerms: child pointers, environment, class and
 * value. Without a twin environment the result has no copies; with one, their number follows the
 * operands' own copies. Leaf changes reach the operators through update, called on the environment
 * whose leaves changed. The last tests cover calls that are refused or that fail a check.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "andTerm.h"
#include "binary.h"
#include "constantData.h"
#include "minTerm.h"
#include "mutableData.h"
#include "operatorFactories.h"
#include "orTerm.h"
#include "prodTerm.h"
#include "sumTerm.h"
#include "support/factory_fixture.h"
#include "support/thrown_text.h"
#include "unary.h"

using DataStructures::Value;
using Tarvex_Impl::Composite;
using Tarvex_Impl::Env;
using Tarvex_Impl::MutableData;
using Tarvex_Impl::Term;
using Tarvex_Impl::TermWrapper;

namespace {

// Gives the children by reference, so the result stays usable only as long as the composite lives.
// The term passed in has to be a Composite, because the expectation records a failure but does not
// end the function.
const std::vector<Term*>& childrenOf(Term* t) {
    Composite* c = dynamic_cast<Composite*>(t);
    EXPECT_NE(c, nullptr);
    return c->child;
}

}  // namespace

class OperatorFactoryTest : public FactoryTest {};

TEST_F(OperatorFactoryTest, WithoutTwinOnlyTheMainTermIsBuilt) {
    TermWrapper* x = handle(5.0);
    TermWrapper* d = Tarvex_Impl::binaryOperator(Tarvex::Bminus, x, Value(2.0));
    // No twin exists here, so the operator has nothing to copy into and scenTerms stays empty.
    EXPECT_TRUE(d->scenTerms.empty());
    EXPECT_EQ(d->getEnvironment(), env);
    EXPECT_EQ(d->repeatTerm->getValue(), Value(3.0));
    // The plain 2.0 became a ConstantData child at index 1, which is what lets one operator class
    // serve both handles and numbers.
    EXPECT_NE(dynamic_cast<Tarvex_Impl::ConstantData*>(childrenOf(d->repeatTerm)[1]), nullptr);

    // The number keeps its side.
    TermWrapper* r = Tarvex_Impl::binaryOperator(Tarvex::Bminus, Value(2.0), x);
    // Subtraction shows a swapped order at once: 2 - 5 is -3, while 5 - 2 would give 3.
    EXPECT_EQ(r->repeatTerm->getValue(), Value(-3.0));
    EXPECT_EQ(childrenOf(r->repeatTerm)[1], x->repeatTerm);

    TermWrapper* n = Tarvex_Impl::unaryOperator(Tarvex::Uminus, x);
    EXPECT_TRUE(n->scenTerms.empty());
    EXPECT_EQ(n->repeatTerm->getValue(), Value(-5.0));

    // The term follows its operand.
    x->repeatTerm->changeValue(Value(7.0));
    // Changing the leaf does not by itself refresh the operators; the values below are read after
    // the update. With x at 7 they become 7 - 2 = 5 and -7.
    env->update();
    EXPECT_EQ(d->repeatTerm->getValue(), Value(5.0));
    EXPECT_EQ(n->repeatTerm->getValue(), Value(-7.0));
}

// Each code builds its own two-child aggregate, first operand first.
TEST_F(OperatorFactoryTest, AggregateCodesBuildTheirClasses) {
    struct Case {
        Tarvex_Impl::AggregateOperator op;
        std::function<bool(Term*)> isClass;
        double value;
    };
    // Values are for the operands 2 and 3. The local forms have no class of their own: the local
    // and is a Sum (5) and the local or is a MinTerm (2), whereas the plain and and or give a
    // truth value of 1.
    const Case cases[] = {
        {Tarvex_Impl::Asum, [](Term* t) { return dynamic_cast<Tarvex_Impl::Sum*>(t) != nullptr; },
         5},
        {Tarvex_Impl::Aprod, [](Term* t) { return dynamic_cast<Tarvex_Impl::Prod*>(t) != nullptr; },
         6},
        {Tarvex_Impl::Aand,
         [](Term* t) { return dynamic_cast<Tarvex_Impl::AndTerm*>(t) != nullptr; }, 1},
        {Tarvex_Impl::Aor, [](Term* t) { return dynamic_cast<Tarvex_Impl::OrTerm*>(t) != nullptr; },
         1},
        {Tarvex_Impl::AlocalAnd,
         [](Term* t) { return dynamic_cast<Tarvex_Impl::Sum*>(t) != nullptr; }, 5},
        {Tarvex_Impl::AlocalOr,
         [](Term* t) { return dynamic_cast<Tarvex_Impl::MinTerm*>(t) != nullptr; }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.op));
        TermWrapper* a = handle(2.0);
        TermWrapper* b = handle(3.0);
        TermWrapper* w = Tarvex_Impl::aggregateOperator(c.op, a, b);
        EXPECT_TRUE(c.isClass(w->repeatTerm));
        // Compares pointers, not values, so the operator must sit directly on the operands' main
        // terms and keep their order.
        EXPECT_EQ(childrenOf(w->repeatTerm), (std::vector<Term*>{a->repeatTerm, b->repeatTerm}));
        EXPECT_DOUBLE_EQ(w->repeatTerm->getValue().getDoubleValue(), c.value);
        EXPECT_TRUE(w->scenTerms.empty());
    }
    TermWrapper* a = handle(2.0);
    // With the number first the handle moves to child 1, giving 4 * 2 = 8; with the number second
    // it stays child 0, giving 2 + 4 = 6.
    TermWrapper* left = Tarvex_Impl::aggregateOperator(Tarvex_Impl::Aprod, Value(long_64(4)), a);
    EXPECT_EQ(childrenOf(left->repeatTerm)[1], a->repeatTerm);
    EXPECT_EQ(left->repeatTerm->getValue(), Value(8.0));
    TermWrapper* right = Tarvex_Impl::aggregateOperator(Tarvex_Impl::Asum, a, Value(long_64(4)));
    EXPECT_EQ(childrenOf(right->repeatTerm)[0], a->repeatTerm);
    EXPECT_EQ(right->repeatTerm->getValue(), Value(6.0));
}

// A product of two operands keeps an undefined factor's flag beside an exact zero, in every scenario
// copy and whichever side the zero is on; the product of a list takes the zero as the integer 0.
TEST_F(OperatorFactoryTest, AProductOfTwoOperandsIsUndefinedWhereAFactorIs) {
    // Has to come before the handles are made, since the test reads scenario copy 0 of both the
    // operands and the products.
    useTwin();
    TermWrapper* zero = handle(0.0);
    TermWrapper* u = handle(5.0);
    Value undefinedFive(5.0);
    undefinedFive.setUndefined();
    const std::vector<TermWrapper*> products{Tarvex_Impl::aggregateOperator(Tarvex_Impl::Aprod, zero, u),
                                             Tarvex_Impl::aggregateOperator(Tarvex_Impl::Aprod, u, zero)};
    Term* list = new Tarvex_Impl::Prod(env, {zero->repeatTerm, u->repeatTerm});
    // Going from undefined to defined and back shows that the flag is both cleared and set again
    // by incremental updates, not just fixed when the product is built.
    for (bool undefined : {true, false, true}) {
        // The main leaf and its copy are separate terms in separate environments, so both are
        // changed here and both environments are updated below.
        for (Term* t : {u->repeatTerm, u->getScenTerm(0)}) t->changeValue(undefined ? undefinedFive : Value(5.0));
        env->update();
        env->getStochasticEnvironment()->update();
        for (TermWrapper* p : products) {
            EXPECT_EQ(p->repeatTerm->getValue().isUndefined(), undefined);
            EXPECT_EQ(p->getScenTerm(0)->getValue().isUndefined(), undefined);
            // The number is 0.0 in either state; the flag alone tells the two apart.
            EXPECT_EQ(p->repeatTerm->getValue(), Value(0.0));
        }
        EXPECT_FALSE(list->getValue().isUndefined());
    }
}

// Copies in the twin pair the operands by their scenario structure.
TEST_F(OperatorFactoryTest, ScenarioCopiesPairTheOperands) {
    useTwin();
    Env* twin = env->getStochasticEnvironment();
    struct Case {
        const char* name;
        int copiesA;
        int copiesB;
        size_t copies;
    };
    // A side with one copy is shared by the other side's 35, so the result has one copy only when
    // both operands do.
    const Case cases[] = {{"shared, shared", 1, 1, 1},
                          {"per scenario, shared", 35, 1, 35},
                          {"shared, per scenario", 1, 35, 35},
                          {"per scenario, per scenario", 35, 35, 35}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TermWrapper* a = handle(10.0, c.copiesA);
        TermWrapper* b = handle(100.0, c.copiesB);
        TermWrapper* diff = Tarvex_Impl::binaryOperator(Tarvex::Bminus, a, b);
        TermWrapper* sum = Tarvex_Impl::aggregateOperator(Tarvex_Impl::Asum, a, b);
        ASSERT_EQ(diff->scenTerms.size(), c.copies);
        ASSERT_EQ(sum->scenTerms.size(), c.copies);
        // An operand with a single copy has to show up as the same child in each of the result's
        // copies, which the pointer comparison checks.
        for (size_t s = 0; s < c.copies; ++s) {
            const std::vector<Term*> expected = {a->getScenTerm(s), b->getScenTerm(s)};
            EXPECT_EQ(childrenOf(diff->scenTerms[s]), expected);
            EXPECT_EQ(childrenOf(sum->scenTerms[s]), expected);
            EXPECT_EQ(diff->scenTerms[s]->getEnv(), twin);
            EXPECT_NE(dynamic_cast<Tarvex_Impl::Sum*>(sum->scenTerms[s]), nullptr);
        }
        // In a handle with several copies, copy s holds the start value plus s; a single copy
        // holds the start value itself. With both operands per scenario, copy 7 gives 17 - 107 =
        // -90 and 17 + 107 = 124.
        const double sa = c.copiesA > 1 ? 7 : 0;
        const double sb = c.copiesB > 1 ? 7 : 0;
        if (c.copies > 7) {
            EXPECT_EQ(diff->scenTerms[7]->getValue(), Value((10 + sa) - (100 + sb)));
            EXPECT_EQ(sum->scenTerms[7]->getValue(), Value(110 + sa + sb));
        }
    }

    // A number is a shared constant of the twin.
    TermWrapper* x = handle(1.0, 35);
    TermWrapper* plus2 = Tarvex_Impl::aggregateOperator(Tarvex_Impl::Asum, x, Value(2.0));
    ASSERT_EQ(plus2->scenTerms.size(), 35u);
    // Taken from copy 0 and compared below with the child of copy 34, so the number is built once
    // for the twin rather than 35 times. Copy 34 of x holds 1 + 34 = 35, hence the sum of 37.
    Term* constant = childrenOf(plus2->scenTerms[0])[1];
    EXPECT_NE(dynamic_cast<Tarvex_Impl::ConstantData*>(constant), nullptr);
    EXPECT_EQ(constant->getEnv(), twin);
    EXPECT_EQ(childrenOf(plus2->scenTerms[34])[1], constant);
    EXPECT_EQ(plus2->scenTerms[34]->getValue(), Value(37.0));

    EXPECT_EQ(Tarvex_Impl::unaryOperator(Tarvex::Uminus, handle(1.0))->scenTerms.size(), 1u);
    TermWrapper* neg = Tarvex_Impl::unaryOperator(Tarvex::Uminus, x);
    ASSERT_EQ(neg->scenTerms.size(), 35u);
    // Copy 3 of x holds 1 + 3 = 4.
    EXPECT_EQ(neg->scenTerms[3]->getValue(), Value(-4.0));
}

TEST_F(OperatorFactoryTest, RefusalsComeBeforeAnythingIsBuilt) {
    Env other(nullptr, false);
    TermWrapper* foreign = new TermWrapper(&other, new MutableData(&other, 0, 0, Value(1.0)), {});
    TermWrapper* x = handle(1.0);
    TermWrapper* empty = new TermWrapper(env);
    // Counted after the operands exist, so that a difference at the end can come only from the
    // refused calls.
    const size_t before = objectCount();
    const std::string twoEnvironments =
        "Created operator on two terms that do not belong to the same enviornment.\n";
    // The foreign handle is the second operand here and the first one below, so the environment
    // check must not depend on the side.
    EXPECT_EQ(thrownText([&] { Tarvex_Impl::binaryOperator(Tarvex::Bover, x, foreign); }),
              twoEnvironments);
    EXPECT_EQ(thrownText([&] { Tarvex_Impl::aggregateOperator(Tarvex_Impl::Aor, foreign, x); }),
              twoEnvironments);
    const std::string emptyTerm = "Created operator on an empty term.\n";
    EXPECT_EQ(thrownText([&] { Tarvex_Impl::unaryOperator(Tarvex::Uabs, empty); }), emptyTerm);
    EXPECT_EQ(thrownText([&] { Tarvex_Impl::binaryOperator(Tarvex::Bminus, empty, x); }),
              emptyTerm);
    EXPECT_EQ(thrownText([&] { Tarvex_Impl::binaryOperator(Tarvex::Bminus, Value(1.0), empty); }),
              emptyTerm);
    // A null handle is refused with the same text as a handle that has no terms.
    EXPECT_EQ(
        thrownText([&] { Tarvex_Impl::aggregateOperator(Tarvex_Impl::Asum, nullptr, Value(1.0)); }),
        emptyTerm);
    // The global forms reduce each operand over the scenarios, which needs a random one.
    EXPECT_EQ(thrownText([&] { Tarvex_Impl::aggregateOperator(Tarvex_Impl::AglobalAnd, x, x); }),
              "Creating a Scenario Aggregator for a deterministic term!\n");
    // An unchanged count shows that no refused call left a half-built operator or a constant
    // behind.
    EXPECT_EQ(objectCount(), before);
}

TEST(OperatorFactoryChecks, InconsistentScenarioCopiesFailTheirCheck) {
    OutputCapture quiet;
    Env* env = new Env(nullptr, true);
    Env* twin = env->getStochasticEnvironment();
    // Builds a handle with any number of copies, so that the tests below can make counts that do
    // not fit each other.
    auto make = [&](size_t copies) {
        std::vector<Term*> scen;
        for (size_t s = 0; s < copies; ++s) scen.push_back(new MutableData(twin, 0, 0, Value(1.0)));
        return new TermWrapper(env, new MutableData(env, 0, 0, Value(1.0)), scen);
    };
    // Neither count is 1, so no side can be shared, and 35 copies cannot be paired with 20.
    EXPECT_CHECK_FAILS(Tarvex_Impl::binaryOperator(Tarvex::Bminus, make(35), make(20)),
                       "^Error in TermWrapper: Terms execute differing numbers of scenarios\n$");
    // A handle with a main term but no copies is fine without a twin, but this environment has one
    // and expects at least one copy.
    TermWrapper* bare = new TermWrapper(env, new MutableData(env, 0, 0, Value(1.0)), {});
    EXPECT_CHECK_FAILS(Tarvex_Impl::unaryOperator(Tarvex::Uminus, bare), "^No scenario terms!\n$");
    delete env;
}
