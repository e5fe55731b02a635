"""The cost guard: fixed workloads whose cost is counted, not timed, against the figures of
bench/cost_figures.tsv. tests/python/test_cost_guard.py fails where a workload costs more than its
figure by over TOLERANCE; after a change that must cost more, its row is written again, with the
reason in the commit. Run after a build:

    PYTHONPATH=build .venv/bin/python bench/cost_guard.py            # measures, shows the table
    PYTHONPATH=build .venv/bin/python bench/cost_guard.py --write    # writes the figures again, and
                                                                     # their table in docs/performance.md
    PYTHONPATH=build .venv/bin/python bench/cost_guard.py pair-file  # only these workloads

Each workload runs in a process of its own, with its file descriptor 1 where the workload says (a
file in a temporary folder, a pipe, a terminal or a Unix socket that this process reads, or
/dev/null), Python's
hashing seeded and the addresses unrandomised, and counts only its region: the calls between
cost_start() and cost_stop() of the marks library (bench/cost/costMarks.cpp, built with the
benchmarks). Measures:

    instructions  of all threads in the region, counted by valgrind's callgrind
    waits         the writes to file descriptor 1 in the region that a thread made right after a
                  timed wait of its own ran out while another thread waited already, counted by
                  strace: text that a call waited with for a thread's next look rather than
                  handing it over (a terminal's wall time is no instruction count), also beside a
                  busy Python thread, where a call hands its text to the writer. The figure
                  may be exceeded by TOLERANCE of one such wait per call
    handovers     the writes to file descriptor 1 in the region that another thread than the
                  calling one made while the descriptor had room (the calling thread's last write
                  found some), counted by strace: text a call handed to the library's writer and
                  waited for, a round trip between two threads, where it could have written its
                  text itself. The figure may be exceeded by one such write in ten calls: the
                  writer, woken as the text becomes due, may take it before the call ends (more
                  often where strace slows the process down)
    syscalls      the system calls the calling thread made in the region, waits (futex) aside,
                  counted by strace, in every place: what a call's text costs in the system beyond
                  its write (most of a terminal's or a socket's cost is the kernel's, no
                  instruction count). Where the descriptor takes a call's text at once (a file, a
                  terminal, /dev/null) the count is a whole number a call (fewer where the
                  library's writer took a call's text at one of its looks), the figure that
                  number, never exceeded (see fixed); on a pipe or a socket, where a write that
                  found no room is made again, the figure may be exceeded by SYSCALLS_SLACK a call
    bytes         the most bytes held from malloc in the region beyond what was held at its start,
                  and the bytes the model's build took (the marks library preloaded: it counts them)
    lookups       the look-ups of a Python user term's methods (evaluate, inc_evaluate,
                  incremental) that the library made in the region, counted by the term's own
                  __getattribute__: a fixed count, never exceeded

The whole guard takes about a minute of CPU; the workloads run JOBS at a time (default 3).
"""
import argparse
import concurrent.futures
import glob
import json
import os
import platform
import pty
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
FIGURES = os.path.join(HERE, "cost_figures.tsv")
# A workload may cost this much more than its figure (0.03: 3 %).
TOLERANCE = 0.03
# A count of hand-overs may exceed its figure by this many a call.
HANDOVERS_SLACK = 0.1
# A count of system calls on a pipe or a socket may exceed its figure by this many a call; elsewhere
# by none (fixed).
SYSCALLS_SLACK = 0.5

PRELUDE = r"""
import ctypes, json, os, sys
import tarvexdemo as tv
marks = ctypes.CDLL(os.environ["TARVEX_COST_MARKS"])
marks.cost_held.restype = marks.cost_peak.restype = ctypes.c_longlong

def quadratic(e, n, start=None):
    xs = [e.continuous(-10, 10) if start is None else e.continuous(-10, 10, start(i)) for i in range(n)]
    e.enforce_geq(e.sum(xs), n)
    return xs, e.sum([e.sqr(x - (i % 5)) for i, x in enumerate(xs)])

# (older builds measured beside this one may have none)
flush = getattr(tv, "flush_output", None) or (lambda: None)

def report(**figures):
    sys.stderr.write("COST " + json.dumps(figures) + "\n")
    sys.stderr.flush()
"""

