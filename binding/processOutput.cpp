#include "processOutput.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "redirectedCall.h"
#include "traceGate.h"

namespace Binding {

namespace {

constexpr size_t CAPACITY = 1 << 20;
// Text that asked for no flush waits until this much has gathered, as in C's buffer.
constexpr uint64_t GATHERED = 32 << 10;
// A non-blocking descriptor without room for this long fails the write.
constexpr int ROOM_WAIT_MS = 1000;
// At the process's exit, a writer that writes nothing for this long is given up.
constexpr auto EXIT_PATIENCE = std::chrono::seconds(1);
// How long the writer waits for text before it ends.
constexpr auto WRITER_LINGERS = std::chrono::milliseconds(100);
// While text keeps coming the writer looks for it this often, for this long after the last.
constexpr auto WRITER_LOOKS_EVERY = std::chrono::milliseconds(1);
constexpr auto WRITER_LOOKS_FOR = std::chrono::milliseconds(20);
// How long a caller waits for the writer with the interpreter lock kept.
constexpr auto GRACE = std::chrono::microseconds(200);
// A caller waiting for long looks this often for a signal and for file descriptor 1 put elsewhere.
constexpr auto WAIT_LOOKS_EVERY = std::chrono::milliseconds(10);
// After a signal handler raised, a reader that took nothing at this many looks in a row has stopped:
// a second, so that a reader a loaded machine keeps from running for a while is not taken for one.
constexpr int READER_STOPPED_LOOKS = 100;

enum class Writer { NONE, RUNNING, FAILED };

// The file that file descriptor 1 points at, as far as a write can tell it from another one;
// whether other writers' text may land between the library's writes there (anything but a
// regular file: a pipe, a terminal, a socket), so that these end at line ends; and whether a write
// there that finds too little room takes nothing (a pipe, PIPE_BUF bytes at a time) rather than
// part of a line; whether a terminal, whose every write takes all of its text before another
// writer's (the terminal's own lock, held while the write waits for room), and whether a socket
// (a service's journal), which a send may leave without waiting.
struct Target {
    dev_t device = 0;
    ino_t inode = 0;
    bool open = false;
    bool shared = false;
    bool pipe = false;
    bool terminal = false;
    bool socket = false;
    bool operator==(const Target& o) const { return device == o.device && inode == o.inode && open == o.open; }
};

Target targetOf(const struct stat& st) {
    // (those ends' majors: 136 to 143)
    const bool terminal = S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
    return {st.st_dev, st.st_ino, true, !S_ISREG(st.st_mode), S_ISFIFO(st.st_mode), terminal, S_ISSOCK(st.st_mode)};
}

Target currentTarget() {
    struct stat st;
    if (::fstat(STDOUT_FILENO, &st) != 0) return {};
    return targetOf(st);
}

// The buffer's bytes, and how many of them the write in progress on them has still to write.
struct Ring {
    char bytes[CAPACITY];
    std::atomic<uint64_t> unwritten{0};
};

// Never destroyed: the writer and the threads the interpreter ends at exit may still use it
// while the process's static objects go.
struct Shared {
    std::mutex mutex;
    std::condition_variable wake;     // the writer waits for text here
    std::condition_variable written;  // callers wait for room or for their text here
    uint64_t put = 0;                 // bytes put so far
    uint64_t flushed = 0;             // the text up to here should be out soon
    Writer writer = Writer::NONE;
    bool idle = false;                // the writer waits on `wake`
    bool writing = false;             // a thread writes text taken from the buffer
    int waiting = 0;                  // callers waiting on `written`
    // The write in progress: the end of its text, where it goes, and whether the writer or a
    // caller writes it. A write left behind on a stalled descriptor keeps the ring it reads from,
    // and `generation` tells it that the others have gone on without it.
    uint64_t writeEnd = 0;
    Target target;
    bool byWriter = false;
    uint64_t generation = 0;
    // the rings of the writes left behind that still go on
    std::vector<Ring*> behind;
    // the exit gave up on what was left (a signal came while it waited)
    bool abandoned = false;
    // the thread whose text the buffer ends with, from this position on
    const void* runOwner = nullptr;
    uint64_t runFrom = 0;
    std::streambuf* original = nullptr;
    FILE* file = nullptr;
    bool terminal = false;  // fd 1 was a terminal as the module began
    // Python found file descriptor 1 closed as it started: the text goes nowhere, as print()'s
    // does, not into whatever file takes that descriptor later
    bool nowhere = false;
    // a non-blocking fd 1 found no room for the whole wait, and nothing was written since
    bool starved = false;
    // the text done with so far ends at a line end
    bool doneEndsLine = true;
    // a call that gave up cut a line whose start no write can give back: a line end comes next
    bool lineEndOwed = false;
    // C's stream may be flushed: its lock was not held by a thread that a fork left behind
    bool stdioUsable = true;
    std::atomic<bool> inStdio{false};
    Ring* ring = new Ring;
};

Shared& shared = *new Shared;

// Text that can wait stays until a flush or until enough has gathered.
bool due(const Shared& s, uint64_t done) { return done < s.flushed || s.put - done >= GATHERED; }

// C's stream as it would treat the text: unbuffered (python -u), or line buffered (a terminal;
// where C has not chosen yet, as it would for the terminal fd 1 was when the module began).
bool unbuffered(const Shared& s) { return s.file != nullptr && __fbufsize(s.file) == 1; }

bool lineBuffered(const Shared& s) {
    if (s.file == nullptr) return false;
    return __fbufsize(s.file) == 0 ? s.terminal : __flbf(s.file) != 0;
}

// How much of the pieces the next write takes: all of them, or where other writers' text may land
// between writes, at most PIPE_BUF bytes (written whole on a pipe) ending at a line end where a
// line fits, so that the other writers' text lands between lines.
size_t nextWrite(const iovec* pieces, int count, size_t total, bool lines) {
    if (!lines || total <= PIPE_BUF) return total;
    size_t offset = 0, lineEnd = 0;
    for (int i = 0; i < count && offset < PIPE_BUF; ++i) {
        const char* p = static_cast<const char*>(pieces[i].iov_base);
        const size_t k = std::min(pieces[i].iov_len, PIPE_BUF - offset);
        if (const void* end = ::memrchr(p, '\n', k)) lineEnd = offset + static_cast<size_t>(static_cast<const char*>(end) - p) + 1;
        offset += k;
    }
    return lineEnd > 0 ? lineEnd : PIPE_BUF;
}

bool roomFor(int fd) {
    pollfd room{fd, POLLOUT, 0};
    return ::poll(&room, 1, 0) != 0;
}

// How a caller's write is made: one that must not wait for room on a pipe (RWF_NOWAIT: all of a
// part or nothing) or as a send that does not wait (a socket), or one that may wait (a terminal's:
// the terminal takes it whole before any other writer's text, unless a signal cuts it short).
enum class Waitless { PIPE, SEND, TERMINAL };

// A write that takes what the descriptor has room for now and never waits for more (EWOULDBLOCK
// where it has none), leaving the descriptor's own mode alone: on a pipe in one call, or after a
// look for room where the system cannot write a pipe without waiting. A send that does not wait
// looks for no signal: none cuts it.
ssize_t writeWithoutWait(int fd, const iovec* part, int parts, Waitless way) {
    if (way == Waitless::TERMINAL) return ::writev(fd, part, parts);
    if (way == Waitless::SEND) {
        msghdr message{};
        message.msg_iov = const_cast<iovec*>(part);
        message.msg_iovlen = static_cast<size_t>(parts);
        const ssize_t n = ::sendmsg(fd, &message, MSG_DONTWAIT);
        // fd 1 moved since it was looked at, to what is no socket: the writer, which looks again,
        // writes the text there (an error would have dropped it)
        if (n < 0 && errno == ENOTSOCK) errno = EWOULDBLOCK;
        return n;
    }
    const ssize_t n = ::pwritev2(fd, part, parts, -1, RWF_NOWAIT);
    if (n >= 0 || errno != EOPNOTSUPP) return n;
    if (roomFor(fd)) return ::writev(fd, part, parts);
    errno = EWOULDBLOCK;
    return -1;
}

// The bytes that the library's writes have handed to file descriptor 1 so far: a reader that takes
// text moves it on, however little a write takes at once.
std::atomic<uint64_t> taken{0};

// Writes all of the pieces to fd and returns how many bytes are done with: all of them, written
// or refused by the system, or those written before a signal handler raised (`interrupted`, for a
// caller of Python's main thread; the rest stays queued). `unwritten` counts down what is written.
// A non-blocking descriptor without room is waited for; after one that stayed full for the whole
// wait, the next writes that find no room fail at once, until a write succeeds again. Where
// `roomless`, a write that would wait for room is not made (made as `way` says): the writes stop
// there and say so; a terminal's write, which may wait, stops the same way where a signal cut it
// short, so that the writer, which no signal interrupts, writes the rest of the line at once.
size_t writeAll(int fd, iovec* pieces, int count, bool lines, bool& starved, bool (*interrupted)(),
                std::atomic<uint64_t>& unwritten, bool* roomless, Waitless way = Waitless::PIPE) {
    size_t total = 0, written = 0;
    for (int i = 0; i < count; ++i) total += pieces[i].iov_len;
    while (count > 0) {
        const size_t want = nextWrite(pieces, count, total - written, lines);
        iovec part[2];
        int parts = 0;
        for (size_t taken = 0; taken < want; ++parts) {
            part[parts] = pieces[parts];
            part[parts].iov_len = std::min(part[parts].iov_len, want - taken);
            taken += part[parts].iov_len;
        }
        // A signal that came between two writes interrupts no write: it is looked for before one
        // that would wait.
        if (interrupted != nullptr && written > 0 && !roomFor(fd) && interrupted()) return written;
        const ssize_t n = roomless != nullptr && lines ? writeWithoutWait(fd, part, parts, way)
                                                       : ::writev(fd, part, parts);
        if (n < 0 && errno == EWOULDBLOCK && roomless != nullptr && lines) {
            *roomless = true;
            return written;
        }
        if (n < 0) {
            if (errno == EINTR) {
                if (interrupted != nullptr && interrupted()) return written;
                continue;
            }
            if (errno != EAGAIN) return total;
            pollfd room{fd, POLLOUT, 0};
            if (!starved && ::poll(&room, 1, ROOM_WAIT_MS) > 0) continue;
            starved = true;
            return total;
        }
        starved = false;
        written += static_cast<size_t>(n);
        unwritten.fetch_sub(static_cast<uint64_t>(n), std::memory_order_relaxed);
        taken.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
        size_t left = static_cast<size_t>(n);
        while (count > 0 && left >= pieces->iov_len) {
            left -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
            pieces->iov_len -= left;
            // a blocking write cut short by a signal reports what it wrote, not EINTR
            if (static_cast<size_t>(n) < want && roomless != nullptr && lines) {
                *roomless = true;
                return written;
            }
            if (static_cast<size_t>(n) < want && interrupted != nullptr && interrupted()) return written;
        }
    }
    return total;
}

// Writes the text in [from, to) of `ring` to `target`: C's own text waiting in its stream goes
// first. Returns how many bytes are done with (writeAll). A caller (`roomless`) sends to a socket
// without waiting, where C's stream holds nothing (which goes through fd 1, and may wait); it
// writes to a terminal where it `mayWait`: else the writer writes there.
size_t writeOut(Shared& s, Ring* ring, uint64_t from, uint64_t to, const Target& target, bool (*interrupted)(),
                bool* roomless, bool mayWait) {
    const bool lines = target.shared;
    const size_t at = static_cast<size_t>(from % CAPACITY);
    const size_t n = static_cast<size_t>(to - from);
    const size_t first = std::min(n, CAPACITY - at);
    iovec pieces[2] = {{ring->bytes + at, first}, {ring->bytes, n - first}};
    if (s.nowhere) return n;
    if (roomless != nullptr && target.socket && s.file != nullptr && ::fileno(s.file) >= 0) {
        if (__fpending(s.file) == 0)
            return writeAll(::fileno(s.file), pieces, first == n ? 1 : 2, true, s.starved, nullptr, ring->unwritten,
                            roomless, Waitless::SEND);
        *roomless = true;
        return 0;
    }
    if (roomless != nullptr && target.terminal && !mayWait) {
        *roomless = true;
        return 0;
    }
    if (s.file == nullptr) {
        for (const iovec& p : pieces)
            s.original->sputn(static_cast<const char*>(p.iov_base),
                              static_cast<std::streamsize>(p.iov_len));
        s.original->pubsync();
        return n;
    }
    // (not while a write left behind on a stalled descriptor holds C's stream)
    if (s.stdioUsable && !s.inStdio.load() && __fpending(s.file) > 0) {
        s.inStdio.store(true);
        std::fflush(s.file);
        s.inStdio.store(false);
    }
    // What the system refuses is lost; nothing keeps a failed state.
    const int fd = ::fileno(s.file);
    if (fd < 0) return n;
    // A write of several pieces keeps to the file it began on when file descriptor 1 moves meanwhile.
    const int own = lines && n > PIPE_BUF ? ::fcntl(fd, F_DUPFD_CLOEXEC, 3) : fd;
    const size_t done = writeAll(own >= 0 ? own : fd, pieces, first == n ? 1 : 2, lines, s.starved, interrupted,
                                 ring->unwritten, roomless, target.terminal ? Waitless::TERMINAL : Waitless::PIPE);
    if (own >= 0 && own != fd) ::close(own);
    return done;
}

// The room the first line of text s[0, n) needs to go in whole: its length, or one byte for a
// line longer than the ring, which goes in piece by piece.
size_t lineRoom(const char* s, size_t n) {
    const void* end = std::memchr(s, '\n', n);
    const size_t line = end == nullptr ? n : static_cast<size_t>(static_cast<const char*>(end) - s) + 1;
    return line <= CAPACITY ? line : 1;
}

// What of text s[0, n) goes into a room of k < n bytes: its whole lines that fit, else (a line
// longer than the ring) the piece that fits, else nothing yet. A write then never takes a line
// whose rest has not been put, which a call that gives up might drop.
size_t wholeLines(const char* s, size_t k, size_t n) {
    if (const void* end = ::memrchr(s, '\n', k)) return static_cast<size_t>(static_cast<const char*>(end) - s) + 1;
    return lineRoom(s, n) == 1 ? k : 0;
}

// Whether the text before `position` (from `done` to the end of the text put) ends at a line end.
bool endsLine(const Shared& s, uint64_t done, uint64_t position) {
    return position == done ? s.doneEndsLine : s.ring->bytes[(position - 1) % CAPACITY] == '\n';
}

// The line end owed goes in as soon as there is room, before any other text.
void endOwedLine(Shared& s, uint64_t done) {
    if (!s.lineEndOwed || s.put - done >= CAPACITY) return;
    s.ring->bytes[s.put % CAPACITY] = '\n';
    s.flushed = ++s.put;
    s.lineEndOwed = false;
}

// Takes back the calling thread's (`owner`'s) text after its last line end that no write has
// taken yet. Where the line began in text written or taken by the write in progress (a line
// longer than the buffer goes in piece by piece), that start stays, ended by a line end, so that
// no other text joins it.
void dropPartialLine(Shared& s, uint64_t done, const void* owner) {
    const uint64_t runFrom = s.runOwner == owner ? s.runFrom : s.put;
    const uint64_t from = std::max(s.writing ? s.writeEnd : done, runFrom);
    uint64_t end = s.put;
    while (end > from && s.ring->bytes[(end - 1) % CAPACITY] != '\n') --end;
    s.put = end;
    s.flushed = std::min(s.flushed, end);
    if (end == from && from > runFrom && !endsLine(s, done, from)) {
        s.lineEndOwed = true;
        endOwedLine(s, done);
    }
}

// A caller writes, or the writer, one at a time; the writer wakes when text is due and nobody
// writes.
bool writerShouldWake(const Shared& s, uint64_t done) { return s.idle && !s.writing && due(s, done); }

void wake(Shared& s) {
    s.idle = false;
    s.wake.notify_one();
}

// Takes all text put so far and writes it, the lock released meanwhile; text put in the
// meantime goes after it, into room the writing does not touch. False where the others went on
// without this write (it was stuck on a descriptor that file descriptor 1 no longer is): the
// calling thread then leaves the state alone. Where `roomless`, the write stops where the
// descriptor has no room (writeAll), the rest staying queued; on a terminal, only where the caller
// `mayWait` in its write, which the terminal takes whole.
bool writeTaken(Shared& s, std::unique_lock<std::mutex>& lock, std::atomic<uint64_t>& done, bool byWriter,
                bool (*interrupted)() = nullptr, bool* roomless = nullptr, bool mayWait = true) {
    const Target target = currentTarget();
    // Where a write may take part of a line and wait for room for the rest, and the caller cannot
    // write without waiting (a console, a device), a signal that ends the caller's wait would leave
    // that line cut, for the program's next print to land inside it: the writer, which no signal
    // interrupts, writes there.
    if (roomless != nullptr && target.shared && !target.pipe && !target.terminal && !target.socket) {
        *roomless = true;
        return true;
    }
    const uint64_t from = done.load(std::memory_order_relaxed), to = s.put, generation = s.generation;
    Ring* const ring = s.ring;
    s.writing = true;
    s.writeEnd = to;
    s.byWriter = byWriter;
    s.target = target;
    ring->unwritten.store(to - from, std::memory_order_relaxed);
    lock.unlock();
    const uint64_t end = from + writeOut(s, ring, from, to, target, interrupted, roomless, mayWait);
    lock.lock();
    ring->unwritten.store(0, std::memory_order_relaxed);
    if (s.generation != generation) {
        s.behind.erase(std::find(s.behind.begin(), s.behind.end(), ring));
        delete ring;
        if (s.waiting > 0) s.written.notify_all();
        return false;
    }
    s.writing = false;
    if (end > from) s.doneEndsLine = ring->bytes[(end - 1) % CAPACITY] == '\n';
    done.store(end, std::memory_order_release);
    endOwedLine(s, end);
    if (s.waiting > 0) s.written.notify_all();
    if (writerShouldWake(s, end)) wake(s);
    return true;
}

// The write in progress is stuck on a descriptor that file descriptor 1 no longer points at: it
// goes on alone with the ring it reads from, and the text after it moves into a fresh ring, for
// the new file descriptor 1. False where no memory is left for that.
bool leaveStuckWriteBehind(Shared& s, std::atomic<uint64_t>& done) {
    Ring* const fresh = new (std::nothrow) Ring;
    if (fresh == nullptr) return false;
    try {
        s.behind.push_back(s.ring);
    } catch (const std::bad_alloc&) {
        delete fresh;
        return false;
    }
    const size_t at = static_cast<size_t>(s.writeEnd % CAPACITY);
    const size_t n = static_cast<size_t>(s.put - s.writeEnd);
    const size_t first = std::min(n, CAPACITY - at);
    std::memcpy(fresh->bytes + at, s.ring->bytes + at, first);
    std::memcpy(fresh->bytes, s.ring->bytes, n - first);
    s.ring = fresh;
    ++s.generation;
    s.writing = false;
    if (s.byWriter) {
        s.writer = Writer::NONE;
        s.idle = false;
    }
    done.store(s.writeEnd, std::memory_order_release);
    // the text that stays goes to the new file descriptor 1, where none of the library's came before
    s.doneEndsLine = true;
    s.lineEndOwed = false;
    s.written.notify_all();
    return true;
}

// While text keeps coming, the writer looks for it every millisecond on its own, so that a
// flushed line costs its caller no wake-up; after a while without text it sleeps until woken,
// and after longer it ends, so that a program that forks between calls forks a process of one
// thread (Python warns of a fork with threads running).
void* writerLoop(void* written) {
    Shared& s = shared;
    std::atomic<uint64_t>& done = *static_cast<std::atomic<uint64_t>*>(written);
    std::unique_lock<std::mutex> lock(s.mutex);
    auto quietSince = std::chrono::steady_clock::now();
    for (;;) {
        if (!s.writing && due(s, done.load(std::memory_order_relaxed))) {
            if (!writeTaken(s, lock, done, true)) return nullptr;
            quietSince = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - quietSince < WRITER_LOOKS_FOR) {
            s.wake.wait_for(lock, WRITER_LOOKS_EVERY);
        } else {
            s.idle = true;
            const bool woken = s.wake.wait_for(lock, WRITER_LINGERS) == std::cv_status::no_timeout;
            if (!woken && s.idle && !s.writing && !due(s, done.load(std::memory_order_relaxed))) {
                s.idle = false;
                s.writer = Writer::NONE;
                return nullptr;
            }
            s.idle = false;
            quietSince = std::chrono::steady_clock::now();
        }
    }
}

// The writer, started at its first use: a small stack, and no signal of the program's ever
// interrupts its writes (Python's handlers run on Python's threads). SIGPIPE stays as the
// program set it: ignored, as Python sets it, or ending the process as for any writer.
Writer startWriter(std::atomic<uint64_t>& done) {
    sigset_t all, before;
    sigfillset(&all);
    for (int sig : {SIGPIPE, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigdelset(&all, sig);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 1 << 17);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attr, writerLoop, &done) == 0;
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return started ? Writer::RUNNING : Writer::FAILED;
}

// Text is due: the writer is started at its first use, and woken where it waits.
void textDue(Shared& s, std::atomic<uint64_t>& done) {
    if (s.writer == Writer::NONE) s.writer = startWriter(done);
    if (writerShouldWake(s, done.load(std::memory_order_relaxed))) wake(s);
}

// A caller that is to wait for its text up to `position` hands it to the writer: the text is due,
// and the writer is woken also where it looks for text on its own, so that the caller waits for
// the write alone, not for the writer's next look too (a millisecond a call on a terminal). False
// where no writer runs.
bool handOver(Shared& s, std::atomic<uint64_t>& done, uint64_t position) {
    s.flushed = std::max(s.flushed, std::min(position, s.put));
    if (s.writer == Writer::NONE) s.writer = startWriter(done);
    if (s.writer != Writer::RUNNING) return false;
    if (!s.writing) wake(s);
    return true;
}

// How a wait outside the interpreter learns of a signal whose handler raised: it asks
// (`interrupted`), and after a write that returned early it learns whether the wait ends. Where
// `raises` counts the handlers that raised, a raise ends the wait only once the reader stopped
// (nothing taken at READER_STOPPED_LOOKS looks in a row, and no room on file descriptor 1), and
// `giveUp` says so: a watchdog that raises at every tick does not cut the call's text off from a
// reader that takes it. Otherwise a raise ends the wait at once.
struct Signals {
    bool (*interrupted)();
    bool (*gaveUp)();
    unsigned (*raises)();
    void (*giveUp)();
};

const Signals OF_A_CALL{&RedirectedCall::interruptedWhileWaiting, &RedirectedCall::waitsNoMore,
                        &RedirectedCall::raisesInWaits, &RedirectedCall::givesUpWaiting};

bool signalRaised(std::unique_lock<std::mutex>& lock, const Signals& signals) {
    lock.unlock();
    const bool raised = signals.interrupted();
    lock.lock();
    return raised;
}

// Until the text before `position` is written (for room: until the text before it is done with):
// the caller writes it itself where nobody writes (no writer runs, or it has not taken the text
// yet), else waits for the one writing. A write stuck on a descriptor that file descriptor 1 no
// longer points at is left behind, with the text it took. The caller writes only what the
// descriptor takes at once: a write that would wait for room is the writer's, so that the caller,
// waiting, sees file descriptor 1 move (a write blocked in the system would not). On a terminal,
// which takes a write whole before any other process's, the caller's own write waits for room
// (else a line would be cut where the terminal ran out of it), as long as no handler raised in
// this wait and it is not `whileTaken`; a signal that cuts it short leaves the rest of the line to
// the writer, and the handler runs once the line is whole. Where `signals`,
// a signal handler that raises ends the wait (false): the caller is Python's thread, with the
// interpreter lock given up. Where `whileTaken`, the wait also ends where file descriptor 1 has no
// room (its reader is behind, or stopped): for a caller whose own text goes elsewhere.
bool writeOrWait(Shared& s, std::unique_lock<std::mutex>& lock, std::atomic<uint64_t>& done, uint64_t position,
                 const Signals* signals, bool whileTaken = false, unsigned raisesBefore = 0) {
    bool (*const interrupted)() = signals != nullptr ? signals->interrupted : nullptr;
    auto looked = std::chrono::steady_clock::now();
    bool handedOver = false;
    // what the reader took so far: the decision that it stopped is made by what it takes (a reader
    // that takes a little at a time holds up a large write, not the text's way out)
    uint64_t seen = taken.load(std::memory_order_relaxed);
    int stillLooks = 0;  // looks in a row that found nothing taken
    // a handler raised, and the reader took nothing for a while (`still`): the wait ends, but not
    // while a line that a caller's write cut (on a terminal, a socket) waits for the writer to take
    // its rest (on a terminal the writer's write, once begun, keeps other writes out of it)
    const auto readerStopped = [&](bool still) {
        if (!still || signals->raises() == raisesBefore || roomFor(STDOUT_FILENO)) return false;
        if (!s.writing && !s.doneEndsLine && s.writer == Writer::RUNNING) return false;
        signals->giveUp();
        return true;
    };
    while (done.load(std::memory_order_relaxed) < position) {
        if (!s.writing && !(handedOver && s.writer == Writer::RUNNING)) {
            bool roomless = false;
            const uint64_t before = done.load(std::memory_order_relaxed);
            const bool mayWait = !whileTaken && (signals == nullptr || signals->raises == nullptr ||
                                                 signals->raises() == raisesBefore);
            writeTaken(s, lock, done, false, interrupted, s.writer != Writer::FAILED ? &roomless : nullptr, mayWait);
            // a handler raised inside the write: the text not written stays queued
            if (signals != nullptr && signals->gaveUp()) return false;
            // (a caller that writes itself, blocking, found the reader stopped in its write)
            const bool still = s.writer == Writer::FAILED && done.load(std::memory_order_relaxed) == before;
            if (signals != nullptr && signals->raises != nullptr && readerStopped(still)) return false;
            if (roomless) handedOver = handOver(s, done, position);
            continue;
        }
        if (whileTaken && !roomFor(STDOUT_FILENO)) return true;
        ++s.waiting;
        s.written.wait_for(lock, WAIT_LOOKS_EVERY);
        --s.waiting;
        const auto now = std::chrono::steady_clock::now();
        if (done.load(std::memory_order_relaxed) >= position || now - looked < WAIT_LOOKS_EVERY) continue;
        looked = now;
        const uint64_t written = taken.load(std::memory_order_relaxed);
        stillLooks = written == seen ? stillLooks + 1 : 0;
        seen = written;
        // A call waiting for room, or for its own text, the text the stuck write took included,
        // leaves that write to finish on the descriptor it was taken for.
        if (s.writing && !(currentTarget() == s.target) && leaveStuckWriteBehind(s, done)) continue;
        if (signals == nullptr) continue;
        // A handler may print: not while a line that a caller's write cut (on a terminal, a socket)
        // waits for the writer to write its rest, unless the reader took nothing for a while.
        if (!s.doneEndsLine && s.writer == Writer::RUNNING && stillLooks < READER_STOPPED_LOOKS) continue;
        const bool raised = signalRaised(lock, *signals);
        if (signals->raises == nullptr ? raised : readerStopped(stillLooks >= READER_STOPPED_LOOKS)) return false;
    }
    return true;
}

// Until the writes left behind have ended; false where a signal handler raised meanwhile.
bool leftBehindWritten(Shared& s, std::unique_lock<std::mutex>& lock, const Signals& signals) {
    while (!s.behind.empty()) {
        ++s.waiting;
        s.written.wait_for(lock, WAIT_LOOKS_EVERY);
        --s.waiting;
        if (!s.behind.empty() && signalRaised(lock, signals)) return false;
    }
    return true;
}

// What the library holds that is not written yet: queued, taken by the write in progress, or
// held by writes left behind.
uint64_t held(const Shared& s, uint64_t done) {
    uint64_t n = s.put - (s.writing ? s.writeEnd : done);
    if (s.writing) n += s.ring->unwritten.load(std::memory_order_relaxed);
    for (const Ring* r : s.behind) n += r->unwritten.load(std::memory_order_relaxed);
    return n;
}

// The exit's wait, on Python's main thread: a signal whose handler raises ends it, and the text
// waiting is dropped then.
bool exitSignalled = false;

bool signalAtExit() {
    if (exitSignalled) return true;
    const PyGILState_STATE state = PyGILState_Ensure();
    if (PyErr_CheckSignals() != 0) {
        PyErr_Clear();
        exitSignalled = true;
    }
    PyGILState_Release(state);
    return exitSignalled;
}

bool signalledAtExit() { return exitSignalled; }

const Signals AT_EXIT{&signalAtExit, &signalledAtExit, nullptr, nullptr};

void beforeFork() { shared.mutex.lock(); }
void afterForkInParent() { shared.mutex.unlock(); }

}  // namespace

// The child has no writer, and the text still pending is the parent's to write: the child
// drops it, so that nothing appears twice. C's stream stays unused by the child's writer if the
// parent's writer held it at the fork.
void ProcessOutput::afterForkInChild() {
    Shared& s = shared;
    new (&s.mutex) std::mutex;
    new (&s.wake) std::condition_variable;
    new (&s.written) std::condition_variable;
    s.writer = Writer::NONE;
    s.idle = s.writing = false;
    s.waiting = 0;
    // the writes left behind were the parent's threads' (their rings stay unfreed)
    s.behind.clear();
    s.flushed = s.put;
    done_.store(s.put);
    s.doneEndsLine = true;
    s.lineEndOwed = false;
    if (s.inStdio.load()) s.stdioUsable = false;
    own_.line.used = 0;
}

// After the interpreter has ended, text that its threads put after its exit's wait: a reader that
// takes nothing of it for a while (a pipe that a thread gone with the interpreter drained) has it
// dropped rather than holding the exit for good, and no signal handler of Python's is left to
// end the wait.
void ProcessOutput::writtenAtExit() {
    if (own_.line.used > 0) flushText();
    Shared& s = shared;
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.abandoned) return;
    const uint64_t position = s.put;
    uint64_t left = held(s, done_.load());
    while (done_.load() < position || !s.behind.empty()) {
        if (done_.load() < position && !s.writing) {
            writeTaken(s, lock, done_, false);
            continue;
        }
        ++s.waiting;
        s.written.wait_for(lock, EXIT_PATIENCE);
        --s.waiting;
        const uint64_t now = held(s, done_.load());
        if (now >= left && (done_.load() < position || !s.behind.empty())) {
            lock.unlock();
            return reportDropped(now, "their reader took nothing for a second");
        }
        left = now;
    }
}

