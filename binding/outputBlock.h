#ifndef TARVEX_BINDING_OUTPUT_BLOCK_H
#define TARVEX_BINDING_OUTPUT_BLOCK_H

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

namespace Binding {

namespace py = pybind11;

// A `with` block that sends file descriptor 1 and sys.stdout to a file (demo.py's trace_to and
// quiet). Both are one per process: the blocks in force form one list, outermost first; blocks of
// several threads with the same file share one level. The list, file descriptor 1 and sys.stdout
// change only inside __enter__ and __exit__, in steps that run no Python code and keep the
// interpreter lock: no signal handler (which may use a block itself) and no other thread finds them
// half-changed, and no handler that raises as a block begins or ends leaves one behind. What may
// run Python code (the flushes of Python's streams, the wait for the library's text) comes before
// those steps; what it raises is raised once they are done.
class OutputBlock {
public:
    // path: a str, bytes or os.PathLike, as open() takes it
    explicit OutputBlock(const std::filesystem::path& path);

    void enter();
    // Gives back what the block found, whatever the flushes raise; raises the first of that.
    bool exit(const py::args& exception);

    // Registers the class, and what a forked child does with its parent's blocks.
    static void install(py::module_& m);

private:
    struct Level {
        std::string key;
        int target = -1;
        // a copy of file descriptor 1 as the level began; -1: it was closed
        int saved = -1;
        py::object replaced;
        py::object own;
        // the level's own stream over a copy of the file's descriptor (the process began without
        // standard output)
        py::object ownStream;
        std::vector<unsigned long> threads;
    };
    using Levels = std::vector<std::shared_ptr<Level>>;

    // Joins the level of another thread with the same file, where that is the only one (true);
    // raises RuntimeError where a block of another thread is in force otherwise. No Python code.
    bool joinOrRefuse(unsigned long me);
    // The Python streams' text, then the library's, written where file descriptor 1 points.
    static void flushEverything(const py::object& own);
    // As flushEverything; where the file cannot take it (full), it is dropped instead and the
    // failure raised.
    static void flushOrDrop(const py::object& own);
    // Gives back what `level`, the innermost one, found: no Python code.
    static void giveBack(Level& level);
    // The later level, still in force, gives back what `level` found: no Python code.
    static void handDown(Level& level, Level& later);
    static void closeFiles(Level& level);
    // Takes the level out of the list; true where it was the innermost.
    static bool remove(const std::shared_ptr<Level>& level);
    static void afterForkInChild();

    static Levels levels_;
    py::object path_;
    std::string key_;
    std::shared_ptr<Level> level_;
    bool entered_ = false;
};

}  // namespace Binding

#endif
