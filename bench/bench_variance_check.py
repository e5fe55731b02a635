"""What the variance's self-check costs in a search where the trace is written; run by hand:

    PYTHONPATH=build .venv/bin/python bench/bench_variance_check.py [--members N] [--steps S]

Each measurement runs in a child whose file descriptor 1 is a temporary file (or /dev/null with
--null): the CPU seconds of a step-limited minimize_det of variance, and of sample_variance, over
N continuous decisions, and their ratio (best of three runs each).
"""
import argparse
import os
import subprocess
import sys
import tempfile

CHILD = """
import resource, sys
import tarvexdemo as tv
kind, n, steps = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
e = tv.Env()
xs = [e.continuous(-10, 10, (i % 17) - 8.5) for i in range(n)]
target = getattr(e, kind)(xs)
e.seed(3)
before = resource.getrusage(resource.RUSAGE_SELF).ru_utime
e.minimize_det(target, steps)
print(resource.getrusage(resource.RUSAGE_SELF).ru_utime - before, file=sys.stderr)
"""


def cpu(kind, members, steps, null):
    with tempfile.TemporaryDirectory() as folder:
        out = open(os.devnull, "w") if null else open(os.path.join(folder, "trace"), "w")
        with out:
            run = subprocess.run([sys.executable, "-c", CHILD, kind, str(members), str(steps)], stdout=out,
                                 stderr=subprocess.PIPE, text=True, check=True)
    return float(run.stderr.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--members", type=int, default=10_000)
    parser.add_argument("--steps", type=int, default=200)
    parser.add_argument("--null", action="store_true")
    a = parser.parse_args()
    times = {k: min(cpu(k, a.members, a.steps, a.null) for _ in range(3)) for k in ("variance", "sample_variance")}
    print(f"members {a.members}, steps {a.steps}, fd 1 {'/dev/null' if a.null else 'a file'}: "
          f"variance {times['variance']:.3f} s, sample_variance {times['sample_variance']:.3f} s, "
          f"ratio {times['variance'] / times['sample_variance']:.2f}")


if __name__ == "__main__":
    main()
