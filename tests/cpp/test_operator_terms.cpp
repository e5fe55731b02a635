#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "binary.h"
#include "ifTerm.h"
#include "support/term_graph_fixture.h"
#include "unary.h"

using DataStructures::Value;
using Tarvex_Impl::Binary;
using Tarvex_Impl::IfTerm;
using Tarvex_Impl::MutableData;
using Tarvex_Impl::Term;
using Tarvex_Impl::Unary;
using TestTerms::RecordingTerm;

namespace {

const double INF = std::numeric_limits<double>::infinity();


enum Kind { B, L, D };

// Whatever is neither bool nor long is reported as a double. The words must match those of the
// overload below, because expectValue compares the two as strings.
const char* kindName(const Value& v) {
    if (DataStructures::isBool(v)) return "bool";
    if (DataStructures::isLong(v)) return "long";
    return "double";
}

const char* kindName(Kind k) { return k == B ? "bool" : (k == L ? "long" : "double"); }

// Kind, number and flag of v against the expectation; only the flag is checked for an
// undefined result, whose substitute is the scalar layer's business.
void expectValue(const Value& v, Kind kind, double expected, bool undefined, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(v.isUndefined(), undefined);
    // The flag has already been compared at this point, so the kind and number in an undefined row
    // of the tables are placeholders that are not checked.
    if (undefined) return;
    EXPECT_STREQ(kindName(v), kindName(kind));
    EXPECT_DOUBLE_EQ(v.getDoubleValue(), expected);
}

// Prints the pointer through a stream so that it can be matched against the address in the
// if-term's log lines.
std::string addressOf(const void* p) {
    std::ostringstream s;
    s << p;
    return s.str();
}

// The search resumes one character after the last hit, so overlapping matches count separately:
// "aa" occurs twice in "aaa". The log checks use it to tell one recomputation from several.
size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

Value undef(double d) { return Value(d, DataStructures::undefined); }

}  // namespace

// Adds to the graph fixture a way to see whether a term is queued for the next update, which shows
// who was notified before any value is recomputed.
class OperatorTermTest : public TermGraphTest {
protected:
    bool waits(Tarvex_Impl::Composite* c) {
        // toBeUpdated may be null, so it is tested first; a null set means that nothing waits.
        return env->toBeUpdated != nullptr && env->toBeUpdated->isInSet(c->getHandle());
    }
    // The leaf starts far from every input of the tables, so that setting it always notifies.
    MutableData* input(const Value& start) { return new MutableData(env, 0, 0, start); }
};