# set_value/evaluate pairs on a model of 20 decisions (each pair's trace lists the changed terms)
PAIRS = r"""
e = tv.Env()
xs, target = quadratic(e, 20)
x = xs[0]
for i in range(20):
    x.set_value(float(i % 7))
    e.evaluate()
flush()
marks.cost_start()
for i in range({n}):
    x.set_value(float(i % 7))
    e.evaluate()
marks.cost_stop()
"""

# the same pairs beside a Python thread that never waits (a call hands its text to the writer)
PAIRS_BESIDE_A_BUSY_THREAD = r"""
import threading
def busy():
    while True:
        pass
threading.Thread(target=busy, daemon=True).start()
""" + PAIRS

# decisions built one by one, each with the square of its distance to a constant
BUILDS = r"""
e = tv.Env()
[e.sqr(e.continuous(-10, 10) - (i % 5)) for i in range(20)]
flush()
marks.cost_start()
for i in range({n}):
    e.sqr(e.continuous(-10, 10) - (i % 5))
marks.cost_stop()
"""

# a step-limited search over a model's target (`model`: the code that builds it)
SEARCH = r"""
e = tv.Env()
{model}
e.seed(3)
flush()
marks.cost_start()
e.minimize_det(target, {steps})
marks.cost_stop()
report(evaluations=e.get_number_evaluations())
"""

# the sum of n squares
SQUARES = r"""
xs = [e.continuous(-10, 10, 1 + i % 7) for i in range({n})]
target = e.sum([e.sqr(x - (i % 5)) for i, x in enumerate(xs)])
"""

# an aggregate of n members (variance, sample_variance)
AGGREGATE = r"""
xs = [e.continuous(-10, 10, (i % 17) - 8.5) for i in range({n})]
target = e.{kind}(xs)
"""

# a Python user-defined term of 6 decisions
USER_TERM = r"""
class Distance(tv.UserEvalTerm):
    def evaluate(self, values):
        return sum((v - i) ** 2 for i, v in enumerate(values))
    def incremental(self):
        return False
term = Distance()
target = e.user_defined_term([e.continuous(-10, 10) for _ in range(6)], term)
"""

# a one-step solve: the bytes its set-up holds beyond the model, and the model's (`counted`: which)
ONE_STEP = r"""
held = marks.cost_held()
e = tv.Env()
xs = [e.continuous(-10, 10, 1 + i % 7) for i in range({n})]
target = e.sum([e.sqr(x - (i % 5)) for i, x in enumerate(xs)])
model = marks.cost_held() - held
marks.cost_start()
e.minimize_det(target, 1)
marks.cost_stop()
peak = marks.cost_peak()
report(counted={counted}, model=model, peak=peak)
"""

# a Python user term of 6 decisions that is evaluated incrementally: the look-ups of its methods
LOOKED_UP_TERM = r"""
looked = [0]
class Distance(tv.UserEvalTerm):
    def __getattribute__(self, name):
        looked[0] += name in ("evaluate", "inc_evaluate", "incremental")
        return tv.UserEvalTerm.__getattribute__(self, name)
    def evaluate(self, values):
        return sum((v - i) ** 2 for i, v in enumerate(values))
    def inc_evaluate(self, indices, old, values):
        return Distance.evaluate(self, values)
    def incremental(self):
        return True
term = Distance()
target = e.user_defined_term([e.continuous(-10, 10) for _ in range(6)], term)
"""

# a step-limited search whose child reports the look-ups it made
LOOKUPS = SEARCH.replace("marks.cost_start()", "looked[0] = 0\nmarks.cost_start()").replace(
    "report(", "report(counted=looked[0], ")


class Workload:
    """code: the child's code (PRELUDE comes first); out: where its file descriptor 1 goes (file,
    pipe, terminal, socket, null); measure: instructions, waits, handovers, syscalls, bytes or
    lookups; per/unit: the count the figure is divided by in the table, and what it counts."""

    def __init__(self, code, out, measure, per, unit, what):
        self.code, self.out, self.measure, self.per, self.unit, self.what = code, out, measure, per, unit, what


