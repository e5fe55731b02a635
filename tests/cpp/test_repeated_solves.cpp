// One model solved again and again: a solve, whether it ends or fails, leaves nothing of what it
// built for itself (its targets, the infeasibility and bound penalties, the scores of several
// objectives, their copies on other layers) following the model, so that a change of the model
// notifies and refreshes after the k-th solve what it did before the first; the environment
// keeps no more for the k-th solve than for the first; and a solve repeated from the same start
// finds what the first one (and a fresh build of the model) found, with as many evaluations.

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "../../bench/bench_support.h"
#include "env.h"
#include "envImpl.h"
#include "support/facade_fixture.h"
#include "support/solve_case.h"
#include "support/term_census.h"
#include "term.h"
#include "termWrapper.h"

namespace {

using Tarvex::Term;

// Squares of the distances of six decisions to 0, 1, 2, 0, 1, 2; with a floor under their sum
// when constrained.
Model bowl(Tarvex::Env& e, bool constrained) {
    Model m;
    std::vector<Term> squares;
    for (int i = 0; i < 6; ++i) {
        m.decisions.push_back(e.continuous(-10, 10, 0.5 * i));
        squares.push_back(e.sqr(m.decisions.back() - static_cast<double>(i % 3)));
    }
    for (Term& d : m.decisions) m.starts.push_back(d.get_value());
    if (constrained) e.enforce_geq(e.sum(m.decisions), 12.0, "floor");
    m.objective = e.sum(squares);
    return m;
}

// What a change of the model reaches: the composites that follow their children, the parents
// of the objective (and of its scenario copy), the copies between layers.
struct Census {
    size_t following, parents, transductors;
    bool operator==(const Census& o) const {
        return following == o.following && parents == o.parents && transductors == o.transductors;
    }
};

std::ostream& operator<<(std::ostream& os, const Census& c) {
    return os << "following " << c.following << ", parents of the objective " << c.parents
              << ", transductors " << c.transductors;
}

Census census(Tarvex::Env& e, const Term& objective) {
    size_t parents = parentCount(objective.impl->repeatTerm);
    for (Tarvex_Impl::Term* copy : objective.impl->scenTerms) parents += parentCount(copy);
    return {following(e.impl), parents, transductorCount(e.impl)};
}


class RepeatedSolve : public ::testing::TestWithParam<SolveCase> {};

// Adds its inputs; fails from its failAt-th evaluation on.
class FailingSum : public Tarvex::UserEvalTerm {
public:
    double evaluate(std::vector<double> values) override {
        if (++calls >= failAt) throw std::runtime_error("the callback failed");
        double sum = 0;
        for (double v : values) sum += v;
        return sum;
    }
    bool incremental() const override { return false; }

    int calls = 0;
    int failAt = INT_MAX;
};

// A bowl whose objective also holds a callback that fails a few evaluations into the solve.
struct FailingModel : Model {
    FailingSum callback;
};

struct FailureCase {
    const char* name;
    std::function<void(Tarvex::Env&, FailingModel&)> build;
};

std::ostream& operator<<(std::ostream& os, const FailureCase& c) { return os << c.name; }

class FailedSolve : public ::testing::TestWithParam<FailureCase> {};

}  // namespace

TEST_P(RepeatedSolve, LeavesNothingBehindAndFindsTheSameAgain) {
    Bench::SwallowedOutput swallowed;
    EndingEnv e(GetParam().stochastic);
    Model m = GetParam().build(e);
    e.evaluate();
    const Census before = census(e, m.objective);
    long_64 evaluations = e.get_number_evaluations();
    const double first = m.solve();
    const long_64 firstEvaluations = e.get_number_evaluations() - evaluations;
    const size_t slots = registrySlots(e.impl);
    EXPECT_EQ(census(e, m.objective), before) << "after the first solve";
    for (int k = 2; k <= 4; ++k) {
        m.restart();
        evaluations = e.get_number_evaluations();
        EXPECT_EQ(m.solve(), first) << "solve " << k;
        EXPECT_EQ(e.get_number_evaluations() - evaluations, firstEvaluations) << "solve " << k;
        EXPECT_EQ(census(e, m.objective), before) << "after solve " << k;
        EXPECT_EQ(registrySlots(e.impl), slots) << "after solve " << k;
    }
    EndingEnv fresh(GetParam().stochastic);
    Model again = GetParam().build(fresh);
    fresh.evaluate();
    evaluations = fresh.get_number_evaluations();
    EXPECT_EQ(again.solve(), first) << "a fresh build";
    EXPECT_EQ(fresh.get_number_evaluations() - evaluations, firstEvaluations) << "a fresh build";
}

