#include "env.h"

namespace Tarvex {

// The incremental operations do nothing unless an evaluator provides its own.
double UserEvalTerm::inc_evaluate(std::vector<int>, std::vector<double>, std::vector<double>) {
    return 0.0;
}

UserEvalTerm::~UserEvalTerm() {}

IncPair UserEvalVector::inc_recompute(std::vector<int>, std::vector<double>, std::vector<double>) {
    return IncPair();
}

UserEvalVector::~UserEvalVector() {}
UserTermFactory::~UserTermFactory() {}
UserVectorFactory::~UserVectorFactory() {}
UserDistribution::~UserDistribution() {}
UserVectorDistribution::~UserVectorDistribution() {}
UserStochTerm::~UserStochTerm() {}
UserStochVector::~UserStochVector() {}

}  // namespace Tarvex
