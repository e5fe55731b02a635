/*
 * Provides the terms at the bottom of the graph, at level 0 and layer 0, and ties them to their
 * environment: signing in as data links the two, and destruction takes the term off the
 * environment's lists.
 */
#include "baseTerm.h"

#include <iostream>

#include "envImpl.h"
#include "variableTerm.h"

namespace Tarvex_Impl {

BaseTerm::BaseTerm(Env* e, const DataStructures::Value& v, bool readers)
    : EnvObject(e), Term(e, v, readers) {
    if (!Utilities::TraceGate::silent()) std::cout << "BaseTerm(Env,int,Value&) called\n";
    setLevel(0);
    setLayer(0);
}

BaseTerm::~BaseTerm() {
    if (env == nullptr) return;
    leaveIfListed(DATA, env->data, this);
    leaveIfListed(VARIABLES, env->variables, this);
}

void BaseTerm::signInAsData(Env* e) {
    Utilities::TraceLine(std::cout) << "setEnvironment " << this << " called";
    if (e == nullptr) {
        // A null environment leaves the current one in place.
        if (!Utilities::TraceGate::silent()) std::cout << " -- no environment specified!\n";
        return;
    }
    if (!Utilities::TraceGate::silent()) std::cout << "\n";
    env = e;
    e->signInData(this);
}

}  // namespace Tarvex_Impl
