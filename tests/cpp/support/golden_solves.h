#ifndef TESTS_SUPPORT_GOLDEN_SOLVES_H
#define TESTS_SUPPORT_GOLDEN_SOLVES_H

#include <string>

#include "support/temp_dir.h"

// A few small step-limited solves whose complete trace is recorded as a reference
// (data/solve_trace_<name>.txt). Each returns what it found: the solves' objectives, the
// decisions' values and the evaluations made, as text.
struct GoldenSolve {
    const char* name;
    std::string (*solve)(const TempDir&);
};

extern const GoldenSolve GOLDEN_SOLVES[3];

// The trace text with what differs from run to run masked: the temporary directory, addresses
// and clock readings.
std::string maskedTrace(const std::string& piece, const std::string& tempDir);

// The reference trace of a golden solve.
std::string goldenReference(const GoldenSolve& s);

std::string fileText(const std::string& path);

#endif
