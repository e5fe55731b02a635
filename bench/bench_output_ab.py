"""CPU cost of the module's calls with their text on a pipe, a file or /dev/null, side by side for two
or more builds of the module (for example this one and one of an earlier commit); run by hand:

    .venv/bin/python bench/bench_output_ab.py NAME=BUILD_DIR NAME=BUILD_DIR [...]

Each run is a child process of its own with PYTHONPATH=BUILD_DIR, pinned to the cores in
TARVEX_CORES (default 4,5); the builds take turns (A B A B ...), so that a busy moment of the
machine falls on all of them alike. A child times its loop with time.process_time(), which counts
all of its threads, the library's writer included. Cases (CASES, comma separated):

    calls:OUT   a quadratic model of 20 continuous decisions, then PAIRS_PER_RUN (100,000) pairs
                of xs[0].set_value(float(i % 7)); env.evaluate()
    icalls:OUT  the same with set_value(i % 7) (an integer, held as a float by a continuous decision)
    builds:OUT  BUILDS_PER_RUN (20,000) continuous decisions and the sqr of each one's difference
                to a constant, then their sum
    solve:OUT   a quadratic model of 12 continuous decisions, then minimize_det over it with
                STEPS_PER_RUN (200) steps, its trace on (about 11 MB)

with OUT one of pipe (read by `wc -c`), file (a file in a temporary folder) or null (/dev/null).
Reports per case the median CPU microseconds per pair (per decision built, per step) of each build, and
for each build after the first the median, range and quartiles of its run's ratio to the first
build's run of the same turn; also the bytes the runs wrote.
"""
import os
import statistics
import subprocess
import sys
import tempfile

CHILD = r"""
import sys, time
import tarvexdemo as tv
kind, n = sys.argv[1], int(sys.argv[2])
e = tv.Env()
if kind in ("calls", "icalls"):
    number = float if kind == "calls" else int
    xs = [e.continuous(-10, 10) for _ in range(20)]
    e.enforce_geq(e.sum(xs), 20)
    target = e.sum([e.sqr(x - (i % 5)) for i, x in enumerate(xs)])
    x = xs[0]
    start = time.process_time()
    for i in range(n):
        x.set_value(number(i % 7))
        e.evaluate()
    cpu = time.process_time() - start
elif kind == "solve":
    xs = [e.continuous(-10, 10) for _ in range(12)]
    e.enforce_geq(e.sum(xs), 12)
    target = e.sum([e.sqr(x - (i % 5)) for i, x in enumerate(xs)])
    start = time.process_time()
    e.minimize_det(target, n)
    cpu = time.process_time() - start
else:
    start = time.process_time()
    terms = []
    for i in range(n):
        terms.append(e.sqr(e.continuous(-10, 10) - (i % 5)))
    total = e.sum(terms)
    cpu = time.process_time() - start
print("CPU", cpu, file=sys.stderr)
"""

CORES = os.environ.get("TARVEX_CORES", "4,5")


def run(build, kind, n, out):
    env = dict(os.environ, PYTHONPATH=build)
    env.pop("PYTHONUNBUFFERED", None)
    command = ["taskset", "-c", CORES, sys.executable, "-c", CHILD, kind, str(n)]
    if out == "pipe":
        child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        reader = subprocess.Popen(["taskset", "-c", CORES, "wc", "-c"], stdin=child.stdout,
                                  stdout=subprocess.PIPE, text=True)
        child.stdout.close()
        err = child.stderr.read().decode()
        child.wait()
        size = int(reader.communicate()[0])
    elif out == "file":
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "out.txt")
            with open(path, "wb") as f:
                err = subprocess.run(command, stdout=f, stderr=subprocess.PIPE, env=env).stderr.decode()
            size = os.path.getsize(path)
    else:
        with open(os.devnull, "wb") as f:
            err = subprocess.run(command, stdout=f, stderr=subprocess.PIPE, env=env).stderr.decode()
        size = 0
    cpu = [float(line.split()[1]) for line in err.splitlines() if line.startswith("CPU")]
    if not cpu:
        raise SystemExit(f"the child failed: {err[-2000:]}")
    return cpu[0], size


def main():
    sides = dict(arg.split("=", 1) for arg in sys.argv[1:])
    if len(sides) < 2:
        raise SystemExit(__doc__)
    names = list(sides)
    turns = int(os.environ.get("TURNS", "11"))
    cases = os.environ.get("CASES", "calls:pipe,calls:file,calls:null,builds:pipe,builds:file").split(",")
    for case in cases:
        kind, out = case.split(":")
        variable, default = {"builds": ("BUILDS_PER_RUN", "20000"), "solve": ("STEPS_PER_RUN", "200")}.get(
            kind, ("PAIRS_PER_RUN", "100000"))
        n = int(os.environ.get(variable, default))
        for name in names:  # a first run of each warms the caches
            run(sides[name], kind, n // 10, out)
        cpu = {name: [] for name in names}
        sizes = {name: set() for name in names}
        for _ in range(turns):
            for name in names:
                c, size = run(sides[name], kind, n, out)
                cpu[name].append(c)
                sizes[name].add(size)
        line = [f"{case:<12} N={turns}"]
        line += [f"{name} {1e6 * statistics.median(cpu[name]) / n:7.3f} us" for name in names]
        for name in names[1:]:
            ratios = sorted(b / a for a, b in zip(cpu[names[0]], cpu[name]))
            quartiles = statistics.quantiles(ratios, n=4)
            line.append(f"{name}/{names[0]} {statistics.median(ratios):.3f} "
                        f"[{ratios[0]:.3f}..{ratios[-1]:.3f}, IQR {quartiles[0]:.3f}..{quartiles[2]:.3f}]")
        line.append("bytes " + " ".join(f"{name} {sorted(sizes[name])}" for name in names))
        print("  ".join(line), flush=True)


if __name__ == "__main__":
    main()