void ProcessOutput::reportDropped(uint64_t bytes, const char* why) {
    char line[200];
    const int n = std::snprintf(line, sizeof line, "tarvexdemo: %llu bytes of output dropped at exit: %s\n",
                                static_cast<unsigned long long>(bytes), why);
    if (n > 0) static_cast<void>(!::write(STDERR_FILENO, line, static_cast<size_t>(std::min<int>(n, sizeof line - 1))));
}

void ProcessOutput::install(std::streambuf* original, FILE* file) {
    Shared& s = shared;
    s.original = original;
    s.file = file;
    s.terminal = file != nullptr && ::isatty(::fileno(file)) == 1;
    pthread_atfork(beforeFork, afterForkInParent, afterForkInChild);
    std::atexit(writtenAtExit);
    s.nowhere = py::module_::import("sys").attr("__stdout__").is_none();
    if (s.nowhere) Utilities::TraceGate::processOutputGone();
    // Python's last prints (flushed as the interpreter ends) come after the library's text. A
    // multiprocessing child ends with os._exit, after threading's shutdown and a flush of Python's
    // streams: the text goes out there too.
    const py::cpp_function written([] { everythingWritten(); });
    py::module_::import("atexit").attr("register")(written);
    try {
        py::module_::import("threading").attr("_register_atexit")(written);
    } catch (const py::error_already_set&) {
        // (a Python without it, or one shutting down already: the exit's pass alone)
    }
}

