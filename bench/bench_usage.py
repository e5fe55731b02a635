"""What a user's choices cost: where the trace goes, end() against dropping an environment, and
solving one model again and again; run by hand after a build:

    PYTHONPATH=build .venv/bin/python bench/bench_usage.py [trace|memory|resolve|short|setup|turns ...]

trace:   the same 200-step minimize_det (a quadratic in 20 continuous decisions, one constraint) with
         file descriptor 1 on /dev/null, on a file, on a pipe that another process (cat) reads, and with
         sys.stdout = open(os.devnull, "w"); CPU milliseconds of the solve call per evaluation (all of the
         process's threads) and wall milliseconds, the best of five runs each, in turn.
memory:  300 environments of 200 continuous decisions (alone, with the sum of sqr(x - 0.5) over them,
         and with the sum of sqr(x)), dropped without end() and ended; the resident memory they
         leave behind (VmRSS after gc.collect() and malloc_trim(0), less its value before).
resolve: one model of 50 continuous decisions (a sum of squares, with or without one posted
         constraint) solved again and again with minimize_det(target, 100); the constrained one also
         maximized (its negation) and solved as one of two objectives with multi_objective, each
         within 10 ms; and a model of 20 decisions over scenarios (the mean of the sum times a
         random factor, constrained) with minimize_det(target, 100): CPU milliseconds and
         evaluations per solve after 0, 100, 200 and 500 earlier solves, memory kept per solve,
         the worst objective (the sum of squares, or its mean) the 20 solves of a row left, the
         objective before and after the first solve, and what is left after end(). A solve
         within a time limit shows its cost in its evaluations; each solve starts where the one
         before it ended.
short:   what a short timed solve finds: a fresh model of 50 (and 1,000) continuous decisions in
         [-10, 10] at their start -10, the sum of sqr(x_i - i % 5), solved once with
         minimize(target, limit) for limits from 5 ms to 1 s, ten times each: the objective at
         the start, the best, median and worst objective reached, and the median evaluations and
         CPU seconds of the solve call.
setup:   a fresh model of n continuous decisions (the sum of sqr(x - i % 5)) solved once with
         minimize_det(target, steps): a one-step solve over 10,000 and 100,000 decisions, which is
         mostly the set-up and clean-up of its memory of antitheses, and long solves that store
         antitheses (1,000 decisions and 60,000 steps fill the 2,000 slots); CPU microseconds of the
         solve per decision and its peak memory beyond the model per decision (VmHWM, reset once the
         model is built, less VmRSS then).
turns:   an asyncio loop (a coroutine that sleeps 1 ms, over and over) beside 1, 4 and 8 threads that
         each run a 3-s minimize of its own model, and beside as many pure-Python threads that each
         count for 3 s: the loop's turns per second and its longest time without a turn while the
         threads run, the median of three runs each.
Each measurement runs in a process of its own; the library's trace goes to /dev/null unless stated.
"""
import os
import subprocess
import sys
import tempfile

PRELUDE = r"""
import ctypes, gc, os, sys, time
import tarvexdemo as tv

def resident_mb():
    ctypes.CDLL(None).malloc_trim(0)  # what the allocator keeps but does not use is not counted
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS"):
                return int(line.split()[1]) / 1024

def quadratic(e, n, constrained):
    # the decisions and the sum of their squared distances to 0, 1, 2, 3, 4, 0, ...
    xs = [e.continuous(-10, 10) for _ in range(n)]
    if constrained:
        e.enforce_geq(e.sum(xs), 20)
    return xs, e.sum([e.sqr(x - (i % 5)) for i, x in enumerate(xs)])
"""

TRACE = PRELUDE + r"""
e = tv.Env()
target = quadratic(e, 20, True)[1]
if sys.argv[1] == "object":
    sys.stdout = open(os.devnull, "w")
start, wall = time.process_time(), time.perf_counter()
e.minimize_det(target, 200)
cpu, wall = time.process_time() - start, time.perf_counter() - wall
print(e.get_number_evaluations(), cpu, wall, file=sys.stderr)
"""

MEMORY = PRELUDE + r"""
model, ended = sys.argv[1], sys.argv[2] == "end"
base = resident_mb()
for _ in range(300):
    e = tv.Env()
    xs = [e.continuous(0, 1) for _ in range(200)]
    if model == "squares":
        e.sum([e.sqr(x - 0.5) for x in xs])
    elif model == "plain squares":
        e.sum([e.sqr(x) for x in xs])
    if ended:
        e.end()
    del e, xs
gc.collect()
print(resident_mb() - base, file=sys.stderr)
"""