INSTANTIATE_TEST_SUITE_P(
    Solves, RepeatedSolve,
    ::testing::Values(
        SolveCase{"minimizedUnderAConstraint", false,
                  [](Tarvex::Env& e) {
                      Model m = bowl(e, true);
                      m.solve = [&e, o = m.objective] { return e.minimize_det(o, 40, -1e9); };
                      return m;
                  }},
        SolveCase{"maximizedUnderAConstraint", false,
                  [](Tarvex::Env& e) {
                      Model m = bowl(e, true);
                      m.objective = -m.objective;
                      m.solve = [&e, o = m.objective] { return e.impl->maximize<false>(o.impl, 40, 1e9); };
                      return m;
                  }},
        // the solve negates the objective itself
        SolveCase{"maximizedWithoutConstraints", false,
                  [](Tarvex::Env& e) {
                      Model m = bowl(e, false);
                      m.objective = -m.objective;
                      m.solve = [&e, o = m.objective] { return e.impl->maximize<false>(o.impl, 40, 1e9); };
                      return m;
                  }},
        SolveCase{"severalObjectives", false,
                  [](Tarvex::Env& e) {
                      Model m = bowl(e, false);
                      const Term total = e.sum(m.decisions);
                      m.solve = [&e, o = m.objective, total] {
                          return e.impl->multiObjective<false>({o.impl, total.impl}, {40, 5}, {1, 15},
                                                               {false, true}, 40);
                      };
                      return m;
                  }},
        SolveCase{"severalObjectivesUnderAConstraint", false,
                  [](Tarvex::Env& e) {
                      Model m = bowl(e, true);
                      m.solve = [&e, o = m.objective] {
                          return e.impl->multiObjective<false>({o.impl}, {40}, {1}, {false}, 40);
                      };
                      return m;
                  }},
        // the objective lies on a later layer than the constraint: the solve's penalties are
        // copied across
        SolveCase{"minimizedUnderAConstraintOverScenarios", true, [](Tarvex::Env& e) {
                      Model m = bowl(e, true);
                      m.objective = e.aggregate_mean(m.objective * e.normal(1.0, 0.1));
                      m.solve = [&e, o = m.objective] { return e.minimize_det(o, 10, -1e9); };
                      return m;
                  }}),
    [](const ::testing::TestParamInfo<SolveCase>& info) { return std::string(info.param.name); });

TEST_P(FailedSolve, LeavesNothingThatFollowsTheModel) {
    Bench::SwallowedOutput swallowed;
    EndingEnv e;
    FailingModel m;
    GetParam().build(e, m);
    e.evaluate();
    const Census before = census(e, m.objective);
    m.callback.failAt = m.callback.calls + 4;
    EXPECT_THROW(m.solve(), std::runtime_error);
    EXPECT_EQ(census(e, m.objective), before);
}

// The start is feasible, so that the failure comes after the bound on the objective was built.
void feasibleBowl(Tarvex::Env& e, FailingModel& m) {
    static_cast<Model&>(m) = bowl(e, false);
    e.enforce_geq(e.sum(m.decisions), 5.0, "floor");
    m.objective = m.objective + e.user_defined_term(m.decisions, m.callback);
}