TEST_F(OperatorTermTest, UnaryTable) {
    struct Case {
        Tarvex::UnaryOperator op;
        Value in;
        Kind kind;
        double out;
        bool undefined;
    };
    // Sign, absolute value, square and the cut-offs at 0 keep the operand's kind, as in 7 to 0
    // (long) and 2.5 to 0.0 (double). The rounding operators turn a double into a long: 2.5 rounds
    // to 3, -2.7 truncates to -2, -0.5 floors to -1. The two logical operators treat 1e-9 as zero
    // and drop the undefined flag, whereas the exponential passes it on.
    const std::vector<Case> cases = {
        {Tarvex::Uminus, Value(long_64(3)), L, -3, false},
        {Tarvex::Uminus, Value(2.5), D, -2.5, false},
        {Tarvex::Uabs, Value(-3.5), D, 3.5, false},
        {Tarvex::Uabs, Value(long_64(-4)), L, 4, false},
        {Tarvex::Ulog, Value(1.0), D, 0.0, false},
        {Tarvex::Ulog, Value(0.0), D, 0.0, true},
        {Tarvex::Uexp, Value(long_64(0)), D, 1.0, false},
        {Tarvex::Uexp, undef(0.0), D, 1.0, true},
        {Tarvex::Umin0, Value(2.5), D, 0.0, false},
        {Tarvex::Umin0, Value(long_64(7)), L, 0, false},
        {Tarvex::Umin0, Value(-1.5), D, -1.5, false},
        {Tarvex::Umax0, Value(long_64(-4)), L, 0, false},
        {Tarvex::Umax0, Value(1.5), D, 1.5, false},
        {Tarvex::Uceil, Value(1.2), L, 2, false},
        {Tarvex::Ufloor, Value(-0.5), L, -1, false},
        {Tarvex::Uround, Value(2.5), L, 3, false},
        {Tarvex::Utrunc, Value(-2.7), L, -2, false},
        {Tarvex::Usin, Value(0.5), D, 0.479425538604203, false},
        {Tarvex::Ucos, Value(0.0), D, 1.0, false},
        {Tarvex::Usqr, Value(long_64(-3)), L, 9, false},
        {Tarvex::Usqr, Value(1.5), D, 2.25, false},
        {Tarvex::Usqrt, Value(9.0), D, 3.0, false},
        {Tarvex::Usqrt, Value(-1.0), D, 0.0, true},
        {Tarvex::Unot, Value(1e-9), B, 1, false},
        {Tarvex::Unot, Value(0.5), B, 0, false},
        {Tarvex::Unot, Value(long_64(0)), B, 1, false},
        {Tarvex::Unot, undef(0.0), B, 1, false},
        {Tarvex::Ubool, Value(1e-9), B, 0, false},
        {Tarvex::Ubool, Value(long_64(3)), B, 1, false},
        {Tarvex::Ubool, Value(-0.5), B, 1, false},
        {Tarvex::Ubool, undef(3.0), B, 1, false},
        {Tarvex::UnormCDF, Value(0.0), D, 0.5, false},
        {Tarvex::Uprobit, Value(0.5), D, 0.0, false},
        {Tarvex::Uprobit, Value(1.5), D, 0.0, true},
    };
    for (const Case& c : cases) {
        std::ostringstream what;
        what << "op " << c.op << " of " << c.in;
        // No row has 17 as its input, so the set below is always a real change and the update path
        // is really taken.
        MutableData* x = input(Value(long_64(17)));
        Unary* u = new Unary(env, c.op, x);
        // A term over a leaf sits one level above it.
        EXPECT_EQ(u->getLevel(), 1);
        x->set(c.in);
        env->update();
        expectValue(u->getValue(), c.kind, c.out, c.undefined, what.str() + " after an update");
        // Built over a leaf that holds the input already: the first evaluation agrees.
        Unary* fresh = new Unary(env, c.op, x);
        expectValue(fresh->getValue(), c.kind, c.out, c.undefined, what.str() + " at construction");
        // Construction leaves the old value equal to the new one, so a fresh term does not look as
        // if it had just changed.
        expectValue(fresh->getOldValue(), c.kind, c.out, c.undefined, what.str() + " old value");
    }
}

TEST_F(OperatorTermTest, UnaryNotifiesOnlyWhenItsValueChanges) {
    MutableData* x = leaf(long_64(-3));
    capture.clear();
    Unary* u = new Unary(env, Tarvex::Uabs, x);
    // Compares the whole log of a construction, so both the texts and their order are fixed: the
    // base parts sign in first, then the first evaluation runs.
    EXPECT_EQ(capture.text(), std::string("EnvObject(Tarvex_Impl::Env*)\n") +
                                  "Tarvex_Impl::Env::signInComposite(Composite*,int)\n" +
                                  "Tarvex_Impl::Term(Tarvex_Impl::Env,int,int,Value)\n" +
                                  "initial unary update is called!\n" + "UPDATE VALUE IS 3 (long_64)\n");
    RecordingTerm* top = sum({u});

    capture.clear();
    x->set(Value(long_64(3)));  // |-3| == |3|
    env->update();
    // The term itself is recomputed once, but 3 equals 3, so the sum above is not told. The
    // construction message must not come again, since this is an incremental update.
    EXPECT_EQ(countOf(capture.text(), "UPDATE VALUE IS 3 (long_64)\n"), 1u);
    EXPECT_EQ(countOf(capture.text(), "initial unary update"), 0u);
    EXPECT_EQ(top->updates, 0);

    x->set(Value(long_64(-5)));
    env->update();
    EXPECT_EQ(top->updates, 1);
    EXPECT_EQ(top->getValue().getLongValue(), 5);
    // The old value is the one from before the last change: 3 before, 5 now.
    EXPECT_EQ(u->getOldValue().getLongValue(), 3);
}