PAIRS_1000, BUILDS_1000 = PAIRS.format(n=1000), BUILDS.format(n=1000)
ROWS = [
    # name, the child's code, where its fd 1 goes, measure, per, unit, what
    ("pair-file", PAIRS_1000, "file", "instructions", 1000, "pair", "set_value/evaluate pairs, 20 decisions, fd 1 a file"),
    ("pair-pipe", PAIRS_1000, "pipe", "instructions", 1000, "pair", "the same, fd 1 a pipe read by another process"),
    ("pair-terminal", PAIRS_1000, "terminal", "instructions", 1000, "pair", "the same, fd 1 a terminal"),
] + [
    # what a call's writes cost beyond instructions, on a terminal and on a pipe
    (f"pair-{out}-{measure}", PAIRS_1000, out, measure, 2000, "call", f"the pairs on a {out}: {what}")
    for measure, what in [("waits", "writes a call waited with for the writer's next look"),
                          ("handovers", "writes a call handed to the writer and waited for")]
    for out in ("terminal", "pipe")
] + [
    (f"pair-{out}-busy-waits", PAIRS_BESIDE_A_BUSY_THREAD.format(n=1000), out, "waits", 2000, "call",
     f"the pairs on a {out} beside a busy Python thread: writes a call waited with for the writer's next look")
    for out in ("terminal", "pipe")
] + [
    (f"pair-{out}-syscalls", PAIRS_1000, out, "syscalls", 2000, "call",
     f"the pairs on a {name}: system calls a call makes, waits aside")
    for out, name in [("terminal", "terminal"), ("pipe", "pipe"), ("socket", "Unix socket"), ("file", "file"),
                      ("null", "/dev/null")]
] + [
    ("pair-null", PAIRS_1000, "null", "instructions", 1000, "pair", "the pairs with fd 1 on /dev/null (no trace made)"),
    ("build-file", BUILDS_1000, "file", "instructions", 1000, "decision",
     "1,000 decisions built, each with a term over it, fd 1 a file"),
    ("build-null", BUILDS_1000, "null", "instructions", 1000, "decision", "the same with fd 1 on /dev/null"),
    # (at this size a step's cost that grows with the decisions, such as each random draw's, shows)
    ("search-squares", SEARCH.format(model=SQUARES.format(n=30_000), steps=1), "null", "instructions", 1, "search",
     "minimize_det of the sum of 30,000 squares, 1 step"),
    ("search-variance", SEARCH.format(model=AGGREGATE.format(kind="variance", n=3_000), steps=100), "null",
     "instructions", 1, "search", "minimize_det of variance over 3,000 decisions, 100 steps"),
    ("search-sample-variance", SEARCH.format(model=AGGREGATE.format(kind="sample_variance", n=3_000), steps=100),
     "null", "instructions", 1, "search", "minimize_det of sample_variance over 3,000 decisions, 100 steps"),
    ("one-step-memory", ONE_STEP.format(n=10_000, counted="peak"), "null", "bytes", 10_000, "decision",
     "a one-step solve of 10,000 squares: its peak beyond the model"),
    ("model-memory", ONE_STEP.format(n=10_000, counted="model"), "null", "bytes", 10_000, "decision",
     "the model of that solve: 10,000 decisions and the sum of their squares"),
    ("user-term-file", SEARCH.format(model=USER_TERM, steps=300), "file", "instructions", 1, "search",
     "minimize_det over a Python user term of 6 decisions, 300 steps, trace on a file"),
    ("user-term-lookups", LOOKUPS.format(model=LOOKED_UP_TERM, steps=300), "null", "lookups", 1, "search",
     "the same over an incremental Python term: look-ups of its methods"),
]
WORKLOADS = {row[0]: Workload(*row[1:]) for row in ROWS}


