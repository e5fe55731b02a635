"""What solves and evaluations cost as the model grows; run by hand:

    PYTHONPATH=build .venv/bin/python bench/bench_scaling.py [--file] [--steps N] [--timeout S]
        [--max-n N] [--limit S] [--memory-mb M] [model ...]

Each measurement runs in a child process with file descriptor 1 on /dev/null (on a temporary file
with --file), sys.stdout left as it is, and an address space of --memory-mb. A child that does not
finish within the timeout, or fails (MemoryError), is reported as such. Five tables:

- step-limited solves (evaluations per CPU second): sum of n squares of continuous decisions,
  knapsack of n 0/1 items (two scalar products, one constraint), a tour over n positions (a
  permutation indexing a distance tensor);
- a switch condition of n cases over a continuous decision, next to the decision minimised: CPU
  seconds of a 20-step solve, which is mostly its set-up, and the child's peak memory;
- per evaluation (CPU milliseconds per evaluation of a 5-step solve, its set-up included):
  float_sorting and ith_smallest_value over one decision n times ([x] * n, every change of x
  reaches the term n times; rank 3) and over n decisions started at equal values (a move changes
  one or two; rank n // 2, where the equal values meet); sum and scalar_product (against n
  constants) over one decision n times; the mean of a user-defined stochastic term, or of the sum
  of a stochastic vector's two outputs, over n decisions, whose callback returns its constant
  sample of 500 at once (plus one of the decisions); a user-defined term, vector (one output) and
  stochastic term (its mean) over one decision n times ([x] * n), whose callbacks take all inputs;
- time limits: CPU seconds used by minimize(obj, --limit) over the slowest models of the previous
  table and over a user term whose evaluations take 50 ms each;
- env.evaluate() of a stochastic model: CPU seconds of one call over sum, norm2, max and variance
  of n decisions and one normal term, whose scenario values the mean over the scenarios collects
  (a change of one member in each of the 500 scenarios), and over the sum of n integer decisions,
  a Bernoulli draw and -n, which reads 0 or 1 in each scenario; and over the sum and norm2 of n
  decisions near 1e22 and a normal term times 1e22 (huge-sum, huge-norm2), whose changes no 64-bit
  integer holds.
"""
import argparse
import json
import os
import resource
import subprocess
import sys
import tempfile

SOLVES = [("squares", n) for n in (100, 1_000, 10_000, 100_000)] + \
         [("knapsack", n) for n in (100, 1_000, 10_000, 100_000)] + \
         [("tour", n) for n in (50, 200, 1_000)]
SWITCHES = [("switch", n) for n in (1_000, 10_000, 100_000)]
PER_EVALUATION = [(m, n) for m in ("sort-repeated", "sort-distinct", "ith-repeated", "ith-distinct")
                  for n in (3_000, 10_000, 30_000)] + \
                 [(m, n) for m in ("sum-repeated", "scalar-repeated") for n in (3_000, 10_000, 30_000, 80_000)] + \
                 [(m, n) for m in ("stoch-term", "stoch-vector") for n in (10_000, 100_000)] + \
                 [(m, n) for m in ("user-term-rep", "user-vector-rep", "user-stoch-rep")
                  for n in (10_000, 100_000)]
LIMITED = [("ith-repeated", 30_000), ("sort-repeated", 30_000), ("slow-user-term", 3)]
EVALUATE = [(f"scen-{m}", n) for m in ("sum", "norm2", "max", "variance", "integer-sum", "huge-sum", "huge-norm2")
            for n in (10_000, 100_000)]

