#include "outputBlock.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include <pybind11/stl/filesystem.h>

#include "constructedOnly.h"
#include "processOutput.h"

// A block made by OutputBlock.__new__ alone has no C++ value: refused as the other classes' are.
namespace pybind11 {
namespace detail {
template <>
class type_caster<Binding::OutputBlock> : public Binding::ConstructedOnly<Binding::OutputBlock> {};
}  // namespace detail
}  // namespace pybind11

namespace Binding {

namespace {

// A descriptor above the three standard ones, close-on-exec: where the program runs with standard
// input or output closed, a plain open or dup would take that number.
int above2(int fd) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int failure = errno;
    ::close(fd);
    errno = failure;
    return moved;
}

[[noreturn]] void raiseOSError(const py::object& path) {
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path ? path.ptr() : nullptr);
    throw py::error_already_set();
}

// sys.<name>, None where it is missing.
py::object sysStream(const char* name) {
    PyObject* found = PySys_GetObject(name);
    return found == nullptr ? py::none() : py::reinterpret_borrow<py::object>(found);
}

// Keeps the first Python exception of f, and goes on.
template <class F>
void keeping(std::optional<py::error_already_set>& kept, F&& f) {
    try {
        f();
    } catch (py::error_already_set& raised) {
        if (!kept) kept.emplace(std::move(raised));
    }
}

}  // namespace

OutputBlock::Levels OutputBlock::levels_;

OutputBlock::OutputBlock(const std::filesystem::path& path)
    : path_(py::reinterpret_steal<py::object>(
          PyUnicode_DecodeFSDefaultAndSize(path.native().data(), static_cast<Py_ssize_t>(path.native().size())))) {
    if (!path_) throw py::error_already_set();
}

bool OutputBlock::joinOrRefuse(unsigned long me) {
    for (const auto& level : levels_) {
        for (unsigned long t : level->threads) {
            if (t == me) continue;
            const auto& threads = levels_[0]->threads;
            if (levels_.size() == 1 && levels_[0]->key == key_ &&
                std::find(threads.begin(), threads.end(), me) == threads.end()) {
                levels_[0]->threads.push_back(me);
                level_ = levels_[0];
                return true;
            }
            const std::string text = "file descriptor 1 is sent to " + levels_.back()->key +
                                     " by a block of another thread: a block to " + key_ +
                                     " cannot start until it ends (blocks of several threads share one target)";
            PyErr_SetString(PyExc_RuntimeError, text.c_str());
            throw py::error_already_set();
        }
    }
    return false;
}

