"""A solve and the interpreter's other threads: they run while it works, they do not change its
results, a daemon thread inside a solve does not hold up the interpreter's exit, and a callback
that raises ends the solve with the model consistent."""
import pytest

from support import PASS_THROUGH, child_result, run_child_with_stderr, solve_calls

# Shared by the children below: a model of plain terms, one with a user-defined term, and a
# stream that hands the library's text on through Python.
PRELUDE = """
import json, os, subprocess, sys, threading, time
import tarvexdemo as tv

class Bowl(tv.UserEvalTerm):
    def evaluate(self, v):
        return sum((x - 1.5 - i) ** 2 for i, x in enumerate(v))
    def incremental(self):
        return False

""" + PASS_THROUGH + """
def model(kind, n=4):
    e = tv.Env()
    xs = [e.continuous(-5, 5, 0) for _ in range(n)]
    if kind == "callback":
        return e, xs, e.user_defined_term(xs, Bowl())
    return e, xs, e.sum([e.sqr(x - 1.5 - i) for i, x in enumerate(xs)])

def until(condition, seconds=30):
    # polls without sleeping: the loop runs only when the solve lets this thread in
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise TimeoutError("the condition did not come true")
"""

# A worker thread solves without end; the main thread runs meanwhile and sees the decisions
# move, then leaves the interpreter (with Ctrl-C on its way out when asked to).
ENDLESS_ON_A_DAEMON = PRELUDE + """
kind, interrupt = sys.argv[1], sys.argv[2] == "True"
if kind == "stream":
    sys.stdout = PassThrough(sys.stdout)
e, xs, target = model("callback" if kind == "callback" else "plain")
started = threading.Event()
def solve():
    started.set()
    e.minimize(target, float("inf"))
worker = threading.Thread(target=solve, daemon=True)
worker.start()
started.wait(30)
until(lambda: xs[1].get_value() != 0)
outcome = "ran"
if interrupt:
    try:
        # The sender is kept: dropped at once, its finaliser runs (and waits for the interpreter
        # lock) just as the signal comes, and Python drops what is raised inside a finaliser.
        sender = subprocess.Popen(["kill", "-INT", str(os.getpid())])
        worker.join(30)
        outcome = "joined"
    except KeyboardInterrupt:
        outcome = "KeyboardInterrupt"
print("RESULT", repr(outcome), file=sys.stderr)
"""


@pytest.mark.parametrize("kind, interrupt", [
    ("plain", False),      # no Python code in the solve at all
    ("callback", False),   # the thread is ended inside a user-defined term's evaluate
    ("stream", False),     # ... inside the stream's write
    ("plain", True),       # Ctrl-C reaches the main thread while the worker solves
])
def test_the_main_thread_runs_and_leaves_while_a_daemon_thread_solves_without_end(kind, interrupt):
    # the exit races with the solve's own steps: a few runs
    for _ in range(4):
        code, results, stderr = run_child_with_stderr(
            f"import sys; sys.argv[1:] = [{kind!r}, {str(interrupt)!r}]\n" + ENDLESS_ON_A_DAEMON)
        assert code == 0, stderr[-2000:]
        assert results == [repr("KeyboardInterrupt" if interrupt else "ran")]


# A solve on a worker gives the interpreter lock up at each of its turns (every switch interval,
# as the solve found it when it began) and stays out long enough for a waiting thread to take
# it: the main thread, which sleeps 0.5 ms and then waits for the lock, gets it there. The
# interval is then raised far beyond the solve's length, so that the waiting thread never asks
# the solve for the lock itself: each of its turns is one the solve handed over. The two threads
# run on CPUs of their own, where a thread that the release wakes cannot take the solve's CPU
# (and the lock, with luck) before the solve takes the lock back. The solve's turns come with its
# own running, not with the clock: on a loaded machine its thread waits for a CPU with no turn to
# give, so its turns are counted in the CPU time its thread used meanwhile.
HANDED_OVER = PRELUDE + """
cpus = sorted(os.sched_getaffinity(0))
def pin(i):
    if len(cpus) > 1:
        os.sched_setaffinity(0, {cpus[i]})
period = 0.002
sys.setswitchinterval(period)
e, xs, target = model("plain")
solve_cpu = []
def solve():
    pin(-1)
    e.minimize(target, 0.5)
    solve_cpu.append(time.thread_time())
worker = threading.Thread(target=solve)
worker.start()
pin(0)
until(lambda: xs[1].get_value() != 0)
sys.setswitchinterval(1000)
turns, start = 0, time.clock_gettime(time.pthread_getcpuclockid(worker.ident))
while worker.is_alive():
    time.sleep(0.0005)
    turns += 1
worker.join()
print("RESULT", repr((turns, solve_cpu[0] - start, period)), file=sys.stderr)
"""


