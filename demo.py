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
def quiet():
    """Sends the library's trace and the solver's progress to /dev/null. sys.stdout stays as it is:
    while it is the process's own standard output, the library writes straight to file descriptor 1,
    which points at /dev/null meanwhile; replacing sys.stdout would route every piece through Python."""
    sys.stdout.flush()
    saved_fd = os.dup(1)
    with open(os.devnull, "w") as null:
        os.dup2(null.fileno(), 1)
        try:
            yield
        finally:
            ctypes.CDLL(None).fflush(None)  # the library's text still buffered in C's stdout
            os.dup2(saved_fd, 1)
            os.close(saved_fd)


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
