#ifndef TARVEX_BINDING_NUMBER_GRID_H
#define TARVEX_BINDING_NUMBER_GRID_H

#include <vector>

#include "binding.h"

namespace Binding {

// Integers up to 2^53 in size, where a double holds every integer and its neighbours exactly (so
// that reals compute as the integers would).
constexpr long EXACT_IN_REALS = 1L << 53;
// No integer at all.
constexpr long NO_INTEGER = -1;

// Nested lists of numbers that may mix integers and reals (RealOrInt): as constants, each of its
// own kind, or as reals where no integer among them is larger than a limit.
template <class V>
struct NumberGrid {
    using Terms = Term;
    using Reals = double;

    static Term constants(Env& e, const RealOrInt& n) { return n.isInteger ? e.convert(n.integer) : e.convert(n.real); }

    static bool reals(const RealOrInt& n, double& out, long limit) {
        if (n.isInteger && (n.integer > limit || n.integer < -limit)) return false;
        out = n.isInteger ? static_cast<double>(n.integer) : n.real;
        return true;
    }
};

template <class V>
struct NumberGrid<std::vector<V>> {
    using Terms = std::vector<typename NumberGrid<V>::Terms>;
    using Reals = std::vector<typename NumberGrid<V>::Reals>;

    static Terms constants(Env& e, const std::vector<V>& grid) {
        Terms out;
        out.reserve(grid.size());
        for (const V& item : grid) out.push_back(NumberGrid<V>::constants(e, item));
        return out;
    }

    static bool reals(const std::vector<V>& grid, Reals& out, long limit) {
        out.resize(grid.size());
        for (size_t i = 0; i < grid.size(); ++i)
            if (!NumberGrid<V>::reals(grid[i], out[i], limit)) return false;
        return true;
    }
};

}  // namespace Binding

#endif
