#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "general_includes.h"

namespace Utilities {

namespace {

// Writes the bytes to file_path + ".help" and renames that onto file_path, so a reader never
// sees a partial file. On any failure the temporary file is removed and the target left alone.
bool writeThenRename(const char* bytes, size_t size, const std::string& file_path,
                     std::ios_base::openmode omode) {
    const std::string tmp = file_path + ".help";
    bool ok;
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::out | omode);
        if (!out.is_open()) return false;
        out.write(bytes, static_cast<std::streamsize>(size));
        out.close();
        ok = !out.fail();
    }
    if (ok) {
        std::error_code ec;
        std::filesystem::rename(tmp, file_path, ec);
        ok = !ec;
    }
    if (!ok) std::remove(tmp.c_str());
    return ok;
}

}  // namespace

bool saveArray(const double* pdata, size_t length, const std::string& file_path,
               std::ios_base::openmode omode) {
    return writeThenRename(reinterpret_cast<const char*>(pdata), length * sizeof(double),
                           file_path, omode);
}

bool saveArray(std::vector<std::vector<double>>& pdata, const std::string& file_path,
               std::ios_base::openmode omode) {
    if (pdata.empty()) return false;
    const size_t rowLength = pdata[0].size();
    std::vector<double> image;
    image.reserve(rowLength * pdata.size());
    for (const std::vector<double>& row : pdata) {
        TARVEX_ASSERT(row.size() == rowLength);
        image.insert(image.end(), row.begin(), row.end());
    }
    return writeThenRename(reinterpret_cast<const char*>(image.data()),
                           image.size() * sizeof(double), file_path, omode);
}

bool loadArray(std::vector<std::vector<double>>& data, size_t length, const std::string& file_path) {
    if (length == 0) return false;
    std::ifstream in(file_path, std::ios::binary | std::ios::in);
    if (!in.is_open()) return false;
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(file_path, ec);
    if (ec) return false;
    const size_t rows = static_cast<size_t>(bytes) / sizeof(double) / length;
    if (rows == 0) return false;
    std::vector<double> image(rows * length);
    in.read(reinterpret_cast<char*>(image.data()),
            static_cast<std::streamsize>(image.size() * sizeof(double)));
    if (in.gcount() != static_cast<std::streamsize>(image.size() * sizeof(double))) return false;
    for (size_t r = 0; r < rows; ++r)
        data.emplace_back(image.begin() + static_cast<std::ptrdiff_t>(r * length),
                          image.begin() + static_cast<std::ptrdiff_t>((r + 1) * length));
    return true;
}

bool loadArray(double* pdata, size_t length, const std::string& file_path) {
    std::ifstream in(file_path, std::ios::binary | std::ios::in);
    if (!in.is_open()) return false;
    const auto want = static_cast<std::streamsize>(length * sizeof(double));
    in.read(reinterpret_cast<char*>(pdata), want);
    return in.gcount() == want;
}

}  // namespace Utilities
