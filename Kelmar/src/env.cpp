/*
 * Implements the public modelling interface: calls check their handles and numbers, pass wrapper
 * pointers to the implementation environment and wrap what comes back in a new handle. Calls that
 * change the model take a hold through changing() and keep it in a Live until they are done, while
 * plain reads go through live(). own() turns handles into wrappers and refuses empty or foreign
 * ones. Copies of an Env share one implementation, which end() deletes and the destructor does
 * not. Macros produce the operator families together with their explicit instantiations, so the
 * template bodies can stay here.
 */
#include "env.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <climits>
#include <cmath>
#include <initializer_list>
#include <iostream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "envImpl.h"
#include "intervalConditionWrapper.h"
#include "partitionWrapper.h"
#include "switchConditionWrapper.h"
#include "facadeHandles.h"
#include "facadeTexts.h"
#include "onlyValue.h"
#include "operatorFactories.h"
#include "termWrapper.h"
#include "value.h"
#include "variableTerm.h"

namespace Tarvex {

namespace {

// Refusal texts for handles of another environment. own() takes such a text as an argument, so one
// shared check can still report the operation the caller asked for.
const char* const UNARY_FOREIGN =
    "Unary operator on term that does not belong to the invoking environment!\n";
const char* const BINARY_FOREIGN =
    "Binary operator on terms that do not share the same environment!\n";
const char* const AGGREGATE_FOREIGN =
    "Aggregate operator on terms that do not share the same environment!\n";
const char* const FREEZE_FOREIGN =
    "Cannot freeze or unfreeze a term that does not belong to the invoking environment!\n";

const char* const FOREIGN_TERM = "Term does not belong to the invoking environment!\n";
const char* const NOT_DETERMINISTIC =
    "Constraint arguments must be deterministic! Please aggregate first.";
const char* const CONSTRAINT_FOREIGN =
    "Constraint operator on terms that do not share the same environment!\n";
const char* const CONSTRAINTS_FOREIGN =
    "Constraint operator on constraints that do not share the same environment!\n";
const char* const IF_FOREIGN = "if_ operator on terms that do not share the same environment!\n";
const char* const BOOL_FOREIGN = "Bool operator on terms that do not share the same environment!\n";
const char* const SWITCH_FOREIGN =
    "switch_condition operator on terms that do not share the same environment!\n";
const char* const INTERVAL_FOREIGN =
    "interval_condition operator on terms that do not share the same environment!\n";
// The 10,000,000 here, in CATEGORICAL_TOO_MANY and in ORDINAL_TOO_MANY is MOST_INTEGER_VALUES
// spelled out. A changed limit needs these three texts changed with it.
const char* const TOO_MANY_SETS =
    "Error in Partition Initialization!\nNumber of partitions must not exceed 10,000,000\n";
const char* const AGGREGATE_IF_FOREIGN =
    "aggregate_if operator on terms that do not share the same environment!\n";
const char* const PARTITION_FOREIGN = "Partition does not belong to the invoking environment!\n";
const char* const FREQUENCY_FOREIGN =
    "relative_frequency operator on terms that do not share the same environment!\n";
const char* const FREQUENCY_IF_FOREIGN =
    "relative_frequency_if operator on terms that do not share the same environment!\n";
const char* const FREQUENCY_PARTITION_FOREIGN =
    "Calling relative_frequency_if operator on terms that do not share the same environment!\n";
const char* const ITH_FOREIGN =
    "ith_value operator on terms that do not share the same environment!\n";
const char* const SCALAR_PRODUCT_SIZES =
    "ScalProd operator on vectors that do not match in size!\n";
const char* const SCALAR_PRODUCT_FOREIGN =
    "ScalProd operator on terms that do not share the same environment!\n";
const char* const NOT_A_VARIABLE = "Must provide a variable to set variable priority!";
const char* const REMOVE_CATEGORICAL_SIZES =
    "Error in Env::Remove_categorical!\nVector sizes do not match\n";
const char* const REPORT_SIZES =
    "Error in set_report! The vectors of terms and their associated IDs must have the same "
    "length!\n";
const char* const REPORT_DISTRIBUTION =
    "Error in set_report! Cannot report values of terms that represent distributions!\n";

// refuseNaN appends its own sentence directly behind several of the texts from here on. The
// closing newline is what puts that sentence on a second line, so it has to stay.
const char* const CONTINUOUS_EMPTY =
    "Error creating continuous variable: Specified interval is empty!\n";
const char* const CONTINUOUS_INITIAL =
    "Error creating continuous variable: Intialization value is not in the given interval!\n";
const char* const CATEGORICAL_EMPTY =
    "Error creating categorical variable: No integer values in interval!\n";
const char* const CATEGORICAL_INITIAL =
    "Error creating categorical variable: Intialization value is not feasible!\n";
const char* const CATEGORICAL_NO_ALLOWED =
    "Error creating categorical variable: Each decision variable must have at least one "
    "allowed value!\n";
const char* const CATEGORICAL_NOT_ALLOWED =
    "Error creating categorical variable: Initialization value is not integer feasible in the "
    "allowed vector!\n";
const char* const CATEGORICAL_TOO_MANY =
    "Error creating categorical variable: The interval holds more than 10,000,000 integer "
    "values!\n";
const char* const ORDINAL_EMPTY =
    "Error creating ordinal variable: No integer values in interval!\n";
const char* const ORDINAL_INITIAL =
    "Error creating ordinal variable: Intialization value is not feasible!\n";
const char* const ORDINAL_TOO_MANY =
    "Error creating ordinal variable: The interval holds more than 10,000,000 integer values!\n";
// The range quoted here and in ORDINAL_INEXACT is MOST_EXACT_INTEGER and its negative, the limits
// refuseInexact compares with.
const char* const CATEGORICAL_INEXACT =
    "Error creating categorical variable: Bounds, allowed values and initialization value must lie "
    "within -9007199254740991 to 9007199254740991 (2^53 - 1), the whole numbers a decision holds "
    "exactly!\n";
const char* const ORDINAL_INEXACT =
    "Error creating ordinal variable: Bounds and initialization value must lie within "
    "-9007199254740991 to 9007199254740991 (2^53 - 1), the whole numbers a decision holds "
    "exactly!\n";

// A decision holds its value as a double in the search, which has every whole number only up to
// 2^53; a Python integer of 2^53 + 1 arrives here as 2^53, so 2^53 itself counts as beyond.
const long_64 MOST_EXACT_INTEGER = 9007199254740991;

// A discrete decision on a wider range would hold one allowed value per integer.
const double MOST_INTEGER_VALUES = 1e7;

// Indexed directly by the StatusType value in operator<<, so the texts must stand in the order of
// that enumeration. A status added in the middle needs its text at the same place, or the later
// ones print the wrong line.
const char* const STATUS_TEXTS[] = {
    "Not optimized yet ",
    "Legal assignment cannot be evaluated - please check your problem formulation ",
    "Problem has no solution ",
    "No feasible solution found ",
    "Timed out ",
    "Achieved given bound ",
    "Optimal "};

// Indexed by the AggregatorType value, from Aand to Aargmin, and so bound to the order of that
// enumeration. These are the printed names, which differ from the method names:
// average_absolute_value prints as Average_Absolute_Value and standard_deviation as STDEV.
const char* const AGGREGATOR_NAMES[] = {"And",
                                        "Max",
                                        "Mean",
                                        "Min",
                                        "Norm_1",
                                        "Average_Absolute_Value",
                                        "Norm_2",
                                        "RMSV",
                                        "Or",
                                        "Product",
                                        "Sample_Variance",
                                        "Geometric_Mean",
                                        "STDEV",
                                        "Sum",
                                        "Variance",
                                        "ArgMax",
                                        "ArgMin"};

// A bool inside a list becomes the integer 0 or 1; every other number keeps its kind.
template <class T>
DataStructures::Value elementValue(T x) {
    return DataStructures::Value(x);
}

// An ordinary function is preferred over a template that matches equally well, so a bool lands
// here and not in the version above. The list {true, false, true} therefore becomes the integers
// 1, 0, 1.
DataStructures::Value elementValue(bool x) { return DataStructures::Value(long_64(x ? 1 : 0)); }

// Nested lists convert element by element in row-major order, keeping their shape.
template <class T>
struct Converted {
    // End of the recursion: anything that is not a vector is taken as one number and becomes one
    // Term.
    typedef Term type;
    static Term run(Env& e, const T& x) { return Term(e, elementValue(x)); }
};

// Peels off one vector level and leaves the items to Converted<T>. A vector of vectors such as
// {{1, 2}, {3}} passes through here twice, makes the terms 1, 2 and 3 in that order and returns
// them as {{1, 2}, {3}} again.
template <class T>
struct Converted<std::vector<T>> {
    typedef std::vector<typename Converted<T>::type> type;
    static type run(Env& e, const std::vector<T>& x) {
        type result;
        result.reserve(x.size());
        // An empty list skips the loop and gives an empty list, so uneven or empty rows keep their
        // place in the result.
        for (const auto& item : x) result.push_back(Converted<T>::run(e, item));
        return result;
    }
};

// The integers of [l, h]; a bound that is not a number leaves none (L > H fails as well).
struct IntegerRange {
    // Rounds inwards, so no integer outside the given interval gets in: 1.2 to 4.7 becomes 2 to 4.
    // An interval between two integers turns round, 1.2 to 1.8 becoming 2 to 1, and empty()
    // reports it.
    IntegerRange(double l, double h) : low(std::ceil(l)), high(std::floor(h)) {}
    bool empty() const { return !(low <= high); }
    bool single() const { return low == high; }
    // The added 1 counts both ends. The range 1 to 10,000,000 holds exactly 1e7 integers and
    // passes, while 0 to 10,000,000 holds one more and is too wide.
    bool tooWide() const { return high - low + 1 > MOST_INTEGER_VALUES; }
    // Compares with the ends only and does not ask whether v is whole; callers pass a rounded
    // start or an integer from the allowed list. NaN is never held.
    bool holds(double v) const { return v >= low && v <= high; }

