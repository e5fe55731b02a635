#ifndef KELMAR_OPERATORFACTORIES_H
#define KELMAR_OPERATORFACTORIES_H

#include "env.h"
#include "operatorTypes.h"
#include "value.h"

namespace Tarvex_Impl {

class Env;
class TermWrapper;

// Two-operand aggregates. The local forms combine constraint penalties scenario by
// scenario, the global forms each operand's worst value over all scenarios.
enum AggregateOperator {
    Asum = 0,
    Aprod = 1,
    Aand = 2,
    Aor = 3,
    AlocalAnd = 4,
    AglobalAnd = 5,
    AlocalOr = 6,
    AglobalOr = 7
};

// How the scenario copies of an operator term pair up with those of its operands:
// -1 an operand is empty; 0 no twin; 1 one shared copy; 2 one copy per scenario of a (b
// shared); 3 one per scenario of b (a shared); 4 one per scenario of both. Sets env to the
// operands' environment and stochEnv to its twin. Operands of two environments throw; the
// factories refuse an empty operand.
int operatorInfo(TermWrapper* a, Env*& env, Env*& stochEnv);
int operatorInfo(TermWrapper* a, TermWrapper* b, Env*& env, Env*& stochEnv);

TermWrapper* unaryOperator(Tarvex::UnaryOperator op, TermWrapper* a);

TermWrapper* binaryOperator(Tarvex::BinaryOperator op, TermWrapper* a, TermWrapper* b);
TermWrapper* binaryOperator(Tarvex::BinaryOperator op, TermWrapper* a,
                            const DataStructures::Value& bv);
TermWrapper* binaryOperator(Tarvex::BinaryOperator op, const DataStructures::Value& av,
                            TermWrapper* b);

TermWrapper* aggregateOperator(AggregateOperator op, TermWrapper* a, TermWrapper* b);
TermWrapper* aggregateOperator(AggregateOperator op, TermWrapper* a,
                               const DataStructures::Value& bv);
TermWrapper* aggregateOperator(AggregateOperator op, const DataStructures::Value& av,
                               TermWrapper* b);

}  // namespace Tarvex_Impl

#endif
