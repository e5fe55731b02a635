// The environment's factories of decisions and constants, and the freezing of decisions.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "constantData.h"
#include "constructionMark.h"
#include "envImpl.h"
#include "facadeTexts.h"
#include "kestaVariable.h"
#include "onlyValue.h"
#include "termWrapper.h"
#include "variableTerm.h"

namespace Tarvex_Impl {

namespace {

// Every check that would stop the construction of a decision runs before anything is signed
// in: a refused decision leaves no term, handle or record behind, and `variables` stays
// aligned with `kestaVariables`.
void refuseWithoutInitial(Dialectic::VarType typ, double l, double h) {
    DataStructures::Value start(l);
    const char* refusal = VariableTerm::settle(typ, start, l, h);
    if (refusal != nullptr) throw std::runtime_error(refusal);
}

template <typename T>
void refuseInitial(Dialectic::VarType typ, double l, double h, T v) {
    const std::string refusal =
        VariableTerm::outOfRange(VariableTerm::startValue(typ, l, h, v), l, h);
    if (!refusal.empty()) throw std::runtime_error(refusal);
}

template <typename T>
VariableTerm* decisionTerm(Env* e, Dialectic::VarType typ, double l, double h, bool init, T v) {
    if (init) return new VariableTerm(e, typ, l, h, v);
    return new VariableTerm(e, typ, l, h);
}

// The main term and, with a twin, its single scenario copy.
template <typename T>
TermWrapper* decisionHandle(Env* e, Dialectic::VarType typ, double l, double h, bool init, T v) {
    TermWrapper* wrapper = new TermWrapper(e);
    wrapper->repeatTerm = decisionTerm(e, typ, l, h, init, v);
    Env* twin = e->getStochasticEnvironment();
    if (twin != nullptr) wrapper->scenTerms.push_back(decisionTerm(twin, typ, l, h, init, v));
    return wrapper;
}

// A new decision's handle with its engine record, made by makeRecord; one that fails part way
// (out of memory) is undone.
template <typename T, class MakeRecord>
TermWrapper* recordedDecision(Env* e, Dialectic::VarType typ, double l, double h, bool init, T v,
                              MakeRecord makeRecord) {
    return ConstructionMark::guarded(*e, [&] {
        TermWrapper* wrapper = decisionHandle(e, typ, l, h, init, v);
        e->recordDecision(wrapper, std::unique_ptr<KestaVariable>(makeRecord(wrapper)));
        TARVEX_ASSERT(e->kestaVariables.size() == e->variables.size());
        return wrapper;
    });
}

// The value a decision of the domain holds when set to value; refused where it holds no such value.
DataStructures::Value valueOfDomain(const Dialectic::Variable& domain, const DataStructures::Value& value) {
    const double x = value.getDoubleValue();
    if (domain.violation(x) != Dialectic::Variable::none) {
        // an integer beyond 2^53 is named as given, not as the double nearest to it
        const std::string shown = DataStructures::isLong(value) ? std::to_string(value.getLongValue())
                                                                : Utilities::shortestText(x);
        throw std::runtime_error("Cannot set a decision to " + shown + ": it holds " +
                                 domain.domainText() + "\n");
    }
    const double settled = domain.settled(x);
    // an integer decision holds an integer however its value was written, as the search's moves do
    if (VariableTerm::isDiscrete(domain.type)) return DataStructures::Value(static_cast<long_64>(settled));
    // a continuous one holds a double, as it is built and as the search moves it: set_value(4)
    // must compute as the decision built at 4 does (2 ^ x exactly as exp(x ln 2), not as 16)
    return DataStructures::Value(settled);
}

}  // namespace

// The record joins the list before the map: one that cannot join is freed, and the undoing of
// a failed construction drops the records in the list.
void Env::recordDecision(TermWrapper* decision, std::unique_ptr<KestaVariable> record) {
    record->made = decisionsMade++;
    kestaVariables.push_back(record.get());
    KestaVariable* kept = record.release();
    variableMap[decision->repeatTerm] = kept;
}

TermWrapper* Env::createVariable(Dialectic::VarType typ, double l, double h, bool init, double v) {
    use.check(Tarvex::Facade::DECLARE);
    // the engine's searches and draws work on the width of the range
    if (!std::isfinite(h - l))
        throw std::runtime_error("Error creating variable: The bounds must be finite numbers whose "
                                 "difference is finite!\n");
    if (init && !std::isfinite(v))
        throw std::runtime_error("Error creating variable: The initial value must be a finite "
                                 "number!\n");
    if (typ == Dialectic::permutation)
        throw std::runtime_error(std::string("Mervale Tarvex internal error!\nPlease report error code 109 to ") +
                                 Utilities::SUPPORT_ADDRESS + "n");
    if (init) {
        refuseInitial(typ, l, h, v);
    } else {
        refuseWithoutInitial(typ, l, h);
    }
    { Dialectic::Variable descriptorCheck(typ, l, h); }
    return recordedDecision(this, typ, l, h, init, v,
                            [&](TermWrapper* w) { return new KestaVariable(this, w, typ, l, h); });
}

TermWrapper* Env::createVariable(double l, double h, std::vector<long> allowed, bool init, double v) {
    use.check(Tarvex::Facade::DECLARE);
    if (init) {
        refuseInitial(Dialectic::categorical, l, h, v);
    } else {
        refuseWithoutInitial(Dialectic::categorical, l, h);
    }
    { Dialectic::Variable descriptorCheck(l, h, allowed); }
    return recordedDecision(this, Dialectic::categorical, l, h, init, v, [&](TermWrapper* w) {
        return new KestaVariable(this, w, l, h, allowed);
    });
}

TermWrapper* Env::createVariable(int n, int pInd, int ind, bool init, int v) {
    use.check(Tarvex::Facade::DECLARE);
    if (!init)
        throw std::runtime_error(std::string("Internal Tarvex Error - Please report error code 110 to ") +
                                 Utilities::SUPPORT_ADDRESS + "!\n");
    refuseInitial(Dialectic::permutation, 0, n - 1, v);
    return recordedDecision(this, Dialectic::permutation, 0, n - 1, true, v, [&](TermWrapper* w) {
        return new KestaVariable(this, w, n, pInd, ind, true);
    });
}

TermWrapper* Env::createVariable(int n, int ind, bool init, double v) {
    use.check(Tarvex::Facade::DECLARE);
    if (init) refuseInitial(Dialectic::ccomb, 0, 1, v);
    return recordedDecision(this, Dialectic::ccomb, 0, 1, init, v,
                            [&](TermWrapper* w) { return new KestaVariable(this, w, n, ind); });
}

// One made while the library builds terms for itself (a solve's distances and penalties) is
// out of the user's reach, and the library never writes its constants: it keeps no list of
// readers (a solve builds three for each decision).
TermWrapper* Env::createConstant(const DataStructures::Value& v) {
    const bool readers = ownBuildingSteps == 0;
    TermWrapper* wrapper = new TermWrapper(this);
    wrapper->repeatTerm = new ConstantData(this, v, readers);
    if (stochEnv != nullptr) wrapper->scenTerms.push_back(new ConstantData(stochEnv, v, readers));
    return wrapper;
}

// A constant made through a handle, with the trace line of the handle's constructor.
TermWrapper* Env::tracedConstant(const DataStructures::Value& v) {
    if (!Utilities::TraceGate::silent()) std::cout << "Tarvex::Term(Tarvex::Env,template<T>) called\n";
    return createConstant(v);
}

TermWrapper* Env::continuous(double l, double h) {
    return createVariable(Dialectic::continuous, l, h, false, 0.0);
}

TermWrapper* Env::continuous(double l, double h, double v) {
    return createVariable(Dialectic::continuous, l, h, true, v);
}

TermWrapper* Env::ordinal(double l, double h) {
    return createVariable(Dialectic::ordinal, l, h, false, 0.0);
}

TermWrapper* Env::ordinal(double l, double h, double v) {
    return createVariable(Dialectic::ordinal, l, h, true, std::round(v));
}

TermWrapper* Env::categorical(double l, double h) {
    return createVariable(Dialectic::categorical, l, h, false, 0.0);
}

TermWrapper* Env::categorical(double l, double h, double v) {
    return createVariable(Dialectic::categorical, l, h, true, std::round(v));
}

TermWrapper* Env::categorical(double l, double h, std::vector<long> allowed) {
    return createVariable(l, h, allowed, false, 0.0);
}

TermWrapper* Env::categorical(double l, double h, std::vector<long> allowed, double v) {
    return createVariable(l, h, allowed, true, std::round(v));
}

// The decision's terms stay in the graph with their values; later decisions move up by one.
void Env::removeVariable(TermWrapper* var) {
    VariableTerm* main = dynamic_cast<VariableTerm*>(var->getTerm(-1));
    if (main == nullptr) throw std::runtime_error("Error removing non-variable Term as variable");
    KestaVariable* record = nullptr;
    for (size_t i = 0; i < variables.size(); ++i) {
        if (variables[i] != main) continue;
        variables.erase(variables.begin() + static_cast<std::ptrdiff_t>(i));
        if (stochEnv != nullptr) {
            TARVEX_ASSERT(i < stochEnv->variables.size());
            stochEnv->variables.erase(stochEnv->variables.begin() + static_cast<std::ptrdiff_t>(i));
        }
        TARVEX_ASSERT(i < kestaVariables.size());
        record = kestaVariables[i];
        kestaVariables.erase(kestaVariables.begin() + static_cast<std::ptrdiff_t>(i));
        break;
    }
    if (record == nullptr)
        throw std::runtime_error("You cannot freeze the same variable multiple times!");
    variableMap.erase(main);
    removedVariables[main] = record;
    // The variable selection rebuilds its tables for the smaller set of decisions.
    prioritiesAggregated = 0;
    blocksAggregated = 0;
}

DataStructures::Value Env::domainValue(TermWrapper* t, const DataStructures::Value& value) {
    const OnlyValue* only = dynamic_cast<const OnlyValue*>(t->repeatTerm);
    if (only != nullptr) return valueOfDomain(only->domain(), value);
    VariableTerm* main = dynamic_cast<VariableTerm*>(t->repeatTerm);
    if (main == nullptr) return value;
    const auto inSearch = variableMap.find(main);
    const auto frozen = removedVariables.find(main);
    const KestaVariable* record = inSearch != variableMap.end() ? inSearch->second
                                  : frozen != removedVariables.end() ? frozen->second
                                                                     : nullptr;
    if (record == nullptr) return value;
    return valueOfDomain(*record, value);
}

// The decision comes back to its place in the decision order, among the decisions made before
// and after it, as on a build that never froze it: the search, its draws and the solution files
// take the decisions in this order.
void Env::reinstallVariable(TermWrapper* var) {
    VariableTerm* main = dynamic_cast<VariableTerm*>(var->getTerm(-1));
    if (main == nullptr) throw std::runtime_error("Cannot reinstantiate non-variable Term");
    KestaVariable* record = removedVariables[main];
    if (record == nullptr)
        throw std::runtime_error(
            "Cannot reinstall variable that is currently installed!\nThe decision is not frozen: unfreeze_term "
            "takes back only a decision that freeze_term froze and that is not unfrozen yet\n");
    const auto later = std::find_if(kestaVariables.begin(), kestaVariables.end(),
                                    [&](const KestaVariable* k) { return k->made > record->made; });
    const std::ptrdiff_t at = later - kestaVariables.begin();
    auto moveLastTo = [at](std::vector<VariableTerm*>& list) {
        std::rotate(list.begin() + at, list.end() - 1, list.end());
    };
    signInVariable(main);
    moveLastTo(variables);
    if (stochEnv != nullptr) {
        stochEnv->signInVariable(static_cast<VariableTerm*>(var->getTerm(0)));
        moveLastTo(stochEnv->variables);
    }
    removedVariables.erase(main);
    kestaVariables.insert(kestaVariables.begin() + at, record);
    variableMap[main] = record;
}

}  // namespace Tarvex_Impl
