#ifndef KELMAR_TERM_H
#define KELMAR_TERM_H

namespace Tarvex_Impl {
class TermWrapper;
}

namespace Tarvex {

// The public term handle: a plain value pointing at a wrapper it does not own.
class Term {
public:
    Term();
    Term(const Term& t);
    Term& operator=(const Term& t);
    ~Term();

    void disconnect();
    void reconnect();

    Tarvex_Impl::TermWrapper* impl;
};

}  // namespace Tarvex

#endif
