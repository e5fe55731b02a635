#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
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

// Creates a new temporary file beside file_path with the given mode and never opens one that
// exists: a name planted there (a link to another file, say) is not written through. When the
// first name exists, later attempts add the process number and a count.
int createTemporary(const std::string& file_path, std::string& tmp, mode_t mode) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        tmp = temporaryName(file_path, attempt);
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// A wait that a signal interrupts goes on once the host has run what the signal asks for.
int openRetrying(const char* path, int flags) {
    for (;;) {
        const int fd = ::open(path, flags);
        if (fd >= 0 || errno != EINTR || !retryAfterSignal()) return fd;
    }
}

// Moves exactly size bytes with op (::read or ::write); false at an end of file before them or
// a failure.
template <class Byte, class Op>
bool allBytes(int fd, Byte* bytes, size_t size, Op op) {
    while (size > 0) {
        const ssize_t moved = op(fd, bytes, size);
        if (moved < 0 && errno == EINTR && retryAfterSignal()) continue;
        if (moved <= 0) return false;
        bytes += moved;
        size -= static_cast<size_t>(moved);
    }
    return true;
}

bool writeAll(int fd, const char* bytes, size_t size) { return allBytes(fd, bytes, size, ::write); }

bool isRegular(const struct stat& st) { return S_ISREG(st.st_mode); }

// Where a write goes: the file that the given name reaches once links are followed, and that
// file's status when it exists.
struct Target {
    std::string path;
    bool exists = false;
    bool created = false;  // the file a dangling link names, made by this write
    struct stat st {};
};

// The kernel follows the link, so that the system's protection of links in shared folders
// holds; for a regular file, the name without links must then reach the file the kernel
// reached (anything else is written through the link, which may name no path: a pipe behind
// /dev/stdout). A dangling link gets the file it names, as a shell's redirection through it does.
bool followLink(const std::string& file_path, Target& target) {
    int fd = ::open(file_path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(file_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                    0666);
        target.created = fd >= 0;
    }
    if (fd < 0) return false;
    const bool opened = ::fstat(fd, &target.st) == 0;
    ::close(fd);
    if (opened && !isRegular(target.st)) {
        target.exists = true;
        return true;
    }
    char* resolved = ::realpath(file_path.c_str(), nullptr);
    if (resolved == nullptr) return false;
    target.path = resolved;
    std::free(resolved);
    struct stat named;
    target.exists = opened && ::stat(target.path.c_str(), &named) == 0 &&
                    named.st_dev == target.st.st_dev && named.st_ino == target.st.st_ino;
    return target.exists;
}

bool findTarget(const std::string& file_path, Target& target) {
    target.path = file_path;
    if (::lstat(file_path.c_str(), &target.st) != 0) return true;  // a new file
    if (S_ISLNK(target.st.st_mode)) return followLink(file_path, target);
    target.exists = true;
    return true;
}

// The new file takes the old one's permission bits and, where the process may give them (as
// root), its owner and group. The owner goes first: a change of owner clears set-ID bits.
bool keepOwnerAndMode(int fd, const struct stat& old) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0 && errno != EPERM) return false;
    return ::fchmod(fd, old.st_mode & 07777) == 0;
}

// Writes the bytes to a new temporary file beside the target and renames that onto it, so a
// reader never sees a partial file. A file being replaced is never readable by more users than
// the old one, not even while it is written. On any failure the temporary file is removed and
// the target left alone.
bool writeThenRename(const char* bytes, size_t size, const Target& target) {
    std::string tmp;
    const int fd = createTemporary(target.path, tmp, target.exists ? 0600 : 0666);
    if (fd < 0) return false;
    bool ok = writeAll(fd, bytes, size);
    if (ok && target.exists) ok = keepOwnerAndMode(fd, target.st);
    ok = ::close(fd) == 0 && ok;
    if (ok) {
        std::error_code ec;
        std::filesystem::rename(tmp, target.path, ec);
        ok = !ec;
    }
    if (!ok) std::remove(tmp.c_str());
    return ok;
}

