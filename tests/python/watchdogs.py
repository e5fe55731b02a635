"""Run in a child by test_signal_handlers.py: a solve that a signal handler's exception ends, for
every shape a handler takes and every place its exception may land."""
import functools
import signal
import sys

import tarvexdemo as tv
from support import report_line

SIG = signal.SIGUSR1
TARGETS = [3.0, -2.0, 1.5]
# the probe's call (or the stream's write) at which the signal arrives
AT = 40
STEPS = 20000
LIMIT = 2.0


class Watchdog(Exception):
    pass


def raising(kind, signum, frame):
    raise kind("time is up")


def helper():
    raise Watchdog("time is up")


class Alarm:
    def __call__(self, signum, frame):
        raise Watchdog("time is up")

    def method(self, signum, frame):
        raise Watchdog("time is up")


def logged(f):
    @functools.wraps(f)
    def wrapper(*args, **kwargs):
        return f(*args, **kwargs)
    return wrapper


@logged
def decorated(signum, frame):
    raise Watchdog("time is up")


def through_helper(signum, frame):
    helper()


def one_shot(signum, frame):
    signal.signal(signum, signal.SIG_DFL)
    raise Watchdog("time is up")


def function(signum, frame):
    raise Watchdog("time is up")


def quiet_handler(signum, frame):
    QUIET.append(signum)


QUIET = []

SHAPES = {
    "function": function,
    "bound method": Alarm().method,
    "partial": functools.partial(raising, Watchdog),
    "callable object": Alarm(),
    "wraps-decorated": decorated,
    "through a helper": through_helper,
    "one-shot": one_shot,
    "lambda": lambda signum, frame: (_ for _ in ()).throw(Watchdog("time is up")),
}


def objective_at(v):
    return sum((x - t) ** 2 for x, t in zip(v, TARGETS))


class State:
    """What the probe saw: its calls, the call at which the signal arrived, the best objective it
    evaluated before, and the stream's text after the signal."""

    def __init__(self, place, fault):
        self.place, self.fault = place, fault
        self.calls, self.fired, self.calls_then, self.best = 0, None, None, float("inf")
        self.writes, self.after = 0, []

    def arrive(self):
        self.fired = self.writes if self.place == "write" else self.calls
        self.calls_then = self.calls
        if self.fault == "own":
            raise ValueError("the code's own")
        signal.raise_signal(SIG)

    def later(self, count):
        # the code's own exception a few calls after a handler that returned
        if self.fault == "quiet" and self.fired is not None and count == self.fired + 3:
            raise ValueError("the code's own, after a quiet handler")

    def due(self, place):
        return self.place == place and self.fired is None and self.calls >= AT


class Number:
    """A callback's result whose conversion is Python code."""

    def __init__(self, state, value):
        self.state, self.value = state, value

    def __float__(self):
        if self.state.due("conversion"):
            self.state.arrive()
        return self.value


class Probe(tv.UserEvalTerm):
    def __init__(self, state):
        super().__init__()
        self.state = state

    def evaluate(self, v):
        s = self.state
        s.calls += 1
        if s.fired is None:
            s.best = min(s.best, objective_at(v))
        if s.due("term") or s.due("scenarios"):
            s.arrive()
        if s.place != "write":
            s.later(s.calls)
        return Number(s, 0.0)

    def incremental(self):
        return False


class Sampler(tv.UserStochTerm):
    def __init__(self, state):
        super().__init__()
        self.state = state

    def sample_n(self, values, n):
        s = self.state
        if n < 500:
            s.calls += 1
            if s.due("sampler"):
                s.arrive()
        return [0.0] * n


class Stream:
    def __init__(self, state):
        self.state = state

    def write(self, text):
        s = self.state
        s.writes += 1
        if s.place == "write":
            s.later(s.writes)
        if s.fired is not None:
            s.after.append(text)
        elif s.place == "write" and s.calls >= AT:
            s.arrive()
        return len(text)

    def flush(self):
        pass


def solve(e, objective, kind):
    if kind == "minimize_det":
        return e.minimize_det(objective, STEPS)
    if kind == "minimize":
        return e.minimize(objective, LIMIT)
    if kind == "maximize":
        return e.maximize(-objective, LIMIT)
    return e.multi_objective([objective], [10.0], [0.0], [False], LIMIT)


def run(place, kind, fault, shape):
    state = State(place, fault)
    stream = Stream(state)
    sys.stdout = stream
    e = tv.Env(place in ("sampler", "scenarios"))
    e.seed(5)
    e.clean_solution(10)
    xs = [e.continuous(-100, 100, 50) for _ in TARGETS]
    squares = e.sum([e.sqr(x - t) for x, t in zip(xs, TARGETS)])
    probe = e.user_defined_term(xs, Probe(state))
    if place == "sampler":
        objective = squares + probe + e.aggregate_mean(e.user_defined_stochastic_term(xs[:1], Sampler(state)))
    elif place == "scenarios":
        objective = e.aggregate_mean(squares + probe + e.normal(0, 1) * 0)
    else:
        objective = squares + probe
    state.calls = 0
    signal.signal(SIG, quiet_handler if fault == "quiet" else SHAPES[shape])
    try:
        solve(e, objective, kind)
        outcome = "returned"
    except BaseException as failure:
        outcome = type(failure).__name__
    left = objective_at([x.get_value() for x in xs])
    status = e.get_status().name
    e.end()
    sys.stdout = sys.__stdout__
    after = "".join(state.after)
    after_calls = None if state.fired is None else state.calls - state.calls_then
    return (outcome, status, state.fired is not None, after_calls, left,
            state.best, len(after), "Total Steps" in after)


def main(report, place, kind, faults):
    for fault in faults:
        for shape in SHAPES if fault == "handler" else ["function"]:
            report_line(report, repr((fault, shape) + run(place, kind, fault, shape)))