    double low;
    double high;
};

// Declared as not returning, so a check can stand as a plain if and the lines after it may rely on
// the condition, as decision() does for its non-null pointer.
[[noreturn]] void refuse(const char* text) { throw std::runtime_error(text); }

// A decision's bound or initial value that is NaN (data with a gap) is refused with the text its
// check gives, and a second line that names it: the first line alone ("empty", "not in the
// interval") names another cause.
void refuseNaN(const char* text, std::initializer_list<std::pair<const char*, double>> numbers) {
    // The first NaN in list order is the one named, so with two NaN bounds the message speaks of
    // the lower one. Infinite numbers pass and are left to the callers' other checks.
    for (const auto& number : numbers)
        if (std::isnan(number.second))
            throw std::runtime_error(std::string(text) + "The " + number.first +
                                     " is NaN: a decision's bounds and initial value must be numbers.\n");
}

void refuseNaNBounds(const char* text, double l, double h) {
    refuseNaN(text, {{"lower bound", l}, {"upper bound", h}});
}

void refuseNaNStart(const char* text, double v) { refuseNaN(text, {{"initial value", v}}); }

// A discrete domain with one value is the integer constant of that value, so that it computes
// as the same integer a decision of that domain would hold; it keeps its domain for the values
// it is set to.
Term onlyValue(Tarvex_Impl::Env* e, const Dialectic::Variable& domain) {
    return Facade::termHandle(Tarvex_Impl::OnlyValue::handle(e, domain));
}

// A continuous domain of one point, kept as a discrete one is; an infinite point goes the way of
// a wider domain, which refuses bounds whose difference is not finite.
Term onlyContinuous(Tarvex_Impl::Env* e, double point) {
    // Reached with both bounds equal, so the point is infinite only when both bounds are the same
    // infinity.
    if (!std::isfinite(point)) return Facade::termHandle(e->continuous(point, point));
    return onlyValue(e, Dialectic::Variable(Dialectic::continuous, point, point));
}

// Refuses numbers of an integer decision that it could not hold exactly; a number that is not
// one is left to the other checks.
void refuseInexact(std::initializer_list<double> numbers, const char* text,
                   const std::vector<long_64>& allowed = {}) {
    // Infinity is beyond the limit as well, so an integer decision without finite bounds is
    // refused with this text before an IntegerRange is used. NaN makes the comparison false and
    // goes on to the refuseNaN checks.
    for (double x : numbers)
        if (std::fabs(x) > static_cast<double>(MOST_EXACT_INTEGER)) refuse(text);
    // Both signs are compared separately because taking the absolute value of the smallest long_64
    // would overflow. The whole list is tested, including values outside the bounds that
    // allowedInside would drop later.
    for (long_64 a : allowed)
        if (a > MOST_EXACT_INTEGER || a < -MOST_EXACT_INTEGER) refuse(text);
}

// Variant that puts the name of the calling operator in front, giving texts such as "aggregate_if:
// Number of Cases must match number of Terms!".
[[noreturn]] void refuse(const std::string& collectionName, const char* text) {
    throw std::runtime_error(collectionName + text);
}

// The allowed values inside the range, ascending and each once.
std::vector<long_64> allowedInside(const IntegerRange& range, std::vector<long_64> allowed) {
    // Works on its own copy of the list. With the range 2 to 5, the list {7, 3, 3, 2} loses 7
    // here, is sorted to {2, 3, 3} and ends as {2, 3}.
    allowed.erase(std::remove_if(allowed.begin(), allowed.end(),
                                 [&](long_64 x) { return !range.holds(static_cast<double>(x)); }),
                  allowed.end());
    // unique drops only equal neighbours, so the sort has to come before it. The ascending order
    // also serves categorical without an initial value, which starts at values[0], the smallest
    // one.
    std::sort(allowed.begin(), allowed.end());
    allowed.erase(std::unique(allowed.begin(), allowed.end()), allowed.end());
    return allowed;
}

// Together with the template below, this lets ifThenElse ask the same question of its three
// operands, whether they are terms or plain numbers.
bool emptyOperand(const Term& t) { return t.impl == nullptr; }

template <class T>
bool emptyOperand(const T&) {
    // Chosen for operands that are not a Term: a number always has a value, so it can't be empty.
    return false;
}

// Whether s is UTF-8 as Python decodes it strictly: no overlong form, no surrogate, nothing beyond
// U+10FFFF.
bool validUtf8(const std::string& s) {
    // The bytes are read as unsigned. Where char is signed, bytes from 0x80 upwards would be
    // negative and pass the test for ASCII below.
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        const unsigned char c = *p++;
        if (c < 0x80) continue;
        int more = 0;
        unsigned char low = 0x80, high = 0xBF;  // range of the byte after the lead
        // The leads 0xC0 and 0xC1 are left out because they could only begin an overlong form of
        // an ASCII character. They end in the last branch, as do bytes 0x80 to 0xBF, which can't
        // begin a character.
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            // After 0xE0, a second byte below 0xA0 would encode something under U+0800, which fits
            // in two bytes. After 0xED, one above 0x9F would give a surrogate, U+D800 to U+DFFF.
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            // After 0xF0, a second byte of at least 0x90 is needed to reach U+10000, the first
            // character that takes four bytes. After 0xF4, one above 0x8F would go past U+10FFFF.
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        // The length is compared first, so that *p is not read at the end of the text. A name cut
        // off inside a character is refused here.
        if (end - p < more || *p < low || *p > high) return false;
        // The second byte has already passed the range test, so the loop steps over it and checks
        // the remaining ones for the bit pattern 10xxxxxx. For the euro sign, E2 82 AC, more
        // starts at 2: 82 passes the range test, AC passes here, and p ends behind AC.
        for (++p, --more; more > 0; --more, ++p)
            if ((*p & 0xC0) != 0x80) return false;
    }
    // A text without bytes skips the loop and counts as valid.
    return true;
}

// A name reaches the trace, which a Python stream takes as UTF-8 text: bytes that are none would
// make the solve's output fail there.
void checkName(const char* call, const std::string& argument, const std::string& name) {
    // argument says which input is meant: set_report passes "names[2]" for the third name, whereas
    // the posting calls pass "name".
    if (!validUtf8(name))
        throw std::runtime_error(std::string("Error in ") + call + ": " + argument +
                                 " is not valid UTF-8 text!\n");
}

// A bound of NaN compares with no value, so its constraint could never be met.
template <class T>
void checkBound(const char* call, const char* argument, T bound) {
    // NaN exists only in floating-point types, so the test is left out for int and long. An
    // infinite bound passes, since it does compare with other values.
    if constexpr (std::is_floating_point<T>::value) {
        if (std::isnan(bound))
            throw std::runtime_error(std::string("Error in ") + call + ": the bound " + argument +
                                     " is NaN, which no value can be compared with!\n");
    }
}

// A writable copy for the implementation's file operations.
std::string fileNameOf(const char* fileName) { return fileName == nullptr ? "" : fileName; }

// The heap keeps what a program frees for its own later use; a model's memory, often most of
// the process's, goes back to the system when the model ends, after a failure (memory running
// out included) as after a solve.
void returnFreedMemory() noexcept {
#if defined(__GLIBC__)
    // The argument 0 asks glibc to keep no extra room at the top of the heap. With another C
    // library this function does nothing.
    malloc_trim(0);
#endif
}

}  // namespace

// The range test guards the table access: a value outside the enumeration prints nothing, and the
// stream is returned for further output either way.
std::ostream& operator<<(std::ostream& out, const StatusType& status) {
    if (status >= unoptimized && status <= optimal) out << STATUS_TEXTS[status];
    return out;
}

std::ostream& operator<<(std::ostream& out, const AggregatorType& aggType) {
    // Same guard as for StatusType; the test must name the first and last entry of the table, so a
    // code added behind Aargmin needs both a name and a new upper end here.
    if (aggType >= Aand && aggType <= Aargmin) out << AGGREGATOR_NAMES[aggType];
    return out;
}

Env::Env(bool stochastic) : impl(nullptr) { impl = new Tarvex_Impl::Env(this, stochastic); }

Env::Env(Tarvex_Impl::Env* e) : impl(e) {}

// Copies share the implementation and do not duplicate the model. Terms made through one copy are
// accepted by the other, because own() compares implementations and not Env objects.
Env::Env(const Env& e) : impl(e.impl) {}

Env& Env::operator=(const Env& e) {
    impl = e.impl;
    return *this;
}

// Deletes nothing here, as other copies may still work on the model. It lasts until end() is
// called on one of them.
Env::~Env() {}

// A copy of a handle that another copy has ended finds the model gone and deletes nothing.
void Env::end() {
    // ended() is asked before the pointer is used, since a copy may already have deleted the
    // environment behind it.
    if (!impl.ended() && impl != nullptr) {
        // Must come before the delete: if the check throws, the model is untouched and this handle
        // still refers to it.
        impl->use.check(Facade::END);
        delete impl.get();
        returnFreedMemory();
    }
    // The handle is emptied in either case. A later end() on it then does nothing, and other calls
    // are refused by live() or changing() with the text for an ended environment.
    impl = nullptr;
}

std::string Env::version() { return "Mervale Tarvex Version 2.1.0"; }

// The Live returned by changing() is a temporary that lasts until the end of the statement, so its
// hold covers the whole call to seed(). The other one-line setters rely on the same rule.
void Env::seed(int s) { changing(Facade::SETTING)->seed(s); }

int Env::get_number_variables() { return live()->getNumberVariables(); }

int Env::get_number_constraints() { return live()->getNumberConstraints(); }

long_64 Env::get_number_evaluations() { return live()->getNumberEvaluations(); }

void Env::evaluate() { changing(Facade::EVALUATE)->evaluate(); }

// Entry for calls that only look something up: it refuses an ended environment and, unlike
// changing(), passes no hold to the Live it returns.
Env::Live Env::live() {
    if (impl == nullptr) throw std::runtime_error(Facade::ENDED_ENVIRONMENT);
    return Live(impl);
}

// No null test is needed here, because Facade::changing refuses a null environment before it
// touches it.
Env::Live Env::changing(const char* operation) { return Live(impl, Facade::changing(impl, operation)); }

namespace Facade {

Tarvex_Impl::EnvUse::Hold changing(Tarvex_Impl::Env* e, const char* operation) {
    // Has to come first, since the hold on the next line is taken on a member of e.
    if (e == nullptr) throw std::runtime_error(ENDED_ENVIRONMENT);
    Tarvex_Impl::EnvUse::Hold hold(e->use, operation);
    // Only user code reaches here while the library builds terms for itself (and it is refused
    // already as such): a term made there would be deleted with the library's own. Read under
    // the hold, which no other thread then has.
    if (e->ownBuildingSteps > 0) e->use.refuse(operation);
    return hold;
}

Tarvex_Impl::EnvUse::Hold holdIfFree(const HandlePointer<Tarvex_Impl::Env>& e) noexcept {
    // Runs under noexcept, so an ended or empty handle gives a default Hold and no exception.
    // Asking ended() first keeps e.get()->use from being read in a deleted environment.
    if (e.ended() || e.get() == nullptr) return {};
    return Tarvex_Impl::EnvUse::Hold::ifFree(e.get()->use);
}

}  // namespace Facade