RESOLVE = PRELUDE + r"""
model = sys.argv[1]
e = tv.Env(model == "scenarios")
if model == "scenarios":
    xs = [e.continuous(-10, 10) for _ in range(20)]
    e.enforce_geq(e.sum(xs), 20)
    target = e.aggregate_mean(e.sum([e.sqr(x - (i % 5)) for i, x in enumerate(xs)]) * e.normal(1.0, 0.1))
else:
    xs, target = quadratic(e, 50, model != "unconstrained")
if model == "maximized":
    negated = -target
    solve = lambda: e.maximize(negated, 0.01)
elif model == "several":
    total = e.sum(xs)
    solve = lambda: e.multi_objective([target, total], [2000, 0], [10, 50], [False, True], 0.01)
else:
    solve = lambda: e.minimize_det(target, 100)
# each solve starts where the one before it ended: the first one from the decisions' start
e.evaluate()
start_value = target.get_value()
solve()
print("first", start_value, target.get_value(), e.get_status().name, file=sys.stderr)
base, done = resident_mb(), 0
for earlier in (0, 100, 200, 500):
    while done < earlier:
        solve()
        done += 1
    evaluations, start = e.get_number_evaluations(), time.process_time()
    reached = []
    for _ in range(20):
        solve()
        reached.append(target.get_value())
    done += 20
    print(earlier, 50 * (time.process_time() - start), (e.get_number_evaluations() - evaluations) // 20,
          1024 * (resident_mb() - base) / done, max(reached), file=sys.stderr)
e.end()
gc.collect()
print("end", resident_mb() - base, file=sys.stderr)
"""

SHORT = PRELUDE + r"""
n, limit = int(sys.argv[1]), float(sys.argv[2])
e = tv.Env()
target = quadratic(e, n, False)[1]
e.evaluate()
start_value, used = target.get_value(), time.process_time()
e.minimize(target, limit)
used = time.process_time() - used
print(start_value, target.get_value(), e.get_number_evaluations(), used, e.get_status().name, file=sys.stderr)
"""

SETUP = PRELUDE + r"""
n, steps = int(sys.argv[1]), int(sys.argv[2])
e = tv.Env()
xs = [e.continuous(-10, 10) for _ in range(n)]
target = e.sum([e.sqr(x - i % 5) for i, x in enumerate(xs)])
e.evaluate()
gc.collect()

def status_kib(key):
    with open("/proc/self/status") as status:
        return [int(line.split()[1]) for line in status if line.startswith(key)][0]

with open("/proc/self/clear_refs", "w") as refs:
    refs.write("5")  # the peak starts again from what the model holds
model, start = status_kib("VmRSS:"), time.process_time()
e.minimize_det(target, steps)
cpu = time.process_time() - start
print(1e6 * cpu / n, (status_kib("VmHWM:") - model) / n, model / 1024, file=sys.stderr)
"""

TURNS = PRELUDE + r"""
import asyncio, threading
kind, n, seconds = sys.argv[1], int(sys.argv[2]), 3.0

def python_work():
    end, count = time.perf_counter() + seconds, 0
    while time.perf_counter() < end:
        count += 1

def solve_work(e, target):
    e.minimize(target, seconds)

workers = []
for _ in range(n):
    if kind == "solve":
        e = tv.Env()
        workers.append(threading.Thread(target=solve_work, args=(e, quadratic(e, 50, False)[1])))
    else:
        workers.append(threading.Thread(target=python_work))

async def loop():
    turns, longest = 0, 0.0
    last = time.perf_counter()
    for w in workers:
        w.start()
    while any(w.is_alive() for w in workers):
        await asyncio.sleep(0.001)
        now = time.perf_counter()
        turns, longest, last = turns + 1, max(longest, now - last), now
    return turns, longest

start = time.perf_counter()
turns, longest = asyncio.run(loop())
print(turns / (time.perf_counter() - start), longest, file=sys.stderr)
"""


def child(code, args, stdout=None):
    """The lines the child wrote to stderr, split into words."""
    with open(os.devnull, "w") as null:
        run = subprocess.run([sys.executable, "-c", code, *args], stdout=stdout or null, stderr=subprocess.PIPE,
                             text=True, check=True)
    return [line.split() for line in run.stderr.splitlines() if line.strip()]


