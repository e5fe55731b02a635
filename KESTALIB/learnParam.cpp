#include "learnParam.h"

#include <cmath>

namespace Dialectic {

// The second array may not be had: the first is not kept then.
LP::LP(int numFeatures, double* parameters) : nf(numFeatures), params(new double[numFeatures + 1]) {
    try {
        features = new double*[numFeatures]();
    } catch (...) {
        delete[] params;
        throw;
    }
    for (int i = 0; i <= nf; ++i) params[i] = parameters[i];
}

LP::~LP() {
    delete[] params;
    delete[] features;
}

void LP::setFeatures(double** references) {
    for (int i = 0; i < nf; ++i) features[i] = references[i];
}

// Two branches so that neither sign of s overflows exp; a NaN s takes the second one.
double LP::getPercentage() {
    double s = params[nf];
    for (int i = nf - 1; i >= 0; --i) s += params[i] * (*features[i]);
    if (s < 0) {
        const double h = std::exp(-s);
        if (std::isinf(h)) return 100.0;
        return 100.0 * (h / (h + 1.0));
    }
    return 100.0 * (1.0 / (std::exp(s) + 1.0));
}

}  // namespace Dialectic
