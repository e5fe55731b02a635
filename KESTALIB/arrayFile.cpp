#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "general_includes.h"

namespace Utilities {

namespace {

// The temporary name for one attempt: file_path's last component with ".help" (and on later
// attempts the process number and a count) appended, cut short where needed so that it stays
// within the file-name limit; a target of the longest valid name can then still be written.
std::string temporaryName(const std::string& file_path, int attempt) {
    const std::string suffix =
        attempt == 0 ? std::string(".help")
                     : ".help." + std::to_string(::getpid()) + "." + std::to_string(attempt);
    const size_t slash = file_path.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t room = NAME_MAX - suffix.size();
    const size_t nameLength = std::min(file_path.size() - nameStart, room);
    return file_path.substr(0, nameStart + nameLength) + suffix;
}

// Creates a new temporary file beside file_path and never opens one that exists: a name
// planted there (a link to another file, say) is not written through. When the first name
// exists, later attempts add the process number and a count.
int createTemporary(const std::string& file_path, std::string& tmp) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        tmp = temporaryName(file_path, attempt);
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

bool writeAll(int fd, const char* bytes, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Writes the bytes to a new temporary file and renames that onto file_path, so a reader never
// sees a partial file. On any failure the temporary file is removed and the target left alone.
bool writeThenRename(const char* bytes, size_t size, const std::string& file_path) {
    std::string tmp;
    const int fd = createTemporary(file_path, tmp);
    if (fd < 0) return false;
    bool ok = writeAll(fd, bytes, size);
    ok = ::close(fd) == 0 && ok;
    if (ok) {
        std::error_code ec;
        std::filesystem::rename(tmp, file_path, ec);
        ok = !ec;
    }
    if (!ok) std::remove(tmp.c_str());
    return ok;
}

bool isRegular(const struct stat& st) { return S_ISREG(st.st_mode); }

// Whether file_path names something that exists and is not a regular file (links followed).
bool existsAsNonRegular(const std::string& file_path) {
    struct stat st;
    return ::stat(file_path.c_str(), &st) == 0 && !isRegular(st);
}

// A device or a FIFO receives the bytes where it is: renaming over it would put a regular file
// in its place. A socket cannot be opened and a directory cannot be opened for writing, so
// neither is ever replaced.
bool writeInPlace(const char* bytes, size_t size, const std::string& file_path) {
    const int fd = ::open(file_path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) == 0 && isRegular(st)) {
        // It became a regular file after the look: that one is replaced as any other.
        ::close(fd);
        return writeThenRename(bytes, size, file_path);
    }
    bool ok = writeAll(fd, bytes, size);
    ok = ::close(fd) == 0 && ok;
    return ok;
}

// The open mode adds nothing: a regular file is always new, anything else is written as it is.
bool writeFile(const char* bytes, size_t size, const std::string& file_path,
               std::ios_base::openmode) {
    if (existsAsNonRegular(file_path)) return writeInPlace(bytes, size, file_path);
    return writeThenRename(bytes, size, file_path);
}

}  // namespace

bool saveArray(const double* pdata, size_t length, const std::string& file_path,
               std::ios_base::openmode omode) {
    return writeFile(reinterpret_cast<const char*>(pdata), length * sizeof(double), file_path,
                     omode);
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
    return writeFile(reinterpret_cast<const char*>(image.data()), image.size() * sizeof(double),
                     file_path, omode);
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
