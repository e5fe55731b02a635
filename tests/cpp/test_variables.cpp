#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "constantData.h"
#include "kestaVariable.h"
#include "variable.h"
#include "support/term_graph_fixture.h"
#include "support/thrown_text.h"
#include "variableTerm.h"

using DataStructures::Value;
using Tarvex_Impl::ConstantData;
using Tarvex_Impl::Env;
using Tarvex_Impl::KestaVariable;
using Tarvex_Impl::TermWrapper;
using Tarvex_Impl::VariableTerm;
using TestTerms::RecordingTerm;

namespace {

VariableTerm* mainTerm(TermWrapper* w) { return dynamic_cast<VariableTerm*>(w->repeatTerm); }

std::string refusalOf(const std::function<void()>& build) {
    try {
        build();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<nothing thrown>";
}

// Everything a decision signs in to, in the main environment and its twin.
struct Registry {
    explicit Registry(Env* e)
        : variables(e->variables.size()), records(e->kestaVariables.size()),
          objects(e->objects.size()), data(e->data.size()), mapped(e->variableMap.size()),
          twinVariables(e->stochEnv ? e->stochEnv->variables.size() : 0),
          twinData(e->stochEnv ? e->stochEnv->data.size() : 0) {}
    bool operator==(const Registry& o) const {
        return variables == o.variables && records == o.records && objects == o.objects &&
               data == o.data && mapped == o.mapped && twinVariables == o.twinVariables &&
               twinData == o.twinData;
    }
    size_t variables, records, objects, data, mapped, twinVariables, twinData;
};

}  // namespace

class VariableTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { env = new Env(nullptr, GetParam()); }
    void TearDown() override { delete env; }

    // Main and twin lists agree with the records, decision by decision.
    void expectAligned() {
        ASSERT_EQ(env->variables.size(), env->kestaVariables.size());
        for (size_t i = 0; i < env->variables.size(); ++i) {
            KestaVariable* k = env->kestaVariables[i];
            EXPECT_EQ(k->impl->repeatTerm, env->variables[i]) << i;
            EXPECT_EQ(env->variableMap.at(env->variables[i]), k) << i;
            if (env->stochEnv == nullptr) {
                EXPECT_TRUE(k->impl->scenTerms.empty());
            } else {
                ASSERT_EQ(k->impl->scenTerms.size(), 1u);
                EXPECT_EQ(k->impl->scenTerms[0], env->stochEnv->variables[i]) << i;
            }
        }
        if (env->stochEnv != nullptr) {
            EXPECT_EQ(env->stochEnv->variables.size(), env->variables.size());
        }
    }

    OutputCapture capture;
    Env* env = nullptr;
};

INSTANTIATE_TEST_SUITE_P(DeterministicAndStochastic, VariableTest, ::testing::Bool());

