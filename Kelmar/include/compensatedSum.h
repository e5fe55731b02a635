#ifndef KELMAR_COMPENSATEDSUM_H
#define KELMAR_COMPENSATEDSUM_H

#include <cmath>

namespace Tarvex_Impl {

// A sum of doubles with the rounding error of its additions carried apart (Neumaier's
// compensated summation): the total of many terms is within about one rounding of the exact
// sum, whatever their number.
class CompensatedSum {
public:
    void add(double x) {
        const double t = sum + x;
        error += std::fabs(sum) >= std::fabs(x) ? (sum - t) + x : (x - t) + sum;
        sum = t;
    }
    // An infinite sum leaves a NaN in the error.
    double total() const { return std::isfinite(sum) ? sum + error : sum; }

private:
    double sum = 0;
    double error = 0;
};

}  // namespace Tarvex_Impl

#endif