Tarvex_Impl::TermWrapper* Env::own(const Term& t, const char* foreignText) {
    // Asked before the term is looked at, so that an ended environment is reported as such even
    // when the term is empty too.
    Live e = live();
    if (t.impl == nullptr) throw std::runtime_error(Facade::EMPTY_TERM);
    // Reached only with a non-null impl, which the line above makes sure of. foreignText is the
    // text of the operation that called, so it appears unchanged in the exception.
    if (t.impl->getEnvironment() != e) throw std::runtime_error(foreignText);
    return t.impl;
}

std::vector<Tarvex_Impl::TermWrapper*> Env::own(const std::vector<Term>& terms,
                                                 const char* foreignText) {
    // Needed for an empty list: the loop below would then never reach the same check in own(Term),
    // and the call would go through on an ended environment.
    live();
    std::vector<Tarvex_Impl::TermWrapper*> wrappers;
    wrappers.reserve(terms.size());
    // Keeps the order of the list, on which callers with parallel lists rely. The first bad handle
    // throws, so callers that convert before they build have changed nothing by then.
    for (const Term& t : terms) wrappers.push_back(own(t, foreignText));
    return wrappers;
}

Tarvex_Impl::VariableTerm* Env::decision(const Term& var) {
    // The cast gives null when the wrapper's term is not a VariableTerm, as with a computed term,
    // and the call is then refused. Callers can use the returned pointer without a test.
    auto* v = dynamic_cast<Tarvex_Impl::VariableTerm*>(own(var, FOREIGN_TERM)->getTerm(-1));
    if (v == nullptr) refuse(NOT_A_VARIABLE);
    return v;
}

Term Env::continuous(double l, double h) {
    // The hold is taken before the arguments are checked and lasts until e goes out of scope, so
    // it covers both the checks and the creation of the decision.
    Live e = changing(Facade::DECLARE);
    refuseNaNBounds(CONTINUOUS_EMPTY, l, h);
    if (!(l <= h)) refuse(CONTINUOUS_EMPTY);
    // Two different bounds make a real decision. With continuous(2, 2) nothing is left to choose,
    // and the call goes on to onlyContinuous.
    if (l < h) return Facade::termHandle(e->continuous(l, h));
    return onlyContinuous(impl, l);
}

Term Env::continuous(double l, double h, double v) {
    Live e = changing(Facade::DECLARE);
    refuseNaNBounds(CONTINUOUS_EMPTY, l, h);
    if (!(l <= h)) refuse(CONTINUOUS_EMPTY);
    refuseNaNStart(CONTINUOUS_INITIAL, v);
    // Both ends belong to the interval, so an initial value equal to a bound is accepted. NaN has
    // been refused one line earlier with a text that names it.
    if (!(l <= v && v <= h)) refuse(CONTINUOUS_INITIAL);
    if (l < h) return Facade::termHandle(e->continuous(l, h, v));
    // v is not passed on: with l equal to h, the check above has already forced v to be the same
    // number.
    return onlyContinuous(impl, l);
}

Term Env::categorical(double l, double h) {
    Live e = changing(Facade::DECLARE);
    // The order decides which message appears: first numbers too large to be exact, then NaN, then
    // an interval without integers, and last a range with too many of them.
    refuseInexact({l, h}, CATEGORICAL_INEXACT);
    refuseNaNBounds(CATEGORICAL_EMPTY, l, h);
    const IntegerRange range(l, h);
    if (range.empty()) refuse(CATEGORICAL_EMPTY);
    // Looks at the rounded range, not at l and h: categorical(0.5, 1.9) holds just the integer 1
    // and gives the constant 1.
    if (range.single()) return onlyValue(impl, Dialectic::Variable(Dialectic::categorical, range.low, range.high));
    if (range.tooWide()) refuse(CATEGORICAL_TOO_MANY);
    return Facade::termHandle(e->categorical(range.low, range.high));
}

Term Env::categorical(double l, double h, double v) {
    Live e = changing(Facade::DECLARE);
    refuseInexact({l, h, v}, CATEGORICAL_INEXACT);
    const IntegerRange range(l, h);
    // Halves go away from zero, so 2.5 becomes 3 and -2.5 becomes -3. A NaN v stays NaN here, but
    // start is used only after refuseNaNStart has run.
    const double start = std::round(v);
    refuseNaNBounds(CATEGORICAL_EMPTY, l, h);
    if (range.empty()) refuse(CATEGORICAL_EMPTY);
    refuseNaNStart(CATEGORICAL_INITIAL, v);
    // The rounded start is compared with the rounded range. categorical(1, 4.6, 4.6) has the range
    // 1 to 4 and the start 5 and is refused, although 4.6 lies within the bounds as given.
    if (!range.holds(start)) refuse(CATEGORICAL_INITIAL);
    // The start has passed the range test, so it equals the only value and nothing is lost by
    // leaving it out.
    if (range.single()) return onlyValue(impl, Dialectic::Variable(Dialectic::categorical, range.low, range.high));
    if (range.tooWide()) refuse(CATEGORICAL_TOO_MANY);
    return Facade::termHandle(e->categorical(range.low, range.high, start));
}

Term Env::categorical(double l, double h, std::vector<long_64> allowed) {
    Live e = changing(Facade::DECLARE);
    refuseInexact({l, h}, CATEGORICAL_INEXACT, allowed);
    refuseNaNBounds(CATEGORICAL_NO_ALLOWED, l, h);
    const IntegerRange range(l, h);
    // Works for reversed bounds as well: no value is held by such a range, the list comes back
    // empty, and the next line refuses it. The limit on the width of the range is not applied
    // here, since the values are listed one by one.
    const std::vector<long_64> values = allowedInside(range, std::move(allowed));
    if (values.empty()) refuse(CATEGORICAL_NO_ALLOWED);
    // Counted after doubles are gone, so an allowed list of {3, 3} also ends as a constant.
    if (values.size() == 1) return onlyValue(impl, Dialectic::Variable(range.low, range.high, values));
    // Without an initial value the decision starts at the smallest allowed one: for 0 to 10 with
    // {8, 2, 5} that is 2.
    return Facade::termHandle(
        e->categorical(range.low, range.high, values, static_cast<double>(values[0])));
}

Term Env::categorical(double l, double h, std::vector<long_64> allowed, double v) {
    Live e = changing(Facade::DECLARE);
    refuseInexact({l, h, v}, CATEGORICAL_INEXACT, allowed);
    refuseNaNBounds(CATEGORICAL_NO_ALLOWED, l, h);
    const IntegerRange range(l, h);
    const double start = std::round(v);
    const std::vector<long_64> values = allowedInside(range, std::move(allowed));
    // Comparing as doubles is exact here, because refuseInexact has limited the allowed values to
    // whole numbers a double can hold. A NaN start equals none of them, but its own message comes
    // before found is read.
    const bool found = std::any_of(values.begin(), values.end(),
                                   [&](long_64 x) { return static_cast<double>(x) == start; });
    if (values.empty()) refuse(CATEGORICAL_NO_ALLOWED);
    refuseNaNStart(CATEGORICAL_NOT_ALLOWED, v);
    // The start must be one of the allowed values that lie inside the bounds. With 0 to 10 and {2,
    // 5}, a start of 4.8 is rounded to 5 and accepted, while 4 is refused.
    if (!found) refuse(CATEGORICAL_NOT_ALLOWED);
    if (values.size() == 1) return onlyValue(impl, Dialectic::Variable(range.low, range.high, values));
    return Facade::termHandle(e->categorical(range.low, range.high, values, start));
}

Term Env::ordinal(double l, double h) {
    Live e = changing(Facade::DECLARE);
    refuseInexact({l, h}, ORDINAL_INEXACT);
    refuseNaNBounds(ORDINAL_EMPTY, l, h);
    // From here on the steps are those of categorical(l, h), with the texts and the domain kind
    // for ordinal decisions.
    const IntegerRange range(l, h);
    if (range.empty()) refuse(ORDINAL_EMPTY);
    if (range.single()) return onlyValue(impl, Dialectic::Variable(Dialectic::ordinal, range.low, range.high));
    if (range.tooWide()) refuse(ORDINAL_TOO_MANY);
    return Facade::termHandle(e->ordinal(range.low, range.high));
}

// An initial value outside the range is clamped without a message.
Term Env::ordinal(double l, double h, double v) {
    Live e = changing(Facade::DECLARE);
    refuseInexact({l, h, v}, ORDINAL_INEXACT);
    const IntegerRange range(l, h);
    double start = std::round(v);
    refuseNaNBounds(ORDINAL_EMPTY, l, h);
    // Must precede the clamping below: in an empty range low is above high, and no start could
    // satisfy both.
    if (range.empty()) refuse(ORDINAL_EMPTY);
    refuseNaNStart(ORDINAL_INITIAL, v);
    if (!std::isfinite(start)) refuse(ORDINAL_INITIAL);
    // For ordinal(1, 5, 9) the start becomes 5, and for ordinal(1, 5, -2) it becomes 1.
    // categorical refuses both, so the two kinds differ here on purpose of the data they get.
    if (start < range.low) start = range.low;
    if (start > range.high) start = range.high;
    if (range.single()) return onlyValue(impl, Dialectic::Variable(Dialectic::ordinal, range.low, range.high));
    if (range.tooWide()) refuse(ORDINAL_TOO_MANY);
    return Facade::termHandle(e->ordinal(range.low, range.high, start));
}

Term Env::convert(bool x) {
    // use is not read again; it is a named variable so that the hold lasts until the return. An
    // unnamed Live would give it back at the end of this line.
    const Live use = changing(Facade::BUILD);
    // Hands the bool itself to Value, whereas a bool inside a list goes through elementValue and
    // arrives as an integer.
    return Term(*this, DataStructures::Value(x));
}

template <class T, EnableScalar<T>>
Term Env::convert(T x) {
    const Live use = changing(Facade::BUILD);
    return Term(*this, DataStructures::Value(x));
}

// Defines convert for one list shape and instantiates it for five element types. The template body
// is found only here, so an element type without a line in this macro would fail when the caller
// is linked.
#define TARVEX_CONVERT_NESTED(VECTOR)                                   \
    template <class T, EnableElement<T>>                                \
    VECTOR<Term> Env::convert(const VECTOR<T>& x) {                     \
        const Live use = changing(Facade::BUILD);                       \
        return Converted<VECTOR<T>>::run(*this, x);                     \
    }                                                                   \
    template VECTOR<Term> Env::convert<int>(const VECTOR<int>&);        \
    template VECTOR<Term> Env::convert<long>(const VECTOR<long>&);      \
    template VECTOR<Term> Env::convert<float>(const VECTOR<float>&);    \
    template VECTOR<Term> Env::convert<double>(const VECTOR<double>&);  \
    template VECTOR<Term> Env::convert<bool>(const VECTOR<bool>&);

