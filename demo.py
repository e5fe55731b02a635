"""A small knapsack solved with tarvexdemo: which items to pack into a bag of limited capacity."""
import contextlib
import ctypes
import os
import sys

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


@contextlib.contextmanager
def trace_to(path):
    """Sends the library's trace, and everything else printed inside the block, to the file path
    (created or emptied): file descriptor 1 points at it meanwhile. sys.stdout is the process's own
    standard output inside the block, also where a notebook or a capturing tool had replaced it,
    since the library hands its text to any other object through Python, a call per piece. File
    descriptor 1 and sys.stdout are restored whatever happens, a target that fills up included."""
    replaced = sys.stdout
    own = sys.__stdout__ if sys.__stdout__ is not None else replaced
    for stream in (replaced, own):
        if stream is not None:
            stream.flush()
    # the library's text of before the block is not the block's, unless its reader has stopped
    tv.flush_output(wait_for_reader=False)
    with open(path, "w") as target:
        saved_fd = os.dup(1)
        try:
            os.dup2(target.fileno(), 1)
            sys.stdout = own
            try:
                yield
            finally:
                try:
                    _flush_everything(own)
                finally:
                    os.dup2(saved_fd, 1)
                    sys.stdout = replaced
        finally:
            os.close(saved_fd)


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
