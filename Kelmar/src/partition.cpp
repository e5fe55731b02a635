#include "partition.h"

#include <iostream>
#include <stdexcept>
#include <vector>

#include "constantData.h"
#include "envImpl.h"
#include "mapIntSwitchConditional.h"
#include "onlyValue.h"
#include "variableTerm.h"

namespace Tarvex_Impl {

Partition::Partition(Env* e, int p, int i)
    : EnvObject(e), numberOfPartitions(p), numberOfItems(i) {
    std::cout << "Tarvex_Impl::Partition(Env,p,i)\n";
    TARVEX_ASSERT(numberOfItems>0);
    TARVEX_ASSERT(numberOfPartitions>0);
    setEnvironment(e);
}

// Apart from the constructor: a partition that fails part way is then a whole object that the
// environment can delete with the rest of what it built.
void Partition::build() {
    Env* e = env;
    const int p = numberOfPartitions;
    const int i = numberOfItems;
    Utilities::TraceLine(std::cout) << "Creating " << i << " categorical variables\n";
    for (int l = 0; l < i; ++l) {
        // one set leaves an item nothing to choose: the constant of set 0, set as a decision is
        Term* v = p == 1 ? static_cast<Term*>(new OnlyValue(e, Dialectic::Variable(Dialectic::categorical, 0, 0)))
                         : new VariableTerm(e, Dialectic::categorical, 0, p - 1);
        indicator.push_back(v);
        Utilities::TraceLine(std::cout) << "value of new variable is " << v->getValue() << "\n";
    }
    Utilities::TraceLine(std::cout) << "Creating " << p << " Constants to match against\n";
    for (int k = 0; k < p; ++k) {
        ConstantData* c = new ConstantData(e, DataStructures::Value(long_64(k)));
        matches.push_back(c);
        Utilities::TraceLine(std::cout) << "value of new BaseTerm is " << c->getValue() << "\n";
    }
    Utilities::TraceLine(std::cout) << "creating " << i << " SwitchConditionals\n";
    for (int l = 0; l < i; ++l) {
        std::vector<Term*> c;
        c.reserve(static_cast<size_t>(p) + 1);
        c.push_back(indicator[static_cast<size_t>(l)]);
        c.insert(c.end(), matches.begin(), matches.end());
        conditions.push_back(new MapIntSwitchConditional(e, c, p));
    }
}

Partition::~Partition() {}

SwitchConditional* Partition::getCondition(int i) {
    if (i < 0 || i >= numberOfItems)
        throw std::runtime_error("Error in Partition! Item index is out of range\n");
    return conditions[static_cast<size_t>(i)];
}

void Partition::setEnvironment(Env* e) {
    setLevel(3);
    setLayer(0);
    signInAsObject(e);
}

}  // namespace Tarvex_Impl
