#include "term.h"

#include "general_includes.h"
#include "termWrapper.h"

namespace Tarvex {

Term::Term() : impl(nullptr) {}

Term::Term(const Term& t) : impl(t.impl) {}

Term& Term::operator=(const Term& t) {
    impl = t.impl;
    return *this;
}

Term::~Term() {}

void Term::disconnect() {
    TARVEX_ASSERT(impl);
    impl->disconnect();
}

void Term::reconnect() {
    TARVEX_ASSERT(impl);
    impl->reconnect();
}

}  // namespace Tarvex
