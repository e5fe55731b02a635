"""Builds and solves small models with a step limit; run by hand:

    PYTHONPATH=build .venv/bin/python bench/bench_models.py [steps]

Reports per model the build time, engine steps per CPU second and the objective reached. The
library's trace and the solver's output go to /dev/null.
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import tarvexdemo as tv  # noqa: E402
from demo import ITEMS, CAPACITY, quiet  # noqa: E402


def knapsack(env):
    take = [env.categorical(0, 1) for _ in ITEMS]
    env.enforce_leq(env.scalar_product(env.convert([w for _, w, _ in ITEMS]), take), CAPACITY)
    return -env.scalar_product(env.convert([v for _, _, v in ITEMS]), take)


def makespan(env, jobs=40, machines=5):
    durations = env.convert([3 + (7 * j) % 11 for j in range(jobs)])
    p = env.partition(machines, jobs)
    return env.max([env.sum_if(durations, p, k) for k in range(machines)])


def quadratic(env, n=20):
    xs = [env.continuous(-10, 10) for _ in range(n)]
    env.enforce_geq(env.sum(xs), n)
    return env.sum([env.sqr(x - (i % 5)) for i, x in enumerate(xs)])


def piecewise(env, n=20):
    qs = [env.categorical(0, 15) for _ in range(n)]
    costs = [env.if_(q <= 5, 4 * q, 20 + (2 + i % 7) * (q - 5)) for i, q in enumerate(qs)]
    env.enforce_geq(env.sum(qs), 10 * n)
    return env.sum(costs)


def bin_load(env, items=10000):
    """A sum_if over 10,000 real weights, each move taking one in or out: the running sum's cost."""
    weights = env.convert([1.0 + (37 * i % 1000) / 100.0 for i in range(items)])
    p = env.partition(2, items)
    return env.sqr(env.sum_if(weights, p, 1) - 12345.678)


MODELS = [("knapsack", knapsack), ("makespan", makespan), ("quadratic", quadratic), ("piecewise", piecewise),
          ("bin_load", bin_load)]


def run(build, steps):
    env = tv.Env()
    start = time.perf_counter()
    target = build(env)
    built = time.perf_counter() - start
    cpu = time.process_time()
    objective = env.minimize_det(target, steps)
    cpu = time.process_time() - cpu
    status = env.get_status().name
    env.end()
    return built, cpu, objective, status


def main():
    steps = int(sys.argv[1]) if len(sys.argv) > 1 else 20000
    print(f"{'model':<10} {'build s':>9} {'steps/CPU s':>12} {'objective':>12}  status")
    for name, build in MODELS:
        with quiet():
            built, cpu, objective, status = run(build, steps)
        rate = steps / cpu if cpu > 0 else float("inf")
        print(f"{name:<10} {built:9.4f} {rate:12.0f} {objective:12.4g}  {status}")


if __name__ == "__main__":
    main()
