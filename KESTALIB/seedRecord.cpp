/*
 * Loads exchanged records from a file, keeping only rows whose values are finite and whose rounded
 * id fits an int.
 */
#include "seedRecord.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace Dialectic {

namespace {

bool trustworthy(const SeedRecord& row) {
    if (!std::all_of(row.begin(), row.end(), [](double v) { return std::isfinite(v); }))
        return false;
    const double id = std::round(row[0]);
    return id >= INT_MIN && id <= INT_MAX;
}

}  // namespace

// Kept rows are appended to what rows already holds; a failed load leaves rows untouched.
bool loadSeedRecords(std::vector<SeedRecord>& rows, int n, const std::string& path) {
    std::vector<SeedRecord> read;
    if (!Utilities::loadArray(read, static_cast<size_t>(n) + 3, path)) return false;
    for (SeedRecord& row : read) {
        if (trustworthy(row)) rows.push_back(std::move(row));
    }
    return true;
}

long_64 seedId(const SeedRecord& row) { return std::llround(row[0]); }

}  // namespace Dialectic