INSTANTIATE_TEST_SUITE_P(
    Solves, FailedSolve,
    ::testing::Values(
        FailureCase{"minimizedUnderAConstraint",
                    [](Tarvex::Env& e, FailingModel& m) {
                        feasibleBowl(e, m);
                        m.solve = [&e, o = m.objective] { return e.minimize_det(o, 40, -1e9); };
                    }},
        FailureCase{"severalObjectivesUnderAConstraint",
                    [](Tarvex::Env& e, FailingModel& m) {
                        feasibleBowl(e, m);
                        m.solve = [&e, o = m.objective] {
                            return e.impl->multiObjective<false>({o.impl}, {40}, {1}, {false}, 40);
                        };
                    }},
        // refused at the second objective, after the first one's scores were built
        FailureCase{"severalObjectivesRefusedPartWay",
                    [](Tarvex::Env& e, FailingModel& m) {
                        feasibleBowl(e, m);
                        const Term total = e.sum(m.decisions);
                        m.solve = [&e, o = m.objective, total] {
                            return e.impl->multiObjective<false>({o.impl, total.impl}, {40, 5}, {1, 5},
                                                                 {false, true}, 40);
                        };
                    }}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// The aggregates of a decision's priorities and block conditions are built during the first
// solve that selects decisions and serve every later one: they keep following the model.
TEST(RepeatedSolveOfTheModel, KeepsTheTermsBuiltForTheModelAlongTheWay) {
    Bench::SwallowedOutput swallowed;
    EndingEnv e;
    Model m = bowl(e, true);
    for (size_t i = 0; i < m.decisions.size(); ++i) {
        e.variable_priority(m.decisions[i], m.decisions[(i + 1) % 6] * 2.0);
        e.variable_priority(m.decisions[i], e.sqr(m.decisions[(i + 2) % 6]));
        e.variable_block(m.decisions[i], m.decisions[(i + 3) % 6] > 9.0);
        e.variable_block(m.decisions[i], m.decisions[(i + 4) % 6] < -9.0);
    }
    for (int k = 0; k < 2; ++k) {
        m.restart();
        e.minimize_det(m.objective, 40, -1e9);
    }
    const Tarvex_Impl::Env& impl = *e.impl;
    ASSERT_EQ(impl.variablePriorities.size(), 6u);
    ASSERT_EQ(impl.variableBlocks.size(), 6u);
    for (const auto* built : {&impl.variablePriorities, &impl.variableBlocks}) {
        for (const Tarvex_Impl::TermWrapper* w : *built) {
            const auto* aggregate = dynamic_cast<const Tarvex_Impl::Composite*>(w->repeatTerm);
            ASSERT_NE(aggregate, nullptr);
            EXPECT_FALSE(aggregate->isCutOff());
        }
    }
}

namespace {

// An objective over the scenarios of a sum of squares.
struct ScenarioObjective {
    const char* name;
    std::function<Term(Tarvex::Env&, Term)> over;
};

std::ostream& operator<<(std::ostream& os, const ScenarioObjective& c) { return os << c.name; }

// Squares of the distances of the decisions, started at `starts`, to i plus a normal draw.
Model scenarioBowl(Tarvex::Env& e, const std::vector<double>& starts, const ScenarioObjective& c) {
    Model m;
    const Term draw = e.normal(0, 1);
    std::vector<Term> squares;
    for (size_t i = 0; i < starts.size(); ++i) {
        m.decisions.push_back(e.continuous(-10, 10, starts[i]));
        squares.push_back(e.sqr(m.decisions.back() - static_cast<double>(i) - draw));
    }
    m.objective = c.over(e, e.sum(squares));
    return m;
}

class ScenarioResolve : public ::testing::TestWithParam<ScenarioObjective> {};

}  // namespace

// A solve long enough to draw other scenario samples leaves none of them to the next solve: that
// one finds what a fresh build at the values left finds with the same seed and steps.
TEST_P(ScenarioResolve, FindsWhatAFreshBuildAtTheValuesLeftFinds) {
    Bench::SwallowedOutput swallowed;
    EndingEnv e(true);
    Model m = scenarioBowl(e, {0.5, 1.0, 1.5}, GetParam());
    e.seed(5);
    e.minimize_det(m.objective, 250, -1e20);
    std::vector<double> left;
    for (Term& d : m.decisions) left.push_back(d.get_value());
    e.seed(9);
    const double again = e.minimize_det(m.objective, 20, -1e20);
    EndingEnv fresh(true);
    Model built = scenarioBowl(fresh, left, GetParam());
    fresh.seed(9);
    EXPECT_EQ(again, fresh.minimize_det(built.objective, 20, -1e20));
    for (size_t i = 0; i < left.size(); ++i)
        EXPECT_EQ(m.decisions[i].get_value(), built.decisions[i].get_value()) << "decision " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Aggregates, ScenarioResolve,
    ::testing::Values(
        ScenarioObjective{"mean", [](Tarvex::Env& e, Term g) { return e.aggregate_mean(g); }},
        ScenarioObjective{"lowQuantile", [](Tarvex::Env& e, Term g) { return e.aggregate_quantile(g, 0.1, false); }},
        ScenarioObjective{"highQuantile", [](Tarvex::Env& e, Term g) { return e.aggregate_quantile(g, 0.1, true); }},
        ScenarioObjective{"cvar", [](Tarvex::Env& e, Term g) { return e.aggregate_cvar(g, 0.2, true); }},
        ScenarioObjective{"stdev", [](Tarvex::Env& e, Term g) { return e.aggregate_stdev(g) + e.aggregate_mean(g); }}),
    [](const ::testing::TestParamInfo<ScenarioObjective>& info) { return std::string(info.param.name); });
