/*
 * Round-trips arrays of doubles through saveArray and loadArray and checks the exact file sizes,
 * the boolean results and what is left in the folder afterwards. Each test works in its own
 * TempDir, so a count of folder entries sees just what that test made. Saving is tested for its
 * result in the target and for the absence of a leftover file named target plus ".help". Loading
 * is tested with files from writeBytes, whose doubles run 1, 2, 3 and so on, so the value expected
 * at a position follows from the position alone. The later tests force saves to fail, or occupy
 * the temporary name beforehand.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <vector>

#include "general_includes.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using Utilities::loadArray;
using Utilities::saveArray;

namespace {

// Writes exactly n bytes: first the whole doubles 1, 2, 3 and so on, then filler bytes for the
// remainder. With n = 40 the file holds 1 to 5; with n = 7 it holds seven filler bytes and no
// double.
void writeBytes(const std::string& path, size_t n) {
    std::ofstream out(path, std::ios::binary);
    for (size_t i = 0; i < n / sizeof(double); ++i) {
        const double v = static_cast<double>(i + 1);
        out.write(reinterpret_cast<const char*>(&v), sizeof v);
    }
    for (size_t i = 0; i < n % sizeof(double); ++i) out.put('x');
}

// Counts direct children without descending, and a symbolic link counts as one entry. Comparing
// the count with the files a test made itself exposes a leftover temporary under whatever name it
// was given.
size_t entriesIn(const fs::path& folder) {
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        (void)entry;
        ++entries;
    }
    return entries;
}

}  // namespace

TEST(ArrayFile, FlatSaveWritesRawDoublesAndLeavesNoTemporary) {
    TempDir dir;
    const std::string path = dir.file("flat.bin");
    const double values[] = {1.5, -2.0, 3.25};
    ASSERT_TRUE(saveArray(values, 3, path, std::ios::trunc));
    // Three doubles of 8 bytes each, so the file has no room for a header or a length.
    EXPECT_EQ(fs::file_size(path), 24u);
    EXPECT_FALSE(fs::exists(path + ".help"));

    double back[3] = {0, 0, 0};
    ASSERT_TRUE(loadArray(back, 3, path));
    EXPECT_EQ(std::vector<double>(back, back + 3), std::vector<double>(values, values + 3));
}

TEST(ArrayFile, RowsAreStoredRowAfterRow) {
    TempDir dir;
    const std::string path = dir.file("rows.bin");
    std::vector<std::vector<double>> rows = {{1, 2}, {3, 4}};
    ASSERT_TRUE(saveArray(rows, path, std::ios::trunc));
    // Four doubles are 32 bytes, with nothing stored between rows. That is why the flat load below
    // can read the same file, and why a row load has to be told the row length.
    EXPECT_EQ(fs::file_size(path), 32u);
    double flat[4];
    ASSERT_TRUE(loadArray(flat, 4, path));
    EXPECT_EQ(std::vector<double>(flat, flat + 4), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_FALSE(fs::exists(path + ".help"));
}

TEST(ArrayFile, SavingReplacesTheTarget) {
    TempDir dir;
    const std::string path = dir.file("x.bin");
    const double a[] = {1, 2, 3, 4}, b[] = {9};
    ASSERT_TRUE(saveArray(a, 4, path, std::ios::trunc));
    ASSERT_TRUE(saveArray(b, 1, path, std::ios::trunc));
    // One double is left of the earlier four; a save that overwrote in place without shortening
    // would still show 32 bytes.
    EXPECT_EQ(fs::file_size(path), 8u);
}

struct RowReadCase {
    size_t fileBytes;
    size_t rowLength;
    // The result expected from loadArray. A trailing partial row does not make it false, but
    // finding no whole row does.
    bool ok;
    size_t rowsAppended;
};

// GoogleTest uses this operator to print the parameter when a case fails; without it the struct
// would appear as raw bytes.
std::ostream& operator<<(std::ostream& os, const RowReadCase& c) {
    return os << c.fileBytes << " bytes, rows of " << c.rowLength;
}

class RowRead : public ::testing::TestWithParam<RowReadCase> {};

TEST_P(RowRead, AppendsWholeRowsOnly) {
    const RowReadCase c = GetParam();
    TempDir dir;
    const std::string path = dir.file("r.bin");
    writeBytes(path, c.fileBytes);
    // Starts with one row already present, so the test can tell appending from replacing. This row
    // must survive both successful and refused loads.
    std::vector<std::vector<double>> data = {{-1.0}};
    EXPECT_EQ(loadArray(data, c.rowLength, path), c.ok);
    ASSERT_EQ(data.size(), 1 + c.rowsAppended);
    EXPECT_EQ(data[0], std::vector<double>{-1.0});
    for (size_t r = 0; r < c.rowsAppended; ++r) {
        ASSERT_EQ(data[1 + r].size(), c.rowLength);
        // Row r starts after r * rowLength values, and the file counts from 1. With rows of 2, row
        // 1 must begin with 3.
        EXPECT_EQ(data[1 + r][0], static_cast<double>(r * c.rowLength + 1));
    }
}

// 40 bytes are five doubles: rows of 2 give two rows and one spare value, rows of 5 give exactly
// one, and rows of 6 cannot be filled.
INSTANTIATE_TEST_SUITE_P(ArrayFile, RowRead,
                         ::testing::Values(RowReadCase{40, 2, true, 2},   // fifth value ignored
                                           RowReadCase{40, 5, true, 1},
                                           RowReadCase{40, 6, false, 0},  // no whole row
                                           RowReadCase{7, 1, false, 0},   // no whole value
                                           RowReadCase{7, 2, false, 0},
                                           RowReadCase{40, 0, false, 0}));  // no row length

struct FlatReadCase {
    size_t fileBytes;
    size_t length;
    bool ok;
};

std::ostream& operator<<(std::ostream& os, const FlatReadCase& c) {
    return os << c.fileBytes << " bytes, " << c.length << " values";
}

class FlatRead : public ::testing::TestWithParam<FlatReadCase> {};

TEST_P(FlatRead, NeedsEveryValue) {
    const FlatReadCase c = GetParam();
    TempDir dir;
    const std::string path = dir.file("f.bin");
    writeBytes(path, c.fileBytes);
    std::vector<double> out(c.length, 0.0);
    EXPECT_EQ(loadArray(out.data(), c.length, path), c.ok);
    // The values are compared on success alone; the test leaves open what a refused load does to
    // the buffer when the file is too short.
    if (c.ok) {
        for (size_t i = 0; i < c.length; ++i) EXPECT_EQ(out[i], static_cast<double>(i + 1));
    }
}

// 16 bytes hold two of the three values wanted, so the load fails. 40 bytes hold five, and the two
// extra ones are no error.
INSTANTIATE_TEST_SUITE_P(ArrayFile, FlatRead,
                         ::testing::Values(FlatReadCase{16, 3, false}, FlatReadCase{40, 3, true},
                                           FlatReadCase{24, 3, true}, FlatReadCase{0, 1, false}));

TEST(ArrayFile, FailuresCreateAndChangeNothing) {
    TempDir dir;
    const std::string missingDir = dir.file("nowhere/file.bin");
    const double v[] = {1};
    EXPECT_FALSE(saveArray(v, 1, missingDir, std::ios::trunc));
    // The missing parent folder must not be created as a side effect of the refused save.
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));

    std::vector<std::vector<double>> rows = {{1}};
    EXPECT_FALSE(saveArray(rows, missingDir, std::ios::trunc));

    // The 7 is a marker: if the load of a missing file wrote to the buffer, the check below would
    // see another value.
    double out[1] = {7};
    EXPECT_FALSE(loadArray(out, 1, dir.file("missing.bin")));
    EXPECT_EQ(out[0], 7);
    std::vector<std::vector<double>> data;
    EXPECT_FALSE(loadArray(data, 1, dir.file("missing.bin")));
    EXPECT_TRUE(data.empty());
}

TEST(ArrayFile, ZeroRowsIsRefusedWithoutTouchingTheTarget) {
    TempDir dir;
    const std::string path = dir.file("t.bin");
    const double v[] = {5};
    ASSERT_TRUE(saveArray(v, 1, path, std::ios::trunc));
    std::vector<std::vector<double>> none;
    EXPECT_FALSE(saveArray(none, path, std::ios::trunc));
    // Still the single double saved first, although the refused call also asked for truncation.
    EXPECT_EQ(fs::file_size(path), 8u);
    EXPECT_FALSE(fs::exists(path + ".help"));
}

TEST(ArrayFile, FailedRenameReportsFalseAndRemovesTheTemporary) {
    TempDir dir;
    const std::string path = dir.file("target");
    fs::create_directory(path);
    fs::create_directory(fs::path(path) / "occupied");  // a non-empty directory cannot be replaced
    const double v[] = {1, 2};
    EXPECT_FALSE(saveArray(v, 2, path, std::ios::trunc));
    EXPECT_FALSE(fs::exists(path + ".help"));
    std::vector<std::vector<double>> rows = {{1, 2}};
    EXPECT_FALSE(saveArray(rows, path, std::ios::trunc));
    EXPECT_FALSE(fs::exists(path + ".help"));
}

TEST(ArrayFile, FailedWriteReportsFalse) {
    // A file size limit makes the write fail part way (the signal it raises is ignored).
    TempDir dir;
    const std::string path = dir.file("full");
    struct rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    struct rlimit small = before;
    // Only the soft limit is lowered, so the process may raise it again afterwards. The array
    // below needs 65536 * 8 = 524288 bytes, far more than the 4096 allowed.
    small.rlim_cur = 4096;
    // Must come before the limit is lowered: the default action of SIGXFSZ ends the process,
    // whereas with the signal ignored the write itself reports an error.
    void (*handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::vector<double> big(1 << 16, 1.0);
    const bool written = saveArray(big.data(), big.size(), path, std::ios::trunc);
    // Limit and handler are put back before the expectations, so neither a failure message nor a
    // later test runs under the small limit.
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, handler);
    EXPECT_FALSE(written);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(path + ".help"));
}

// The temporary file is always a new one: a name planted where it goes (here a link to
// another file) is neither written through nor removed, and the target is still written.
TEST(ArrayFile, APlantedTemporaryNameIsNotWrittenThrough) {
    TempDir dir;
    const std::string path = dir.file("target");
    const std::string victim = dir.file("victim");
    {
        std::ofstream out(victim);
        out << "precious";
    }
    fs::create_symlink(victim, path + ".help");
    const double v[] = {1, 2, 3};
    EXPECT_TRUE(saveArray(v, 3, path, std::ios::trunc));
    // "precious" is 8 bytes; writing through the link would have left the 24 bytes of the three
    // doubles here.
    EXPECT_EQ(fs::file_size(victim), 8u);
    EXPECT_TRUE(fs::is_symlink(path + ".help"));
    EXPECT_EQ(fs::file_size(path), 24u);
    // The target, the victim and the link; a fourth entry would be a temporary left under another
    // name.
    EXPECT_EQ(entriesIn(dir.path()), 3u);
}

// The temporary name of a target of the longest valid name is cut to the name limit, on the
// first attempt and on the later ones beside a planted first name.
TEST(ArrayFile, ALongestNameIsWrittenBesideAPlantedTemporary) {
    TempDir dir;
    const std::string name(255, 'n');
    const std::string path = dir.file(name);
    // 250 characters plus the five of ".help" make 255 again, which is the name the first attempt
    // is expected to want. Appending to the full name would give 260.
    const std::string planted = dir.file(name.substr(0, 250) + ".help");
    {
        std::ofstream out(planted);
        out << "planted";
    }
    const double v[] = {4, 5};
    ASSERT_TRUE(saveArray(v, 2, path, std::ios::trunc));
    EXPECT_EQ(fs::file_size(path), 16u);
    EXPECT_EQ(fs::file_size(planted), 7u);
    EXPECT_EQ(entriesIn(dir.path()), 2u);
}