def marks_library(build=None):
    """The marks library of the build whose module is imported (PYTHONPATH), or TARVEX_COST_MARKS's
    (to measure an older build that has none)."""
    if os.environ.get("TARVEX_COST_MARKS"):
        return os.environ["TARVEX_COST_MARKS"]
    if build is None:
        import tarvexdemo
        build = os.path.dirname(os.path.abspath(tarvexdemo.__file__))
    path = os.path.join(build, "bench", "cost", "libcost_marks.so")
    if not os.path.exists(path):
        raise RuntimeError(f"{path} is missing: build the benchmarks (valgrind's headers are needed)")
    return path


def _unrandomised():
    """The command prefix that starts a child with its addresses unrandomised, where setarch is."""
    return ["setarch", platform.machine(), "-R"] if shutil.which("setarch") else []


def _environment(marks, preload):
    env = dict(os.environ)
    env.update(PYTHONHASHSEED="0", PYTHONUNBUFFERED="", TARVEX_COST_MARKS=marks, PYTHONDONTWRITEBYTECODE="1")
    env.pop("PYTHONUNBUFFERED")
    if preload:
        env["LD_PRELOAD"] = marks
    return env


def _drain(fd):
    try:
        while os.read(fd, 1 << 16):
            pass
    except OSError:  # a terminal whose other side closed
        pass


def _run(command, out, env, folder):
    """Runs command with its file descriptor 1 as `out` says; returns (exit code, stderr)."""
    reader = None
    if out == "file":
        stdout = open(os.path.join(folder, "out"), "wb")
    elif out == "null":
        stdout = open(os.devnull, "wb")
    elif out == "pipe":
        read_end, stdout_fd = os.pipe()
        stdout = os.fdopen(stdout_fd, "wb")
        reader = threading.Thread(target=_drain, args=(read_end,), daemon=True)
    elif out == "socket":
        read_end, stdout_fd = (s.detach() for s in socket.socketpair())
        stdout = os.fdopen(stdout_fd, "wb")
        reader = threading.Thread(target=_drain, args=(read_end,), daemon=True)
    else:
        master, slave = pty.openpty()
        stdout = os.fdopen(slave, "wb")
        read_end = master
        reader = threading.Thread(target=_drain, args=(master,), daemon=True)
    with stdout:
        if reader is not None:
            reader.start()
        child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE,
                                 env=env, text=True)
    _, err = child.communicate()
    if reader is not None:
        reader.join()
        os.close(read_end)
    return child.returncode, err


def _child_figures(err):
    lines = [ln[len("COST "):] for ln in err.splitlines() if ln.startswith("COST ")]
    return json.loads(lines[-1]) if lines else {}


def _instructions(workload, marks, folder):
    out_file = os.path.join(folder, "callgrind.out")
    command = _unrandomised() + ["valgrind", "--tool=callgrind", "--instr-atstart=no", "--dump-instr=no",
                                 "--compress-strings=no", "--callgrind-out-file=" + out_file,
                                 sys.executable, "-c", PRELUDE + workload.code]
    rc, err = _run(command, workload.out, _environment(marks, False), folder)
    dumps = [p for p in glob.glob(out_file + ".*")]
    if rc != 0 or len(dumps) != 1:
        raise RuntimeError(f"the workload failed (exit {rc}, {len(dumps)} dumps):\n{err[-3000:]}")
    with open(dumps[0]) as f:
        for line in f:
            if line.startswith("summary:") or line.startswith("totals:"):
                return int(line.split()[1]), _child_figures(err)
    raise RuntimeError("callgrind's dump has no total")


# A line of strace -f: the thread, and the call it begins or ends
STRACE_LINE = re.compile(r"^(\d+)\s+(?:<\.\.\. (\w+) resumed>|(\w+)\()")


