#ifndef KESTALIB_SEEDRECORD_H
#define KESTALIB_SEEDRECORD_H

#include <string>
#include <vector>

#include "general_includes.h"

namespace Dialectic {

// A record of the solution exchange: id, the n decision values, infeasibility, objective
// (minimisation sense); n + 3 doubles.
typedef std::vector<double> SeedRecord;

// Reads the rows of n + 3 doubles of a file another process wrote. Rows with a value that is
// not finite or an id outside the int range are dropped: they would be adopted as solutions or
// compared as ids. False when the file cannot be read or holds no whole row.
bool loadSeedRecords(std::vector<SeedRecord>& rows, int n, const std::string& path);

// The id of a record, rounded to the nearest integer.
long_64 seedId(const SeedRecord& row);

}  // namespace Dialectic

#endif