void ProcessOutput::put(Own& own, const char* s, size_t n, bool flush) {
    Shared& sh = shared;
    flush = flush || unbuffered(sh) || (n > 0 && lineBuffered(sh) && std::memchr(s, '\n', n) != nullptr);
    std::unique_lock<std::mutex> lock(sh.mutex);
    const bool any = n > 0;
    while (n > 0) {
        if (own.droppingLine) {
            const void* end = std::memchr(s, '\n', n);
            const size_t skip = end == nullptr ? n : static_cast<size_t>(static_cast<const char*>(end) - s) + 1;
            s += skip;
            n -= skip;
            own.droppingLine = end == nullptr;
            continue;
        }
        if (sh.runOwner != &own) {
            sh.runOwner = &own;
            sh.runFrom = sh.put;
        }
        const size_t room = CAPACITY - static_cast<size_t>(sh.put - done_.load(std::memory_order_relaxed));
        const size_t k = n <= room ? n : wholeLines(s, room, n);
        if (k == 0) {
            // A call that gave up waiting (a signal) drops what finds no room, from the start of
            // the line that does not fit to the end of that line: the lines written stay whole
            // (a start already written ends there).
            if (RedirectedCall::waitsNoMore()) {
                dropPartialLine(sh, done_.load(std::memory_order_relaxed), &own);
                own.droppingLine = true;
                continue;
            }
            const uint64_t roomFor = sh.put + lineRoom(s, n) - CAPACITY;
            lock.unlock();
            waitFor(roomFor);
            lock.lock();
            continue;
        }
        const size_t at = static_cast<size_t>(sh.put % CAPACITY);
        const size_t first = std::min(k, CAPACITY - at);
        std::memcpy(sh.ring->bytes + at, s, first);
        if (k > first) std::memcpy(sh.ring->bytes, s + first, k - first);
        sh.put += k;
        s += k;
        n -= k;
    }
    // A flush sends out the text that all threads put so far, but the caller waits for its own.
    if (any) own.put = sh.put;
    if (flush) {
        sh.flushed = sh.put;
        own.flushed = own.put;
    }
    if (!due(sh, done_.load(std::memory_order_relaxed))) return;
    textDue(sh, done_);
    // without a writer the caller writes its text itself
    if (sh.writer == Writer::FAILED) {
        lock.unlock();
        waitFor(own.put);
    }
}