def _waits(workload, marks, folder):
    """The writes to file descriptor 1 in the region that a thread made right after a wait of its
    own ran out (a futex or poll call that timed out): text that waited for a thread's next look
    at it rather than being handed over; or (handovers) those that another thread than the
    calling one made, unless the calling thread's last write found no room (EAGAIN): how often a
    call's text went to the writer and back where the descriptor had room for the call's own write;
    or (syscalls) the calling thread's system calls other than futex."""
    trace = os.path.join(folder, "strace.out")
    calls = "!futex" if workload.measure == "syscalls" else "futex,poll,ppoll,write,writev,pwritev2,access"
    command = _unrandomised() + ["strace", "-f", "-qq", "-o", trace, "-e", "trace=" + calls,
                                 sys.executable, "-c", PRELUDE + workload.code]
    rc, err = _run(command, workload.out, _environment(marks, False), folder)
    if rc != 0:
        raise RuntimeError(f"the workload failed (exit {rc}):\n{err[-3000:]}")
    counting, waits, bounds, timed, timed_out, waiting = False, 0, 0, {}, {}, set()
    caller, handovers, roomless, syscalls = None, 0, False, 0
    with open(trace) as f:
        for line in f:
            if caller is None and STRACE_LINE.match(line):
                caller = STRACE_LINE.match(line).group(1)
            if '"cost-region-' in line:
                counting = "cost-region-start" in line
                bounds += 1
                continue
            found = STRACE_LINE.match(line)
            if not found:
                continue
            thread, name = found.group(1), found.group(2) or found.group(3)
            syscalls += counting and thread == caller and found.group(3) not in (None, "futex")
            if found.group(3) in ("futex", "poll", "ppoll"):
                # a timed wait: a condition variable's (a mutex's waits have no time limit)
                timed[thread] = found.group(3) != "futex" or "FUTEX_WAIT_BITSET" in line
                if timed[thread] and "<unfinished ...>" in line:
                    waiting.add(thread)
            if found.group(2) is not None:
                waiting.discard(thread)
            if name in ("futex", "poll", "ppoll") and " = " in line and timed.get(thread):
                # ran out while another thread was waiting already (for this one, as a call
                # waits for its text; a hand-over that crossed the look is none)
                timed_out[thread] = ("ETIMEDOUT" in line or "(Timeout)" in line) and bool(waiting - {thread})
            elif counting and found.group(3) in ("write", "writev") and line[found.end():].startswith("1,"):
                waits += timed_out.get(thread, False)
                handovers += thread != caller and not roomless
            if thread == caller and name in ("write", "writev", "pwritev2") and " = " in line:
                roomless = "EAGAIN" in line
    if bounds != 2:
        raise RuntimeError("the region's marks are missing from strace's output")
    return {"handovers": handovers, "syscalls": syscalls, "waits": waits}[workload.measure], _child_figures(err)


def _reported(workload, marks, folder):
    """The count the child reports itself (bytes: the marks library preloaded counts them)."""
    command = _unrandomised() + [sys.executable, "-c", PRELUDE + workload.code]
    rc, err = _run(command, workload.out, _environment(marks, workload.measure == "bytes"), folder)
    figures = _child_figures(err)
    if rc != 0 or "counted" not in figures:
        raise RuntimeError(f"the workload failed (exit {rc}):\n{err[-3000:]}")
    return figures.pop("counted"), figures


def measure(name, marks=None):
    """(the workload's count, the figures its child reported besides)."""
    workload = WORKLOADS[name]
    marks = marks or marks_library()
    how = {"instructions": _instructions, "waits": _waits, "handovers": _waits, "syscalls": _waits,
           "bytes": _reported, "lookups": _reported}[workload.measure]
    with tempfile.TemporaryDirectory() as folder:
        return how(workload, marks, folder)


def fixed(name):
    """Whether the workload's count is fixed, its figure never exceeded: the look-ups of a term's
    methods, and the system calls of calls whose text the descriptor takes at once (a file, a
    terminal, /dev/null): a whole number a call, fewer only where the library's writer took a call's
    text at one of its looks. (On a pipe or a socket a write that found no room is made again.)"""
    workload = WORKLOADS[name]
    return workload.measure == "lookups" or (workload.measure == "syscalls" and workload.out not in ("pipe", "socket"))


