/*
 * Supplies the default bodies of the interfaces that users implement. Incremental evaluation
 * returns a neutral result, and each exact_sample_n forwards to sample_n and wraps the doubles as
 * real samples. A sampler that wants to deliver integers has to provide its own exact_sample_n.
 */
#include "env.h"

#include <iterator>
#include <utility>

namespace Tarvex {

namespace {

// The move iterators hand each row's buffer to its UserSample, so the doubles are not copied.
std::vector<UserSample> realRows(std::vector<std::vector<double>> rows) {
    return std::vector<UserSample>(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
}

}  // namespace

// The incremental operations do nothing unless an evaluator provides its own.
double UserEvalTerm::inc_evaluate(std::vector<int>, std::vector<double>, std::vector<double>) {
    return 0.0;
}

UserEvalTerm::~UserEvalTerm() {}

IncPair UserEvalVector::inc_recompute(std::vector<int>, std::vector<double>, std::vector<double>) {
    // An empty pair names no positions, so UserDefinedVector::update sets no output.
    return IncPair();
}

UserEvalVector::~UserEvalVector() {}
UserTermFactory::~UserTermFactory() {}
UserVectorFactory::~UserVectorFactory() {}
// A sampler that gives only doubles draws reals.
UserSample UserDistribution::exact_sample_n(int n) { return UserSample(sample_n(n)); }

std::vector<UserSample> UserVectorDistribution::exact_sample_n(int n) { return realRows(sample_n(n)); }

UserSample UserStochTerm::exact_sample_n(std::vector<double> values, int n) {
    return UserSample(sample_n(std::move(values), n));
}

std::vector<UserSample> UserStochVector::exact_sample_n(std::vector<double> values, int n) {
    return realRows(sample_n(std::move(values), n));
}

UserDistribution::~UserDistribution() {}
UserVectorDistribution::~UserVectorDistribution() {}
UserStochTerm::~UserStochTerm() {}
UserStochVector::~UserStochVector() {}

}  // namespace Tarvex