void ProcessOutput::putText(const char* s, size_t n, bool flush) {
    Own& own = Utilities::threadPart(own_);
    Line& l = own.line;
    while (n > 0) {
        const void* end = nullptr;
        if (l.used == 0) {
            // With nothing held the whole lines go on as they are, found in one look from the
            // end (the text mostly ends a line); what follows them holds no line end.
            if (const void* last = ::memrchr(s, '\n', n)) {
                const size_t whole = static_cast<size_t>(static_cast<const char*>(last) - s) + 1;
                put(own, s, whole, flush && whole == n);
                s += whole;
                n -= whole;
                if (n == 0) return;
            }
        } else {
            end = std::memchr(s, '\n', n);
        }
        const size_t k = end == nullptr ? n : static_cast<size_t>(static_cast<const char*>(end) - s) + 1;
        const size_t taken = std::min(k, LINE - l.used);
        std::memcpy(l.bytes + l.used, s, taken);
        l.used += taken;
        s += taken;
        n -= taken;
        if (l.used == LINE || (end != nullptr && taken == k)) {
            put(own, l.bytes, l.used, flush && n == 0);
            l.used = 0;
            if (flush && n == 0) return;
        }
    }
    if (flush) put(own, l.bytes, std::exchange(l.used, 0), true);
}