def figure_of(name, count):
    """The figure that a count measured now gives: a fixed count of system calls is the whole number
    a call that it comes to."""
    workload = WORKLOADS[name]
    if fixed(name) and workload.measure == "syscalls":
        return -(-count // workload.per) * workload.per
    return count


def allowed(name, figure):
    """The most a workload may cost against its figure."""
    workload = WORKLOADS[name]
    if fixed(name):
        return figure
    slack = {"waits": TOLERANCE, "handovers": HANDOVERS_SLACK, "syscalls": SYSCALLS_SLACK}.get(workload.measure, 0)
    slack *= workload.per
    return figure * (1 + TOLERANCE) + slack


def read_figures(path=FIGURES):
    """{workload: (figure, what)} of the table."""
    figures = {}
    with open(path) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            name, _measure, figure, _per, _unit, what = line.rstrip("\n").split("\t")
            figures[name] = (int(figure), what)
    return figures


def write_figures(counts, path=FIGURES):
    header = ("# The cost guard's figures (bench/cost_guard.py; tests/python/test_cost_guard.py fails where a\n"
              "# workload costs more than its figure by over 3 %). Written by `bench/cost_guard.py --write`.\n"
              "# workload\tmeasure\tfigure\tper\tunit\twhat\n")
    with open(path, "w") as f:
        f.write(header)
        for name, workload in WORKLOADS.items():
            f.write(f"{name}\t{workload.measure}\t{counts[name]}\t{workload.per}\t{workload.unit}\t{workload.what}\n")


TABLE_PAGE = os.path.join(os.path.dirname(HERE), "docs", "performance.md")
TABLE_BEGIN = "<!-- the cost guard's figures: bench/cost_guard.py --write -->"
TABLE_END = "<!-- end of the cost guard's figures -->"
UNITS = {"instructions": "instructions", "waits": "waits", "handovers": "hand-overs", "syscalls": "system calls",
         "bytes": "bytes", "lookups": "look-ups"}


def figures_table(counts):
    """The table of the figures in docs/performance.md."""
    rows = ["| workload | what | cost |", "|---|---|---|"]
    for name, w in WORKLOADS.items():
        per = counts[name] / w.per
        amount = f"{per:,.0f}" if per >= 100 or per == int(per) else f"{per:.3f}"
        if w.per == 1:
            cost = f"{counts[name] / 1e6:,.1f} million {UNITS[w.measure]}"
        else:
            cost = f"{amount} {UNITS[w.measure]} a {w.unit}"
        rows.append(f"| `{name}` | {w.what} | {cost} |")
    return "\n".join(rows) + "\n"


def write_table(counts, path=TABLE_PAGE):
    """Puts the table between the page's marks, where they are."""
    with open(path) as f:
        text = f.read()
    begin, end = text.find(TABLE_BEGIN), text.find(TABLE_END)
    if begin < 0 or end < begin:
        return False
    with open(path, "w") as f:
        f.write(text[:begin + len(TABLE_BEGIN)] + "\n" + figures_table(counts) + text[end:])
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("names", nargs="*", help="workloads (default: all)")
    parser.add_argument("--write", action="store_true", help="write the figures table again")
    parser.add_argument("--jobs", type=int, default=int(os.environ.get("JOBS", "3")))
    args = parser.parse_args()
    names = args.names or list(WORKLOADS)
    if args.write and set(names) != set(WORKLOADS):
        kept = {n: f for n, (f, _) in read_figures().items()}
    else:
        kept = {}
    marks = marks_library()
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = dict(zip(names, pool.map(lambda n: measure(n, marks), names)))
    try:
        figures = read_figures()
    except FileNotFoundError:
        figures = {}
    print(f"{'workload':24} {'measure':12} {'count':>14} {'per unit':>12} {'figure':>14} {'ratio':>7}")
    for name in names:
        count, extra = results[name]
        w = WORKLOADS[name]
        figure = figures.get(name, (None, ""))[0]
        ratio = f"{count / figure:7.4f}" if figure else "      -"
        print(f"{name:24} {w.measure:12} {count:14,} {count / w.per:12,.1f} {figure or 0:14,} {ratio}"
              + (f"  {extra}" if extra else ""))
    if args.write:
        kept.update({n: figure_of(n, results[n][0]) for n in names})
        write_figures(kept)
        print(f"written: {FIGURES}" + (f" and the table of {TABLE_PAGE}" if write_table(kept) else ""))


if __name__ == "__main__":
    main()
