// The environment's factories of switch and interval conditions.

#include <cmath>
#include <vector>

#include "constSwitchConditional.h"
#include "constantData.h"
#include "envImpl.h"
#include "fullSwitchConditional.h"
#include "intSwitchConditional.h"
#include "intervalConditionWrapper.h"
#include "intervalConditional.h"
#include "mapIntSwitchConditional.h"
#include "switchConditionWrapper.h"
#include "termImpl.h"
#include "termWrapper.h"
#include "variableTerm.h"

namespace Tarvex_Impl {

namespace {

enum SwitchKind { constKind, mapIntKind, intKind, fullKind };

// Values above this bound are looked up in a map instead of an array.
const int maxRange = 10000;

// The cheapest class the inputs allow, and the value range of the array forms. The case
// values of the constant form must be 0, 1, 2, ... in order. A constant the user may set is
// taken as any number: a class chosen from its value now would not follow a set_value that
// leaves the integers or the range (a fresh build at the new value chooses another).
SwitchKind chooseKind(const std::vector<Term*>& c, int& range, Env::SettableConstants settable) {
    bool fitForConst = true;
    bool fitForMapInt = true;
    bool fitForInt = true;
    range = 1;
    for (size_t i = 0; i < c.size(); ++i) {
        Term* t = c[i];
        const bool fixed = settable == Env::SettableConstants::none ||
                           (settable == Env::SettableConstants::watched && i > 0);
        if (fixed && dynamic_cast<ConstantData*>(t) != nullptr) {
            const double v = t->getValue().getDoubleValue();
            const double r = std::round(v);
            if (!(std::fabs(v - r) <= 1e-08)) {
                fitForConst = fitForMapInt = fitForInt = false;
            } else if (r > maxRange || r < 0) {
                fitForConst = fitForMapInt = false;
            } else {
                if (r > range) range = static_cast<int>(r);
                if (i > 0 && static_cast<int>(r) != static_cast<int>(i) - 1) fitForConst = false;
            }
            continue;
        }
        if (i > 0) fitForConst = false;
        VariableTerm* var = dynamic_cast<VariableTerm*>(t);
        if (var == nullptr || var->type == Dialectic::continuous || var->type == Dialectic::ccomb) {
            fitForConst = fitForMapInt = fitForInt = false;
        } else if (var->low < 0 || var->high > maxRange) {
            fitForConst = fitForMapInt = false;
        } else if (var->high + 1 > range) {
            range = static_cast<int>(var->high) + 1;
        }
    }
    range += 1;
    if (fitForConst) return constKind;
    if (fitForMapInt) return mapIntKind;
    if (fitForInt) return intKind;
    return fullKind;
}

SwitchConditional* buildSwitch(Env* e, SwitchKind kind, const std::vector<Term*>& c, int range) {
    switch (kind) {
        case constKind: {
            SwitchConditional* s = new ConstSwitchConditional(e, {c[0]}, range);
            s->limitCases(static_cast<int>(c.size()) - 1);
            return s;
        }
        case mapIntKind: return new MapIntSwitchConditional(e, c, range);
        case intKind: return new IntSwitchConditional(e, c);
        default: return new FullSwitchConditional(e, c);
    }
}

}  // namespace

SwitchConditionWrapper* Env::createSwitchCondition(std::vector<TermWrapper*> terms,
                                                   SettableConstants settable) {
    TARVEX_ASSERT(!terms.empty());
    std::vector<Term*> c;
    c.reserve(terms.size());
    for (TermWrapper* w : terms) c.push_back(w->repeatTerm);
    int range = 1;
    const SwitchKind kind = chooseKind(c, range, settable);
    SwitchConditional* main = buildSwitch(this, kind, c, range);
    std::vector<SwitchConditional*> copies;
    if (stochEnv != nullptr) {
        const int n = isDeterministic(terms) ? 1 : redScenarios;
        for (int s = 0; s < n; ++s) {
            for (size_t i = 0; i < terms.size(); ++i)
                c[i] = terms[i]->getScenTerm(static_cast<size_t>(s));
            copies.push_back(buildSwitch(stochEnv, kind, c, range));
        }
    }
    return new SwitchConditionWrapper(this, main, copies);
}

IntervalConditionWrapper* Env::createIntervalCondition(TermWrapper* indicator) {
    IntervalConditional* main = new IntervalConditional(this, indicator->repeatTerm);
    std::vector<IntervalConditional*> copies;
    if (stochEnv != nullptr) {
        const int n = indicator->repeatTerm->isDeterministic() ? 1 : redScenarios;
        for (int s = 0; s < n; ++s)
            copies.push_back(
                new IntervalConditional(stochEnv, indicator->getScenTerm(static_cast<size_t>(s))));
    }
    return new IntervalConditionWrapper(this, main, copies);
}

}  // namespace Tarvex_Impl
