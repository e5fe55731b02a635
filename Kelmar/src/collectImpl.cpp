/*
 * Merges draws from separate files into a seed file of at most four rows, or cuts that file down
 * to its newest row. collect first finds the best and the oldest seeds, then numbers the draws
 * that are new, and finally lets old and new rows compete for four slots. Both entry points read
 * the file through readSeedFile and overwrite it only when there is something to write.
 */
#include "collectImpl.h"

#include <unistd.h>

#include <array>
#include <cstring>

#include "general_includes.h"
#include "seedRecord.h"

namespace Tarvex {

using Dialectic::SeedRecord;

namespace {

// The seed file may be in the middle of a rename by its writer: a failed read waits once and
// tries again, up to five reads in all; an unreadable file counts as empty.
std::vector<SeedRecord> readSeedFile(const std::string& path, int n) {
    std::vector<SeedRecord> seeds;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (Dialectic::loadSeedRecords(seeds, n, path)) return seeds;
        // A failed load may leave rows behind, which must not mix with those of the next attempt.
        seeds.clear();
        if (attempt == 0) usleep(200000);
    }
    return seeds;
}

// A row holds the id, n values, the infeasibility and the objective. For n = 2 these are index 0,
// indices 1 and 2, index 3 and index 4, which makes n + 3 entries.
bool feasible(const SeedRecord& row, int n) { return row[static_cast<size_t>(n) + 1] < Utilities::EPSILON; }
double infeasibility(const SeedRecord& row, int n) { return row[static_cast<size_t>(n) + 1]; }
double objective(const SeedRecord& row, int n) { return row[static_cast<size_t>(n) + 2]; }

}  // namespace

Collector::Collector() : maxHash(1210123) {}

// Stops at the first zero or after n entries and weights each entry by its position: {3, 5, 2, 0}
// gives 3*0 + 5*1 + 2*2 = 9.
int Collector::permhash(int* x, int n) {
    long_64 h = 0;
    for (int i = 0; i < n && x[i] != 0; ++i)
        h = (h + (static_cast<long_64>(x[i]) * i) % maxHash) % maxHash;
    return static_cast<int>(h);
}

int Collector::inthash(double* x, int n) {
    const size_t bytes = sizeof(double) * static_cast<size_t>(n);
    std::vector<signed char> b(bytes);
    std::memcpy(b.data(), x, bytes);
    long_64 h = 0;
    for (size_t i = 0; i < bytes; ++i)
        h = (h + (static_cast<long_64>(b[i]) * static_cast<long_64>(i + 1)) % maxHash) % maxHash;
    return static_cast<int>(h);
}

