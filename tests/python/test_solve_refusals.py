"""While a call uses an environment (a solve, an evaluation, a construction that evaluates or samples at
once, a call whose text goes through a Python sys.stdout), nothing may build, change or end anything in
it: not a callback of the call, not the output stream it writes its trace to, not a signal handler, not
another thread. Every such call is refused, with the solve's refusal text where a solve runs; reading
values stays allowed, the call ends normally and the model stays usable. Each case runs in a child
process, so a crash is reported with its case."""
import os
import signal
import sys
import threading
import time

import pytest

import tarvexdemo as tv
from support import being_solved, in_use, report_line, run_in_child

BUILD = "build a term"
DECLARE = "declare a decision"
CONSTRAINT = "build a constraint"
POST = "post or remove a constraint"
FREEZE = "freeze or unfreeze a term"
SETTING = "change a search setting"
HINT = "give a search hint"


class Square(tv.UserEvalTerm):
    """(x - 1)^2 + (y - 2)^2; during a solve it may run a hook first."""

    def __init__(self, hook=None):
        super().__init__()
        self.hook = hook

    def evaluate(self, values):
        if self.hook is not None:
            hook, self.hook = self.hook, None
            hook()
        return (values[0] - 1) ** 2 + (values[1] - 2) ** 2

    def incremental(self):
        return False


class Other(tv.UserEvalTerm):
    def evaluate(self, values):
        return values[0]

    def incremental(self):
        return False


def model(folder, stochastic=False):
    """The model every channel solves, with the handles the operations use."""
    e = tv.Env(stochastic)
    h = type("Handles", (), {})()
    h.x = e.continuous(-5, 5, 4)
    h.y = e.categorical(0, 5, 0)
    h.frozen = e.continuous(0, 1, 0.5)
    e.freeze_term(h.frozen)
    h.cap = e.leq(h.x, 4.5)
    e.enforce(h.cap, "cap")
    h.one = e.convert(1)
    h.ten = e.tensor([1.0, 2.0, 3.0, 4.0, 5.0, 6.0])
    h.part = e.partition(2, 2)
    h.file = os.path.join(folder, "start")
    e.write_solution(h.file)
    h.square = Square()
    h.f = e.user_defined_term([h.x, h.y], h.square)
    return e, h


