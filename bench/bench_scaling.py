"""Evaluations per CPU second of step-limited solves as the model grows; run by hand:

    PYTHONPATH=build .venv/bin/python bench/bench_scaling.py [--file] [--steps N] [--timeout S] [--max-n N] [model ...]

Each solve runs in a child process with file descriptor 1 on /dev/null (on a temporary file with
--file), sys.stdout left as it is. A child that does not finish within the timeout is reported
as such. Models: sum of n squares of continuous decisions, knapsack of n 0/1 items (two scalar
products, one constraint), a tour over n positions (a permutation indexing a distance tensor).
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

CASES = [("squares", n) for n in (100, 1_000, 10_000, 100_000)] + \
        [("knapsack", n) for n in (100, 1_000, 10_000, 100_000)] + \
        [("tour", n) for n in (50, 200, 1_000)]

CHILD = r"""
import json, os, sys, time
import tarvexdemo as tv

def squares(env, n):
    xs = [env.continuous(-10, 10, 1 + i % 7) for i in range(n)]
    return env.sum([env.sqr(x - (i % 5)) for i, x in enumerate(xs)])

def knapsack(env, n):
    take = [env.categorical(0, 1, 0) for _ in range(n)]
    weights = env.convert([float(3 + (7 * i) % 11) for i in range(n)])
    values = env.convert([float(5 + (13 * i) % 17) for i in range(n)])
    env.enforce_leq(env.scalar_product(weights, take), 2.0 * n)
    return -env.scalar_product(values, take)

def tour(env, n):
    distance = env.tensor([[float((7 * i + 11 * j) % 23 + 1) for j in range(n)] for i in range(n)])
    p = env.permutation(n)
    return env.sum([distance[p.get_permutation(i), p.get_permutation((i + 1) % n)] for i in range(n)])

model, n, steps, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
env = tv.Env()
env.seed(5)
target = globals()[model](env, n)
before = env.get_number_evaluations()
cpu = time.process_time()
objective = env.minimize_det(target, steps)
cpu = time.process_time() - cpu
evaluations = env.get_number_evaluations() - before
with open(out, "w") as f:
    json.dump({"cpu": cpu, "evaluations": evaluations, "objective": objective}, f)
"""


def run(model, n, steps, timeout, to_file):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "result.json")
        sink = open(os.path.join(tmp, "trace.txt"), "wb") if to_file else open(os.devnull, "wb")
        with sink:
            try:
                subprocess.run([sys.executable, "-c", CHILD, model, str(n), str(steps), out],
                               stdout=sink, timeout=timeout, check=True)
            except subprocess.TimeoutExpired:
                return None
        with open(out) as f:
            return json.load(f)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--file", action="store_true", help="fd 1 on a temporary file")
    parser.add_argument("--steps", type=int, default=2000)
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("--max-n", type=int, default=None, help="skip larger models")
    parser.add_argument("models", nargs="*")
    args = parser.parse_args()
    print(f"{'model':<9} {'n':>7} {'evaluations':>11} {'CPU s':>8} {'evals/CPU s':>12} {'objective':>12}")
    for model, n in CASES:
        if (args.models and model not in args.models) or (args.max_n is not None and n > args.max_n):
            continue
        r = run(model, n, args.steps, args.timeout, args.file)
        if r is None:
            print(f"{model:<9} {n:>7} {'not done in ' + str(args.timeout) + ' s':>45}")
            continue
        rate = r["evaluations"] / r["cpu"] if r["cpu"] > 0 else float("inf")
        print(f"{model:<9} {n:>7} {r['evaluations']:>11} {r['cpu']:>8.3f} {rate:>12.0f} {r['objective']:>12.6g}",
              flush=True)


if __name__ == "__main__":
    main()
