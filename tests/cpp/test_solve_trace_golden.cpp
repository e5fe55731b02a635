// The complete trace of a few small step-limited solves (engine moves, greedy searches, the
// best's bookkeeping, clean-up, the driver's rounds, the evaluator's assignment lines),
// compared byte for byte and flush for flush with a reference recorded once. What differs from
// run to run (addresses, clock readings, the temporary directory) is masked first. Set
// TARVEX_WRITE_TRACE_REFERENCE=1 to record a new reference on purpose.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/facade_fixture.h"
#include "support/golden_solves.h"
#include "support/temp_dir.h"
#include "support/trace_recorder.h"

namespace {

struct Recorded {
    std::string text;
    std::string flushes;
};

// The masked trace of one solve and the offsets of its flushes in the masked text.
Recorded record(std::string (*solve)(const TempDir&)) {
    CoutFormatGuard format;
    std::cout.precision(6);
    TempDir dir;
    TraceRecorder recorder;
    solve(dir);
    recorder.restore();
    const std::vector<std::string> pieces = recorder.pieces();
    Recorded r;
    for (size_t k = 0; k < pieces.size(); ++k) {
        r.text += maskedTrace(pieces[k], dir.path().string());
        if (k < recorder.flushes().size()) r.flushes += std::to_string(r.text.size()) + "\n";
    }
    return r;
}

}  // namespace

// Each solve's reference lies in solve_trace_<name>.txt, its flush offsets beside it.
TEST(SolveTraceGolden, EachSolvesTraceAndItsFlushesStayAsRecorded) {
    const bool write = std::getenv("TARVEX_WRITE_TRACE_REFERENCE") != nullptr;
    for (const GoldenSolve& c : GOLDEN_SOLVES) {
        SCOPED_TRACE(c.name);
        const std::string reference = std::string(TARVEX_TEST_DATA) + "/solve_trace_" + c.name;
        const Recorded first = record(c.solve);
        const Recorded again = record(c.solve);
        ASSERT_TRUE(first.text == again.text) << "two runs in one process differ once masked";
        ASSERT_TRUE(first.flushes == again.flushes);
        if (write) {
            std::ofstream(reference + ".txt", std::ios::binary) << first.text;
            std::ofstream(reference + "_flushes.txt", std::ios::binary) << first.flushes;
        }
        const std::string expected = fileText(reference + ".txt");
        ASSERT_FALSE(expected.empty()) << "no reference trace at " << reference << ".txt";
        if (first.text != expected) {
            size_t at = 0;
            while (at < first.text.size() && at < expected.size() && first.text[at] == expected[at])
                ++at;
            const size_t from = at < 200 ? 0 : at - 200;
            ADD_FAILURE() << "the trace differs from the reference at byte " << at
                          << "\n--- recorded:\n" << first.text.substr(from, 400)
                          << "\n--- reference:\n" << expected.substr(from, 400);
        }
        EXPECT_TRUE(first.flushes == fileText(reference + "_flushes.txt")) << "the flushes moved";
    }
}