def trace():
    print(f"{'where the trace goes':<34} {'evaluations':>11} {'ms/evaluation':>14} {'ratio':>6} {'wall ms/ev.':>12}")
    ways = ("fd 1 on /dev/null", "fd 1 on a file", "fd 1 on a pipe read by cat", "sys.stdout = open(os.devnull)")
    best, trace_bytes = {}, 0
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "trace.txt")
        for _ in range(5):
            for way in ways:
                reader = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL) if "pipe" in way \
                    else None
                with open(path if way == "fd 1 on a file" else os.devnull, "w") as out:
                    evaluations, cpu, wall = child(TRACE, ["object" if way.startswith("sys") else "fd"],
                                                   reader.stdin if reader else out)[-1]
                if reader:
                    reader.stdin.close()
                    reader.wait()
                per, per_wall = (1000 * float(x) / int(evaluations) for x in (cpu, wall))
                old = best.get(way, (0, per, per_wall))
                best[way] = (evaluations, min(per, old[1]), min(per_wall, old[2]))
        trace_bytes = os.path.getsize(path)
    for way, (evaluations, per, per_wall) in best.items():
        print(f"{way:<34} {evaluations:>11} {per:>14.4f} {per / best['fd 1 on /dev/null'][1]:>6.1f} {per_wall:>12.4f}")
    print(f"trace on the file: {trace_bytes / 1e6:.1f} MB")


def memory():
    print(f"{'300 environments of 200 decisions':<40} {'MB kept':>8}")
    for model in ("decisions", "squares", "plain squares"):
        for how in ("drop", "end"):
            kept = float(child(MEMORY, [model, how])[-1][0])
            print(f"{model + ', ' + ('end()' if how == 'end' else 'dropped'):<40} {kept:>8.1f}")


def resolve():
    print(f"{'model':<12} {'earlier solves':>14} {'ms/solve':>9} {'evaluations/solve':>18} {'KB kept/solve':>14}"
          f" {'worst objective':>16}")
    for model in ("unconstrained", "constrained", "maximized", "several", "scenarios"):
        lines = child(RESOLVE, [model])
        _, start, first, status = lines[0]
        print(f"{model:<12} first solve: objective {float(start):.6g} -> {float(first):.6g} ({status})")
        for earlier, ms, evaluations, kept, worst in lines[1:-1]:
            print(f"{model:<12} {earlier:>14} {float(ms):>9.1f} {evaluations:>18} {float(kept):>14.1f}"
                  f" {float(worst):>16.6g}")
        print(f"{model:<12} MB left after end(): {float(lines[-1][1]):.2f}")


def short():
    print(f"{'decisions':>9} {'limit s':>8} {'start':>9} {'reached: best':>14} {'median':>10} {'worst':>10}"
          f" {'evaluations':>12} {'CPU s':>7}")
    for n, limits in ((50, (0.005, 0.01, 0.02, 0.05, 0.2)), (1000, (0.05, 0.2, 1.0))):
        for limit in limits:
            runs = [child(SHORT, [str(n), str(limit)])[-1] for _ in range(10)]
            start = float(runs[0][0])
            values, evaluations, cpu = ([sorted(conv(r[k]) for r in runs) for k, conv in
                                         ((1, float), (2, int), (3, float))])
            middle = len(runs) // 2
            print(f"{n:>9} {limit:>8} {start:>9.6g} {values[0]:>14.6g} {values[middle]:>10.6g}"
                  f" {values[-1]:>10.6g} {evaluations[middle]:>12} {cpu[middle]:>7.3f}")


def setup():
    print(f"{'decisions':>9} {'steps':>7} {'us/decision':>12} {'KB/decision beyond the model':>29} {'model MB':>9}")
    for n, steps in ((10_000, 1), (100_000, 1), (1_000, 60_000), (10_000, 30_000)):
        us, kb, model = (float(x) for x in child(SETUP, [str(n), str(steps)])[-1])
        print(f"{n:>9} {steps:>7} {us:>12.1f} {kb:>29.2f} {model:>9.0f}")


def turns():
    print(f"{'threads beside the loop':<28} {'loop turns/s':>13} {'longest wait ms':>16}")
    for n in (1, 4, 8):
        for kind in ("python", "solve"):
            runs = sorted((float(a), float(b)) for a, b in (child(TURNS, [kind, str(n)])[-1] for _ in range(3)))
            rate = sorted(r for r, _ in runs)[1]
            longest = sorted(w for _, w in runs)[1]
            label = f"{n} {'pure-Python' if kind == 'python' else 'solving'}"
            print(f"{label:<28} {rate:>13.0f} {1000 * longest:>16.0f}")


def main():
    parts = {"trace": trace, "memory": memory, "resolve": resolve, "short": short, "setup": setup,
             "turns": turns}
    for name in sys.argv[1:] or parts:
        parts[name]()


if __name__ == "__main__":
    main()