void ProcessOutput::everythingSoFarWritten(bool whileTaken) {
    flushText();
    uint64_t position;
    {
        const std::lock_guard<std::mutex> lock(shared.mutex);
        position = shared.put;
    }
    if (position > done_.load(std::memory_order_acquire)) waitFor(position, whileTaken);
}

// Where other threads may want the interpreter lock, the writer writes and the caller waits a
// moment with the lock kept: giving it up to a busy thread would cost this one a switch
// interval to get it back, for a write of microseconds. Past that moment, or where no other
// thread is there to take the lock, the caller gives the lock up and writes itself (no thread
// to wake and wait for), or waits for the one writing, as long as its text goes to the
// descriptor being written and no signal handler raises. After such a signal the call waits for
// its output no more: its text stays queued in order, and what finds no room is dropped.
void ProcessOutput::waitFor(uint64_t position, bool whileTaken) {
    if (RedirectedCall::waitsNoMore()) return;
    Shared& s = shared;
    const bool holding = RedirectedCall::holdsInterpreter();
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        if (holding && !RedirectedCall::aloneInInterpreter()) {
            if (handOver(s, done_, position)) {
                ++s.waiting;
                s.written.wait_for(lock, GRACE, [&] { return done_.load(std::memory_order_relaxed) >= position; });
                --s.waiting;
            }
        }
        if (done_.load(std::memory_order_relaxed) >= position) return;
        if (!holding) {
            writeOrWait(s, lock, done_, position, nullptr, whileTaken);
            return;
        }
    }
    // (a handler that raises here counts for the wait)
    const unsigned raises = RedirectedCall::raisesInWaits();
    RedirectedCall::interruptedBeforeWait();
    RedirectedCall::outsideInterpreter([&] {
        std::unique_lock<std::mutex> lock(s.mutex);
        if (!writeOrWait(s, lock, done_, position, &OF_A_CALL, whileTaken, raises)) forget();
    });
}

// Everything the library holds is written as long as its reader takes it, however long that
// takes; a signal whose handler raises drops it at once, with a line on standard error.
void ProcessOutput::everythingWritten() {
    flushText();
    Shared& s = shared;
    {
        const std::lock_guard<std::mutex> lock(s.mutex);
        if (s.abandoned || held(s, done_.load()) == 0) return;
    }
    uint64_t dropped = 0;
    RedirectedCall::outsideInterpreter([&] {
        std::unique_lock<std::mutex> lock(s.mutex);
        if (writeOrWait(s, lock, done_, s.put, &AT_EXIT) && leftBehindWritten(s, lock, AT_EXIT)) return;
        s.abandoned = true;
        dropped = held(s, done_.load());
    });
    if (dropped > 0) reportDropped(dropped, "a signal came while they waited for their reader");
}

}  // namespace Binding