void OutputBlock::enter() {
    if (std::exchange(entered_, true)) throw std::logic_error("a block is entered once");
    const py::module_ os = py::module_::import("os");
    key_ = py::cast<std::string>(os.attr("path").attr("realpath")(path_));
    const unsigned long me = PyThread_get_thread_ident();
    // What may run Python code or wait comes first, while nothing has changed: a handler that
    // raises there leaves no block behind.
    if (joinOrRefuse(me)) return;
    const py::object replaced = sysStream("stdout");
    const py::object original = sysStream("__stdout__");
    py::object own = original.is_none() ? replaced : original;
    for (const py::object& stream : {replaced, own})
        if (!stream.is_none()) stream.attr("flush")();
    // the library's text of before the block is not the block's, unless its reader has stopped
    ProcessOutput::everythingSoFarWritten(true);
    auto level = std::make_shared<Level>();
    level->key = key_;
    {
        const std::string name = py::cast<std::string>(os.attr("fsencode")(path_));
        int fd = -1;
        {
            const py::gil_scoped_release unlocked;  // a FIFO waits for its reader
            fd = above2(::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        }
        if (fd < 0) raiseOSError(path_);
        level->target = fd;
    }
    try {
        if (own.is_none() && key_ != py::cast<std::string>(os.attr("path").attr("realpath")(os.attr("devnull")))) {
            // The process began without standard output: the library's text of its calls goes
            // nowhere whatever takes descriptor 1 later, so Python's text and that of the calls
            // that write to sys.stdout (a solve) reach the file through a stream of the block's own.
            const int copy = ::fcntl(level->target, F_DUPFD_CLOEXEC, 3);
            if (copy < 0) raiseOSError(path_);
            level->ownStream = py::module_::import("io").attr("open")(copy, "w");
            own = level->ownStream;
        }
    } catch (...) {
        ::close(level->target);
        throw;
    }
    // From here on no Python code runs until the block is in force. Another thread or a handler
    // may have begun a block meanwhile: the same rules hold for it.
    try {
        if (joinOrRefuse(me)) {
            ::close(level->target);
            return;
        }
    } catch (...) {
        ::close(level->target);
        throw;
    }
    level->saved = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (level->saved < 0 && errno != EBADF) {
        const int failure = errno;
        ::close(level->target);
        errno = failure;
        raiseOSError(py::object());
    }
    ::dup2(level->target, 1);
    level->replaced = replaced;
    level->own = own;
    PySys_SetObject("stdout", own.ptr());
    level->threads.push_back(me);
    levels_.push_back(level);
    level_ = std::move(level);
}

bool OutputBlock::exit(const py::args&) {
    if (level_ == nullptr) return false;
    const std::shared_ptr<Level> level = std::move(level_);
    const unsigned long me = PyThread_get_thread_ident();
    std::optional<py::error_already_set> kept;
    const bool last = level->threads.size() == 1;
    const bool innermost = !levels_.empty() && levels_.back() == level;
    // The block's text is written while the level is whole: a handler that runs meanwhile finds
    // it in force (a block it begins nests inside it).
    if (last && innermost) keeping(kept, [&] { flushOrDrop(level->own); });
    // From here on no Python code runs until the level is given back.
    auto& threads = level->threads;
    const auto at = std::find(threads.begin(), threads.end(), me);
    if (at != threads.end()) threads.erase(at);
    if (threads.empty()) {
        const auto found = std::find(levels_.begin(), levels_.end(), level);
        if (found != levels_.end()) {
            const auto later = found + 1;
            if (later != levels_.end()) {
                // Blocks on one thread may end out of order (asyncio tasks, each in its own block):
                // file descriptor 1 stays with the later block, which gives back what this one found.
                handDown(*level, **later);
            } else {
                giveBack(*level);
            }
            levels_.erase(found);
        }
        py::object stream = std::move(level->ownStream);
        if (stream) keeping(kept, [&] { stream.attr("close")(); });
    }
    if (kept) throw std::move(*kept);
    return false;
}

void OutputBlock::flushEverything(const py::object& own) {
    std::optional<py::error_already_set> kept;
    if (!own.is_none()) keeping(kept, [&] { own.attr("flush")(); });
    // the text the library's calls left waiting, as C's stream keeps it; then other C code's
    keeping(kept, [&] { ProcessOutput::everythingSoFarWritten(); });
    std::fflush(nullptr);
    if (kept) throw std::move(*kept);
}

void OutputBlock::flushOrDrop(const py::object& own) {
    try {
        flushEverything(own);
    } catch (py::error_already_set& failure) {
        if (!failure.matches(PyExc_OSError)) throw;
        // what the full file cannot take must not reach what file descriptor 1 points at next
        const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (nowhere >= 0) {
            ::dup2(nowhere, 1);
            ::close(nowhere);
            try {
                flushEverything(own);
            } catch (py::error_already_set&) {
            }
        }
        throw;
    }
}

void OutputBlock::giveBack(Level& level) {
    if (level.saved >= 0) ::dup2(level.saved, 1);
    else ::close(1);
    PySys_SetObject("stdout", level.replaced.ptr());
    closeFiles(level);
}

void OutputBlock::handDown(Level& level, Level& later) {
    if (later.saved >= 0) ::close(later.saved);
    later.saved = std::exchange(level.saved, -1);
    later.replaced = level.replaced;
    closeFiles(level);
}

void OutputBlock::closeFiles(Level& level) {
    if (level.saved >= 0) ::close(std::exchange(level.saved, -1));
    if (level.target >= 0) ::close(std::exchange(level.target, -1));
}

void OutputBlock::afterForkInChild() {
    // The other threads are not in the child, and neither are their blocks.
    const unsigned long me = PyThread_get_thread_ident();
    for (size_t i = levels_.size(); i-- > 0;) {
        Level& level = *levels_[i];
        if (std::find(level.threads.begin(), level.threads.end(), me) != level.threads.end()) {
            level.threads.assign(1, me);
            continue;
        }
        level.threads.clear();
        level.ownStream = py::object();
        if (i + 1 < levels_.size()) handDown(level, *levels_[i + 1]);
        else giveBack(level);
        levels_.erase(levels_.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void OutputBlock::install(py::module_& m) {
    py::class_<OutputBlock>(m, "OutputBlock",
                            "A with block that sends file descriptor 1 and sys.stdout to the file path (demo.py's "
                            "trace_to and quiet); it begins and ends whole, whatever a signal handler raises")
        .def(py::init<const std::filesystem::path&>(), py::arg("path"))
        .def("__enter__", [](OutputBlock& b) { b.enter(); })
        .def("__exit__", &OutputBlock::exit);
    py::module_::import("os").attr("register_at_fork")(
        py::arg("after_in_child") = py::cpp_function([] { afterForkInChild(); }));
}

}  // namespace Binding