TEST_F(OperatorTermTest, FromScratchRecomputesAndNotifies) {
    MutableData* x = leaf(2.0);
    Unary* u = new Unary(env, Tarvex::Uminus, x);
    // Depends on x directly and again through u, so it is right only if u is recomputed first.
    Binary* b = new Binary(env, Tarvex::Bminus, u, x);  // -x - x
    RecordingTerm* top = sum({b});
    x->set(Value(5.0));
    capture.clear();
    // x has already queued its change with u and b when the recomputation from scratch starts;
    // with x at 5 it has to give -5 and then -5 - 5 = -10.
    env->safeUpdate();

    EXPECT_DOUBLE_EQ(u->getValue().getDoubleValue(), -5.0);
    EXPECT_DOUBLE_EQ(b->getValue().getDoubleValue(), -10.0);
    EXPECT_EQ(top->scratches, 1);
    EXPECT_DOUBLE_EQ(top->getValue().getDoubleValue(), -10.0);
    EXPECT_NE(capture.text().find("initial unary update is called!\n"), std::string::npos);
    // The logged operand -5 shows that u had its new value when b was computed.
    EXPECT_NE(capture.text().find("Binary: initial update is called with values -5 and 5\n"), std::string::npos);
    // The entries queued by the earlier set are gone too; left in place, they would be handled
    // again by a later update.
    EXPECT_TRUE(u->todo.empty());
    EXPECT_TRUE(b->todo.empty());
}