CHILD = r"""
import json, resource, sys, time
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

def switch(env, n):
    x1 = env.continuous(0, 10, 2.5)
    env.switch_condition(env.continuous(0, 10, 1), n)
    return x1

def repeated(env, n):
    return [env.continuous(0, 10, 1.0)] * n

def distinct(env, n):
    return [env.continuous(0, 10, 1.0) for _ in range(n)]

def huge(env, n):
    # members near 1e22, whose changes no 64-bit integer holds
    return [env.continuous(0, 2e22, 1e22 * (1 + (i % 7) * 1e-3)) for i in range(n)]

def integer_sum_near_zero(env, n):
    # integer members whose sum reads 0 or 1 in each scenario: held exactly, whatever it cancels
    return env.sum([env.categorical(0, 3, 1) for _ in range(n)] + [env.bernoulli(0.5), env.convert(-n)])

def sorted_first(env, xs):
    return env.float_sorting(xs).get(0)

def model(name, env, n):
    if name in ("squares", "knapsack", "tour", "switch"):
        return globals()[name](env, n)
    if name == "slow-user-term":
        return slow_user_term(env, n)
    if name.startswith("stoch-"):
        return user_stochastic(env, n, name.endswith("vector"))
    if name == "scen-integer-sum":
        return env.aggregate_mean(integer_sum_near_zero(env, n))
    if name.startswith("scen-huge-"):
        return env.aggregate_mean(getattr(env, name[10:])(huge(env, n) + [env.normal(0.0, 1.0) * 1e22]))
    if name.startswith("scen-"):
        return env.aggregate_mean(getattr(env, name[5:])(distinct(env, n) + [env.normal(0.0, 1.0)]))
    if name.startswith("user-"):
        return user_repeated(env, n, name)
    xs = (repeated if name.endswith("repeated") else distinct)(env, n)
    if name.startswith("sum"):
        return env.sum(xs)
    if name.startswith("scalar"):
        return env.scalar_product(xs, env.convert([float(1 + i % 7) for i in range(n)]))
    if name.startswith("sort"):
        return sorted_first(env, xs)
    rank = 3 if name.endswith("repeated") else n // 2
    return env.ith_smallest_value(rank, xs)[0]

def slow_user_term(env, n):
    class Slow(tv.UserEvalTerm):
        def evaluate(self, values):
            end = time.process_time() + 0.05
            while time.process_time() < end:
                pass
            return sum((v - 3.0) ** 2 for v in values)
        def incremental(self):
            return False
    slow_user_term.keep = Slow()
    return env.user_defined_term([env.continuous(0, 10, 1.0) for _ in range(n)], slow_user_term.keep)

def user_stochastic(env, n, vector):
    class Term(tv.UserStochTerm):
        def sample_n(self, values, k):
            return [0.5] * k
    class Vector(tv.UserStochVector):
        def sample_n(self, values, k):
            return [[0.5, 0.25]] * k
    xs = distinct(env, n)
    if vector:
        outputs = env.user_defined_stochastic_vector(xs, Vector(), 2)
        sampled = outputs[0] + outputs[1]
    else:
        sampled = env.user_defined_stochastic_term(xs, Term())
    return env.aggregate_mean(sampled) + xs[0]

def user_repeated(env, n, name):
    class Term(tv.UserEvalTerm):
        def evaluate(self, values):
            return sum(values)
        def incremental(self):
            return False
    class Vector(tv.UserEvalVector):
        def recompute(self, values):
            return [sum(values)]
        def incremental(self):
            return False
    class Stoch(tv.UserStochTerm):
        def sample_n(self, values, k):
            return [values[0]] * k
    xs = repeated(env, n)
    user_repeated.keep = {"term": Term(), "vector": Vector(), "stoch": Stoch()}[name.split("-")[1]]
    if name.startswith("user-term"):
        return env.user_defined_term(xs, user_repeated.keep)
    if name.startswith("user-vector"):
        return env.user_defined_vector(xs, user_repeated.keep, 1)[0]
    return env.aggregate_mean(env.user_defined_stochastic_term(xs, user_repeated.keep))

name, n, kind, steps, limit, out = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), float(sys.argv[5]), sys.argv[6]
env = tv.Env(name.startswith("scen-"))
env.seed(5)
target = model(name, env, n)
result = {}
before = env.get_number_evaluations()
cpu = time.process_time()
if kind == "evaluate":
    env.evaluate()
    objective = target.get_value()
elif kind == "limit":
    objective = env.minimize(target, limit)
else:
    objective = env.minimize_det(target, steps)
result["cpu"] = time.process_time() - cpu
result["evaluations"] = env.get_number_evaluations() - before
result["objective"] = objective
result["peak_mb"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
with open(out, "w") as f:
    json.dump(result, f)
"""


