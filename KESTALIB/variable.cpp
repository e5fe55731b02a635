/*
 * Sets up the domain of a decision, tests values against it within a tolerance, and settles or
 * describes them. The constructors round the bounds of whole-number kinds inwards before they list
 * or check values, and the later methods rely on that. catOAllowed keeps the declared values,
 * while catAllowed is a working copy that reset() restores from it.
 */
#include "variable.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>

#include "general_includes.h"
#include "internalError.h"

namespace Dialectic {

Variable::Variable()
    : type(continuous), low(0), high(1), length(1), collIndex(-1), index(-1) {}

Variable::Variable(VarType t, double l, double h)
    : type(t), low(l), high(h), length(h - l), collIndex(-1), index(-1) {
    // These kinds need a place in a collection, which only their own constructors set.
    if (t == permutation || t == ccomb) throw std::runtime_error(internalErrorText(229));
    TARVEX_ASSERT(length >= 0);
    if (t == continuous) return;
    roundInward();
    // An ordinal range of at most three values, such as 1 to 3, is kept as an explicit list, so
    // from here on type may differ from t.
    if (type == ordinal && length <= 2.0) type = categorical;
    if (type != categorical) return;
    // A range without a whole number, such as 0.2 to 0.8, rounds to low 1 and high 0: length is
    // -1, count 0 and the list empty.
    const long count = static_cast<long>(length + 1);
    catAllowed.reserve(static_cast<size_t>(count));
    for (long i = 0; i < count; ++i) {
        const long v = static_cast<long>(low + static_cast<double>(i));
        TARVEX_ASSERT(v <= high);
        catAllowed.push_back(v);
    }
    catOAllowed = catAllowed;
    allowedAscending = true;
}

Variable::Variable(double l, double h, std::vector<long> allowed)
    : type(categorical), low(l), high(h), length(h - l), catAllowed(allowed),
      catOAllowed(allowed), collIndex(-1), index(-1) {
    TARVEX_ASSERT(length >= 0);
    roundInward();
    // Compared with the rounded bounds: for 0.5 to 3.5 the values 1 to 3 pass and 4 is refused.
    for (long v : catAllowed) {
        const double d = static_cast<double>(v);
        if (d < low || d > high) throw std::runtime_error(internalErrorText(200));
    }
    allowedAscending = std::is_sorted(catOAllowed.begin(), catOAllowed.end());
}

Variable::Variable(int n, int pInd, int ind, bool)
    : type(permutation), low(0), high(n - 1), length(n - 1), collIndex(pInd), index(ind) {
    TARVEX_ASSERT(length >= 0);
    roundInward();
    for (int i = 0; i < n; ++i) catAllowed.push_back(i);
    catOAllowed = catAllowed;
    allowedAscending = true;
}

Variable::Variable(int n, int ind)
    : type(ccomb), low(0), high(1), length(1), collIndex(n), index(ind) {}

Variable::Violation Variable::violation(double x) const {
    const double eps = Utilities::EPSILON;
    // Written as a negation because comparisons with NaN are false, which puts NaN outside the
    // bounds.
    if (!(x <= high + eps && x >= low - eps)) return outsideBounds;
    if (type == continuous || type == ccomb) return none;
    if (std::fabs(x - std::round(x)) > eps) return notWhole;
    if (type != categorical) return none;
    return isAllowed(x) ? none : notAllowed;
}

// x lies within the tolerance of a whole number, so the only declared value that can lie that
// close is that whole number itself.
bool Variable::isAllowed(double x) const {
    const double eps = Utilities::EPSILON;
    const auto near = [&](long a) { return std::fabs(x - static_cast<double>(a)) < eps; };
    // Searches the declared list, so a value currently absent from catAllowed still passes. A list
    // given out of order needs the linear search, as lower_bound requires ascending values.
    if (!allowedAscending) return std::any_of(catOAllowed.begin(), catOAllowed.end(), near);
    const auto at = std::lower_bound(catOAllowed.begin(), catOAllowed.end(),
                                     static_cast<long>(std::round(x)));
    return at != catOAllowed.end() && near(*at);
}

double Variable::settled(double x) const {
    // Clamping first is enough: bounds of whole-number kinds are whole, so rounding cannot leave
    // them again.
    const double c = clamp(x);
    return type == continuous || type == ccomb ? c : std::round(c);
}

std::string Variable::domainText() const {
    // + 0.0: a bound rounded inwards to -0 reads 0
    const std::string range =
        Utilities::shortestText(low + 0.0) + " to " + Utilities::shortestText(high + 0.0);
    if (type == continuous || type == ccomb) return "a number from " + range;
    // A categorical decision over its whole range says so rather than listing every value.
    if (type != categorical || catOAllowed.size() == static_cast<size_t>(length + 1))
        return "a whole number from " + range;
    const size_t shown = 20;
    std::ostringstream text;
    text << "one of ";
    for (size_t i = 0; i < catOAllowed.size() && i < shown; ++i)
        text << (i == 0 ? "" : ", ") << catOAllowed[i];
    // With 25 values the first 20 are listed, followed by the total.
    if (catOAllowed.size() > shown) text << ", ... (" << catOAllowed.size() << " values)";
    return text.str();
}

void Variable::reset() {
    TARVEX_ASSERT(type == categorical);
    catAllowed = catOAllowed;
}

// The tolerance absorbs bounds that miss a whole number by rounding noise only.
void Variable::roundInward() {
    // A low bound just above 1, by less than EPSILON, stays 1 instead of becoming 2.
    low = std::ceil(low - Utilities::EPSILON);
    high = std::floor(high + Utilities::EPSILON);
    length = high - low;
}

}  // namespace Dialectic
