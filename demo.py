"""A small knapsack solved with tarvexdemo: which items to pack into a bag of limited capacity."""
import os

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
    while one of another thread is in force raises RuntimeError. On one thread blocks nest as usual
    (a nested block with the same file empties it as well), and they may end in any order (asyncio
    tasks, each in its own block around an await): file descriptor 1 stays with the blocks still in
    force. A block begins and ends whole whatever a signal handler raises meanwhile, and a handler
    may use a block itself. A child forked meanwhile (os.fork, a fork pool's start) keeps the blocks
    of the thread that forked only. A program started with file descriptor 1 closed gets it closed
    again after the block, and the block's file receives Python's text and the text of the calls
    that write to sys.stdout (a solve): the library's other text has nowhere to go there."""
    return tv.OutputBlock(path)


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