TEST_P(VariableTest, FactoriesRoundBoundsAndCorrectStartValuesByOneStep) {
    struct Case {
        const char* what;
        std::function<TermWrapper*(Env*)> make;
        Dialectic::VarType termType;
        double termLow, termHigh, start;
        bool wholeNumber;
        Dialectic::VarType recordType;
        double recordLow, recordHigh;
        std::vector<long> allowed;
    };
    const std::vector<Case> cases = {
        {"categorical(0.3,2.6) rounds 0.3 to 0 and steps up", [](Env* e) { return e->categorical(0.3, 2.6); },
         Dialectic::categorical, 1, 2, 1, true, Dialectic::categorical, 1, 2, {1, 2}},
        {"categorical(-0.5,3) rounds away from zero and steps up", [](Env* e) { return e->categorical(-0.5, 3); },
         Dialectic::categorical, 0, 3, 0, true, Dialectic::categorical, 0, 3, {0, 1, 2, 3}},
        {"ordinal(0,2) becomes categorical in the record", [](Env* e) { return e->ordinal(0, 2); },
         Dialectic::ordinal, 0, 2, 0, true, Dialectic::categorical, 0, 2, {0, 1, 2}},
        {"ordinal(0,10) stays ordinal", [](Env* e) { return e->ordinal(0, 10); },
         Dialectic::ordinal, 0, 10, 0, true, Dialectic::ordinal, 0, 10, {}},
        {"ordinal(0,5,6) steps down to 5", [](Env* e) { return e->ordinal(0, 5, 6); },
         Dialectic::ordinal, 0, 5, 5, true, Dialectic::ordinal, 0, 5, {}},
        {"ordinal(0.5,5,2.5) keeps its bounds, rounds 2.5 to 3", [](Env* e) { return e->ordinal(0.5, 5, 2.5); },
         Dialectic::ordinal, 0.5, 5, 3, true, Dialectic::ordinal, 1, 5, {}},
        {"categorical(0.5,3,0.4) steps 0 up into the range", [](Env* e) { return e->categorical(0.5, 3, 0.4); },
         Dialectic::categorical, 0.5, 3, 1, true, Dialectic::categorical, 1, 3, {1, 2, 3}},
        {"continuous(0.5,2) starts at its lower bound", [](Env* e) { return e->continuous(0.5, 2); },
         Dialectic::continuous, 0.5, 2, 0.5, false, Dialectic::continuous, 0.5, 2, {}},
        {"continuous(0.5,2,1.25) keeps its value", [](Env* e) { return e->continuous(0.5, 2, 1.25); },
         Dialectic::continuous, 0.5, 2, 1.25, false, Dialectic::continuous, 0.5, 2, {}},
        {"allowed {3,5} over [0,10] starts at 0, outside the allowed values",
         [](Env* e) { return e->categorical(0, 10, std::vector<long>{3, 5}); },
         Dialectic::categorical, 0, 10, 0, true, Dialectic::categorical, 0, 10, {3, 5}},
        {"allowed {3,5} with start 4.6", [](Env* e) { return e->categorical(0, 10, std::vector<long>{3, 5}, 4.6); },
         Dialectic::categorical, 0, 10, 5, true, Dialectic::categorical, 0, 10, {3, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TermWrapper* w = c.make(env);
        std::vector<VariableTerm*> terms = {mainTerm(w)};
        if (env->stochEnv != nullptr) {
            ASSERT_EQ(w->scenTerms.size(), 1u);
            terms.push_back(dynamic_cast<VariableTerm*>(w->scenTerms[0]));
            EXPECT_EQ(terms[1]->getEnv(), env->stochEnv);
        }
        for (VariableTerm* t : terms) {
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->type, c.termType);
            EXPECT_DOUBLE_EQ(t->low, c.termLow);
            EXPECT_DOUBLE_EQ(t->high, c.termHigh);
            EXPECT_DOUBLE_EQ(t->get(), c.start);
            EXPECT_EQ(DataStructures::isLong(t->getValue()), c.wholeNumber);
            EXPECT_EQ(t->getLevel(), 0);
            EXPECT_EQ(t->getLayer(), 0);
        }
        KestaVariable* k = env->kestaVariables.back();
        EXPECT_EQ(k->impl, w);
        EXPECT_EQ(k->getType(), c.recordType);
        EXPECT_DOUBLE_EQ(k->getLowerBound(), c.recordLow);
        EXPECT_DOUBLE_EQ(k->getUpperBound(), c.recordHigh);
        EXPECT_EQ(k->catAllowed, c.allowed);
        EXPECT_DOUBLE_EQ(k->get(), c.start);
    }
    EXPECT_EQ(env->getNumberVariables(), static_cast<int>(cases.size()));
    expectAligned();
}

TEST_P(VariableTest, PermutationPositionsAndWeightsCarryTheirPlace) {
    TermWrapper* pos = env->createVariable(4, 2, 1, true, 3);
    TermWrapper* weight = env->createVariable(7, 5, true, 0.25);
    TermWrapper* fresh = env->createVariable(7, 6, false, 0);
    EXPECT_EQ(mainTerm(pos)->type, Dialectic::permutation);
    EXPECT_TRUE(DataStructures::isLong(pos->repeatTerm->getValue()));
    EXPECT_EQ(pos->repeatTerm->getValue().getLongValue(), 3);
    EXPECT_DOUBLE_EQ(mainTerm(pos)->high, 3);
    KestaVariable* k = env->kestaVariables[0];
    EXPECT_EQ(k->getType(), Dialectic::permutation);
    EXPECT_EQ(k->collIndex, 2);
    EXPECT_EQ(k->index, 1);
    EXPECT_EQ(mainTerm(weight)->type, Dialectic::ccomb);
    EXPECT_DOUBLE_EQ(weight->repeatTerm->getValue().getDoubleValue(), 0.25);
    EXPECT_DOUBLE_EQ(mainTerm(fresh)->get(), 0.0);
    EXPECT_EQ(env->kestaVariables[1]->getType(), Dialectic::ccomb);
    EXPECT_EQ(env->kestaVariables[1]->collIndex, 7);
    EXPECT_EQ(env->kestaVariables[1]->index, 5);
    expectAligned();
}

TEST_P(VariableTest, RefusedDecisionsLeaveNothingBehind) {
    env->continuous(0, 1);
    const std::string noRange = "Decision variable declared with no range for making decisions\n";
    struct Case {
        const char* what;
        std::function<void(Env*)> make;
        std::string refusal;  // prefix of the text
    };
    const std::vector<Case> cases = {
        {"continuous over one point", [](Env* e) { e->continuous(1, 1); }, noRange},
        {"categorical without whole numbers", [](Env* e) { e->categorical(0.3, 0.9); }, noRange},
        {"ordinal over one whole number", [](Env* e) { e->ordinal(2, 2.5); }, noRange},
        {"allowed values over an empty range",
         [](Env* e) { e->categorical(1.2, 1.8, std::vector<long>{1}); }, noRange},
        {"allowed value outside the range: error 200",
         [](Env* e) { e->categorical(0, 5, std::vector<long>{1, 7}); },
         "Internal Error! Please report error code 200 to "},
        {"ccomb through the general factory: error 229",
         [](Env* e) { e->createVariable(Dialectic::ccomb, 0.0, 1.0, false, 0.0); },
         "Internal Error! Please report error code 229 to "},
        {"permutation through the general factory: error 109",
         [](Env* e) { e->createVariable(Dialectic::permutation, 0.0, 3.0, true, 1.0); },
         "Mervale Tarvex internal error!\nPlease report error code 109 to "},
        {"permutation position without item: error 110",
         [](Env* e) { e->createVariable(3, 0, 0, false, 0); },
         "Internal Tarvex Error - Please report error code 110 to "},
        {"continuous start outside", [](Env* e) { e->continuous(0.5, 2, 3); },
         "VariableTerm initialized with value outside of range!\n value=3.000000"},
        {"ordinal start two steps above", [](Env* e) { e->ordinal(0, 5, 7); },
         "VariableTerm initialized with value outside of range!\n value=6 (long_64)"},
        {"permutation item outside", [](Env* e) { e->createVariable(3, 0, 0, true, 5); },
         "VariableTerm initialized with value outside of range!\n value=4 (long_64)"},
        {"weight outside [0,1]", [](Env* e) { e->createVariable(2, 0, true, 1.5); },
         "VariableTerm initialized with value outside of range!\n value=1.500000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Registry before(env);
        const std::string text = refusalOf([&] { c.make(env); });
        EXPECT_EQ(text.substr(0, c.refusal.size()), c.refusal) << text;
        EXPECT_TRUE(Registry(env) == before);
    }
    // The refusal of an out-of-range start names the value and the range.
    EXPECT_EQ(refusalOf([&] { env->continuous(0.5, 2, 3); }),
              "VariableTerm initialized with value outside of range!\n value=3.000000 (double) "
              "range is [0.5,2]\n");
    EXPECT_EQ(refusalOf([&] { env->createVariable(Dialectic::permutation, 0.0, 3.0, true, 1.0); }),
              std::string("Mervale Tarvex internal error!\nPlease report error code 109 to ") +
                  Utilities::SUPPORT_ADDRESS + "n");
    env->ordinal(0, 3);
    expectAligned();
}

TEST_P(VariableTest, RefusedTermWithdrawsFromTheDecisionList) {
    const size_t before = env->variables.size();
    EXPECT_THROW(new VariableTerm(env, Dialectic::categorical, 0.2, 0.8), std::runtime_error);
    EXPECT_THROW(new VariableTerm(env, Dialectic::continuous, 3, 2), std::runtime_error);
    EXPECT_EQ(env->variables.size(), before);
}

// The factories refuse such a value before they build anything; the term's own check is the
// library's fault, raised, and the term withdraws as a refused one does.
TEST(VariableChecks, StartValueOutsideTheRangeFailsItsCheck) {
    OutputCapture capture;
    Env e(nullptr, false);
    const size_t before = e.variables.size();
    EXPECT_CHECK_FAILS(new VariableTerm(&e, Dialectic::ordinal, 0, 5, 7.0),
                       "value=6 \\(long_64\\) range is \\[0,5\\]");
    EXPECT_EQ(e.variables.size(), before);
}

TEST_P(VariableTest, SetNotifiesOnlyOnChangeAndRoundsDiscreteKinds) {
    TermWrapper* x = env->continuous(0, 10);
    TermWrapper* k = env->categorical(0, 10);
    VariableTerm* xt = mainTerm(x);
    VariableTerm* kt = mainTerm(k);
    RecordingTerm* parent = new RecordingTerm(env, {xt, kt});
    env->update();

    xt->set(0.0);
    kt->set(0.4);  // rounds to the current 0
    EXPECT_TRUE(parent->reports.empty());

    kt->set(2.6);
    EXPECT_EQ(kt->getValue().getLongValue(), 3);
    EXPECT_TRUE(DataStructures::isLong(kt->getValue()));
    EXPECT_EQ(kt->getOldValue().getLongValue(), 0);
    xt->set(1.5);
    EXPECT_EQ(parent->reports, (std::vector<int>{1, 0}));
    env->update();
    EXPECT_DOUBLE_EQ(parent->getValue().getDoubleValue(), 4.5);

    // In safe computation an unchanged value is reported as well.
    parent->reports.clear();
    env->safeComputing = true;
    xt->set(1.5);
    env->safeComputing = false;
    EXPECT_EQ(parent->reports, std::vector<int>{0});

    // init sets the start value silently, rounding whole-number kinds.
    parent->reports.clear();
    env->update();
    kt->init(6.5);
    EXPECT_EQ(kt->getValue().getLongValue(), 7);
    EXPECT_EQ(kt->getOldValue().getLongValue(), 7);
    EXPECT_TRUE(parent->reports.empty());
}

TEST_P(VariableTest, RecordWritesMainAndScenarioTerms) {
    TermWrapper* w = env->ordinal(0, 9);
    KestaVariable* k = env->kestaVariables.back();
    k->init(4);
    EXPECT_DOUBLE_EQ(k->get(), 4);
    k->setRepeat(6.2);
    EXPECT_DOUBLE_EQ(k->get(), 6);
    if (env->stochEnv == nullptr) return;
    EXPECT_DOUBLE_EQ(k->getScen(), 4);
    k->setScenario(8);
    EXPECT_DOUBLE_EQ(k->getScen(), 8);
    EXPECT_DOUBLE_EQ(w->repeatTerm->getValue().getDoubleValue(), 6);
}

TEST_P(VariableTest, ConstantsGetTheirOwnTermInEachEnvironment) {
    const Registry before(env);
    TermWrapper* c = env->createConstant(Value(long_64(4)));
    ASSERT_NE(dynamic_cast<ConstantData*>(c->repeatTerm), nullptr);
    EXPECT_EQ(c->repeatTerm->getValue().getLongValue(), 4);
    if (env->stochEnv != nullptr) {
        ASSERT_EQ(c->scenTerms.size(), 1u);
        ASSERT_NE(dynamic_cast<ConstantData*>(c->scenTerms[0]), nullptr);
        EXPECT_NE(c->scenTerms[0], c->repeatTerm);
        EXPECT_EQ(c->scenTerms[0]->getEnv(), env->stochEnv);
        EXPECT_EQ(c->scenTerms[0]->getValue().getLongValue(), 4);
    } else {
        EXPECT_TRUE(c->scenTerms.empty());
    }
    Registry after(env);
    EXPECT_EQ(after.variables, before.variables);
    EXPECT_EQ(after.records, before.records);
}

TEST_P(VariableTest, FreezeAndUnfreezeKeepTheListsAlignedAndTheDecisionInItsPlace) {
    std::vector<TermWrapper*> w;
    for (int i = 0; i < 5; ++i) w.push_back(env->continuous(0, 10 + i));
    std::vector<KestaVariable*> records = env->kestaVariables;
    std::vector<Tarvex_Impl::Term*> twins;
    for (TermWrapper* h : w) twins.push_back(h->scenTerms.empty() ? nullptr : h->scenTerms[0]);
    // the lists hold exactly the decisions `made` (indices into w), in this order
    auto expectOrder = [&](const std::vector<size_t>& made) {
        ASSERT_EQ(env->kestaVariables.size(), made.size());
        for (size_t i = 0; i < made.size(); ++i) {
            EXPECT_EQ(env->kestaVariables[i], records[made[i]]);
            EXPECT_EQ(env->variables[i], w[made[i]]->repeatTerm);
            if (env->stochEnv != nullptr) {
                EXPECT_EQ(env->stochEnv->variables[i], twins[made[i]]);
            }
        }
        expectAligned();
    };

    env->prioritiesAggregated = 1;
    env->blocksAggregated = 1;
    env->removeVariable(w[2]);
    EXPECT_EQ(env->prioritiesAggregated, 0);
    EXPECT_EQ(env->blocksAggregated, 0);
    EXPECT_EQ(env->getNumberVariables(), 4);
    EXPECT_EQ(env->removedVariables.at(mainTerm(w[2])), records[2]);
    EXPECT_EQ(env->variableMap.count(w[2]->repeatTerm), 0u);
    expectAligned();

    env->prioritiesAggregated = 1;
    env->reinstallVariable(w[2]);
    EXPECT_EQ(env->prioritiesAggregated, 1);
    EXPECT_TRUE(env->removedVariables.empty());
    expectOrder({0, 1, 2, 3, 4});

    // several frozen, one made meanwhile, unfrozen in another order: each returns to its place
    env->removeVariable(w[3]);
    env->removeVariable(w[0]);
    w.push_back(env->continuous(0, 1));
    records.push_back(env->kestaVariables.back());
    twins.push_back(w.back()->scenTerms.empty() ? nullptr : w.back()->scenTerms[0]);
    expectOrder({1, 2, 4, 5});
    env->reinstallVariable(w[3]);
    expectOrder({1, 2, 3, 4, 5});
    env->reinstallVariable(w[0]);
    expectOrder({0, 1, 2, 3, 4, 5});
}

TEST_P(VariableTest, FreezeAndUnfreezeRefusals) {
    TermWrapper* x = env->continuous(0, 1);
    TermWrapper* y = env->categorical(0, 3);
    TermWrapper* c = env->createConstant(Value(1.0));

    EXPECT_EQ(refusalOf([&] { env->removeVariable(c); }),
              "Error removing non-variable Term as variable");
    EXPECT_EQ(refusalOf([&] { env->reinstallVariable(c); }),
              "Cannot reinstantiate non-variable Term");

    // Unfreezing an installed decision leaves an empty entry that a later freeze overwrites.
    EXPECT_EQ(refusalOf([&] { env->reinstallVariable(x); }),
              "Cannot reinstall variable that is currently installed!\nThe decision is not frozen: "
              "unfreeze_term takes back only a decision that freeze_term froze and that is not unfrozen yet\n");
    EXPECT_EQ(env->removedVariables.count(mainTerm(x)), 1u);
    EXPECT_EQ(env->removedVariables.at(mainTerm(x)), nullptr);
    EXPECT_EQ(env->getNumberVariables(), 2);

    env->removeVariable(x);
    EXPECT_NE(env->removedVariables.at(mainTerm(x)), nullptr);
    EXPECT_EQ(refusalOf([&] { env->removeVariable(x); }),
              "You cannot freeze the same variable multiple times!");
    EXPECT_EQ(env->getNumberVariables(), 1);
    EXPECT_EQ(env->variables[0], y->repeatTerm);
    expectAligned();
    // The frozen decision's terms and record are released with the environment.
}

// A value's membership of a categorical domain, over a range, a list in ascending order, one in
// another order and one with a repeated value: each domain holds 3, 7 and 9 (or 3 to 9), and a
// value within 1e-8 of a member belongs to it.
TEST(CategoricalDomain, AValueBelongsWhereItLiesWithinTheToleranceOfAMember) {
    using V = Dialectic::Variable;
    const std::vector<std::pair<const char*, V>> domains = {
        {"list ascending", V(0, 10, {3, 7, 9})},
        {"list unordered", V(0, 10, {9, 3, 7})},
        {"list repeated", V(0, 10, {7, 3, 9, 7})},
    };
    struct Case {
        double x;
        V::Violation expected;
    };
    const std::vector<Case> cases = {
        {3, V::none},           {7, V::none},           {9, V::none},
        {7 + 5e-9, V::none},    {7 - 5e-9, V::none},    {3 - 5e-9, V::none},
        {4, V::notAllowed},     {8, V::notAllowed},     {0, V::notAllowed},
        {10, V::notAllowed},    {7.5, V::notWhole},     {7 + 2e-8, V::notWhole},
        {11, V::outsideBounds}, {-1, V::outsideBounds}, {std::nan(""), V::outsideBounds},
    };
    for (const auto& [name, domain] : domains)
        for (const Case& c : cases)
            EXPECT_EQ(domain.violation(c.x), c.expected) << name << " at " << c.x;
    const V wide(0, 1e13, {3, 7, 1099511627776L});
    EXPECT_EQ(wide.violation(1099511627776.0), V::none);
    EXPECT_EQ(wide.violation(1099511627775.0), V::notAllowed);
    EXPECT_EQ(wide.violation(11), V::notAllowed);

    const V range(Dialectic::categorical, 3, 9);
    for (double x : {3.0, 4.0, 9.0, 9 - 5e-9}) EXPECT_EQ(range.violation(x), V::none) << x;
    EXPECT_EQ(range.violation(2), V::outsideBounds);
    EXPECT_EQ(range.violation(10), V::outsideBounds);
    EXPECT_EQ(range.violation(4.5), V::notWhole);
}
