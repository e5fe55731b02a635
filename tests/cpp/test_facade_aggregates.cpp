// The environment's aggregates over lists of terms.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "facadeTexts.h"
#include "support/facade_fixture.h"

using Tarvex::Term;

namespace {

// Runs the environment's aggregates from one table, checking each against its value over 4, 1 and
// 2 and against what it gives over an empty list. Two tests walk the table and call the methods
// through member pointers, while a third uses the row index as the numeric aggregator type, so row
// order matters. The other tests build terms directly: they check that results follow changed
// inputs, that bad members are refused without adding a composite, and that an ended environment
// refuses without output.
typedef Term (Tarvex::Env::*Aggregate)(std::vector<Term>);

struct AggregateCase {
    const char* name;
    Aggregate build;
    double overFourOneTwo;
    const char* printed;
    double overNothing;
};

// Marks a row whose empty aggregate has no value: the test then expects a term whose status is not
// ok instead of comparing a number.
const double NOT_DEFINED = -12345;

// A row's position must equal its AggregatorType code, 0 to 16, because the name test indexes the
// table by code. Over 4, 1, 2 the sum is 7 and the squares add up to 21, so rmsv is sqrt(21 / 3),
// variance is 21 / 3 - (7 / 3)^2 = 14 / 9, and sample_variance is 14 / 9 * 3 / 2 = 7 / 3. argmax
// and argmin give zero-based positions.
const std::vector<AggregateCase>& cases() {
    typedef Tarvex::Env E;
    static const std::vector<AggregateCase> table = {
        {"and_", &E::and_, 1, "And", 1},
        {"max", &E::max, 4, "Max", -1e20},
        {"mean", &E::mean, 7.0 / 3, "Mean", 0},
        {"min", &E::min, 1, "Min", 1e20},
        {"norm1", &E::norm1, 7, "Norm_1", 0},
        {"average_absolute_value", &E::average_absolute_value, 7.0 / 3, "Average_Absolute_Value",
         0},
        {"norm2", &E::norm2, std::sqrt(21.0), "Norm_2", 0},
        {"rmsv", &E::rmsv, std::sqrt(7.0), "RMSV", 0},
        {"or_", &E::or_, 1, "Or", 0},
        {"prod", &E::prod, 8, "Product", 1},
        {"sample_variance", &E::sample_variance, 7.0 / 3, "Sample_Variance", 0},
        {"geometric_mean", &E::geometric_mean, 2, "Geometric_Mean", 1},
        {"standard_deviation", &E::standard_deviation, std::sqrt(14.0 / 9), "STDEV", 0},
        {"sum", &E::sum, 7, "Sum", 0},
        {"variance", &E::variance, 14.0 / 9, "Variance", 0},
        {"argmax", &E::argmax, 0, "ArgMax", NOT_DEFINED},
        {"argmin", &E::argmin, 1, "ArgMin", NOT_DEFINED},
    };
    return table;
}

}  // namespace

class FacadeAggregateTest : public FacadeTest {};

TEST_F(FacadeAggregateTest, EachAggregateReadsItsHandValue) {
    for (const AggregateCase& c : cases()) {
        Term r = (env.*c.build)(
            {env.convert<int>(4), env.convert<double>(1), env.convert<long>(2)});
        EXPECT_NEAR(r.get_value(), c.overFourOneTwo, 1e-12) << c.name;
    }
}

TEST_F(FacadeAggregateTest, AnEmptyListWarnsAndGivesTheEmptyAggregatesConstant) {
    for (const AggregateCase& c : cases()) {
        // Only the start of the output is compared below, so text from the previous row must go
        // first; whatever follows the warning is ignored.
        out.clear();
        Term r = (env.*c.build)({});
        const std::string warning =
            std::string("Warning: Your model aggregates over an empty list using aggregator ") +
            c.printed + "\n";
        EXPECT_EQ(out.text().substr(0, warning.size()), warning) << c.name;
        if (c.overNothing == NOT_DEFINED) {
            EXPECT_FALSE(r.status_ok()) << c.name;
        } else {
            EXPECT_EQ(r.get_value(), c.overNothing) << c.name;
        }
    }
}

TEST_F(FacadeAggregateTest, AggregatorTypesPrintTheirNames) {
    for (int code = 0; code <= 16; ++code) {
        std::ostringstream printed;
        printed << static_cast<Tarvex::AggregatorType>(code);
        EXPECT_EQ(printed.str(), cases()[static_cast<size_t>(code)].printed);
    }
    // Code 17 lies just past the last row and must print nothing. The bar shows that the stream
    // still accepts output afterwards.
    std::ostringstream outside;
    outside << static_cast<Tarvex::AggregatorType>(17) << "|";
    EXPECT_EQ(outside.str(), "|");
}

TEST_F(FacadeAggregateTest, AggregatesFollowTheirTerms) {
    Term a = leaf(1);
    Term b = leaf(5);
    Term m = env.max({a, b});
    Term s = env.sum({a});
    a.set_value<double>(9);
    env.evaluate();
    EXPECT_EQ(m.get_value(), 9);
    EXPECT_EQ(s.get_value(), 9);
}

TEST_F(FacadeAggregateTest, ForeignAndEmptyMembersAreRefusedBeforeAnythingIsBuilt) {
    EndingEnv second;
    Term mine = env.convert<int>(1);
    Term foreign = second.convert<int>(2);
    const size_t composites = env.impl->composites.size();
    EXPECT_EQ(thrownText([&] { env.sum({mine, foreign}); }),
              "Aggregate operator on terms that do not share the same environment!\n");
    EXPECT_EQ(thrownText([&] { env.max({foreign, mine}); }),
              "Aggregate operator on terms that do not share the same environment!\n");
    EXPECT_EQ(thrownText([&] { env.min({mine, Term()}); }), Tarvex::Facade::EMPTY_TERM);
    EXPECT_EQ(env.impl->composites.size(), composites);
}

TEST_F(FacadeAggregateTest, AnEndedEnvironmentRefusesSilently) {
    Tarvex::Env ended;
    Term t = ended.convert<int>(1);
    ended.end();
    out.clear();
    // On a live environment an empty list would write a warning, so the silence checked below
    // shows that the ended state is tested first.
    EXPECT_EQ(thrownText([&] { ended.sum({}); }), Tarvex::Facade::ENDED_ENVIRONMENT);
    EXPECT_EQ(thrownText([&] { ended.argmin({t}); }), Tarvex::Facade::ENDED_ENVIRONMENT);
    EXPECT_EQ(out.text(), "");
}
