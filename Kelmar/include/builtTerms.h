#ifndef KELMAR_BUILTTERMS_H
#define KELMAR_BUILTTERMS_H

#include <cstddef>
#include <vector>

#include "envImpl.h"

namespace Tarvex_Impl {

class Term;

// The terms an operation builds for its own use (a solve's targets and penalties, the scores of
// several objectives), here and in the scenario twin: every term signed in between begin() and
// end() of one of its building steps, a step that failed part way included. A step only calls
// factories, so that nothing built for the model (aggregates kept for later solves, say) falls
// inside; copies of older terms on other layers, which later terms share, are data and stay.
// release() takes the terms out of the model, at the latest when this goes: they leave their
// children's parent lists and the update queue, and their copies on other layers are no longer
// refreshed. Then they are deleted, or, when they make the objective of a solve (which realTarget
// reads until the solve's end), they keep their values until the solve ends and deletes them.
// Releasing allocates nothing.
class BuiltTerms {
public:
    enum Fate { Deleted, DeletedWithSolve };

    BuiltTerms(Env& e, Fate fate);
    ~BuiltTerms() { release(); }
    BuiltTerms(const BuiltTerms&) = delete;
    BuiltTerms& operator=(const BuiltTerms&) = delete;

    void begin();
    void end();
    // Takes the terms out once; later calls do nothing.
    void release();

private:
    static const size_t MAX_STEPS = 2;
    struct Step {
        SignInSpan here;
        SignInSpan twin;
    };

    bool built(const Term* t) const;

    Env& env_;
    Env* twin_;
    Fate fate_;
    std::vector<size_t> transductors_;
    std::vector<size_t> twinTransductors_;
    Step steps_[MAX_STEPS];
    size_t used_ = 0;
    bool building_ = false;
    bool released_ = false;
};

}  // namespace Tarvex_Impl

#endif