def run(model, n, kind, steps, limit, args):
    """The child's result, or the text that says why there is none."""
    def cap_memory():
        size = args.memory_mb * 1024 * 1024
        resource.setrlimit(resource.RLIMIT_AS, (size, size))

    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "result.json")
        sink = open(os.path.join(tmp, "trace.txt"), "wb") if args.file else open(os.devnull, "wb")
        with sink:
            try:
                child = subprocess.run([sys.executable, "-c", CHILD, model, str(n), kind, str(steps), str(limit), out],
                                       stdout=sink, stderr=subprocess.PIPE, timeout=args.timeout,
                                       preexec_fn=cap_memory)
            except subprocess.TimeoutExpired:
                return f"not done in {args.timeout} s"
        if child.returncode != 0:
            lines = child.stderr.decode(errors="replace").strip().splitlines()
            return lines[-1] if lines else f"ended with {child.returncode}"
        with open(out) as f:
            return json.load(f)


def wanted(args, model, n):
    return (not args.models or model in args.models) and (args.max_n is None or n <= args.max_n)


def table(args, title, header, cases, kind, steps, row):
    cases = [c for c in cases if wanted(args, *c)]
    if not cases:
        return
    print(f"\n{title}\n{header}")
    for model, n in cases:
        r = run(model, n, kind, steps, args.limit, args)
        if isinstance(r, str):
            print(f"{model:<15} {n:>7}   {r}", flush=True)
            continue
        print(f"{model:<15} {n:>7} " + row(r), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--file", action="store_true", help="fd 1 on a temporary file")
    parser.add_argument("--steps", type=int, default=2000)
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("--limit", type=float, default=1.0, help="time limit of the limited solves")
    parser.add_argument("--max-n", type=int, default=None, help="skip larger models")
    parser.add_argument("--memory-mb", type=int, default=4096, help="address space of each child")
    parser.add_argument("models", nargs="*")
    args = parser.parse_args()

    def rate(r):
        return r["evaluations"] / r["cpu"] if r["cpu"] > 0 else float("inf")

    table(args, f"Step-limited solves ({args.steps} steps)",
          f"{'model':<15} {'n':>7} {'evaluations':>11} {'CPU s':>8} {'evals/CPU s':>12} {'objective':>12}",
          SOLVES, "solve", args.steps,
          lambda r: f"{r['evaluations']:>11} {r['cpu']:>8.3f} {rate(r):>12.0f} {r['objective']:>12.6g}")
    table(args, "Switch condition of n cases (20-step solve)",
          f"{'model':<15} {'n':>7} {'evaluations':>11} {'CPU s':>8} {'peak MB':>8} {'objective':>12}",
          SWITCHES, "solve", 20,
          lambda r: f"{r['evaluations']:>11} {r['cpu']:>8.3f} {r['peak_mb']:>8.0f} {r['objective']:>12.6g}")
    table(args, "Per evaluation (5-step solve)",
          f"{'model':<15} {'n':>7} {'evaluations':>11} {'CPU s':>8} {'ms/eval':>8} {'objective':>12}",
          PER_EVALUATION, "solve", 5,
          lambda r: f"{r['evaluations']:>11} {r['cpu']:>8.3f} {1000 / rate(r):>8.3f} {r['objective']:>12.6g}")
    table(args, f"Time limit of {args.limit} CPU s",
          f"{'model':<15} {'n':>7} {'CPU s':>8} {'evaluations':>11} {'objective':>12}",
          LIMITED, "limit", 0,
          lambda r: f"{r['cpu']:>8.3f} {r['evaluations']:>11} {r['objective']:>12.6g}")
    table(args, "env.evaluate() over 500 scenarios",
          f"{'model':<15} {'n':>7} {'CPU s':>8} {'objective':>12}",
          EVALUATE, "evaluate", 0,
          lambda r: f"{r['cpu']:>8.3f} {r['objective']:>12.6g}")


if __name__ == "__main__":
    main()
