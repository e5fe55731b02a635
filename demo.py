"""A small knapsack solved with tarvexdemo: which items to pack into a bag of limited capacity."""
import contextlib
import ctypes
import os
import sys
import threading

import tarvexdemo as tv

ITEMS = [  # name, weight, value
    ("tent", 12, 24),
    ("stove", 7, 13),
    ("sleeping bag", 11, 23),
    ("food", 8, 15),
    ("water", 9, 16),
    ("lamp", 6, 11),
    ("book", 5, 9),
    ("camera", 14, 26),
]
CAPACITY = 35


# File descriptor 1 and sys.stdout are one per process: the blocks in force, outermost first. Each
# level holds its target, what it replaced and the threads inside it (a thread once per block).
_LOCK = threading.Lock()
_LEVELS = []


class _Level:
    def __init__(self, key, target, replaced, own):
        self.key, self.target, self.replaced, self.own = key, target, replaced, own
        self.saved_fd, self.threads = None, []


@contextlib.contextmanager
def trace_to(path):
    """Sends the library's trace, and everything else printed inside the block, to the file path
    (created or emptied): file descriptor 1 points at it meanwhile. sys.stdout is the process's own
    standard output inside the block, also where a notebook or a capturing tool had replaced it,
    since the library hands its text to any other object through Python, a call per piece. File
    descriptor 1 and sys.stdout are restored whatever happens, a target that fills up included: text
    it could not take stays with it (it is dropped, not written after the block).

    Both are one per process, so blocks on several threads at once share one: a block on another
    thread with the same target (jobs of a pool, each in quiet()) joins the block in force without
    emptying the file, and the last one out restores file descriptor 1; a block with another target
    while one of another thread is in force raises RuntimeError. On one thread blocks nest as usual."""
    level = _enter(os.path.realpath(path), path)
    try:
        yield
    finally:
        _leave(level)


def _enter(key, path):
    me = threading.get_ident()
    with _LOCK:
        if len(_LEVELS) == 1 and _LEVELS[0].key == key and me not in _LEVELS[0].threads:
            _LEVELS[0].threads.append(me)
            return _LEVELS[0]
        others = {t for level in _LEVELS for t in level.threads} - {me}
        if others:
            raise RuntimeError(f"file descriptor 1 is sent to {_LEVELS[-1].key} by a block of another thread: "
                               f"a block to {key} cannot start until it ends (blocks of several threads share "
                               "one target)")
        replaced = sys.stdout
        own = sys.__stdout__ if sys.__stdout__ is not None else replaced
        for stream in (replaced, own):
            if stream is not None:
                stream.flush()
        # the library's text of before the block is not the block's, unless its reader has stopped
        tv.flush_output(wait_for_reader=False)
        level = _Level(key, open(path, "w"), replaced, own)
        try:
            level.saved_fd = os.dup(1)
            os.dup2(level.target.fileno(), 1)
        except BaseException:
            if level.saved_fd is not None:
                os.close(level.saved_fd)
            level.target.close()
            raise
        sys.stdout = own
        level.threads.append(me)
        _LEVELS.append(level)
        return level


def _leave(level):
    with _LOCK:
        level.threads.remove(threading.get_ident())
        if level.threads:
            return
        _LEVELS.remove(level)
        try:
            _flush_or_drop(level.own)
        finally:
            try:
                os.dup2(level.saved_fd, 1)
                sys.stdout = level.replaced
            finally:
                os.close(level.saved_fd)
                level.target.close()


def _flush_or_drop(own):
    """Writes what Python, the library and other C code hold for file descriptor 1. Where the target
    cannot take it (full), it is dropped instead, so that it does not reach what file descriptor 1
    points at after the block, and the failure is raised."""
    try:
        _flush_everything(own)
    except OSError:
        with open(os.devnull, "w") as nowhere:
            os.dup2(nowhere.fileno(), 1)
            try:
                _flush_everything(own)
            except OSError:
                pass
        raise


def _flush_everything(own):
    """Writes what Python, the library and other C code hold for file descriptor 1; each is tried
    even where one before it fails."""
    try:
        if own is not None:
            own.flush()
    finally:
        try:
            tv.flush_output()  # the text the library's calls left waiting, as C's stream keeps it
        finally:
            ctypes.CDLL(None).fflush(None)  # what other C code left in C's stdout


def quiet():
    """Drops the library's trace and everything else printed inside the block. On /dev/null the
    library does not even produce its trace, which makes a solve many times faster."""
    return trace_to(os.devnull)


def solve():
    env = tv.Env()
    take = [env.categorical(0, 1) for _ in ITEMS]
    weight = env.scalar_product(env.convert([w for _, w, _ in ITEMS]), take)
    worth = env.scalar_product(env.convert([v for _, _, v in ITEMS]), take)
    env.enforce_leq(weight, CAPACITY, "capacity")
    best = env.maximize(worth, 3.0)
    packed = [name for (name, _, _), t in zip(ITEMS, take) if t.get_value() == 1]
    result = (best, weight.get_value(), packed, env.get_status())
    env.end()
    return result


def main():
    print(tv.__doc__)
    with quiet():
        best, weight, packed, status = solve()
    print(f"Status: {status.name}")
    print(f"Packed value {best:g} with weight {weight:g} of {CAPACITY}: {', '.join(packed)}")


if __name__ == "__main__":
    main()