# (name, call(env, handles), the operation its refusal names)
OPERATIONS = [
    ("term + number", lambda e, h: h.x + 1, BUILD),
    ("negation", lambda e, h: -h.x, BUILD),
    ("comparison term", lambda e, h: h.x < h.y, BUILD),
    ("sum", lambda e, h: e.sum([h.x, h.y]), BUILD),
    ("empty sum", lambda e, h: e.sum([]), BUILD),
    ("sqrt", lambda e, h: e.sqrt(h.x), BUILD),
    ("power", lambda e, h: e.power(h.x, 2), BUILD),
    ("convert", lambda e, h: e.convert(3.5), BUILD),
    ("if_", lambda e, h: e.if_(h.y, 1, 2), BUILD),
    ("switch condition", lambda e, h: e.switch_condition(h.y, 3), BUILD),
    ("tensor", lambda e, h: e.tensor([1.0, 2.0]), BUILD),
    ("index", lambda e, h: h.ten[h.y], BUILD),
    ("canvas", lambda e, h: e.canvas([h.x, h.y]), BUILD),
    ("float sorting", lambda e, h: e.float_sorting([h.x, h.y]), BUILD),
    ("user-defined term", lambda e, h: e.user_defined_term([h.x], Other()), BUILD),
    ("random data", lambda e, h: e.normal(0, 1), BUILD),
    ("partition variables", lambda e, h: h.part.get_variables(), BUILD),
    ("continuous", lambda e, h: e.continuous(0, 1), DECLARE),
    ("categorical", lambda e, h: e.categorical(0, 3), DECLARE),
    ("permutation", lambda e, h: e.permutation(3), DECLARE),
    ("partition", lambda e, h: e.partition(2, 3), DECLARE),
    ("convex combination", lambda e, h: e.convex_combination(3), DECLARE),
    ("comparison constraint", lambda e, h: e.leq(h.x, 3), CONSTRAINT),
    ("and of constraints", lambda e, h: e.and_([h.cap]), CONSTRAINT),
    ("enforce_leq", lambda e, h: e.enforce_leq(h.x, 3, "c2"), POST),
    ("enforce", lambda e, h: e.enforce(h.cap, "again"), POST),
    ("unenforce", lambda e, h: e.unenforce(h.cap), POST),
    ("freeze_term", lambda e, h: e.freeze_term(h.x), FREEZE),
    ("freeze_terms", lambda e, h: e.freeze_terms([h.y]), FREEZE),
    ("unfreeze_term", lambda e, h: e.unfreeze_term(h.frozen), FREEZE),
    ("unfreeze_terms", lambda e, h: e.unfreeze_terms([h.frozen]), FREEZE),
    ("set_value", lambda e, h: h.x.set_value(1.0), "set a value"),
    ("evaluate", lambda e, h: e.evaluate(), "evaluate the model"),
    ("write_solution", lambda e, h: e.write_solution(h.file), "write a solution file"),
    ("initialize_solution", lambda e, h: e.initialize_solution(h.file), "read a solution file"),
    ("seed", lambda e, h: e.seed(3), SETTING),
    ("clean_solution", lambda e, h: e.clean_solution(2), SETTING),
    ("set_report", lambda e, h: e.set_report(1.0, [h.x], ["x"]), SETTING),
    ("set_restart_size", lambda e, h: e.set_restart_size(0.5, 1.0), SETTING),
    ("set_restart_likelihood", lambda e, h: e.set_restart_likelihood(0.5), SETTING),
    ("set_local_improvement_size", lambda e, h: e.set_local_improvement_size(0.5), SETTING),
    ("set_global_improvement_size", lambda e, h: e.set_global_improvement_size(0.5), SETTING),
    ("set_exploration_size", lambda e, h: e.set_exploration_size(0.5, 1.0), SETTING),
    ("prune_seeds", lambda e, h: e.prune_seeds(), SETTING),
    ("do_not_prune_seeds", lambda e, h: e.do_not_prune_seeds(), SETTING),
    ("set_parallel_coordination_parameters", lambda e, h: e.set_parallel_coordination_parameters(1.0, 2.0),
     SETTING),
    ("variable_priority", lambda e, h: e.variable_priority(h.x, h.one), HINT),
    ("variable_block", lambda e, h: e.variable_block(h.x, h.one), HINT),
    ("variable_assignment_preference", lambda e, h: e.variable_assignment_preference(h.y, h.one, h.one), HINT),
    ("remove_categorical", lambda e, h: e.remove_categorical(h.one, h.y, 1), HINT),
    ("minimize", lambda e, h: e.minimize_det(h.x, 10), "minimize"),
    ("end", lambda e, h: e.end(), "end the environment"),
]


def another_environment():
    """Another environment is not affected: it is built and solved."""
    o = tv.Env()
    z = o.continuous(0, 4, 3)
    o.minimize_det(o.sqr(z - 1), 50)
    assert abs(z.get_value() - 1) < 0.1
    o.end()


# (name, call): what a caller may still do during the solve
ALLOWED = [
    ("get_value", lambda e, h: h.x.get_value()),
    ("status_ok", lambda e, h: h.y.status_ok()),
    ("number of variables", lambda e, h: e.get_number_variables()),
    ("status", lambda e, h: e.get_status()),
    ("another environment", lambda e, h: another_environment()),
]


def attempt(e, h, report, channel):
    """Every operation and allowed call once, one report line each: the outcome as text."""
    for name, call, _ in OPERATIONS:
        try:
            call(e, h)
            outcome = "done"
        except tv.PyExp as error:
            outcome = str(error)
        report_line(report, f"{channel}\t{name}\t{outcome!r}")
    for name, call in ALLOWED:
        try:
            call(e, h)
            outcome = "allowed"
        except Exception as error:  # noqa: BLE001 - reported, the parent names it
            outcome = f"{type(error).__name__} {error}"
        report_line(report, f"{channel}\t{name}\t{outcome!r}")


class Stream:
    """A sys.stdout whose write, at the given write of the solve (1: its first output, during its
    set-up), runs the hook once."""

    def __init__(self, at, hook):
        self.count, self.at, self.hook = 0, at, hook

    def write(self, text):
        self.count += 1
        if self.count == self.at:
            self.hook()
        return len(text)

    def flush(self):
        pass


def in_thread(hook):
    """The hook on another thread, joined: the join lets that thread in while the solve waits."""
    def run():
        worker = threading.Thread(target=hook)
        worker.start()
        worker.join()
    return run


def in_signal_handler(hook):
    """The hook in a SIGALRM handler, which runs while the caller waits for it. The wait takes no
    lock: the handler runs on the waiting thread, inside the wait, and would find a lock that the
    wait holds (as `threading.Event` holds its own between two steps) taken for good."""
    def run():
        ran = []

        def handler(signum, frame):
            try:
                hook()
            finally:
                ran.append(True)
        previous = signal.signal(signal.SIGALRM, handler)
        try:
            signal.setitimer(signal.ITIMER_REAL, 0.001)
            deadline = time.monotonic() + 30
            while not ran:
                assert time.monotonic() < deadline, "the handler never ran"
                time.sleep(0.001)
        finally:
            signal.signal(signal.SIGALRM, previous)
    return run


