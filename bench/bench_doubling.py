"""Doubling a solve's limit until the result stops improving, on a facility location; run by hand:

    PYTHONPATH=build .venv/bin/python bench/bench_doubling.py [--runs N] [timed|steps|seeds|open ...]

The model: 10 facilities and 40 customers at random points of a 100 x 100 square (seed 1),
a fixed cost of 60 to 160 per facility, a customer's cost its distance to its facility
rounded; the optimum (1,287) is found by trying every set of open facilities. Assigned: one
categorical decision per customer (its facility), a facility's cost counted while a customer
uses it (`or_` of `assign == j`). Open: one 0/1 decision per facility, each customer served
by the nearest open one (`env.min` over the distances plus 10,000 for a closed facility).

timed:  the assigned form, solved fresh with minimize(total, limit) for limits from 0.05 s to
        6.4 s, doubling; --runs series (default 3), each in a process of its own.
steps:  the same with minimize_det(total, steps) from 100 to 25,600 steps, doubling.
seeds:  the assigned form with minimize_det at 1,600, 6,400 and 25,600 steps, seeds 1 to 6.
open:   the open form with minimize_det from 100 to 1,600 steps.
Each solve's trace goes to /dev/null; printed are the objective reached, the CPU seconds of
the solve call and its evaluations.
"""
import argparse
import os
import subprocess
import sys

CHILD = r"""
import math, random, sys, time
import tarvexdemo as tv

FACILITIES, CUSTOMERS, FAR = 10, 40, 10 ** 4
draw = random.Random(1)
sites = [(draw.uniform(0, 100), draw.uniform(0, 100)) for _ in range(FACILITIES)]
customers = [(draw.uniform(0, 100), draw.uniform(0, 100)) for _ in range(CUSTOMERS)]
fixed = [draw.randint(60, 160) for _ in range(FACILITIES)]
cost = [[round(math.dist(a, b)) for b in sites] for a in customers]


def optimum():
    best = None
    for mask in range(1, 1 << FACILITIES):
        open_ = [j for j in range(FACILITIES) if mask >> j & 1]
        value = sum(fixed[j] for j in open_) + sum(min(row[j] for j in open_) for row in cost)
        best = value if best is None else min(best, value)
    return best


def solve(form, limit, timed, seed):
    e = tv.Env()
    if seed is not None:
        e.seed(seed)
    if form == "assigned":
        assign = [e.categorical(0, FACILITIES - 1, 0) for _ in range(CUSTOMERS)]
        distances = e.tensor(cost)
        used = [e.or_([a == j for a in assign]) for j in range(FACILITIES)]
        total = e.scalar_product(e.convert(fixed), used) + \
            e.sum([distances[e.convert(i), a] for i, a in enumerate(assign)])
    else:
        is_open = [e.categorical(0, 1, 1) for _ in range(FACILITIES)]
        total = e.scalar_product(e.convert(fixed), is_open) + \
            e.sum([e.min([row[j] + FAR * (1 - is_open[j]) for j in range(FACILITIES)]) for row in cost])
    start = time.process_time()
    value = e.minimize(total, limit) if timed else e.minimize_det(total, int(limit))
    cpu = time.process_time() - start
    evaluations = e.get_number_evaluations()
    e.end()
    return value, cpu, evaluations


what = sys.argv[1]
print("optimum", optimum(), file=sys.stderr)
if what == "timed":
    series = [("assigned", 0.05 * 2 ** k, True, None) for k in range(8)]
elif what == "steps":
    series = [("assigned", 100 * 2 ** k, False, None) for k in range(9)]
elif what == "seeds":
    series = [("assigned", steps, False, seed) for steps in (1600, 6400, 25600) for seed in range(1, 7)]
else:
    series = [("open", 100 * 2 ** k, False, None) for k in range(5)]
for form, limit, timed, seed in series:
    value, cpu, evaluations = solve(form, limit, timed, seed)
    print(form, limit, seed, value, cpu, evaluations, file=sys.stderr, flush=True)
"""


def child(what):
    with open(os.devnull, "w") as null:
        run = subprocess.run([sys.executable, "-c", CHILD, what], stdout=null, stderr=subprocess.PIPE, text=True,
                             check=True)
    return [line.split() for line in run.stderr.splitlines() if line.strip()]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=3, help="series of the timed table")
    parser.add_argument("parts", nargs="*", default=["timed", "steps", "seeds", "open"])
    args = parser.parse_args()
    for what in args.parts:
        for run in range(args.runs if what == "timed" else 1):
            lines = child(what)
            print(f"{what} (run {run + 1}), optimum {lines[0][1]}")
            print(f"{'form':<9} {'limit':>8} {'seed':>5} {'objective':>10} {'CPU s':>8} {'evaluations':>12}")
            for form, limit, seed, value, cpu, evaluations in lines[1:]:
                print(f"{form:<9} {float(limit):>8.6g} {seed:>5} {float(value):>10.6g} {float(cpu):>8.3f}"
                      f" {evaluations:>12}")


if __name__ == "__main__":
    main()
