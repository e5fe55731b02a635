#ifndef KESTALIB_VARIABLE_H
#define KESTALIB_VARIABLE_H

#include <string>
#include <vector>

namespace Dialectic {

enum VarType { continuous = 0, ordinal = 1, categorical = 2, permutation = 3, ccomb = 4 };

// The engine's view of one decision: kind, bounds, allowed values and, for permutation
// positions and convex-combination weights, where the decision sits in its collection.
class Variable {
public:
    Variable();
    Variable(VarType t, double l, double h);
    Variable(double l, double h, std::vector<long> allowed);
    Variable(int n, int pInd, int ind, bool dum);
    Variable(int n, int ind);

    // Gives back the values the categorical callback withdrew.
    void reset();

    // Why x is no value of this decision: none, outside the bounds (a value that is not a
    // number included), not a whole number, or not among the allowed values.
    enum Violation { none = 0, outsideBounds = 1, notWhole = 2, notAllowed = 3 };
    Violation violation(double x) const;
    // The values this decision may hold, as a refusal names them ("a whole number from 1 to 3").
    std::string domainText() const;
    // x brought within the bounds.
    double clamp(double x) const { return x < low ? low : (x > high ? high : x); }
    // A value that violation() accepts as the value of the domain it lies within the tolerance
    // of: the bound, the whole number, the allowed value.
    double settled(double x) const;

    VarType type;
    double low;
    double high;
    double length;
    std::vector<long> catAllowed;
    std::vector<long> catOAllowed;
    int collIndex;
    int index;

private:
    void roundInward();
    bool isAllowed(double x) const;

    // The declared values in ascending order (a range always, a list as given): a value is
    // then looked up, not searched for among millions.
    bool allowedAscending = false;
};

}  // namespace Dialectic

#endif
