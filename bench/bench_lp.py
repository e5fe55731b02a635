"""What an LP sub-model costs a solve, per engine step and per evaluation; run by hand after a build:

    PYTHONPATH=build .venv/bin/python bench/bench_lp.py [--runs N] [--steps N] [shape ...]

A shape is ROWSxCOLUMNS (default: 10x20 and 50x50). The model: one LP of that shape,
minimising the sum of cost[j] * x[j] with 0 <= x[j] <= 10 and 1 <= row i <= 5 * COLUMNS,
whose COLUMNS costs are continuous decisions in [-1, 1] (starting at 0.5), over a dense
matrix of constant coefficients drawn from [0.5, 1.5] (seed 7); the target is the LP's
objective plus the sum of the squared costs, solved with minimize_det(target, --steps).
Each LP is measured at ordinary scale and with its first coefficient set to 1e8, beyond
ordinary scale, where every change is solved from scratch. Each measurement runs in a
child process of its own with file descriptor 1 on /dev/null, the runs of a shape taken in
turn; printed are the CPU milliseconds of the solve call per step (the step limit) and per
evaluation, the lowest, median and highest of the runs, and the evaluations of one solve.
"""
import argparse
import os
import statistics
import subprocess
import sys

CHILD = r"""
import random, sys, time
import tarvexdemo as tv

rows, columns, steps, scaled = (int(a) for a in sys.argv[1:5])
draw = random.Random(7)
e = tv.Env()
costs = [e.continuous(-1, 1, 0.5) for _ in range(columns)]
matrix = [[draw.uniform(0.5, 1.5) for _ in range(columns)] for _ in range(rows)]
if scaled:
    matrix[0][0] = 1e8
lp = e.lp(costs, e.convert([0.0, 10.0] * columns), e.convert([1.0, 5.0 * columns] * rows),
          e.convert(matrix), False)
target = lp.get_objective() + e.sum([e.sqr(c) for c in costs])
e.evaluate()
start = time.process_time()
e.minimize_det(target, steps)
cpu = time.process_time() - start
print(cpu, e.get_number_evaluations(), lp.get_solution_status().get_value(), target.get_value(),
      file=sys.stderr)
e.end()
"""


def child(rows, columns, steps, scaled):
    with open(os.devnull, "w") as null:
        run = subprocess.run([sys.executable, "-c", CHILD, str(rows), str(columns), str(steps), str(scaled)],
                             stdout=null, stderr=subprocess.PIPE, text=True, check=True)
    cpu, evaluations, status, value = run.stderr.split()[-4:]
    return float(cpu), int(evaluations), float(status), float(value)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--steps", type=int, default=1000)
    parser.add_argument("shapes", nargs="*", default=["10x20", "50x50"])
    args = parser.parse_args()
    print(f"{'rows x columns':<15} {'scale':<10} {'ms/step: low':>13} {'median':>7} {'high':>7}"
          f" {'ms/evaluation: median':>22} {'evaluations':>12} {'LP status':>10} {'objective':>10}")
    for shape in args.shapes:
        rows, columns = (int(x) for x in shape.split("x"))
        runs = {0: [], 1: []}
        for _ in range(args.runs):
            for scaled in (0, 1):
                runs[scaled].append(child(rows, columns, args.steps, scaled))
        for scaled, results in runs.items():
            per_step = sorted(1000 * cpu / args.steps for cpu, _, _, _ in results)
            per_evaluation = statistics.median(1000 * cpu / ev for cpu, ev, _, _ in results)
            _, evaluations, status, value = results[0]
            print(f"{shape:<15} {'1e8 coef.' if scaled else 'ordinary':<10} {per_step[0]:>13.3f}"
                  f" {statistics.median(per_step):>7.3f} {per_step[-1]:>7.3f} {per_evaluation:>22.4f}"
                  f" {evaluations:>12} {status:>10.0f} {value:>10.4g}")


if __name__ == "__main__":
    main()