int Collector::collect(const std::string& drawPath, const std::string& seedfile, int n,
                       std::vector<std::string> fnames) {
    const size_t length = static_cast<size_t>(n) + 3;
    const int numSave = 4;
    std::vector<SeedRecord> seeds = readSeedFile(seedfile, n);

    double maxIndex = -1;
    double oldestOldSeed = 100000000;
    double secondOldestOldSeed = 100000000;
    double currentBestSeed = 100000000;
    double cInf = 1e20;
    double cDraw = 1e20;
    // Too few seeds: none is dropped for its age.
    if (seeds.size() < static_cast<size_t>(numSave - 2)) oldestOldSeed = secondOldestOldSeed = -1;
    // Ids 7, 4 and 9 leave 4 as the oldest, 7 as the second oldest and 9 as maxIndex, so new draws
    // start at 10. If 4 is also the best seed, 7 is dropped instead.
    for (const SeedRecord& row : seeds) {
        const double id = row[0];
        if (id > maxIndex) maxIndex = id;
        if (id < oldestOldSeed) {
            secondOldestOldSeed = oldestOldSeed;
            oldestOldSeed = id;
        } else if (id < secondOldestOldSeed) {
            secondOldestOldSeed = id;
        }
        if (row.size() != length) continue;
        if (feasible(row, n)) {
            // With cInf at 0 no infeasible row can become the best any more.
            cInf = 0;
            if (objective(row, n) < cDraw) {
                cDraw = objective(row, n);
                currentBestSeed = id;
            }
        } else if (infeasibility(row, n) < cInf) {
            TARVEX_ASSERT(cInf > 0);
            cInf = infeasibility(row, n);
            currentBestSeed = id;
        }
    }
    maxIndex += 1;
    // The best seed is never the one dropped.
    if (oldestOldSeed == currentBestSeed) oldestOldSeed = secondOldestOldSeed;

    std::vector<SeedRecord> data;
    for (const std::string& name : fnames) {
        std::vector<SeedRecord> draw;
        // A draw file counts only if it loads and holds exactly one row.
        if (!Dialectic::loadSeedRecords(draw, n, drawPath + "/" + name) || draw.size() != 1) continue;
        SeedRecord& row = draw[0];
        if (feasible(row, n)) {
            cInf = 0;
            cDraw = std::min(cDraw, objective(row, n));
        } else {
            cInf = std::min(cInf, infeasibility(row, n));
        }
        bool duplicate = false;
        // The id is left out of the hash, so the same point under another id is still a duplicate.
        const int hash = inthash(row.data() + 1, n);
        for (SeedRecord& seed : seeds) {
            if (seed.size() == length && infeasibility(seed, n) == infeasibility(row, n) &&
                objective(seed, n) == objective(row, n) && inthash(seed.data() + 1, n) == hash) {
                duplicate = true;
                break;
            }
        }
        if (duplicate) continue;
        row[0] = maxIndex;
        maxIndex += 1;
        data.push_back(row);
    }
    // With nothing new the seed file stays untouched.
    if (data.empty()) return 0;

    seeds.insert(seeds.end(), data.begin(), data.end());
    const bool anyFeasible = cInf < Utilities::EPSILON;
    std::array<int, 4> cands = {-1, -1, -1, -1};
    int curIndex = 0;
    for (size_t l = 0; l < seeds.size(); ++l) {
        const SeedRecord& row = seeds[l];
        if (row.size() != length || row[0] == oldestOldSeed) continue;
        // Once any row is feasible, infeasible ones no longer compete.
        if (anyFeasible && !feasible(row, n)) continue;
        // curIndex moves on only when a slot is filled or improved. Feasible objectives 5, 3, 8,
        // 6, 4, 2 fill four slots, then 4 replaces 5 and 2 replaces 3, leaving 4, 2, 8, 6 with
        // curIndex at 2.
        int& slot = cands[static_cast<size_t>(curIndex)];
        if (slot < 0) {
            slot = static_cast<int>(l);
            curIndex = (curIndex + 1) % numSave;
            continue;
        }
        TARVEX_ASSERT(static_cast<size_t>(slot) < l);
        const SeedRecord& held = seeds[static_cast<size_t>(slot)];
        const bool better = anyFeasible ? objective(row, n) < objective(held, n)
                                        : infeasibility(row, n) < infeasibility(held, n);
        if (better) {
            TARVEX_ASSERT(!anyFeasible || feasible(held, n));
            slot = static_cast<int>(l);
            curIndex = (curIndex + 1) % numSave;
        }
    }
    std::vector<std::vector<double>> out;
    for (int k = 0; k < numSave; ++k) {
        // Starting at curIndex writes the least recently filled slot first: 8, 6, 4, 2 in that
        // example. Unfilled slots are skipped.
        const int slot = cands[static_cast<size_t>((curIndex + k) % numSave)];
        if (slot >= 0) out.push_back(seeds[static_cast<size_t>(slot)]);
    }
    Utilities::saveArray(out, seedfile, std::ios_base::trunc);
    return 0;
}

int Collector::prune(const std::string& seedfile, int n) {
    std::vector<SeedRecord> seeds = readSeedFile(seedfile, n);
    double maxId = -1;
    int newest = -1;
    for (size_t l = 0; l < seeds.size(); ++l) {
        if (seeds[l][0] > maxId) {
            maxId = seeds[l][0];
            newest = static_cast<int>(l);
        }
    }
    // An empty or unreadable file is left as it is.
    if (newest < 0) return 0;
    Utilities::saveArray(seeds[static_cast<size_t>(newest)].data(), seeds[static_cast<size_t>(newest)].size(),
                         seedfile, std::ios_base::trunc);
    return 0;
}

}  // namespace Tarvex
