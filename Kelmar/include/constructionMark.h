#ifndef KELMAR_CONSTRUCTIONMARK_H
#define KELMAR_CONSTRUCTIONMARK_H

#include <cstddef>

namespace Tarvex_Impl {

class Env;

// The registries a construction of decisions adds to, here and in the scenario twin, as they
// stood before it started. A construction that fails part way (out of memory, for one) is
// rolled back to the mark, so that the engine records stay aligned with the decisions and
// nothing it built is left behind; rolling back only frees and shrinks, so it cannot fail in
// turn.
class ConstructionMark {
public:
    explicit ConstructionMark(Env& e);

    void rollBack(Env& e) const;

    // Runs build(); when it throws, rolls the environment back to how it stood before and
    // passes the exception on.
    template <class Build>
    static auto guarded(Env& e, Build build) -> decltype(build()) {
        const ConstructionMark mark(e);
        try {
            return build();
        } catch (...) {
            mark.rollBack(e);
            throw;
        }
    }

private:
    struct Registries {
        explicit Registries(const Env* e);
        void rollBack(Env* e) const;
        std::size_t composites = 0, data = 0, objects = 0, variables = 0;
    };

    Registries here;
    Registries twin;
    std::size_t records, permutations, inverses, convexCombinations;
    int maxPermutation;
};

}  // namespace Tarvex_Impl

#endif