def solve_with(report, channel):
    """Solves the model with the channel armed, then checks that the model is usable."""
    e, h = model(os.path.dirname(report))
    stream = CHANNELS[channel](h, lambda: attempt(e, h, report, channel))
    real = sys.stdout
    if stream is not None:
        sys.stdout = stream
    try:
        found = e.minimize_det(h.f, 300)
    finally:
        sys.stdout = real
    usable = found < 0.01 and h.f.get_value() == found and e.get_status() in (tv.bounded, tv.timeout)
    after = e.sum([h.x, h.one])
    e.freeze_term(h.x)
    e.unfreeze_term(h.frozen)
    e.evaluate()
    usable = usable and after.get_value() == h.x.get_value() + 1
    usable = usable and e.minimize_det(h.f, 100) <= found + 1e-9
    report_line(report, f"{channel}\tsolve\t{usable!r}")
    e.end()


# channel: arms the model's hook or returns the sys.stdout that runs it
CHANNELS = {
    "callback": lambda h, hook: setattr(h.square, "hook", hook),
    "stream at set-up": lambda h, hook: Stream(1, hook),
    "stream during the search": lambda h, hook: Stream(2000, hook),
    "thread": lambda h, hook: Stream(1000, in_thread(hook)),
    "signal handler": lambda h, hook: setattr(h.square, "hook", in_signal_handler(hook)),
}


@pytest.mark.parametrize("channel", list(CHANNELS))
def test_nothing_changes_an_environment_while_it_is_being_solved(tmp_path, channel):
    lines, run = run_in_child("test_solve_refusals", "solve_with", tmp_path, args=(channel,))
    done = [line.split("\t")[1:] for line in lines]
    names = [name for name, _, _ in OPERATIONS] + [name for name, _ in ALLOWED] + ["solve"]
    crashed = names[len(done)] if len(done) < len(names) else None
    assert run.returncode == 0, f"the child ended with {run.returncode} at {crashed!r}: {run.stderr[-2000:]}"
    expected = ([[name, repr(being_solved(operation))] for name, _, operation in OPERATIONS]
                + [[name, repr("allowed")] for name, _ in ALLOWED] + [["solve", "True"]])
    assert done == expected


class Once:
    """Runs its hook the first time it is called, then nothing."""

    def __init__(self, hook):
        self.hook = hook

    def __call__(self):
        hook, self.hook = self.hook, None
        if hook is not None:
            hook()


class Hooked:
    """A callback of the model that runs a hook first (by default none)."""

    def __init__(self, hook=lambda: None):
        super().__init__()
        self.hook = hook


class Sampler(Hooked, tv.UserDistribution):
    def sample_n(self, n):
        self.hook()
        return [float(i % 7) for i in range(n)]


class Shifted(Hooked, tv.UserStochTerm):
    """Scenarios around its feature."""

    def sample_n(self, values, n):
        self.hook()
        return [values[0] + i % 3 for i in range(n)]


class Factory(Hooked, tv.UserTermFactory):
    def create_user_evaluator(self):
        self.hook()
        return Other()


class Pair(Hooked, tv.UserEvalVector):
    def recompute(self, values):
        self.hook()
        return [values[0], values[1]]

    def incremental(self):
        return False


def through_stream(call):
    """call() with sys.stdout a stream whose first write runs the hook."""
    def run(e, h, hook):
        real = sys.stdout
        sys.stdout = Stream(1, hook)
        try:
            call(e, h)
        finally:
            sys.stdout = real
    return run


def with_stochastic_hook(call):
    """call() after the model's user-defined random term was given the hook and a new feature value."""
    def run(e, h, hook):
        h.shifted.hook = hook
        h.x.set_value(3.0)
        call(e, h)
    return run


# call: runs a call of the model that runs Python code, with the hook in that code
CALLS = {
    "evaluate() of a user-defined term": lambda e, h, hook: (setattr(h.square, "hook", hook),
                                                             h.x.set_value(2.0), e.evaluate()),
    "user_defined_term": lambda e, h, hook: e.user_defined_term([h.x, h.y], Square(hook)),
    "create_user_evaluator": lambda e, h, hook: e.user_defined_term([h.x], Factory(hook)),
    "UserEvalVector.recompute": lambda e, h, hook: e.user_defined_vector([h.x, h.y], Pair(hook), 2),
    "sample_n of user_distribution": lambda e, h, hook: e.user_distribution(Sampler(hook)),
    "UserStochTerm in evaluate()": with_stochastic_hook(lambda e, h: e.evaluate()),
    "UserStochTerm in get_values()": with_stochastic_hook(lambda e, h: h.random.get_values()),
    "sys.stdout during index": through_stream(lambda e, h: e.index([h.y], h.ten)),
    "sys.stdout during normal": through_stream(lambda e, h: e.normal(0.0, 1.0)),
}