// bool is absent from these four because the scalar convert(bool) above is an ordinary function
// and needs no instantiation.
template Term Env::convert<int>(int);
template Term Env::convert<long>(long);
template Term Env::convert<float>(float);
template Term Env::convert<double>(double);
// One use per nesting depth, each giving an overload of its own. The conversion itself is shared
// through Converted, so a further depth needs just another line here.
TARVEX_CONVERT_NESTED(std::vector)
TARVEX_CONVERT_NESTED(Vector2)
TARVEX_CONVERT_NESTED(Vector3)
TARVEX_CONVERT_NESTED(Vector4)
TARVEX_CONVERT_NESTED(Vector5)
TARVEX_CONVERT_NESTED(Vector6)

#undef TARVEX_CONVERT_NESTED

// An empty operand gives an empty result; a foreign term is refused.
Term Env::unary_operator(UnaryOperator op, Term a) {
    const Live use = changing(Facade::BUILD);
    // Comes after the hold, so an ended environment is refused even when the operand is empty.
    if (a.impl == nullptr) return Term();
    return Facade::termHandle(Tarvex_Impl::unaryOperator(op, own(a, UNARY_FOREIGN)));
}

Term Env::binary_operator(BinaryOperator op, Term a, Term b) {
    const Live use = changing(Facade::BUILD);
    // One empty operand is enough to make the result empty, and the other one is then not checked
    // for its environment.
    if (a.impl == nullptr || b.impl == nullptr) return Term();
    Tarvex_Impl::TermWrapper* left = own(a, BINARY_FOREIGN);
    return Facade::termHandle(Tarvex_Impl::binaryOperator(op, left, own(b, BINARY_FOREIGN)));
}

template <class T>
Term Env::binary_operator(BinaryOperator op, Term a, T b) {
    // The number travels as a Value and no Term is made for it here. A second template takes the
    // number on the left, because operators such as Bdiv depend on which side it stands.
    const Live use = changing(Facade::BUILD);
    if (a.impl == nullptr) return Term();
    return Facade::termHandle(
        Tarvex_Impl::binaryOperator(op, own(a, BINARY_FOREIGN), DataStructures::Value(b)));
}

template <class T>
Term Env::binary_operator(BinaryOperator op, T a, Term b) {
    const Live use = changing(Facade::BUILD);
    if (b.impl == nullptr) return Term();
    return Facade::termHandle(
        Tarvex_Impl::binaryOperator(op, DataStructures::Value(a), own(b, BINARY_FOREIGN)));
}

// The functions made from this add nothing but the operator code; the hold, the empty operand and
// the foreign term are dealt with in unary_operator.
#define TARVEX_UNARY_FUNCTION(NAME, CODE) \
    Term Env::NAME(Term a) { return unary_operator(CODE, a); }

TARVEX_UNARY_FUNCTION(abs, Uabs)
TARVEX_UNARY_FUNCTION(sqr, Usqr)
TARVEX_UNARY_FUNCTION(norm_cdf, UnormCDF)
TARVEX_UNARY_FUNCTION(probit, Uprobit)
TARVEX_UNARY_FUNCTION(sqrt, Usqrt)
TARVEX_UNARY_FUNCTION(exp, Uexp)
TARVEX_UNARY_FUNCTION(log, Ulog)
TARVEX_UNARY_FUNCTION(min_0, Umin0)
TARVEX_UNARY_FUNCTION(max_0, Umax0)
TARVEX_UNARY_FUNCTION(sin, Usin)
TARVEX_UNARY_FUNCTION(cos, Ucos)
TARVEX_UNARY_FUNCTION(ceil, Uceil)
TARVEX_UNARY_FUNCTION(floor, Ufloor)
TARVEX_UNARY_FUNCTION(round, Uround)
TARVEX_UNARY_FUNCTION(trunc, Utrunc)

#undef TARVEX_UNARY_FUNCTION

#define TARVEX_SCALAR_BASE_FUNCTION(NAME, CODE)                   \
    Term Env::NAME(Term a, Term b) { return binary_operator(CODE, a, b); } \
    template <class T, EnableScalar<T>>                           \
    Term Env::NAME(T a, Term b) {                                 \
        return binary_operator(CODE, a, b);                       \
    }                                                             \
    template Term Env::NAME<int>(int, Term);                      \
    template Term Env::NAME<long>(long, Term);                    \
    template Term Env::NAME<float>(float, Term);                  \
    template Term Env::NAME<double>(double, Term);

#define TARVEX_BINARY_FUNCTION(NAME, CODE)          \
    TARVEX_SCALAR_BASE_FUNCTION(NAME, CODE)         \
    template <class T, EnableScalar<T>>             \
    Term Env::NAME(Term a, T b) {                   \
        return binary_operator(CODE, a, b);         \
    }                                               \
    template Term Env::NAME<int>(Term, int);        \
    template Term Env::NAME<long>(Term, long);      \
    template Term Env::NAME<float>(Term, float);    \
    template Term Env::NAME<double>(Term, double);

TARVEX_BINARY_FUNCTION(abs, Babs)
TARVEX_BINARY_FUNCTION(eucl, Beucl)
TARVEX_SCALAR_BASE_FUNCTION(power_round_exp, BroundExpPow)
TARVEX_BINARY_FUNCTION(power, Bpow)
TARVEX_BINARY_FUNCTION(round_mod, BroundMod)
TARVEX_BINARY_FUNCTION(div, Bdiv)
TARVEX_BINARY_FUNCTION(round_div, BroundDiv)

#undef TARVEX_BINARY_FUNCTION
#undef TARVEX_SCALAR_BASE_FUNCTION

Term Env::aggregate(AggregatorType aggType, std::vector<Term> terms) {
    Live e = changing(Facade::BUILD);
    // An empty list is passed on to listAggregate, whereas aggregate_if turns to emptyAggregator
    // for it.
    return Facade::termHandle(e->listAggregate(aggType, own(terms, AGGREGATE_FOREIGN)));
}

// The list is moved through to aggregate, which resolves the handles; a named aggregate is
// therefore the same as aggregate with its code.
#define TARVEX_AGGREGATE(NAME, CODE) \
    Term Env::NAME(std::vector<Term> terms) { return aggregate(CODE, std::move(terms)); }

TARVEX_AGGREGATE(and_, Aand)
TARVEX_AGGREGATE(max, Amax)
TARVEX_AGGREGATE(mean, Amean)
TARVEX_AGGREGATE(min, Amin)
TARVEX_AGGREGATE(norm1, Anorm1)
TARVEX_AGGREGATE(average_absolute_value, Aaav)
TARVEX_AGGREGATE(norm2, Anorm2)
TARVEX_AGGREGATE(rmsv, Armsv)
TARVEX_AGGREGATE(or_, Aor)
TARVEX_AGGREGATE(prod, Aprod)
TARVEX_AGGREGATE(sample_variance, AsampleVar)
TARVEX_AGGREGATE(geometric_mean, AgeoMean)
TARVEX_AGGREGATE(standard_deviation, Astdev)
TARVEX_AGGREGATE(sum, Asum)
TARVEX_AGGREGATE(variance, Avar)
TARVEX_AGGREGATE(argmax, Aargmax)
TARVEX_AGGREGATE(argmin, Aargmin)

#undef TARVEX_AGGREGATE

void Env::freeze_term(Term t) { changing(Facade::FREEZE)->freezeTerm(own(t, FREEZE_FOREIGN)); }

void Env::unfreeze_term(Term t) {
    // Since C++17 the object part of a call is evaluated before its arguments, so changing() has
    // taken the hold by the time own() looks at the handle.
    changing(Facade::FREEZE)->unfreezeTerm(own(t, FREEZE_FOREIGN));
}

// Every handle is checked before the first one is frozen; a refusal of the implementation
// leaves the earlier ones frozen, except that a permutation or convex combination named in
// part is refused before anything changes.
void Env::freeze_terms(std::vector<Term> terms) {
    changing(Facade::FREEZE)->freezeTerms(own(terms, FREEZE_FOREIGN));
}

void Env::unfreeze_terms(std::vector<Term> terms) {
    changing(Facade::FREEZE)->unfreezeTerms(own(terms, FREEZE_FOREIGN));
}

}  // namespace Tarvex

