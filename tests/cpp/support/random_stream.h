#ifndef TESTS_SUPPORT_RANDOM_STREAM_H
#define TESTS_SUPPORT_RANDOM_STREAM_H

#include <utility>
#include <vector>

#include <boost/random/mersenne_twister.hpp>
#include <boost/random/uniform_int_distribution.hpp>

#include "general_includes.h"

// Reseeds the global stream for a test and tells how far a routine advanced it.
class SeededStream {
public:
    explicit SeededStream(int seed = 4711) : seed_(seed) { Utilities::mySRand(seed); }

    // Number of raw engine outputs consumed since construction (searched up to `limit`).
    long enginePosition(long limit = 100000) const {
        boost::random::mt19937 probe(static_cast<uint32_t>(seed_));
        for (long i = 0; i <= limit; ++i) {
            if (probe == Utilities::DrawingStream::current()) return i;
            probe();
        }
        return -1;
    }

private:
    int seed_;
};

using Draws = std::vector<std::pair<int, int>>;

// A fresh stream with the given seed, advanced by one uniform integer draw per range: where the
// global stream must stand after a routine made exactly those draws.
inline boost::random::mt19937 streamAfter(int seed, const Draws& ranges) {
    boost::random::mt19937 ref(static_cast<uint32_t>(seed));
    for (const auto& [lo, hi] : ranges) boost::random::uniform_int_distribution<int>(lo, hi)(ref);
    return ref;
}

#endif
