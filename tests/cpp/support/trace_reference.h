/*
 * Records what a run prints and checks it against a stored text and a stored list of flush
 * offsets. Addresses are masked before the offsets are computed, so neither comparison depends on
 * how many digits an address has.
 */
#ifndef TESTS_SUPPORT_TRACE_REFERENCE_H
#define TESTS_SUPPORT_TRACE_REFERENCE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/facade_fixture.h"
#include "support/trace_recorder.h"

// A file that cannot be opened reads as empty text, which expectTraceAsRecorded reports as a
// missing reference.
inline std::string referenceFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The offset at which each flush left the text, one a line.
inline std::string flushList(const std::vector<std::string>& pieces) {
    std::string out;
    size_t at = 0;
    for (const std::string& p : pieces) {
        at += p.size();
        out += std::to_string(at) + "\n";
    }
    return out;
}

// Records the trace of `run` and compares it, addresses aside, byte for byte and flush for
// flush with the reference `<data>/<name>.txt` and `<data>/<name>_flushes.txt`; with
// TARVEX_WRITE_TRACE_REFERENCE set, records the reference first.
inline void expectTraceAsRecorded(const std::string& name, const std::function<void()>& run) {
    CoutFormatGuard format;
    std::cout.precision(6);
    TraceRecorder recorder;
    run();
    // std::cout gets its former buffer back before the checks below, so their messages are not
    // recorded.
    recorder.restore();
    std::vector<std::string> pieces = recorder.pieces();
    std::string text;
    for (std::string& p : pieces) {
        p = withoutAddresses(p);
        text += p;
    }
    const std::string flushes = flushList(pieces);
    const std::string reference = std::string(TARVEX_TEST_DATA) + "/" + name + ".txt";
    const std::string referenceFlushes = std::string(TARVEX_TEST_DATA) + "/" + name + "_flushes.txt";
    if (std::getenv("TARVEX_WRITE_TRACE_REFERENCE") != nullptr) {
        std::ofstream(reference, std::ios::binary) << text;
        std::ofstream(referenceFlushes, std::ios::binary) << flushes;
    }
    const std::string expected = referenceFileText(reference);
    ASSERT_FALSE(expected.empty()) << "no reference trace at " << reference;
    if (text != expected) {
        size_t at = 0;
        while (at < text.size() && at < expected.size() && text[at] == expected[at]) ++at;
        // Gives context on both sides of the difference: for at = 450 the excerpts cover bytes 250
        // to 649.
        const size_t from = at < 200 ? 0 : at - 200;
        FAIL() << "the trace differs from the reference at byte " << at << "\n--- recorded:\n"
               << text.substr(from, 400) << "\n--- reference:\n" << expected.substr(from, 400);
    }
    EXPECT_EQ(flushes, referenceFileText(referenceFlushes));
}

#endif