namespace Tarvex {

double Env::minimize(Term t, double timeLimit, double lowerBound) {
    // own() refuses an ended environment and an empty or foreign target before the search starts,
    // which is why impl can be used directly on the next line.
    Tarvex_Impl::TermWrapper* target = own(t, FOREIGN_TERM);
    return impl->minimize<true>(target, timeLimit, lowerBound);
}

double Env::minimize_det(Term t, long_64 stepLimit, double lowerBound) {
    Tarvex_Impl::TermWrapper* target = own(t, FOREIGN_TERM);
    // Same routine as in minimize, with false as the template argument and the number of steps in
    // the place of the time limit. The cast to double keeps counts up to 2^53 exact.
    return impl->minimize<false>(target, static_cast<double>(stepLimit), lowerBound);
}

double Env::maximize(Term t, double timeLimit, double upperBound) {
    Tarvex_Impl::TermWrapper* target = own(t, FOREIGN_TERM);
    return impl->maximize<true>(target, timeLimit, upperBound);
}

double Env::multi_objective(std::vector<Term> realTargets, std::vector<double> good,
                            std::vector<double> excellent, std::vector<bool> maximization,
                            double timeLimit) {
    // Only the term handles are examined here. The remaining lists are moved on to the
    // implementation as they came.
    std::vector<Tarvex_Impl::TermWrapper*> targets = own(realTargets, FOREIGN_TERM);
    return impl->multiObjective<true>(std::move(targets), std::move(good), std::move(excellent),
                                      std::move(maximization), timeLimit);
}

StatusType Env::get_status() { return live()->getStatus(); }

void Env::clean_solution(int maxIter) { changing(Facade::SETTING)->cleanSolution(maxIter); }

void Env::set_report(double interval, std::vector<Term> terms, std::vector<std::string> names) {
    const Live use = changing(Facade::SETTING);
    // The i-th name belongs to the i-th term, so different lengths are refused before names or
    // terms are looked at.
    if (terms.size() != names.size()) refuse(REPORT_SIZES);
    for (size_t i = 0; i < names.size(); ++i)
        checkName("set_report", "names[" + std::to_string(i) + "]", names[i]);
    std::vector<Tarvex_Impl::TermWrapper*> wrappers = own(terms, FOREIGN_TERM);
    // A term that stands for a distribution has no single value to print. The loop finishes before
    // setReport is called, so a refused call leaves an earlier report setting unchanged.
    for (Tarvex_Impl::TermWrapper* w : wrappers) {
        if (!w->isDeterministic()) refuse(REPORT_DISTRIBUTION);
    }
    impl->setReport(interval, std::move(wrappers), std::move(names));
}

void Env::write_solution(const char* fileName) {
    // The implementation takes a writable character pointer, which data() gives for a string that
    // is not const. The copy has a name so that it outlives the call that uses its buffer.
    std::string name = fileNameOf(fileName);
    changing(Facade::WRITE_SOLUTION)->writeSolution(name.data());
}

void Env::init_solution(const char* fileName) {
    std::string name = fileNameOf(fileName);
    changing(Facade::READ_SOLUTION)->initSolution(name.data());
}

void Env::set_local_improvement_size(double s) {
    // This and the following tuning calls take the hold for settings and pass their numbers on as
    // given.
    changing(Facade::SETTING)->setLocalImprovementSize(s);
}

void Env::set_global_improvement_size(double s) {
    changing(Facade::SETTING)->setGlobalImprovementSize(s);
}

void Env::set_exploration_size(double s, double t) {
    changing(Facade::SETTING)->setExplorationSize(s, t);
}

void Env::set_restart_size(double s, double t) { changing(Facade::SETTING)->setRestartSize(s, t); }

void Env::set_restart_likelihood(double s) { changing(Facade::SETTING)->setRestartLikelihood(s); }

void Env::prune_seeds() { changing(Facade::SETTING)->pruneSeeds(); }

void Env::do_not_prune_seeds() { changing(Facade::SETTING)->dontPruneSeeds(); }

void Env::set_parallel_coordination_parameters(double eavesIT, double initWait) {
    changing(Facade::SETTING)->setParallelCoordinationParameters(eavesIT, initWait);
}

void Env::variable_priority(Term var, Term prio) {
    const Live use = changing(Facade::HINT);
    // var has to be a decision itself, which decision() makes sure of, while prio may be any term
    // of this environment.
    Tarvex_Impl::VariableTerm* v = decision(var);
    impl->addVariablePriority(v, own(prio, FOREIGN_TERM));
}

void Env::variable_block(Term var, Term cond) {
    const Live use = changing(Facade::HINT);
    Tarvex_Impl::VariableTerm* v = decision(var);
    impl->addVariableBlock(v, own(cond, FOREIGN_TERM));
}

void Env::variable_assignment_preference(Term var, Term pref, Term cond) {
    const Live use = changing(Facade::HINT);
    Tarvex_Impl::VariableTerm* v = decision(var);
    // Resolved in a statement of its own, so pref is checked before cond. Two arguments of one
    // call have no fixed order, and the message would then depend on the compiler.
    Tarvex_Impl::TermWrapper* preferred = own(pref, FOREIGN_TERM);
    impl->addVariableAssignmentPreference(v, preferred, own(cond, FOREIGN_TERM));
}

void Env::remove_categorical(Term condition, Term variable, long_64 value) {
    const Live use = changing(Facade::HINT);
    // condition is resolved first, then variable. Both are checked here for emptiness and
    // environment only; that variable is a decision is not asked as it is in variable_priority.
    Tarvex_Impl::TermWrapper* c = own(condition, FOREIGN_TERM);
    impl->appendCategoricalCondition(c, own(variable, FOREIGN_TERM), value);
}

void Env::remove_categorical(std::vector<Term> conditions, std::vector<Term> vars,
                             std::vector<long_64> values) {
    const Live use = changing(Facade::HINT);
    // Entry i of the three lists forms one removal, so the lengths must agree. For lists of 3, 3
    // and 2 entries the call is refused as a whole and no removal is recorded.
    if (vars.size() != conditions.size() || vars.size() != values.size())
        refuse(REMOVE_CATEGORICAL_SIZES);
    std::vector<Tarvex_Impl::TermWrapper*> c = own(conditions, FOREIGN_TERM);
    impl->appendCategoricalConditions(std::move(c), own(vars, FOREIGN_TERM), std::move(values));
}

}  // namespace Tarvex

