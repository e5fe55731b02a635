#ifndef KELMAR_UNARY_H
#define KELMAR_UNARY_H

#include "compositeTerm.h"
#include "operatorTypes.h"
#include "value.h"

namespace Tarvex_Impl {

// One function of a single child's value, recomputed whenever the child changes.
class Unary : public CompositeTerm {
public:
    Unary(Env* e, Tarvex::UnaryOperator op, Term* c);
    ~Unary() override;

    DataStructures::Value update(bool init) override;
    DataStructures::Value fromScratch() override;

    // The function applied to v; kind and undefined flag are the function's own.
    static DataStructures::Value apply(Tarvex::UnaryOperator op, const DataStructures::Value& v);

    Tarvex::UnaryOperator optype;
};

}  // namespace Tarvex_Impl

#endif
