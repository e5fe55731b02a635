#include "signalWatch.h"

#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace Binding {

namespace {

// The record: one byte per marked signal, written at the descriptor's position. It starts
// afresh (position 0, zeros) when half of it is used, long before a write could go past it.
constexpr size_t CAPACITY = size_t(1) << 16;

int recordFd = -1;
volatile unsigned char* record = nullptr;
// bytes counted in earlier rounds of the record, bytes counted in this one, bytes of this one
// handed over to the program's own wakeup descriptor
uint64_t earlier = 0;
size_t seen = 0;
size_t handedOver = 0;
// nesting of the main thread's calls; whether the record is the wakeup descriptor (from the
// first Python code of the outermost call to its end), and the one the program had set
int depth = 0;
bool installed = false;
bool installFailed = false;
int programFd = -1;
unsigned long mainThread = 0;
bool forkHandled = false;
bool recordTried = false;

// A memory file the size of the record, or -1.
int newRecordFile() {
    // the interpreter takes a descriptor in non-blocking mode only
    const int fd = ::memfd_create("tarvex-signals", MFD_CLOEXEC);
    if (fd >= 0 && (::ftruncate(fd, CAPACITY) != 0 || ::fcntl(fd, F_SETFL, O_NONBLOCK) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// signal.set_wakeup_fd: the interpreter's own setter is not exported. Null with the error set.
PyObject* setWakeupFd() {
    static PyObject* setter = nullptr;  // kept for the process
    if (setter == nullptr) {
        PyObject* module = PyImport_ImportModule("signal");
        if (module == nullptr) return nullptr;
        setter = PyObject_GetAttrString(module, "set_wakeup_fd");
        Py_DECREF(module);
    }
    return setter;
}

// Makes fd the wakeup descriptor; the one before, or -2 with the error set.
int swapWakeupFd(int fd) {
    PyObject* setter = setWakeupFd();
    if (setter == nullptr) return -2;
    PyObject* old = PyObject_CallFunction(setter, "i", fd);
    if (old == nullptr) return -2;
    const long before = PyLong_AsLong(old);
    Py_DECREF(old);
    return before == -1 && PyErr_Occurred() != nullptr ? -2 : static_cast<int>(before);
}

volatile unsigned char* mapRecord(int fd) {
    void* mapped = ::mmap(nullptr, CAPACITY, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return mapped == MAP_FAILED ? nullptr : static_cast<volatile unsigned char*>(mapped);
}

}  // namespace

SignalWatch::SignalWatch() : watching_(depth > 0 && onMainThread() && (installed || install())), since_(0) {
    if (watching_) since_ = marked();
}

uint64_t SignalWatch::marks() { return installed ? marked() : 0; }

bool SignalWatch::pendingRaised() { return PyErr_CheckSignals() != 0; }

bool SignalWatch::byHandler() const { return watching_ && marked() != since_; }

void SignalWatch::setMainThread(unsigned long ident) { mainThread = ident; }

bool SignalWatch::onMainThread() { return PyThread_get_thread_ident() == mainThread; }

uint64_t SignalWatch::marked() {
    while (seen < CAPACITY && record[seen] != 0) ++seen;
    return earlier + seen;
}

void SignalWatch::callBegins() {
    if (onMainThread()) ++depth;
}

void SignalWatch::callEnds() {
    if (!onMainThread() || depth == 0 || --depth > 0) return;
    installFailed = false;
    if (installed) uninstall();
}

// Calls that run no Python code never get here: they pay nothing.
bool SignalWatch::install() {
    if (installFailed) return false;
    installFailed = true;
    if (!recordTried) createRecord();
    if (record == nullptr) return false;
    // bytes left from before went to no call of this program's
    startAfresh();
    const int before = swapWakeupFd(recordFd);
    if (before == -2) {
        PyErr_Clear();
        return false;
    }
    programFd = before == recordFd ? -1 : before;
    installFailed = false;
    installed = true;
    return true;
}

void SignalWatch::uninstall() {
    installed = false;
    // the call's own exception, if any, stays as it is
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    const int current = swapWakeupFd(programFd);
    if (current == -2) {
        // the program's descriptor went away meanwhile
        PyErr_Clear();
        if (swapWakeupFd(-1) == -2) PyErr_Clear();
    } else if (current != recordFd) {
        // a descriptor the program set meanwhile stays
        if (swapWakeupFd(current) == -2) PyErr_Clear();
    }
    PyErr_Restore(type, value, traceback);
    // what arrived before the swap goes on to the program's descriptor
    static_cast<void>(marked());
    forward();
    programFd = -1;
}

void SignalWatch::compact() {
    if (!installed || !onMainThread()) return;
    static_cast<void>(marked());
    if (seen < CAPACITY / 2) return;
    forward();
    earlier += seen;
    startAfresh();
}

void SignalWatch::forward() {
    for (size_t i = handedOver; i < seen && programFd >= 0; ++i) {
        const unsigned char byte = record[i];
        if (::write(programFd, &byte, 1) != 1) break;
    }
    handedOver = seen;
}

// A signal marked while this runs is still pending: the caller's look at pending signals, which
// follows, runs its handler.
void SignalWatch::startAfresh() {
    if (::lseek(recordFd, 0, SEEK_SET) != 0) return;
    std::memset(const_cast<unsigned char*>(record), 0, seen);
    seen = 0;
    handedOver = 0;
}

void SignalWatch::createRecord() {
    recordTried = true;
    const int fd = newRecordFile();
    if (fd < 0) return;
    record = mapRecord(fd);
    if (record == nullptr) {
        ::close(fd);
        return;
    }
    recordFd = fd;
    if (!forkHandled) forkHandled = ::pthread_atfork(nullptr, nullptr, &SignalWatch::afterFork) == 0;
}

// A forked child shares the parent's file: it gets one of its own under the same descriptor
// number, which the interpreter may hold as its wakeup descriptor.
void SignalWatch::afterFork() {
    if (record == nullptr) return;
    ::munmap(const_cast<unsigned char*>(record), CAPACITY);
    record = nullptr;
    earlier = 0;
    seen = handedOver = 0;
    const int fd = newRecordFile();
    if (fd < 0) return;
    if (::dup3(fd, recordFd, O_CLOEXEC) == recordFd) record = mapRecord(recordFd);
    ::close(fd);
}

}  // namespace Binding