# where the hook runs inside the call's Python code
WAYS = {
    "directly": lambda hook: hook,
    "thread": in_thread,
    "signal handler": in_signal_handler,
}


def call_with(report, call, way):
    """Runs the call with the hook armed, then checks that the model is usable."""
    e, h = model(os.path.dirname(report), stochastic=True)
    h.shifted = Shifted()
    h.random = e.user_defined_stochastic_term([h.x], h.shifted)
    CALLS[call](e, h, Once(WAYS[way](lambda: attempt(e, h, report, way))))
    report_line(report, f"{way}\treturned\tTrue")
    after = e.sum([h.x, h.one])
    e.unfreeze_term(h.frozen)
    e.evaluate()
    found = e.minimize_det(h.f, 300)
    usable = after.get_value() == h.x.get_value() + 1 and found < 0.1 and h.f.get_value() == found
    report_line(report, f"{way}\tusable\t{usable!r}")
    e.end()


@pytest.mark.parametrize("way", list(WAYS))
@pytest.mark.parametrize("call", list(CALLS))
def test_nothing_changes_an_environment_while_another_call_uses_it(tmp_path, call, way):
    lines, run = run_in_child("test_solve_refusals", "call_with", tmp_path, args=(call, way))
    done = [line.split("\t")[1:] for line in lines]
    names = [name for name, _, _ in OPERATIONS] + [name for name, _ in ALLOWED] + ["returned", "usable"]
    crashed = names[len(done)] if len(done) < len(names) else None
    assert run.returncode == 0, f"the child ended with {run.returncode} at {crashed!r}: {run.stderr[-2000:]}"
    expected = ([[name, repr(in_use(operation))] for name, _, operation in OPERATIONS]
                + [[name, repr("allowed")] for name, _ in ALLOWED] + [["returned", "True"], ["usable", "True"]])
    assert done == expected


def test_scenario_values_that_need_an_evaluation_are_refused_during_the_solve():
    e = tv.Env(True)
    x = e.continuous(-3, 3, 2)
    r = e.normal(0, 1)
    seen = []

    class Reader(tv.UserEvalTerm):
        def evaluate(self, values):
            if len(seen) < 2:
                try:
                    seen.append(len(r.get_values()))
                except tv.PyExp as error:
                    seen.append(str(error))
            return values[0] * values[0]

        def incremental(self):
            return False

    f = e.aggregate_mean(e.sqr(x - r) + e.user_defined_term([x], Reader()))
    seen.clear()
    e.minimize_det(f, 50)
    assert seen == [being_solved("evaluate the model")] * 2
    assert len(r.get_values()) == 500
    e.end()


# call: (runs a call of e whose text goes through sys.stdout, the refusals its writes may meet); the
# solve's last text reaches the stream as the call ends, after the search, with the environment still in use
TEXTS = {
    "solve": (lambda e, x: e.minimize_det(e.sqr(x - 1), 20), {being_solved(BUILD), in_use(BUILD)}),
    "index": (lambda e, x: e.index([e.convert(1)], e.tensor([1.0, 2.0])), {in_use(BUILD)}),
    "normal": (lambda e, x: e.normal(0.0, 1.0), {in_use(BUILD)}),
}


@pytest.mark.parametrize("call", list(TEXTS))
def test_every_text_of_a_call_reaches_its_stream_while_the_call_still_refuses(call):
    """Every write of the stream during a call whose text goes through sys.stdout, its last one (the
    end of the trace) included, finds the environment in use: a change attempted there is refused
    like any other."""
    e = tv.Env(True)
    x = e.continuous(-3, 3, 2)
    outcomes = []

    class Recorder:
        def write(self, text):
            try:
                x + 1
                outcomes.append("done")
            except tv.PyExp as error:
                outcomes.append(str(error))
            return len(text)

        def flush(self):
            pass

    run, refusals = TEXTS[call]
    real = sys.stdout
    sys.stdout = Recorder()
    try:
        run(e, x)
    finally:
        sys.stdout = real
    assert outcomes and set(outcomes) <= refusals
    e.end()
