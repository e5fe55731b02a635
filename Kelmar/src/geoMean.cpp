#include "geoMean.h"

#include <cmath>
#include <iostream>
#include <utility>

namespace Tarvex_Impl {

using DataStructures::Value;

namespace {

// The plain, switch and partition forms announce themselves; the interval forms do not.
void traceGeoMeanConstruction(const AggregateConditions& cond) {
    if (cond.isInterval()) return;
    Utilities::TraceLine(std::cout) << "GeoMean" << cond.signature();
}

}  // namespace

GeoMean::GeoMean(Env* e, std::vector<Term*> c)
    : GeoMean(e, std::move(c), AggregateConditions()) {}

GeoMean::GeoMean(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f,
                 std::vector<int> caseIndex)
    : GeoMean(e, std::move(c), AggregateConditions(std::move(f), std::move(caseIndex))) {}

GeoMean::GeoMean(Env* e, std::vector<Term*> c, std::vector<SwitchConditional*> f, int caseIndex)
    : GeoMean(e, std::move(c), AggregateConditions(std::move(f), caseIndex)) {}

GeoMean::GeoMean(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f,
                 std::vector<double> low, std::vector<double> up)
    : GeoMean(e, std::move(c), AggregateConditions(std::move(f), std::move(low), std::move(up))) {}

GeoMean::GeoMean(Env* e, std::vector<Term*> c, std::vector<IntervalConditional*> f, double low,
                 double up)
    : GeoMean(e, std::move(c), AggregateConditions(std::move(f), low, up)) {}

GeoMean::GeoMean(Env* e, std::vector<Term*> c, Partition* partition, int partitionIndex)
    : GeoMean(e, std::move(c), AggregateConditions(partition, partitionIndex)) {}

GeoMean::GeoMean(Env* e, std::vector<Term*> c, const AggregateConditions& cond)
    : EnvObject(e), AggregateTerm<GeoMean>(e, std::move(c), cond), logSum(0), logError(0),
      zeros(0), negatives(0), undefineds(0), irregulars(0), lastUpdateFull(false),
      shares(child.size(), Share{0, 0}) {
    traceGeoMeanConstruction(cond);
    finishConstruction(cond);
}

GeoMean::~GeoMean() {}

namespace {

const unsigned char ZERO = 1;
const unsigned char NEGATIVE = 2;
const unsigned char UNDEFINED = 4;
const unsigned char IRREGULAR = 8;

}  // namespace

void GeoMean::foldIn(int i, const Value& v) { count(i, v); }

void GeoMean::foldOut(int i, const Value&) { uncount(i); }

// Neumaier's compensated summation.
void GeoMean::addLog(double x) {
    const double t = logSum + x;
    logError += std::fabs(logSum) >= std::fabs(x) ? (logSum - t) + x : (x - t) + logSum;
    logSum = t;
}

// Only an exact 0 is a zero: a value below the tolerance takes part with its logarithm, so that
// the mean of positive values is the exact one.
void GeoMean::count(int i, const Value& v) {
    Share& s = shares[static_cast<size_t>(i)];
    const double x = v.getDoubleValue();
    s.kinds = v.taints() ? UNDEFINED : 0;
    s.log = 0;
    if (!std::isfinite(x)) {
        s.kinds |= IRREGULAR;
    } else if (x == 0) {
        s.kinds |= ZERO;
    } else {
        if (x < 0) s.kinds |= NEGATIVE;
        s.log = std::log(std::fabs(x));
        addLog(s.log);
    }
    zeros += (s.kinds & ZERO) != 0;
    negatives += (s.kinds & NEGATIVE) != 0;
    undefineds += (s.kinds & UNDEFINED) != 0;
    irregulars += (s.kinds & IRREGULAR) != 0;
}

void GeoMean::uncount(int i) {
    const Share& s = shares[static_cast<size_t>(i)];
    if (s.log != 0) addLog(-s.log);
    zeros -= (s.kinds & ZERO) != 0;
    negatives -= (s.kinds & NEGATIVE) != 0;
    undefineds -= (s.kinds & UNDEFINED) != 0;
    irregulars -= (s.kinds & IRREGULAR) != 0;
}

void GeoMean::countActive(bool byIndex) {
    logSum = 0;
    logError = 0;
    zeros = 0;
    negatives = 0;
    undefineds = 0;
    irregulars = 0;
    auto countChild = [&](int i) { count(i, childAt(i)->getValue()); };
    if (byIndex)
        forEachActiveByIndex(countChild);
    else
        forEachActive(countChild);
}

Value GeoMean::irregularValue() const {
    double logs = 0;
    forEachActive([&](int i) { logs += std::log(std::fabs(childAt(i)->getValue().getDoubleValue())); });
    return Value(std::exp(logs / static_cast<double>(numberActive())));
}

// A positive mean carries the flag of an undefined (or NaN) child; a zero child makes it 0
// whatever the others carry, as a zero factor does a product. Otherwise a negative child has
// no real root to take part with: the number stays (0 for an odd count of them), flagged.
void GeoMean::determineValue() {
    const int k = numberActive();
    if (k == 0) {
        value = Value(1.0);
        return;
    }
    if (zeros > 0) {
        value = Value(long_64(0));
        return;
    }
    if (negatives % 2 != 0) {
        value = Value(long_64(0), DataStructures::undefined);
        return;
    }
    value = irregulars > 0 ? irregularValue()
                           : Value(std::exp((logSum + logError) / static_cast<double>(k)));
    if (undefineds > 0 || negatives > 0) value.setUndefined();
}

// A child switched off since it reported has been taken out already. The running sum of
// logarithms rounds, so a scenario of an exact evaluation counts in full.
Value GeoMean::update(bool init) {
    oldValue = value;
    const bool full = init || manyChildrenChanged() || recountsScenarios();
    if (full) {
        countActive(false);
    } else {
        forEachActiveChange([&](int i) {
            uncount(i);
            count(i, childAt(i)->getValue());
        });
    }
    lastUpdateFull = full;
    determineValue();
    todo.clear();
    if (!init) notifyParents();
    Utilities::TraceLine line(std::cout);
    line << "UPDATE VALUE IS " << value;
    line.endl();
    return value;
}

bool GeoMean::recount() {
    countActive(true);
    determineValue();
    todo.clear();
    return true;
}

Value GeoMean::fromScratch() {
    oldValue = value;
    recount();
    notifyParents();
    return value;
}

// A positive value takes part with its own logarithm however small; zero and negative values
// keep the logarithm's undefined substitute.
Value GeoMean::aggregate(const std::vector<Value>& values) {
    Value sum(0.0);
    for (const Value& v : values) {
        const double x = v.getDoubleValue();
        sum += x > 0 ? Value(std::log(x), v.getType()) : DataStructures::log(v);
    }
    sum = sum / static_cast<double>(values.size());
    return DataStructures::exp(sum);
}

}  // namespace Tarvex_Impl
