"""Cost of a solve's trace from Python against the same solve in C++; run by hand after a build:

    .venv/bin/python bench/bench_output.py [steps] [rounds]

(TARVEX_BUILD names the build directory, default build/; TARVEX_MODULE_BUILD another one to take
the module from.)

For the two models of bench/bench_solve_output.cpp (a discrete 5 x 5 assignment and a continuous
quadratic), runs in turn, each in a process of its own with standard output to /dev/null: the C++
solve, the Python solve with sys.stdout left as the process's standard output, and the Python
solve with sys.stdout = open(os.devnull, "w"), which takes the text through Python. Reports CPU
milliseconds per evaluation of the solve call (the best of the rounds) and the ratios to C++.

The rows "calls" time a loop of 100,000 pairs of set_value and evaluate on the quadratic model
(calls that write nothing), in C++ and from Python: microseconds per pair and the ratio to C++.
"""
import os
import subprocess
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
BUILD = os.environ.get("TARVEX_BUILD", os.path.join(ROOT, "build"))
# The module may come from another build (for example one of an earlier commit).
MODULE_BUILD = os.environ.get("TARVEX_MODULE_BUILD", BUILD)

CHILD = r"""
import os, sys, time
import tarvexdemo as tv

def assignment(e):
    y = [e.categorical(0, 1) for _ in range(25)]
    for i in range(5):
        e.enforce_eq(e.sum([y[5 * i + j] for j in range(5)]), 1)
        e.enforce_eq(e.sum([y[5 * j + i] for j in range(5)]), 1)
    return e.scalar_product(e.convert([(3 * i + 7 * j) % 10 + 1 for i in range(5) for j in range(5)]), y)

def quadratic(e):
    global xs
    xs = [e.continuous(-10, 10) for _ in range(20)]
    e.enforce_geq(e.sum(xs), 20)
    return e.sum([e.sqr(x - (i % 5)) for i, x in enumerate(xs)])

def call_loop(pairs):
    x = xs[0]
    start = time.process_time()
    for i in range(pairs):
        x.set_value(i % 7)
        e.evaluate()
    print("calls", pairs, time.process_time() - start, 0, file=sys.stderr)
    sys.exit(0)

model, steps, wrapped = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1"
e = tv.Env()
target = {"assignment": assignment, "quadratic": quadratic, "calls": quadratic}[model](e)
if model == "calls":
    call_loop(steps)
if wrapped:
    sys.stdout = open(os.devnull, "w")
start = time.process_time()
value = e.minimize_det(target, steps)
cpu = time.process_time() - start
sys.stdout = sys.__stdout__
print(model, e.get_number_evaluations(), cpu, value, file=sys.stderr)
"""


def measure(command, env=None):
    with open(os.devnull, "w") as null:
        out = subprocess.run(command, stdout=null, stderr=subprocess.PIPE, text=True, check=True, env=env)
    _, evaluations, cpu, _ = out.stderr.split()[-4:]
    return int(evaluations), float(cpu)


def main():
    steps = sys.argv[1] if len(sys.argv) > 1 else "200"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    env = dict(os.environ, PYTHONPATH=MODULE_BUILD)
    # python -u makes C's stdout unbuffered as well, which a user's plain run does not.
    env.pop("PYTHONUNBUFFERED", None)
    ways = {
        "C++": lambda m, n=steps: [os.path.join(BUILD, "bench", "bench_solve_output"), m, n],
        "Python": lambda m, n=steps: [sys.executable, "-c", CHILD, m, n, "0"],
        "Python, file": lambda m, n=steps: [sys.executable, "-c", CHILD, m, n, "1"],
    }
    print(f"{'model':<11} {'way':<16} {'evaluations':>11} {'ms/evaluation':>14} {'ratio':>6}")
    for model in ("assignment", "quadratic"):
        best = {}
        for _ in range(rounds):
            for way, command in ways.items():
                evaluations, cpu = measure(command(model), env)
                per = 1000 * cpu / evaluations
                best[way] = (evaluations, min(per, best.get(way, (0, per))[1]))
        for way, (evaluations, per) in best.items():
            print(f"{model:<11} {way:<16} {evaluations:>11} {per:>14.4f} {per / best['C++'][1]:>6.2f}")
    pairs, best = "100000", {}
    for _ in range(rounds):
        for way in ("C++", "Python"):
            _, cpu = measure(ways[way]("calls", pairs), env)
            best[way] = min(1e6 * cpu / int(pairs), best.get(way, float("inf")))
    print(f"\n{'model':<11} {'way':<16} {'pairs':>11} {'us/pair':>14} {'ratio':>6}")
    for way, per in best.items():
        print(f"{'calls':<11} {way:<16} {pairs:>11} {per:>14.3f} {per / best['C++']:>6.2f}")


if __name__ == "__main__":
    main()