TEST_F(OperatorTermTest, BinaryTable) {
    struct Case {
        Tarvex::BinaryOperator op;
        Value a;
        Value b;
        Kind kind;
        double out;
        bool undefined;
    };
    // k is 2^60 + 3. Doubles of that size lie 256 apart, so k, k + 1, k + 2 and k + 5 all become
    // the same double, and only integer arithmetic can tell them apart.
    const long_64 l2 = 2, l3 = 3, l5 = 5, l7 = 7, k = (long_64(1) << 60) + 3;
    // A broken comparison costs 3 + 0.001 plus a curve over the violation: 0.1 * sqrt(v) up to
    // 2.25, then 0.001 per unit up to 9.25. For 5 <= 3 that is 3.001 + 0.1 * sqrt(2) = 3.14242;
    // for 4 <= 0 it is 3.001 + 0.15 + 0.00175 = 3.15275. The bound operator starts from 1 instead
    // of 3, and below the bound it gives the negated curve without the 0.001: 6 against 10 yields
    // -0.15175. A satisfied comparison returns the long 0.
    const std::vector<Case> cases = {
        {Tarvex::Bminus, Value(l5), Value(l3), L, 2, false},
        {Tarvex::Bminus, Value(5.5), Value(l3), D, 2.5, false},
        {Tarvex::Bover, Value(7.0), Value(2.0), D, 3.5, false},
        {Tarvex::Bover, Value(1.0), Value(5e-8), D, 0, true},
        {Tarvex::Bdiv, Value(l7), Value(l2), L, 3, false},
        {Tarvex::BroundDiv, Value(7.4), Value(2.6), L, 2, false},
        {Tarvex::Bmod, Value(l7), Value(l3), L, 1, false},
        {Tarvex::BroundMod, Value(7.4), Value(2.6), L, 1, false},
        {Tarvex::Bpow, Value(2.0), Value(l3), D, 8, false},
        {Tarvex::Bpow, Value(-8.0), Value(0.5), D, 0, true},
        {Tarvex::BroundExpPow, Value(2.5), Value(1.6), D, 6.25, false},
        {Tarvex::Babs, Value(l3), Value(l5), L, 2, false},
        {Tarvex::Beucl, Value(1.5), Value(3.5), D, 4, false},
        {Tarvex::Blower, Value(1.0), Value(1.00000005), B, 0, false},
        {Tarvex::Blower, Value(1.0), Value(1.0000002), B, 1, false},
        {Tarvex::Blower, Value(l2), Value(l3), B, 1, false},
        {Tarvex::Bleq, Value(l3), Value(l3), B, 1, false},
        {Tarvex::Bgreater, Value(l3), Value(l2), B, 1, false},
        {Tarvex::Bgreater, Value(1.00000005), Value(1.0), B, 0, false},
        {Tarvex::Bgeq, Value(l2), Value(l3), B, 0, false},
        {Tarvex::Bequal, Value(2.0), Value(2.000000001), B, 1, false},
        {Tarvex::BnotEqual, Value(2.0), Value(2.000000001), B, 0, false},
        {Tarvex::Bequal, undef(2.0), Value(2.0), B, 1, true},
        {Tarvex::BleqConstraint, Value(l5), Value(l3), D, 3.1424213562373096, false},
        {Tarvex::BleqConstraint, Value(l3), Value(l5), L, 0, false},
        {Tarvex::BleqConstraint, Value(1e-5), Value(0.0), D, 3.001316227766017, false},
        {Tarvex::BleqConstraint, Value(9e-6), Value(0.0), L, 0, false},
        {Tarvex::BleqConstraint, Value(4.0), Value(0.0), D, 3.15275, false},
        {Tarvex::BleqConstraint, Value(20.0), Value(0.0), D, 3.193246232068123, false},
        {Tarvex::BleqConstraint, Value(1000.0), Value(0.0), D, 4.164793185824239, false},
        {Tarvex::BequalConstraint, Value(l3), Value(l5), D, 3.1424213562373096, false},
        {Tarvex::BequalConstraint, Value(l5), Value(l3), D, 3.1424213562373096, false},
        {Tarvex::BequalConstraint, Value(2.0), Value(2.000009), L, 0, false},
        {Tarvex::BnotEqualConstraint, Value(2.0), Value(2.000000001), L, 3, false},
        {Tarvex::BnotEqualConstraint, Value(2.0), Value(2.1), L, 0, false},
        {Tarvex::BminConstraint, Value(10.0), Value(10.0), D, 1.001, false},
        {Tarvex::BminConstraint, Value(10.5), Value(10.0), D, 1.0717106781186547, false},
        {Tarvex::BminConstraint, Value(9.0), Value(10.0), D, -0.1, false},
        {Tarvex::BminConstraint, Value(6.0), Value(10.0), D, -0.15175, false},
        {Tarvex::BminConstraint, Value(-1e9), Value(10.0), D, -1.1777232657386965, false},
        {Tarvex::BminConstraint, Value(-1e300), Value(10.0), D, -1.8, false},
        // A violation that is infinite or not a number counts as the largest finite one.
        {Tarvex::BleqConstraint, Value(INF), Value(0.0), D, 4.867782712893384, false},
        {Tarvex::BleqConstraint, Value(INF), Value(INF), D, 4.867782712893384, false},
        {Tarvex::BleqConstraint, Value(-INF), Value(0.0), L, 0, false},
        {Tarvex::BequalConstraint, Value(-INF), Value(INF), D, 4.867782712893384, false},
        {Tarvex::BminConstraint, Value(-INF), Value(-INF), D, 2.8677827128933844, false},
        {Tarvex::BminConstraint, Value(-INF), Value(10.0), D, -1.8, false},
        // So does an undefined operand, whatever its number: the point cannot be evaluated.
        {Tarvex::BleqConstraint, undef(5.0), Value(l3), D, 4.867782712893384, false},
        {Tarvex::BleqConstraint, undef(1.0), Value(l3), D, 4.867782712893384, false},
        {Tarvex::BleqConstraint, Value(l2), undef(3.0), D, 4.867782712893384, false},
        {Tarvex::BequalConstraint, undef(3.0), Value(l3), D, 4.867782712893384, false},
        {Tarvex::BnotEqualConstraint, undef(2.0), Value(2.1), L, 3, false},
        {Tarvex::BnotEqualConstraint, Value(2.0), undef(2.1), L, 3, false},
        {Tarvex::BminConstraint, undef(-1e9), Value(10.0), D, 2.8677827128933844, false},
        // Integers beyond 2^53 that share a double are told apart by every operator.
        {Tarvex::Bequal, Value(k + 1), Value(k), B, 0, false},
        {Tarvex::BnotEqual, Value(k + 1), Value(k), B, 1, false},
        {Tarvex::Bequal, Value(k), Value(k), B, 1, false},
        {Tarvex::BroundDiv, Value(k + 1), Value(k), L, 1, false},
        {Tarvex::BroundMod, Value(k + 1), Value(k), L, 1, false},
        {Tarvex::BroundMod, Value(k + 2), Value(l2), L, 1, false},
        {Tarvex::BroundExpPow, Value(k + 1), Value(1.2), L, static_cast<double>(k + 1), false},
        {Tarvex::BleqConstraint, Value(k + 2), Value(k), D, 3.1424213562373096, false},
        {Tarvex::BleqConstraint, Value(k), Value(k + 2), L, 0, false},
        {Tarvex::BequalConstraint, Value(k), Value(k + 2), D, 3.1424213562373096, false},
        {Tarvex::BnotEqualConstraint, Value(k + 1), Value(k), L, 0, false},
        {Tarvex::BnotEqualConstraint, Value(k), Value(k), L, 3, false},
        {Tarvex::BminConstraint, Value(k + 2), Value(k + 2), D, 1.001, false},
        {Tarvex::BminConstraint, Value(k + 1), Value(k + 5), D, -0.15175, false},
    };
    for (const Case& c : cases) {
        std::ostringstream what;
        what << "op " << c.op << " of " << c.a << " and " << c.b;
        // The start values occur in no row, so both sets below are real changes. Both are made
        // before the single update, which has to take in the two together.
        MutableData* a = input(Value(long_64(1001)));
        MutableData* b = input(Value(long_64(1003)));
        Binary* t = new Binary(env, c.op, a, b);
        EXPECT_EQ(t->getLevel(), 1);
        a->set(c.a);
        b->set(c.b);
        env->update();
        expectValue(t->getValue(), c.kind, c.out, c.undefined, what.str() + " after an update");
        // The same operator built over leaves that already hold the operands checks the evaluation
        // in the constructor against the incremental one.
        Binary* fresh = new Binary(env, c.op, a, b);
        expectValue(fresh->getValue(), c.kind, c.out, c.undefined, what.str() + " at construction");
    }
}

