#ifndef TARVEX_BINDING_PROCESS_OUTPUT_H
#define TARVEX_BINDING_PROCESS_OUTPUT_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <streambuf>

#include "threadPart.h"

namespace Binding {

// All of the library's text bound for the process's standard output, from every thread: a
// bounded buffer that a thread of the library's own writes out in order, through the C stream
// that std::cout wrote to before (C's own text waiting there goes first). That thread never
// touches Python, so no write to file descriptor 1 ever waits with the interpreter lock held,
// whatever the descriptor is and whoever else writes to it. A caller appends; it waits only
// while the buffer is full and for its own text where that must be out, past a moment only
// with the interpreter lock given up, and not beyond a signal whose handler raises. A write
// stuck on a descriptor that file descriptor 1 no longer points at holds up nobody: it goes on
// alone, and the text after it goes to file descriptor 1 as it is now. A write that fails (a reader gone, a full
// disk, a closed descriptor, a non-blocking one without room for a second) loses the text it
// held, nothing after it. Where other writers' text may land between writes (a pipe, a
// terminal), the text goes in whole lines, so that theirs lands between lines. The exit waits
// for everything held, also by writes left behind, until a signal whose handler raises.
class ProcessOutput {
public:
    // Where the text goes: the C stream std::cout wrote to (null when it wrote elsewhere, then
    // through `original`). Also sets up what fork() and the process's exit need.
    static void install(std::streambuf* original, FILE* file);

    // Text of the calling thread: its whole lines go into the buffer at once, in the order all
    // threads write them, so that no thread's text waits for how that thread ends; its unfinished
    // line waits for its end, so that no other thread's text lands inside it (a line longer than
    // LINE goes in pieces). Where `flush`, flushText() follows, in the same step where the text
    // ends a line.
    static void putText(const char* s, size_t n, bool flush = false);
    // std::cout's flush: the thread's unfinished line too, and all text put so far is due.
    static void flushText() { putText(nullptr, 0, true); }
    // As fflush(stdout): everything put so far, by any thread, is written (or lost). Where
    // `whileTaken`, only as long as file descriptor 1 has room: before the text of a call that goes
    // to a Python object (which may write there too), so that the library's earlier text comes
    // first, while a reader that stopped holds up no call whose own text goes elsewhere.
    static void everythingSoFarWritten(bool whileTaken = false);
    // Waits until the text the calling thread put so far is written (or lost): before a call
    // returns and before it runs Python code, which may print.
    static void allWritten() {
        if (own_.put > done_.load(std::memory_order_acquire)) waitFor(own_.put);
    }
    // Where the calling thread's text stood flushed as a call began.
    static uint64_t flushedPosition() { return own_.flushed; }
    // As a call returns (`flushedBefore`: flushedPosition() as it began): the text it flushed is
    // written, where C's stream would have written it before the call returned, and so are the
    // lines it put after its last flush, which a write of the flushed text takes along whenever
    // it begins after them: that they do not wait for a later flush depends on no timing.
    static void callWritten(uint64_t flushedBefore) {
        const uint64_t position = own_.flushed != flushedBefore ? own_.put : own_.flushed;
        if (position > done_.load(std::memory_order_acquire)) waitFor(position);
    }
    // At the interpreter's exit: everything put by any thread, and what writes left behind on
    // another descriptor hold, is written (or lost), until a signal whose handler raises.
    static void everythingWritten();
    // The calling thread waits for none of the text it put so far (its call gave up waiting).
    static void forget() {
        own_.put = own_.flushed = 0;
        own_.droppingLine = false;
    }
    // Moves on whenever the calling thread puts text.
    static uint64_t ownPosition() { return own_.put; }

private:
    static void waitFor(uint64_t position, bool whileTaken = false);
    static void afterForkInChild();
    static void writtenAtExit();
    // One line on standard error: the bytes of the library's text that the exit dropped, and why.
    static void reportDropped(uint64_t bytes, const char* why);

    // bytes written (or lost) so far, of all that were put
    static inline std::atomic<uint64_t> done_{0};
    static constexpr size_t LINE = 8 << 10;
    struct Line {
        char bytes[LINE];
        size_t used;
    };
    // The calling thread's part, in one variable: built into a shared object, the module reaches
    // each thread-local variable through a call, and every write asks for several of these.
    struct Own {
        // the position after the thread's last text, and after its last flushed text
        uint64_t put;
        uint64_t flushed;
        // the thread's text is dropped up to the next line end (no room for the line it cut)
        bool droppingLine;
        // the thread's unfinished line
        Line line;
    };
    static inline thread_local Own own_{};
    // The calling thread's text (`own`: its part, looked up once by the caller) for the process's
    // standard output; flush: it should reach the system soon, where a flush of C's stream would
    // have sent it (other text may wait until more has gathered).
    static void put(Own& own, const char* s, size_t n, bool flush);
};

}  // namespace Binding

#endif