namespace Tarvex {

// Used for the term operands of comparisons and postings. It adds one rule to own(): a term whose
// value is a distribution has to be aggregated to a single number before it can be compared.
Tarvex_Impl::TermWrapper* Env::comparable(const Term& t) {
    Tarvex_Impl::TermWrapper* w = own(t, CONSTRAINT_FOREIGN);
    if (!w->isDeterministic()) refuse(NOT_DETERMINISTIC);
    return w;
}

// A constraint is held as a TermWrapper, its penalty, so it passes the same two checks as a term,
// with texts that speak of constraints.
Tarvex_Impl::TermWrapper* Env::own(const Constraint& c) {
    Live e = live();
    if (c.impl == nullptr) refuse(Facade::EMPTY_CONSTRAINT);
    if (c.impl->getEnvironment() != e) refuse(CONSTRAINTS_FOREIGN);
    return c.impl;
}

// Both operands are checked, left first, before the number becomes a constant.
#define TARVEX_COMPARISON(NAME, MAKE)                                                  \
    Constraint Env::NAME(Term a, Term b) {                                             \
        Live e = changing(Facade::BUILD_CONSTRAINT);                                   \
        Tarvex_Impl::TermWrapper* left = comparable(a);                                \
        Tarvex_Impl::TermWrapper* right = comparable(b);                               \
        Constraint result;                                                             \
        result.impl = e->MAKE(left, right);                                            \
        return result;                                                                 \
    }                                                                                  \
    template <class T, EnableScalar<T>>                                                \
    Constraint Env::NAME(Term a, T b) {                                                \
        Live e = changing(Facade::BUILD_CONSTRAINT);                                   \
        Tarvex_Impl::TermWrapper* left = comparable(a);                                \
        checkBound(#NAME, "term_b", b);                                                \
        Constraint result;                                                             \
        result.impl = e->MAKE(left, e->createConstant(DataStructures::Value(b)));      \
        return result;                                                                 \
    }                                                                                  \
    template <class T, EnableScalar<T>>                                                \
    Constraint Env::NAME(T a, Term b) {                                                \
        Live e = changing(Facade::BUILD_CONSTRAINT);                                   \
        Tarvex_Impl::TermWrapper* right = comparable(b);                               \
        checkBound(#NAME, "term_a", a);                                                \
        Constraint result;                                                             \
        result.impl = e->MAKE(e->createConstant(DataStructures::Value(a)), right);     \
        return result;                                                                 \
    }                                                                                  \
    template Constraint Env::NAME<int>(Term, int);                                     \
    template Constraint Env::NAME<long>(Term, long);                                   \
    template Constraint Env::NAME<float>(Term, float);                                 \
    template Constraint Env::NAME<double>(Term, double);                               \
    template Constraint Env::NAME<int>(int, Term);                                     \
    template Constraint Env::NAME<long>(long, Term);                                   \
    template Constraint Env::NAME<float>(float, Term);                                 \
    template Constraint Env::NAME<double>(double, Term);

// Makes one enforce_ function for two terms, for a number on the right and for a number on the
// left. Handles, bound and name are checked before createConstant runs, so a refused call leaves
// no unused constant behind. #NAME puts the public name, such as enforce_leq, into the messages.
#define TARVEX_POSTING(NAME, ADD)                                                      \
    void Env::NAME(Term a, Term b, std::string name) {                                 \
        Live e = changing(Facade::POST);                                               \
        Tarvex_Impl::TermWrapper* left = comparable(a);                                \
        Tarvex_Impl::TermWrapper* right = comparable(b);                               \
        checkName(#NAME, "name", name);                                                \
        e->ADD(left, right, std::move(name));                                          \
    }                                                                                  \
    template <class T, EnableScalar<T>>                                                \
    void Env::NAME(Term a, T b, std::string name) {                                    \
        Live e = changing(Facade::POST);                                               \
        Tarvex_Impl::TermWrapper* left = comparable(a);                                \
        checkBound(#NAME, "term_b", b);                                                \
        checkName(#NAME, "name", name);                                                \
        e->ADD(left, e->createConstant(DataStructures::Value(b)), std::move(name));    \
    }                                                                                  \
    template <class T, EnableScalar<T>>                                                \
    void Env::NAME(T a, Term b, std::string name) {                                    \
        Live e = changing(Facade::POST);                                               \
        Tarvex_Impl::TermWrapper* right = comparable(b);                               \
        checkBound(#NAME, "term_a", a);                                                \
        checkName(#NAME, "name", name);                                                \
        e->ADD(e->createConstant(DataStructures::Value(a)), right, std::move(name));   \
    }                                                                                  \
    template void Env::NAME<int>(Term, int, std::string);                              \
    template void Env::NAME<long>(Term, long, std::string);                            \
    template void Env::NAME<float>(Term, float, std::string);                          \
    template void Env::NAME<double>(Term, double, std::string);                        \
    template void Env::NAME<int>(int, Term, std::string);                              \
    template void Env::NAME<long>(long, Term, std::string);                            \
    template void Env::NAME<float>(float, Term, std::string);                          \
    template void Env::NAME<double>(double, Term, std::string);

// The first argument is the public name, the second the method of the implementation. Each such
// line gives nine signatures: two terms, or a term with int, long, float or double on either side.
TARVEX_COMPARISON(leq, leq)
TARVEX_COMPARISON(lt, lt)
TARVEX_COMPARISON(geq, geq)
TARVEX_COMPARISON(gt, gt)
TARVEX_COMPARISON(eq, eq)
TARVEX_COMPARISON(neq, neq)
TARVEX_POSTING(enforce_leq, addLowerEqual)
TARVEX_POSTING(enforce_lt, addLower)
TARVEX_POSTING(enforce_geq, addGreaterEqual)
TARVEX_POSTING(enforce_gt, addGreater)
TARVEX_POSTING(enforce_eq, addEqual)
TARVEX_POSTING(enforce_neq, addNotEqual)

#undef TARVEX_POSTING
#undef TARVEX_COMPARISON

std::vector<Tarvex_Impl::TermWrapper*> Env::own(const std::vector<Constraint>& cons) {
    // As for a list of terms, this catches an ended environment when the list is empty and the
    // loop does not run.
    live();
    std::vector<Tarvex_Impl::TermWrapper*> penalties;
    penalties.reserve(cons.size());
    for (const Constraint& c : cons) penalties.push_back(own(c));
    return penalties;
}

Constraint Env::and_(std::vector<Constraint> cons) {
    Live e = changing(Facade::BUILD_CONSTRAINT);
    // The handles are resolved before the result is made, so an empty or foreign constraint throws
    // and nothing is built from the others.
    std::vector<Tarvex_Impl::TermWrapper*> penalties = own(cons);
    Constraint result;
    // The result is only a constraint that can be combined further; it is posted to the model when
    // it is passed to enforce().
    result.impl = e->andConstraint(std::move(penalties));
    return result;
}

Constraint Env::or_(std::vector<Constraint> cons) {
    Live e = changing(Facade::BUILD_CONSTRAINT);
    std::vector<Tarvex_Impl::TermWrapper*> penalties = own(cons);
    Constraint result;
    result.impl = e->orConstraint(std::move(penalties));
    return result;
}

void Env::enforce(Constraint c, std::string name) {
    Live e = changing(Facade::POST);
    // Checked before the name, so with both at fault the message is about the constraint.
    Tarvex_Impl::TermWrapper* penalty = own(c);
    checkName("enforce", "name", name);
    e->enforce(penalty, std::move(name));
}

void Env::unenforce(Constraint c) {
    Live e = changing(Facade::POST);
    Tarvex_Impl::TermWrapper* penalty = own(c);
    // The constraint is identified by its penalty wrapper and not by the name it was posted under.
    e->unenforceConstraint(penalty);
}

// A sum over a copy of the list as it stands: later postings do not reach it.
Term Env::infeasibility() { return Facade::termHandle(changing(Facade::BUILD)->infeasibilityPenalty()); }

// A sum up to and including 0.5 counts as fulfilled, so a small rounding residue such as 1e-9 does
// not turn the answer to false. The result is again a term, built by the comparison of a Term with
// a number.
Term Env::fulfills_all_constraints_posted_so_far() { return infeasibility() <= 0.5; }

}  // namespace Tarvex

namespace Tarvex {

// With the template below, this lets ifThenElse treat its branches alike: a term gives its checked
// wrapper, a number a new constant.
Tarvex_Impl::TermWrapper* Env::branch(const Term& t) { return own(t, IF_FOREIGN); }

template <class T>
Tarvex_Impl::TermWrapper* Env::branch(const T& x) {
    return impl->createConstant(DataStructures::Value(x));
}

// The environments of all term operands are compared before the first constant is made.
template <class T, class E>
Term Env::ifThenElse(const Term& c, const T& t, const E& e) {
    const Live use = changing(Facade::BUILD);
    // Asked before the environments are compared, so one empty operand gives an empty result even
    // if another one is foreign.
    if (emptyOperand(c) || emptyOperand(t) || emptyOperand(e)) return Term();
    Tarvex_Impl::TermWrapper* condition = own(c, IF_FOREIGN);
    // The returned wrapper is dropped, as branch() fetches it again. Without these two lines,
    // if_(c, 1, e) with a foreign e would make the constant 1 before it is refused.
    if constexpr (std::is_same<T, Term>::value) own(t, IF_FOREIGN);
    if constexpr (std::is_same<E, Term>::value) own(e, IF_FOREIGN);
    Tarvex_Impl::TermWrapper* then = branch(t);
    Tarvex_Impl::TermWrapper* otherwise = branch(e);
    // The order in the list carries the meaning: condition first, then the value for true, then
    // the value for false.
    return Facade::termHandle(impl->createIfTerm({condition, then, otherwise}));
}

Term Env::if_(Term c, Term t, Term e) { return ifThenElse(c, t, e); }

template <class T, EnableElement<T>>
Term Env::if_(Term c, Term t, T e) {
    return ifThenElse(c, t, e);
}

template <class T, EnableElement<T>>
Term Env::if_(Term c, T t, Term e) {
    return ifThenElse(c, t, e);
}

template <class T, class S, EnableElement<T>, EnableElement<S>>
Term Env::if_(Term c, T t, S e) {
    return ifThenElse(c, t, e);
}

// A scalar in one branch, with a Term in the other: one instantiation for each side.
#define TARVEX_IF_ONE_SCALAR(T)                        \
    template Term Env::if_<T>(Term, Term, T);          \
    template Term Env::if_<T>(Term, T, Term);
// T is the first branch and the second one runs through five types. The five uses below thus cover
// all 25 pairs of int, long, float, double and bool.
#define TARVEX_IF_TWO_SCALARS(T)                       \
    template Term Env::if_<T, int>(Term, T, int);      \
    template Term Env::if_<T, long>(Term, T, long);    \
    template Term Env::if_<T, float>(Term, T, float);  \
    template Term Env::if_<T, double>(Term, T, double); \
    template Term Env::if_<T, bool>(Term, T, bool);

TARVEX_IF_ONE_SCALAR(int)
TARVEX_IF_ONE_SCALAR(long)
TARVEX_IF_ONE_SCALAR(float)
TARVEX_IF_ONE_SCALAR(double)
TARVEX_IF_ONE_SCALAR(bool)
TARVEX_IF_TWO_SCALARS(int)
TARVEX_IF_TWO_SCALARS(long)
TARVEX_IF_TWO_SCALARS(float)
TARVEX_IF_TWO_SCALARS(double)
TARVEX_IF_TWO_SCALARS(bool)

#undef TARVEX_IF_TWO_SCALARS
#undef TARVEX_IF_ONE_SCALAR

// Each item becomes a categorical decision holding one allowed value per set.
Partition Env::makePartition(int sets, int numberOfItems, const std::vector<int>* init) {
    Live e = changing(Facade::DECLARE);
    // Only the number of sets is limited here, as it decides how many allowed values each item's
    // decision holds.
    if (sets > MOST_INTEGER_VALUES) refuse(TOO_MANY_SETS);
    // A null init means no starting assignment. Otherwise it points to the parameter of the
    // calling function, which stays alive until this call returns.
    if (init == nullptr) return Partition(e->createPartition(sets, numberOfItems));
    return Partition(e->createPartition(sets, numberOfItems, *init));
}

Partition Env::partition(int numberOfPartitions, int numberOfItems) {
    std::cout << "Tarvex::Env::partition(int,int)\n";
    return makePartition(numberOfPartitions, numberOfItems, nullptr);
}

Partition Env::partition(int numberOfPartitions, int numberOfItems, std::vector<int> init) {
    std::cout << "Tarvex::Env::partition(int,int,vector<int>)\n";
    return makePartition(numberOfPartitions, numberOfItems, &init);
}

// One set more than asked for: a packing leaves items in set numberOfSets unpacked.
Partition Env::packing(int numberOfSets, int numberOfItems) {
    std::cout << "Tarvex::ENv::packing(int,int)\n";
    // Adding 1 to INT_MAX would overflow, so that number is passed on unchanged and makePartition
    // refuses it as above the limit. packing(3, n) creates the sets 0 to 3, and set 3 takes what
    // is left out.
    return makePartition(numberOfSets < INT_MAX ? numberOfSets + 1 : numberOfSets, numberOfItems,
                         nullptr);
}

Partition Env::packing(int numberOfSets, int numberOfItems, std::vector<int> init) {
    std::cout << "Tarvex::ENv::packing(int,int)\n";
    // In init, an item that is to start unpacked has the index numberOfSets, the additional set.
    return makePartition(numberOfSets < INT_MAX ? numberOfSets + 1 : numberOfSets, numberOfItems,
                         &init);
}

SwitchCondition Env::switch_condition(Term cond, std::vector<Term> matches) {
    const Live use = changing(Facade::BUILD);
    std::cout << "Tarvex::Env::switch_condition(Term,vector<Term>)\n";
    std::vector<Tarvex_Impl::TermWrapper*> list;
    list.reserve(matches.size() + 1);
    // The condition has to be the first entry, with the matches behind it in their given order, so
    // match i stands at position i + 1. That is also the reason for the extra place reserved
    // above.
    list.push_back(own(cond, SWITCH_FOREIGN));
    for (const Term& m : matches) list.push_back(own(m, SWITCH_FOREIGN));
    return SwitchCondition(impl->createSwitchCondition(
        std::move(list), Tarvex_Impl::Env::SettableConstants::all));
}

SwitchCondition Env::switch_condition(Term cond, int n) {
    const Live use = changing(Facade::BUILD);
    std::cout << "Tarvex::Env::switch_condition(Term,int)\n";
    std::vector<Tarvex_Impl::TermWrapper*> list = {own(cond, SWITCH_FOREIGN)};
    // The matches are the constants 0 to n - 1: n = 3 gives the list cond, 0, 1, 2. With n at 0 or
    // below, the list holds the condition alone.
    for (int i = 0; i < n; ++i)
        list.push_back(impl->createConstant(DataStructures::Value(long_64(i))));
    return SwitchCondition(impl->createSwitchCondition(
        std::move(list), Tarvex_Impl::Env::SettableConstants::watched));
}

IntervalCondition Env::interval_condition(Term indicator) {
    const Live use = changing(Facade::BUILD);
    std::cout << "Tarvex::Env::interval_condition(Term)\n";
    std::cout << "condition for " << indicator.impl << std::endl;
    return IntervalCondition(impl->createIntervalCondition(own(indicator, INTERVAL_FOREIGN)));
}

// An empty handle gives an empty indicator.
Term Env::boolean(Partition part, int item, int partitionIndex) {
    const Live use = changing(Facade::BUILD);
    if (part.impl == nullptr) return Term();
    // own() has versions for terms and constraints but none for partitions, so the environments
    // are compared here. The two conditions below do the same.
    if (part.impl->getEnvironment() != impl) refuse(BOOL_FOREIGN);
    return Facade::termHandle(impl->createBoolean(part.impl, item, partitionIndex));
}

Term Env::boolean(SwitchCondition c, int caseIndex) {
    const Live use = changing(Facade::BUILD);
    if (c.impl == nullptr) return Term();
    if (c.impl->getEnvironment() != impl) refuse(BOOL_FOREIGN);
    // caseIndex goes on as it is; the implementation receives it together with the condition whose
    // cases it counts.
    return Facade::termHandle(impl->createBoolean(c.impl, caseIndex));
}

Term Env::boolean(IntervalCondition c, double low, double up) {
    const Live use = changing(Facade::BUILD);
    if (c.impl == nullptr) return Term();
    if (c.impl->getEnvironment() != impl) refuse(BOOL_FOREIGN);
    return Facade::termHandle(impl->createBoolean(c.impl, low, up));
}

}  // namespace Tarvex

namespace Tarvex {

bool Env::checkCollectionSwitchInputs(
    const std::vector<Term>& terms, const std::vector<SwitchCondition>& conditions,
    const std::vector<int>& cases, const std::string& collectionName,
    std::vector<Tarvex_Impl::TermWrapper*>& termsI,
    std::vector<Tarvex_Impl::SwitchConditionWrapper*>& conditionsI) {
    // The lengths are compared before a handle is touched, so a wrong length is reported even if
    // some handle is empty.
    if (conditions.size() != terms.size())
        refuse(collectionName, ": Number of SwitchConditions must match number of Terms!\n");
    if (cases.size() != terms.size())
        refuse(collectionName, ": Number of Cases must match number of Terms!\n");
    // The cases need no further work here, since they are plain numbers that the caller hands on
    // itself.
    return checkCollectionSwitchInputs(terms, conditions, collectionName, termsI, conditionsI);
}

// Every list is checked before anything is built; the lists handed on keep the terms'
// positions.
bool Env::checkCollectionSwitchInputs(
    const std::vector<Term>& terms, const std::vector<SwitchCondition>& conditions,
    const std::string& collectionName, std::vector<Tarvex_Impl::TermWrapper*>& termsI,
    std::vector<Tarvex_Impl::SwitchConditionWrapper*>& conditionsI) {
    // Repeated from the version above because the forms with a single caseIndex call this one
    // directly.
    if (conditions.size() != terms.size())
        refuse(collectionName, ": Number of SwitchConditions must match number of Terms!\n");
    // false stands for a handle without an environment and for nothing else; the other failures
    // throw.
    if (impl == nullptr) return false;
    const std::string foreignTerms =
        collectionName + ":  operator on terms that do not share the same environment!\n";
    // The text is kept in a local string, as c_str() would otherwise point into a temporary.
    // Wrappers are appended, so callers pass in empty lists, and entry i of both lists then
    // belongs to terms[i].
    for (const Term& t : terms) termsI.push_back(own(t, foreignTerms.c_str()));
    for (const SwitchCondition& c : conditions) {
        if (c.impl == nullptr) refuse(Facade::EMPTY_CONDITION);
        if (c.impl->getEnvironment() != impl)
            refuse(collectionName,
                   ":  operator has conditions that do not share the same environment!\n");
        conditionsI.push_back(c.impl);
    }
    return true;
}

bool Env::checkCollectionIntervalInputs(
    const std::vector<Term>& terms, const std::vector<IntervalCondition>& conditions, int lowSize,
    int upSize, const std::string& collectionName, std::vector<Tarvex_Impl::TermWrapper*>& termsI,
    std::vector<Tarvex_Impl::IntervalConditionWrapper*>& conditionsI) {
    const int n = static_cast<int>(terms.size());
    if (static_cast<int>(conditions.size()) != n)
        refuse(collectionName, ": Number of IntervalConditions must match number of Terms!\n");
    // The bounds themselves are not needed here, so just the lengths of the two lists are passed
    // in and compared.
    if (lowSize != n)
        refuse(collectionName, ": Number of Lower Bounds must match number of Terms!\n");
    if (upSize != n)
        refuse(collectionName, ": Number of Upper Bounds must match number of Terms!\n");
    return collectIntervalInputs(terms, conditions, collectionName,
                                 ":  operator on terms that do not share the same environment!\n",
                                 termsI, conditionsI);
}

bool Env::checkCollectionIntervalInputs(
    const std::vector<Term>& terms, const std::vector<IntervalCondition>& conditions,
    const std::string& collectionName, std::vector<Tarvex_Impl::TermWrapper*>& termsI,
    std::vector<Tarvex_Impl::IntervalConditionWrapper*>& conditionsI) {
    if (conditions.size() != terms.size())
        refuse(collectionName, ": Number of IntervalConditions must match number of Terms!\n");
    // This form serves one pair of bounds shared by all conditions, so there are no bound lists
    // whose length could differ.
    return collectIntervalInputs(terms, conditions, collectionName,
                                 ": operator on terms that do not share the same environment!\n",
                                 termsI, conditionsI);
}

bool Env::collectIntervalInputs(const std::vector<Term>& terms,
                                const std::vector<IntervalCondition>& conditions,
                                const std::string& collectionName, const char* termsText,
                                std::vector<Tarvex_Impl::TermWrapper*>& termsI,
                                std::vector<Tarvex_Impl::IntervalConditionWrapper*>& conditionsI) {
    // Second half of both interval checks. It walks the two lists separately, so it relies on its
    // callers having compared their lengths.
    if (impl == nullptr) return false;
    const std::string foreignTerms = collectionName + termsText;
    for (const Term& t : terms) termsI.push_back(own(t, foreignTerms.c_str()));
    for (const IntervalCondition& c : conditions) {
        if (c.impl == nullptr) refuse(Facade::EMPTY_CONDITION);
        if (c.impl->getEnvironment() != impl)
            refuse(collectionName,
                   ":  operator has conditions that do not share the same environment!\n");
        conditionsI.push_back(c.impl);
    }
    return true;
}

std::vector<Tarvex_Impl::TermWrapper*> Env::partitionTerms(const std::vector<Term>& terms,
                                                           const Partition& part,
                                                           const char* foreignText) {
    // The terms are resolved first, so with a bad term and a bad partition the message is about
    // the term.
    std::vector<Tarvex_Impl::TermWrapper*> termsI = own(terms, foreignText);
    // One partition covers the whole list, so a single check replaces the loop over conditions in
    // the switch and interval forms.
    if (part.impl == nullptr) refuse(Facade::EMPTY_CONDITION);
    if (part.impl->getEnvironment() != impl) refuse(PARTITION_FOREIGN);
    return termsI;
}

Term Env::aggregate_if(AggregatorType aggType, std::vector<Term> terms,
                       std::vector<SwitchCondition> conditions, std::vector<int> cases) {
    const Live use = changing(Facade::BUILD);
    std::cout << "Tarvex::Env::aggregate_if(vector<Tarvex::Term>,vector<SwitchCondition>,"
                 "vector<int>)\n"
              << std::flush;
    // Without terms the kind of aggregate alone decides the result. The return comes before the
    // length checks, so conditions and cases given along with an empty list are not looked at.
    if (terms.empty()) return Facade::termHandle(impl->emptyAggregator(aggType));
    std::vector<Tarvex_Impl::TermWrapper*> termsI;
    std::vector<Tarvex_Impl::SwitchConditionWrapper*> conditionsI;
    // The answer is not read: it is false only for a null impl, and changing() has refused that
    // already. Bad input leaves by exception.
    checkCollectionSwitchInputs(terms, conditions, cases, "aggregate_if", termsI, conditionsI);
    return Facade::termHandle(impl->createAggregator(aggType, termsI, conditionsI, std::move(cases)));
}

Term Env::aggregate_if(AggregatorType aggType, std::vector<Term> terms,
                       std::vector<SwitchCondition> conditions, int caseIndex) {
    const Live use = changing(Facade::BUILD);
    std::cout << "Tarvex::Env::aggregate_if(vector<Tarvex::Term>,vector<Tarvex::SwitchCondition>,"
                 "vector<int>)\n";
    if (terms.empty()) return Facade::termHandle(impl->emptyAggregator(aggType));
    std::vector<Tarvex_Impl::TermWrapper*> termsI;
    std::vector<Tarvex_Impl::SwitchConditionWrapper*> conditionsI;
    checkCollectionSwitchInputs(terms, conditions, "aggregate_if", termsI, conditionsI);
    // One caseIndex applies to all conditions, in place of a list with one case per term.
    return Facade::termHandle(impl->createAggregator(aggType, termsI, conditionsI, caseIndex));
}

Term Env::aggregate_if(AggregatorType aggType, std::vector<Term> terms,
                       std::vector<IntervalCondition> conditions, std::vector<double> low,
                       std::vector<double> up) {
    const Live use = changing(Facade::BUILD);
    std::cout << "Tarvex::Env::aggregate_if(vector<Tarvex::Term>,vector<IntervalCondition>,"
                 "vector<double>,vector<double>)\n";
    if (terms.empty()) return Facade::termHandle(impl->emptyAggregator(aggType));
    std::vector<Tarvex_Impl::TermWrapper*> termsI;
    std::vector<Tarvex_Impl::IntervalConditionWrapper*> conditionsI;
    checkCollectionIntervalInputs(terms, conditions, static_cast<int>(low.size()),
                                  static_cast<int>(up.size()), "aggregate_if", termsI,
                                  conditionsI);
    // The lists of bounds are moved only now, after their sizes have been read for the check
    // above.
    return Facade::termHandle(
        impl->createAggregator(aggType, termsI, conditionsI, std::move(low), std::move(up)));
}

Term Env::aggregate_if(AggregatorType aggType, std::vector<Term> terms,
                       std::vector<IntervalCondition> conditions, double low, double up) {
    const Live use = changing(Facade::BUILD);
    std::cout << "Tarvex::Env::aggregate_if(vector<Tarvex::Term>,vector<IntervalCondition>,double,"
                 "double)\n";
    if (terms.empty()) return Facade::termHandle(impl->emptyAggregator(aggType));
    std::vector<Tarvex_Impl::TermWrapper*> termsI;
    std::vector<Tarvex_Impl::IntervalConditionWrapper*> conditionsI;
    checkCollectionIntervalInputs(terms, conditions, "aggregate_if", termsI, conditionsI);
    // low and up are a single pair that applies to all conditions.
    return Facade::termHandle(impl->createAggregator(aggType, termsI, conditionsI, low, up));
}

Term Env::aggregate_if(AggregatorType aggType, std::vector<Term> terms, Partition part, int i) {
    const Live use = changing(Facade::BUILD);
    std::cout << "Tarvex::Env::aggregate_if(vector<Tarvex::Term>,Tarvex::Partition,int)\n";
    if (terms.empty()) return Facade::termHandle(impl->emptyAggregator(aggType));
    // The partition itself supplies the condition for the terms, so there is no list of conditions
    // to match in length.
    std::vector<Tarvex_Impl::TermWrapper*> termsI =
        partitionTerms(terms, part, AGGREGATE_IF_FOREIGN);
    return Facade::termHandle(impl->createAggregator(aggType, termsI, part.impl, i));
}

// Repeats the five forms of aggregate_if under one name with the aggregate fixed. A form added to
// aggregate_if becomes available under these names only when it is added here too.
#define TARVEX_CONDITIONAL_AGGREGATE(NAME, CODE)                                             \
    Term Env::NAME(std::vector<Term> terms, std::vector<SwitchCondition> conditions,         \
                   std::vector<int> cases) {                                                 \
        return aggregate_if(CODE, std::move(terms), std::move(conditions), std::move(cases)); \
    }                                                                                        \
    Term Env::NAME(std::vector<Term> terms, std::vector<SwitchCondition> conditions,         \
                   int caseIndex) {                                                          \
        return aggregate_if(CODE, std::move(terms), std::move(conditions), caseIndex);       \
    }                                                                                        \
    Term Env::NAME(std::vector<Term> terms, std::vector<IntervalCondition> conditions,       \
                   std::vector<double> low, std::vector<double> up) {                        \
        return aggregate_if(CODE, std::move(terms), std::move(conditions), std::move(low),   \
                            std::move(up));                                                  \
    }                                                                                        \
    Term Env::NAME(std::vector<Term> terms, std::vector<IntervalCondition> conditions,       \
                   double low, double up) {                                                  \
        return aggregate_if(CODE, std::move(terms), std::move(conditions), low, up);         \
    }                                                                                        \
    Term Env::NAME(std::vector<Term> terms, Partition part, int i) {                         \
        return aggregate_if(CODE, std::move(terms), part, i);                                \
    }

TARVEX_CONDITIONAL_AGGREGATE(and_if, Aand)
TARVEX_CONDITIONAL_AGGREGATE(max_if, Amax)
TARVEX_CONDITIONAL_AGGREGATE(mean_if, Amean)
TARVEX_CONDITIONAL_AGGREGATE(min_if, Amin)
TARVEX_CONDITIONAL_AGGREGATE(norm1_if, Anorm1)
TARVEX_CONDITIONAL_AGGREGATE(average_absolute_value_if, Aaav)
TARVEX_CONDITIONAL_AGGREGATE(norm2_if, Anorm2)
TARVEX_CONDITIONAL_AGGREGATE(rmsv_if, Armsv)
TARVEX_CONDITIONAL_AGGREGATE(or_if, Aor)
TARVEX_CONDITIONAL_AGGREGATE(prod_if, Aprod)
TARVEX_CONDITIONAL_AGGREGATE(sample_variance_if, AsampleVar)
TARVEX_CONDITIONAL_AGGREGATE(geometric_mean_if, AgeoMean)
TARVEX_CONDITIONAL_AGGREGATE(standard_deviation_if, Astdev)
TARVEX_CONDITIONAL_AGGREGATE(sum_if, Asum)
TARVEX_CONDITIONAL_AGGREGATE(variance_if, Avar)
TARVEX_CONDITIONAL_AGGREGATE(argmax_if, Aargmax)
TARVEX_CONDITIONAL_AGGREGATE(argmin_if, Aargmin)

#undef TARVEX_CONDITIONAL_AGGREGATE

Term Env::relative_frequency(Term threshold, std::vector<Term> terms, int geq) {
    const Live use = changing(Facade::BUILD);
    // Resolved in a line of its own, so the threshold is checked before the terms.
    Tarvex_Impl::TermWrapper* t = own(threshold, FREQUENCY_FOREIGN);
    return Facade::termHandle(impl->aggregateFrequency(t, own(terms, FREQUENCY_FOREIGN), geq));
}

Term Env::relative_frequency_if(Term threshold, std::vector<Term> terms, int geq,
                                std::vector<SwitchCondition> conditions, std::vector<int> cases) {
    const Live use = changing(Facade::BUILD);
    std::vector<Tarvex_Impl::TermWrapper*> termsI;
    std::vector<Tarvex_Impl::SwitchConditionWrapper*> conditionsI;
    // Unlike aggregate_if, there is no early return for an empty list: with conditions and cases
    // empty too, the lengths agree and the call goes on to aggregateFrequency.
    if (!checkCollectionSwitchInputs(terms, conditions, cases, "relative_frequency_if", termsI,
                                     conditionsI))
        return Term();
    // Comes after the lists, so a wrong length or a foreign term is reported before a bad
    // threshold. The partition form checks the threshold first.
    Tarvex_Impl::TermWrapper* t = own(threshold, FREQUENCY_IF_FOREIGN);
    return Facade::termHandle(impl->aggregateFrequency(t, termsI, geq, conditionsI, std::move(cases)));
}

Term Env::relative_frequency_if(Term threshold, std::vector<Term> terms, int geq,
                                std::vector<SwitchCondition> conditions, int caseIndex) {
    const Live use = changing(Facade::BUILD);
    std::vector<Tarvex_Impl::TermWrapper*> termsI;
    std::vector<Tarvex_Impl::SwitchConditionWrapper*> conditionsI;
    if (!checkCollectionSwitchInputs(terms, conditions, "relative_frequency_if", termsI,
                                     conditionsI))
        return Term();
    Tarvex_Impl::TermWrapper* t = own(threshold, FREQUENCY_IF_FOREIGN);
    return Facade::termHandle(impl->aggregateFrequency(t, termsI, geq, conditionsI, caseIndex));
}

Term Env::relative_frequency_if(Term threshold, std::vector<Term> terms, int geq,
                                std::vector<IntervalCondition> conditions,
                                std::vector<double> low, std::vector<double> up) {
    const Live use = changing(Facade::BUILD);
    std::vector<Tarvex_Impl::TermWrapper*> termsI;
    std::vector<Tarvex_Impl::IntervalConditionWrapper*> conditionsI;
    if (!checkCollectionIntervalInputs(terms, conditions, static_cast<int>(low.size()),
                                       static_cast<int>(up.size()), "relative_frequncy_if",
                                       termsI, conditionsI))
        return Term();
    Tarvex_Impl::TermWrapper* t = own(threshold, FREQUENCY_IF_FOREIGN);
    return Facade::termHandle(
        impl->aggregateFrequency(t, termsI, geq, conditionsI, std::move(low), std::move(up)));
}

Term Env::relative_frequency_if(Term threshold, std::vector<Term> terms, int geq,
                                std::vector<IntervalCondition> conditions, double low,
                                double up) {
    const Live use = changing(Facade::BUILD);
    std::vector<Tarvex_Impl::TermWrapper*> termsI;
    std::vector<Tarvex_Impl::IntervalConditionWrapper*> conditionsI;
    if (!checkCollectionIntervalInputs(terms, conditions, "relative_frequncy_if", termsI,
                                       conditionsI))
        return Term();
    Tarvex_Impl::TermWrapper* t = own(threshold, FREQUENCY_IF_FOREIGN);
    return Facade::termHandle(impl->aggregateFrequency(t, termsI, geq, conditionsI, low, up));
}

Term Env::relative_frequency_if(Term threshold, std::vector<Term> terms, int geq,
                                Partition part, int i) {
    const Live use = changing(Facade::BUILD);
    Tarvex_Impl::TermWrapper* t = own(threshold, FREQUENCY_IF_FOREIGN);
    std::vector<Tarvex_Impl::TermWrapper*> termsI =
        partitionTerms(terms, part, FREQUENCY_PARTITION_FOREIGN);
    return Facade::termHandle(impl->aggregateFrequency(t, termsI, geq, part.impl, i));
}

std::vector<Term> Env::ith_value(Term index, std::vector<Term> terms, bool maxi) {
    const Live use = changing(Facade::BUILD);
    std::cout << "Tarvex::Env::ith_value(Tarvex::Term, vector<Tarvex::Term>)\n";
    std::cout << "termssize " << terms.size() << std::endl;
    Tarvex_Impl::TermWrapper* rank = own(index, ITH_FOREIGN);
    std::vector<Tarvex_Impl::TermWrapper*> result =
        impl->createIthValue(rank, own(terms, ITH_FOREIGN), maxi);
    // The first two wrappers of the result become a list of two handles. The implementation must
    // deliver at least two, as operator[] does not check.
    return {Facade::termHandle(result[0]), Facade::termHandle(result[1])};
}

// Takes the rank as a plain number and passes it on without making a constant of it. It is used
// below with int and long, in this same source, so no explicit instantiation is needed.
template <class T>
std::vector<Term> Env::ith_value(T index, std::vector<Term> terms, bool maxi) {
    const Live use = changing(Facade::BUILD);
    std::cout << "Tarvex::Env::ith_value(int, vector<Tarvex::Term>)\n";
    std::cout << "termssize " << terms.size() << std::endl;
    std::vector<Tarvex_Impl::TermWrapper*> result =
        impl->createIthValue(index, own(terms, ITH_FOREIGN), maxi);
    return {Facade::termHandle(result[0]), Facade::termHandle(result[1])};
}

std::vector<Term> Env::ith_smallest_value(Term index, std::vector<Term> terms) {
    // index is a Term, for which the ordinary ith_value and the template fit equally well; the
    // ordinary one is preferred, and the rank is checked by own().
    return ith_value(index, std::move(terms), false);
}

std::vector<Term> Env::ith_smallest_value(int index, std::vector<Term> terms) {
    // The last argument sets the direction: false counts from the smallest value, and the
    // ith_largest_value calls pass true.
    return ith_value(index, std::move(terms), false);
}

std::vector<Term> Env::ith_smallest_value(long index, std::vector<Term> terms) {
    return ith_value(index, std::move(terms), false);
}

std::vector<Term> Env::ith_largest_value(Term index, std::vector<Term> terms) {
    return ith_value(index, std::move(terms), true);
}

std::vector<Term> Env::ith_largest_value(int index, std::vector<Term> terms) {
    return ith_value(index, std::move(terms), true);
}

std::vector<Term> Env::ith_largest_value(long index, std::vector<Term> terms) {
    return ith_value(index, std::move(terms), true);
}

Term Env::scalar_product(std::vector<Term> a, std::vector<Term> b) {
    const Live use = changing(Facade::BUILD);
    // Must be settled before the lists are joined, because afterwards nothing in the single list
    // shows where b begins.
    if (a.size() != b.size()) refuse(SCALAR_PRODUCT_SIZES);
    std::vector<Tarvex_Impl::TermWrapper*> list = own(a, SCALAR_PRODUCT_FOREIGN);
    std::vector<Tarvex_Impl::TermWrapper*> second = own(b, SCALAR_PRODUCT_FOREIGN);
    // The implementation gets one list with b behind a, so for n pairs the partners stand at i and
    // n + i. With a = {x, y} and b = {u, v} it is x, y, u, v, which pairs x with u and y with v.
    list.insert(list.end(), second.begin(), second.end());
    return Facade::termHandle(impl->createScalarProduct(std::move(list)));
}

}  // namespace Tarvex