def test_a_solve_hands_the_interpreter_lock_to_a_waiting_thread_at_its_turns():
    turns, seconds, period = child_result(HANDED_OVER)
    # the main thread got in while the solve ran and took nearly every turn: 0.8 to 0.9 turns
    # per period of the solve's CPU time on a quiet machine, more on a loaded one (the lock comes
    # back to the main thread while the solve's thread waits for a CPU); a few hundredths
    # without the pause. Fifty periods at least show it.
    assert seconds > 50 * period and turns > 0.4 * seconds / period, (turns, seconds)


# A step-limited solve alone, and again while another thread keeps the interpreter busy: with
# pure Python, with solves of its own environment or with builds that draw random data and
# reseed, all from the same random stream. The solve runs Python code through a user-defined
# term, a user-defined vector or its stream's write (or none), on the main thread with the other
# thread beside, or on the interpreter's newest thread with the main thread beside; or its
# user-defined term starts a thread that draws from the stream, twice, and waits for it.
SAME_RESULTS = PRELUDE + """
other, where = sys.argv[1], sys.argv[2]
sys.setswitchinterval(1e-4)  # the threads take turns often

spare = tv.Env(True)
def new_environment():
    # reseeds the stream; with the text going to a Python object, no Python code runs before
    real, sys.stdout = sys.stdout, PassThrough(sys.stdout)
    try:
        tv.Env()
    finally:
        sys.stdout = real
# what the thread started at the evaluation does: random data in an environment built before,
# then a new environment
DRAWS = {50: lambda: spare.continuous_uniform(0, 1), 100: new_environment}

class Starting(Bowl):
    calls, starts = 0, False
    def evaluate(self, v):
        Starting.calls += 1
        if Starting.starts and Starting.calls in DRAWS:
            drawing = threading.Thread(target=DRAWS[Starting.calls])
            drawing.start()
            drawing.join()
        return super().evaluate(v)

class Coordinates(tv.UserEvalVector):
    def recompute(self, v):
        return [(x - 1.5 - i) ** 2 for i, x in enumerate(v)]
    def incremental(self):
        return False

def solve(kind, seed):
    e, xs, target = model("callback" if kind == "callback" else "plain", 6)
    if kind == "callback":
        Starting.calls = 0
        target = e.user_defined_term(xs, Starting())
    elif kind == "vector":
        target = e.sum(e.user_defined_vector(xs, Coordinates(), len(xs)))
    e.seed(seed)
    real = sys.stdout
    if kind == "stream":
        sys.stdout = PassThrough(real)
    try:
        best = e.minimize_det(target, 400)
    finally:
        sys.stdout = real
    return [best, e.get_number_evaluations()] + [x.get_value() for x in xs]

done = threading.Event()
def busy():
    n = 0
    while not done.is_set():
        n += 1
def solving():
    while not done.is_set():
        solve("plain", 11)
def building():
    while not done.is_set():
        tv.Env(True).continuous_uniform(0, 1)
beside_it = {"busy": busy, "solving": solving, "building": building, "started in a callback": None}
def watched(kind, out):
    out.append(solve(kind, 5))
    done.set()
runs = {}
for kind in ("plain", "callback", "vector", "stream"):
    alone = []
    Starting.starts = False
    watched(kind, alone)
    done.clear()
    beside = []
    if beside_it[other] is None:
        Starting.starts = True
        watched(kind, beside)
    elif where == "main":
        helper = threading.Thread(target=beside_it[other])
        helper.start()
        watched(kind, beside)
        helper.join()
    else:
        newest = threading.Thread(target=watched, args=(kind, beside))
        newest.start()
        beside_it[other]()
        newest.join()
    done.clear()
    runs[kind] = (alone[0], beside[0])
print("RESULT", repr(runs), file=sys.stderr)
"""