// A device or a FIFO receives the bytes where it is: renaming over it would put a regular file
// in its place. So does a regular file with several names, so that every name reads the new
// bytes. A socket cannot be opened and a directory cannot be opened for writing, so neither is
// ever replaced.
bool writeInPlace(const char* bytes, size_t size, Target& target) {
    const int fd = openRetrying(target.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st;
    const bool regular = ::fstat(fd, &st) == 0 && isRegular(st);
    if (regular && st.st_nlink <= 1) {
        // It became a file of one name after the look: that one is replaced as any other.
        ::close(fd);
        target.st = st;
        return writeThenRename(bytes, size, target);
    }
    bool ok = writeAll(fd, bytes, size);
    if (regular) ok = ok && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    ok = ::close(fd) == 0 && ok;
    return ok;
}

// Writing the file must not replace one that the caller may not write itself: the rename
// needs the folder's permission only. Decided as an open for writing decides, with the
// process's effective IDs.
bool mayWrite(const Target& target) {
    return ::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) == 0;
}

bool writeFileHere(const char* bytes, size_t size, const std::string& file_path) {
    Target target;
    bool ok = findTarget(file_path, target);
    if (ok && target.exists && (!isRegular(target.st) || target.st.st_nlink > 1))
        ok = writeInPlace(bytes, size, target);
    else if (ok)
        ok = (!target.exists || mayWrite(target)) && writeThenRename(bytes, size, target);
    if (!ok && target.created && target.exists) ::unlink(target.path.c_str());
    return ok;
}

// The open mode adds nothing: a file of one name is always new, anything else is written as it
// is. A FIFO's reader may be another thread of the host: the host's threads run meanwhile.
bool writeFile(const char* bytes, size_t size, const std::string& file_path,
               std::ios_base::openmode) {
    bool ok = false;
    waitingOutside([&] { ok = writeFileHere(bytes, size, file_path); });
    return ok;
}

bool loadRows(std::vector<double>& image, size_t length, const std::string& file_path) {
    std::ifstream in(file_path, std::ios::binary | std::ios::in);
    if (!in.is_open()) return false;
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(file_path, ec);
    if (ec) return false;
    const size_t rows = static_cast<size_t>(bytes) / sizeof(double) / length;
    if (rows == 0) return false;
    image.resize(rows * length);
    in.read(reinterpret_cast<char*>(image.data()),
            static_cast<std::streamsize>(image.size() * sizeof(double)));
    return in.gcount() == static_cast<std::streamsize>(image.size() * sizeof(double));
}

// The first length values of the file (a FIFO's writer may still be on its way); whole: the file
// must end after them.
bool loadFlat(double* pdata, size_t length, const std::string& file_path, bool whole) {
    const int fd = openRetrying(file_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    bool ok = allBytes(fd, reinterpret_cast<char*>(pdata), length * sizeof(double), ::read);
    char more = 0;
    if (ok && whole) ok = !allBytes(fd, &more, 1, ::read);
    ::close(fd);
    return ok;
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

// A FIFO's writer may be another thread of the host: the host's threads run while the file is
// opened and read.
bool loadArray(std::vector<std::vector<double>>& data, size_t length, const std::string& file_path) {
    if (length == 0) return false;
    std::vector<double> image;
    bool ok = false;
    waitingOutside([&] { ok = loadRows(image, length, file_path); });
    if (!ok) return false;
    const size_t rows = image.size() / length;
    for (size_t r = 0; r < rows; ++r)
        data.emplace_back(image.begin() + static_cast<std::ptrdiff_t>(r * length),
                          image.begin() + static_cast<std::ptrdiff_t>((r + 1) * length));
    return true;
}

bool loadArray(double* pdata, size_t length, const std::string& file_path) {
    bool ok = false;
    waitingOutside([&] { ok = loadFlat(pdata, length, file_path, false); });
    return ok;
}

bool loadWholeArray(double* pdata, size_t length, const std::string& file_path) {
    bool ok = false;
    waitingOutside([&] { ok = loadFlat(pdata, length, file_path, true); });
    return ok;
}

}  // namespace Utilities