// Looks at the penalty curve through the static functions, without a graph. Its pieces join at
// 2.25, 9.25 and 109.25, and a gap at one of them would make a slightly larger violation suddenly
// cheaper or dearer.
TEST_F(OperatorTermTest, PenaltyCurvesMeetAtTheirBreaks) {
    struct Case {
        double delta;
        double reward;
    };
    // A distance of 1 gives -0.1 * sqrt(1) and one of 0.25 gives -0.05. Distances at or below
    // zero, tiny ones such as 5e-9 and not-a-number (INF - INF) earn nothing, and huge ones stop
    // at -1.8.
    const std::vector<Case> cases = {
        {1, -0.1}, {0.25, -0.05}, {5e-9, 0.0}, {0.0, 0.0}, {-3.0, 0.0},
        {20, -0.19224623206812325}, {1e300, -1.8}, {INF, -1.8}, {INF - INF, 0.0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(Binary::penalty(c.delta), c.reward) << c.delta;
    // Just past the first threshold the reward is positive, not zero.
    EXPECT_LT(Binary::penalty(2e-8), 0.0);

    // The constraint penalty, the bound penalty and the reward run continuously through
    // the breaks of the violation curve.
    for (double brk : {2.25, 9.25, 109.25}) {
        // Close enough that a continuous curve moves by less than the tolerance: at 2.25 the root
        // piece has slope 0.1 / (2 * 1.5), about 0.033, so 1e-9 changes it by about 3e-11. A real
        // step would stand out.
        const double below = brk - 1e-9;
        EXPECT_NEAR(Binary::apply(Tarvex::BleqConstraint, Value(below), Value(0.0)).getDoubleValue(),
                    Binary::apply(Tarvex::BleqConstraint, Value(brk), Value(0.0)).getDoubleValue(), 1e-9)
            << brk;
        EXPECT_NEAR(Binary::apply(Tarvex::BminConstraint, Value(below), Value(0.0)).getDoubleValue(),
                    Binary::apply(Tarvex::BminConstraint, Value(brk), Value(0.0)).getDoubleValue(), 1e-9)
            << brk;
        EXPECT_NEAR(Binary::penalty(below), Binary::penalty(brk), 1e-9) << brk;
    }
    // The reward of a beaten bound is the term's value on the other side of the bound.
    for (double d : {0.5, 3.0, 50.0, 500.0}) {
        // The four distances fall into the four pieces of the curve. For d = 3 both sides give
        // -(0.15 + 0.75 * 0.001) = -0.15075.
        EXPECT_DOUBLE_EQ(Binary::apply(Tarvex::BminConstraint, Value(10.0 - d), Value(10.0)).getDoubleValue(),
                         Binary::penalty(d))
            << d;
    }
}

TEST_F(OperatorTermTest, BinaryUpdateProtocol) {
    MutableData* a = leaf(long_64(1));
    MutableData* b = leaf(long_64(5));
    capture.clear();
    Binary* lower = new Binary(env, Tarvex::Blower, a, b);
    EXPECT_NE(capture.text().find("Binary: initial update is called with values 1 and 5\n"), std::string::npos);
    EXPECT_NE(capture.text().find("UPDATE VALUE IS true (bool)\n"), std::string::npos);
    RecordingTerm* top = sum({lower});

    a->set(Value(long_64(2)));  // still below
    env->update();
    EXPECT_TRUE(lower->getValue().getBoolValue());
    // 2 < 5 is as true as 1 < 5 was, so the recomputation ends at this term and the sum is not
    // told.
    EXPECT_EQ(top->updates, 0);

    a->set(Value(long_64(6)));
    b->set(Value(long_64(7)));  // both change before one update: recomputed once
    capture.clear();
    env->update();
    // Two operands have reported, but the term waits in the update set once and is evaluated once,
    // with both new values: 6 < 7.
    EXPECT_EQ(countOf(capture.text(), "UPDATE VALUE IS"), 1u);
    EXPECT_EQ(top->updates, 0);
    b->set(Value(long_64(6)));
    env->update();
    // 6 < 6 is false, the first real change of the result, so the sum is told for the first time
    // and counts the false as 0.
    EXPECT_FALSE(lower->getValue().getBoolValue());
    EXPECT_EQ(top->updates, 1);
    EXPECT_EQ(top->getValue().getLongValue(), 0);

    // The same term on both sides is adopted once per side and reports both.
    MutableData* x = leaf(3.0);
    Binary* self = new Binary(env, Tarvex::Bminus, x, x);
    // Two registrations of the same leaf need two different indices, so that each side can be
    // addressed on its own.
    EXPECT_NE(self->childIndex[0], self->childIndex[1]);
    x->set(Value(8.0));
    env->update();
    EXPECT_DOUBLE_EQ(self->getValue().getDoubleValue(), 0.0);
    // The leaf reports once for each side, and the single update has to use up both entries.
    EXPECT_TRUE(self->todo.empty());
}

TEST_F(OperatorTermTest, IfTermFollowsOnlyTheActiveBranch) {
    MutableData* cond = leaf(long_64(1));
    MutableData* thenT = leaf(long_64(5));
    MutableData* elseT = leaf(long_64(7));
    capture.clear();
    // The children are given as condition, then-term, else-term, and childIndex follows that
    // order.
    IfTerm* ite = new IfTerm(env, {cond, thenT, elseT});
    const std::string self = addressOf(ite);
    EXPECT_NE(capture.text().find("IfTerm(Tarvex_Impl::Env*,int,vector<Tarvex_Impl::Term*>) -- " + self + "\n"),
              std::string::npos);
    EXPECT_NE(capture.text().find("IfTerm: update is called! -- " + self +
                                  "\nUPDATE VALUE IS 5 (long_64)  -- old was 0 (long_64)\n"),
              std::string::npos);
    EXPECT_EQ(ite->getValue().getLongValue(), 5);
    EXPECT_TRUE(ite->currentThenCase);
    EXPECT_EQ(ite->getLevel(), 1);
    // -1 marks a child that the term is not registered with. At first this is the else-term, since
    // the condition 1 selects the then-term.
    EXPECT_EQ(ite->childIndex[2], -1);
    RecordingTerm* top = sum({ite});

    elseT->set(Value(long_64(8)));  // inactive branch: nothing queues
    EXPECT_FALSE(waits(ite));
    thenT->set(Value(long_64(6)));
    EXPECT_TRUE(waits(ite));
    env->update();
    EXPECT_EQ(ite->getValue().getLongValue(), 6);
    EXPECT_EQ(top->updates, 1);

    // The flip gives up the then-term's registration and takes the else-term's value.
    const int thenHandle = ite->childIndex[1];
    cond->set(Value(long_64(0)));
    capture.clear();
    env->update();
    EXPECT_NE(capture.text().find("removing " + std::to_string(thenHandle) + "\n"), std::string::npos);
    // The else-term was set to 8 while nobody listened, so the flip has to read its current value
    // and not one remembered from construction, which was 7.
    EXPECT_EQ(ite->getValue().getLongValue(), 8);
    EXPECT_FALSE(ite->currentThenCase);
    EXPECT_EQ(top->updates, 2);

    // After the flip the roles are reversed: the then-term changes unheard, and the else-term
    // queues the if-term.
    thenT->set(Value(long_64(100)));
    EXPECT_FALSE(waits(ite));
    env->update();
    EXPECT_EQ(ite->getValue().getLongValue(), 8);
    elseT->set(Value(long_64(9)));
    EXPECT_TRUE(waits(ite));
    env->update();
    EXPECT_EQ(ite->getValue().getLongValue(), 9);

    // Back to the then-term, which is adopted again with the value it has meanwhile.
    cond->set(Value(0.5));
    env->update();
    EXPECT_EQ(ite->getValue().getLongValue(), 100);
    EXPECT_TRUE(ite->currentThenCase);
    // The else-term must have been given up again on the way back, otherwise its change would
    // queue the if-term.
    elseT->set(Value(long_64(10)));
    EXPECT_FALSE(waits(ite));
    thenT->set(Value(long_64(11)));
    env->update();
    EXPECT_EQ(ite->getValue().getLongValue(), 11);
    EXPECT_EQ(top->getValue().getLongValue(), 11);
}

TEST_F(OperatorTermTest, IfTermConditionTruthAndBranchFlags) {
    struct Case {
        Value cond;
        bool then;
    };
    // Truth uses a tolerance around zero: 1e-9 is false, while 0.5 and -0.5 are true. An undefined
    // condition still selects a branch by its number, so undef(0.0) takes the else-term and
    // undef(2.0) the then-term.
    const std::vector<Case> cases = {
        {Value(1e-9), false}, {Value(0.5), true},    {Value(-0.5), true},     {Value(long_64(0)), false},
        {Value(long_64(-2)), true}, {Value(true), true}, {Value(false), false}, {undef(0.0), false},
        {undef(2.0), true},
    };
    for (const Case& c : cases) {
        std::ostringstream what;
        what << "condition " << c.cond;
        SCOPED_TRACE(what.str());
        MutableData* cond = input(c.cond);
        // The two branches differ in number, kind and flag, so the result shows which of them was
        // taken.
        MutableData* thenT = input(undef(1.5));
        MutableData* elseT = input(Value(long_64(2)));
        IfTerm* ite = new IfTerm(env, {cond, thenT, elseT});
        EXPECT_EQ(ite->currentThenCase, c.then);
        // The branch's kind and flag are copied; an undefined condition flags the result.
        expectValue(ite->getValue(), c.then ? D : L, c.then ? 1.5 : 2, c.then || c.cond.isUndefined(), what.str());
    }
}

TEST_F(OperatorTermTest, IfTermWithSharedTermsAndConstants) {
    // The condition is also the then-term, and the else-term is a constant.
    MutableData* x = leaf(long_64(4));
    Tarvex_Impl::ConstantData* minusOne = new Tarvex_Impl::ConstantData(env, Value(long_64(-1)));
    // x is adopted twice, as condition and as then-term, so a single change of x arrives through
    // both registrations in the same update.
    IfTerm* ite = new IfTerm(env, {x, x, minusOne});
    EXPECT_EQ(ite->getValue().getLongValue(), 4);
    // x tells the if-term at once that the condition has turned and that the active branch has
    // changed. The update must end with the else-term's -1, not with x's new value 0.
    x->set(Value(long_64(0)));
    env->update();
    EXPECT_EQ(ite->getValue().getLongValue(), -1);
    x->set(Value(long_64(3)));
    env->update();
    EXPECT_EQ(ite->getValue().getLongValue(), 3);
    // The condition stays true here, so the new value can arrive only through the then-term
    // registration that the last flip made again.
    x->set(Value(long_64(2)));
    env->update();
    EXPECT_EQ(ite->getValue().getLongValue(), 2);
}

TEST_F(OperatorTermTest, IfTermDisconnectAfterAFlipSparesOtherParents) {
    MutableData* cond = leaf(long_64(1));
    MutableData* thenT = leaf(long_64(5));
    MutableData* elseT = leaf(long_64(7));
    IfTerm* ite = new IfTerm(env, {cond, thenT, elseT});
    cond->set(Value(long_64(0)));
    env->update();
    // Takes the then-term's slot that the flip vacated.
    RecordingTerm* other = sum({thenT});

    capture.clear();
    // The if-term no longer holds a registration with the then-term. Removing one by a leftover
    // index would cut off the sum that now uses that slot.
    ite->disconnect();
    EXPECT_EQ(countOf(capture.text(), "removing "), 2u);  // condition and else-term only
    thenT->set(Value(long_64(6)));
    elseT->set(Value(long_64(8)));
    cond->set(Value(long_64(1)));
    // The sum still hears the then-term, while the if-term hears none of the three changes and
    // keeps 7 through the update.
    EXPECT_TRUE(waits(other));
    EXPECT_FALSE(waits(ite));
    env->update();
    EXPECT_EQ(other->getValue().getLongValue(), 6);
    EXPECT_EQ(ite->getValue().getLongValue(), 7);

    // Reconnected it hears every child until the next flip leaves it one branch again.
    // The condition turned while it was deaf: the first update after that flips it.
    ite->reconnect();
    elseT->set(Value(long_64(9)));
    EXPECT_TRUE(waits(ite));
    env->update();
    // The else-term's change only wakes the if-term. The condition is 1 by now, so the result is
    // the then-term's 6 and not the 9 just set.
    EXPECT_EQ(ite->getValue().getLongValue(), 6);
    EXPECT_TRUE(ite->currentThenCase);
    elseT->set(Value(long_64(10)));
    // The flip has dropped the else-term again, which ends the time after reconnecting in which
    // both branches were heard.
    EXPECT_FALSE(waits(ite));
    thenT->set(Value(long_64(12)));
    EXPECT_TRUE(waits(ite));
    env->update();
    EXPECT_EQ(ite->getValue().getLongValue(), 12);
}

TEST(IfTermFactory, BuildsOneSharedCopyOrOnePerReducedScenario) {
    OutputCapture capture;
    // Made with a twin environment, which the copies below are built in; the test deletes env
    // itself at the end.
    Tarvex_Impl::Env* env = new Tarvex_Impl::Env(nullptr, true);
    Tarvex_Impl::Env* twin = env->getStochasticEnvironment();
    // A deterministic handle: one shared copy in the twin.
    auto detHandle = [&](double v) {
        return new Tarvex_Impl::TermWrapper(
            env, new MutableData(env, 0, 0, Value(v)), {new MutableData(twin, 0, 0, Value(v))});
    };
    Tarvex_Impl::TermWrapper* cond = detHandle(1.0);
    Tarvex_Impl::TermWrapper* a = detHandle(2.0);
    Tarvex_Impl::TermWrapper* b = detHandle(3.0);

    Tarvex_Impl::TermWrapper* shared = env->createIfTerm({cond, a, b});
    ASSERT_EQ(shared->scenTerms.size(), 1u);
    // The condition 1 selects a, which holds 2.
    EXPECT_EQ(shared->repeatTerm->getValue(), Value(2.0));
    EXPECT_EQ(shared->scenTerms[0]->getEnv(), twin);

    // A condition with one value per reduced scenario gives one copy per scenario.
    MutableData* randomMain = new MutableData(env, 0, 0, Value(0.0));
    randomMain->setNonDeterministic();
    std::vector<Term*> perScenario;
    // Even scenarios hold 0 and odd ones 1, so neighbouring copies choose different branches:
    // scenario 0 takes b with 3, scenario 1 takes a with 2.
    for (int s = 0; s < 35; ++s) perScenario.push_back(new MutableData(twin, 0, 0, Value(s % 2)));
    Tarvex_Impl::TermWrapper* randomCond = new Tarvex_Impl::TermWrapper(env, randomMain, perScenario);
    // The branches have one shared copy each, and the 35 if-terms in the twin all draw on those
    // same two.
    Tarvex_Impl::TermWrapper* each = env->createIfTerm({randomCond, a, b});
    ASSERT_EQ(each->scenTerms.size(), 35u);
    EXPECT_EQ(each->repeatTerm->getValue(), Value(3.0));
    EXPECT_EQ(each->scenTerms[0]->getValue(), Value(3.0));
    EXPECT_EQ(each->scenTerms[1]->getValue(), Value(2.0));
    delete env;
}