@pytest.mark.parametrize("other, where", [
    ("busy", "main"),
    ("solving", "main"),
    ("solving", "newest"),                  # the main thread solves beside a worker's solve
    ("building", "main"),                   # ... builds random data in new environments
    ("building", "newest"),
    ("started in a callback", "main"),      # no other thread when the callback begins
])
def test_a_step_limited_solve_gives_the_same_results_whatever_another_thread_does(other, where):
    runs = child_result(f"import sys; sys.argv[1:] = [{other!r}, {where!r}]\n" + SAME_RESULTS)
    for kind, (alone, beside) in runs.items():
        assert beside == alone, kind


# A user-defined term that raises at its n-th evaluation during a solve, from either side of an
# objective with plain terms as well.
RAISING_CALLBACK = PRELUDE + """
raised, fail_at = sys.argv[1], int(sys.argv[2])
class Raising(Bowl):
    calls = 0
    def evaluate(self, v):
        Raising.calls += 1
        if Raising.calls == fail_at:
            raise KeyboardInterrupt() if raised == "KeyboardInterrupt" else ValueError("no value")
        return super().evaluate(v)

e = tv.Env()
xs = [e.continuous(-5, 5, 0) for _ in range(4)]
bowl = e.user_defined_term(xs, Raising())
objective = bowl + 0.5 * e.sqr(xs[0])
e.evaluate()
start = objective.get_value()
try:
    e.minimize_det(objective, 2000)
    outcome = "returned"
except BaseException as failure:
    outcome = type(failure).__name__
values = [x.get_value() for x in xs]
recomputed = sum((x - 1.5 - i) ** 2 for i, x in enumerate(values)) + 0.5 * values[0] ** 2
print("RESULT", repr((outcome, e.get_status().name, start, objective.get_value(), recomputed)), file=sys.stderr)
"""


@pytest.mark.parametrize("raised, status", [("KeyboardInterrupt", "timeout"), ("ValueError", "unoptimized")])
@pytest.mark.parametrize("fail_at", [40, 300, 1500])
def test_a_callback_that_raises_ends_the_solve_with_the_model_consistent(raised, status, fail_at):
    outcome, final_status, start, objective, recomputed = child_result(
        f"import sys; sys.argv[1:] = [{raised!r}, '{fail_at}']\n" + RAISING_CALLBACK)
    assert outcome == raised
    assert final_status == status
    # every term holds its value for the decisions, which hold the best found (or the start)
    assert objective == pytest.approx(recomputed, rel=1e-12, abs=1e-12)
    assert objective <= start


# Threads that each build a seeded stochastic model over and over, beside threads that solve one:
# every build holds the random data of the lone build with its seed, and every solve the lone
# solve's result, whatever the others drew between a thread's calls (counts of builds and solves
# that equal the lone ones).
SEEDED_BUILDS = PRELUDE + """
from demo import quiet
sys.setswitchinterval(1e-5)  # the threads take turns often, also between two calls of one
ROUNDS, BUILDERS, SOLVERS = 1000, 6, 2

def build(seed):
    e = tv.Env(True)
    e.seed(seed)
    d = e.normal(1, 0.5)
    e.evaluate()
    values = d.get_values()
    e.end()
    return values

def solve():
    e = tv.Env(True)
    x = e.continuous(0, 2, 1)
    e.seed(7)
    best = e.minimize_det(e.aggregate_mean(e.sqr(x - e.normal(1, 0.5))), 30)
    result = (best, x.get_value())
    e.end()
    return result

with quiet():
    lone_builds = {k: build(k) for k in range(BUILDERS)}
    lone_solve = solve()
    builds = [0] * BUILDERS
    solves = [[0, 0] for _ in range(SOLVERS)]
    done = threading.Event()
    def builder(k):
        for _ in range(ROUNDS):
            builds[k] += build(k) == lone_builds[k]
    def solver(k):
        while not done.is_set() or solves[k][1] == 0:
            solves[k][0] += solve() == lone_solve
            solves[k][1] += 1
    solving = [threading.Thread(target=solver, args=(k,)) for k in range(SOLVERS)]
    building = [threading.Thread(target=builder, args=(k,)) for k in range(BUILDERS)]
    for t in solving + building:
        t.start()
    for t in building:
        t.join()
    done.set()
    for t in solving:
        t.join()
print("RESULT", repr((sum(builds), BUILDERS * ROUNDS, [same == made for same, made in solves])), file=sys.stderr)
"""


