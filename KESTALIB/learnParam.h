#ifndef KESTALIB_LEARNPARAM_H
#define KESTALIB_LEARNPARAM_H

namespace Dialectic {

// A learned parameter: turns search-progress features into a percentage.
class LearnParam {
public:
    virtual ~LearnParam() {}
    virtual void setFeatures(double** references) = 0;
    virtual double getPercentage() = 0;
};

// Logistic parameter 100 / (1 + exp(s)), s = intercept + weighted features. The features
// are read through their addresses at every call, so it follows the engine's counters.
class LP : public LearnParam {
public:
    LP(int numFeatures, double* parameters);
    ~LP() override;
    LP(const LP&) = delete;
    LP& operator=(const LP&) = delete;

    void setFeatures(double** references) override;
    double getPercentage() override;

    int nf;
    double* params;
    double** features;
};

}  // namespace Dialectic

#endif