def test_each_seeded_build_draws_what_it_draws_alone_beside_threads_that_build_and_solve():
    same, built, solves = child_result(SEEDED_BUILDS, timeout=300)
    assert (same, solves) == (built, [True, True])


# A solve started inside a running one, level after level, from a user-defined term's evaluate or
# from the output stream's write (as the README allows), on the main thread or on a thread with a
# small stack: the thread's stack runs out no more; the level that has no room raises
# RecursionError, which ends every level as a callback's error does.
NESTED_SOLVES = PRELUDE + """
where, stack = sys.argv[1], int(sys.argv[2])
sys.setrecursionlimit(10**6)  # (Python's own limit on C calls still counts)
deepest = [0]

class Nest(tv.UserEvalTerm):
    def __init__(self, level):
        super().__init__()
        self.level, self.calls = level, 0
    def evaluate(self, values):
        # the first evaluation is the build's; the second the search's
        self.calls += 1
        if self.calls == 2:
            solve(self.level + 1)
        return values[0]
    def incremental(self):
        return False

class Nesting:
    def __init__(self, level):
        self.level, self.done = level, False
    def write(self, text):
        if not self.done:
            self.done = True
            solve(self.level + 1)
        return len(text)
    def flush(self):
        pass

def solve(level):
    deepest[0] = max(deepest[0], level)
    e = tv.Env()
    x = e.continuous(0, 1, 0.5)
    if where == "callback":
        e.minimize_det(e.user_defined_term([x], Nest(level)), 3)
        return
    kept, sys.stdout = sys.stdout, Nesting(level)
    try:
        e.minimize_det(x, 3)
    finally:
        sys.stdout = kept

def main():
    try:
        solve(0)
        outcome = "returned"
    except RecursionError:
        outcome = "RecursionError"
    print("RESULT", repr((outcome, deepest[0] > 2)), file=sys.stderr)

if stack:
    threading.stack_size(stack)
    worker = threading.Thread(target=main)
    worker.start()
    worker.join()
else:
    main()
"""


@pytest.mark.parametrize("stack", [0, 1 << 20, 512 << 10], ids=["main thread", "1 MiB thread", "512 KiB thread"])
@pytest.mark.parametrize("where", ["callback", "stream"])
def test_solves_nested_level_after_level_end_in_recursion_error(where, stack):
    assert child_result(f"import sys; sys.argv[1:] = [{where!r}, '{stack}']\n" + NESTED_SOLVES) == \
        ("RecursionError", True)


# The first call of a thread whose stack is small (threading.stack_size), not nested in any other:
# every kind of call (the constructor, a builder, an evaluation, each solve kind) raises
# RecursionError before the engine runs out of the stack, and the thread and the model go on; on
# a thread of 1 MiB the same calls run.
SMALL_STACK_CALLS = PRELUDE + """
stack, calls = int(sys.argv[1]), eval(sys.argv[2])
e, xs, o = model("plain")
LIMIT = None

def run_all(into):
    for name, code in calls.items():
        try:
            eval(code)
            into[name] = "ran"
        except RecursionError as refused:
            into[name] = "RecursionError" if "128 KiB" in str(refused) else repr(refused)

outcomes = {}
threading.stack_size(stack)
worker = threading.Thread(target=run_all, args=(outcomes,))
worker.start()
worker.join()
e.evaluate()
print("RESULT", repr((outcomes, e.get_status().name != "")), file=sys.stderr)
"""


def test_the_first_call_of_a_thread_with_a_small_stack_raises_recursion_error():
    calls = {"Env": "tv.Env().end()", "builder": "e.continuous(0, 1, 0.5)", "evaluate": "e.evaluate()",
             **solve_calls(0.05, 20)}
    for stack, expected in [(32 << 10, "RecursionError"), (48 << 10, "RecursionError"), (1 << 20, "ran")]:
        code = f"import sys; sys.argv[1:] = ['{stack}', {str(calls)!r}]\n" + SMALL_STACK_CALLS
        assert child_result(code, timeout=120) == ({name: expected for name in calls}, True), stack
