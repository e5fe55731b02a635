"""Run in a child by test_signal_handlers.py: solves that an exception ends, for every exception type,
every place it surfaces (a callback, the conversion of its result, a sampler, the search between
callbacks, the write, flush or look-up of the Python object on sys.stdout) and whoever raises it (the code
there, or a signal handler of any shape, raised there or by a watchdog thread)."""
import _thread
import functools
import signal
import sys
import threading

import tarvexdemo as tv
from support import report_line

SIG = signal.SIGUSR1
TARGETS = [3.0, -2.0, 1.5]
# the probe's call (or the stream's write or flush) at which the exception comes
AT = 40
STEPS = 20000
LIMIT = 2.0


class OwnBase(BaseException):
    pass


ENDINGS = {"KeyboardInterrupt": KeyboardInterrupt, "SystemExit": SystemExit, "OwnBase": OwnBase,
           "ValueError": ValueError, "TimeoutError": TimeoutError}
# Every solve kind of the module: a new one fails the table until solve() knows it.
KINDS = sorted(n for n in dir(tv.Env) if n.startswith(("minimize", "maximize", "multi_objective")))


def raising(kind, signum=None, frame=None):
    raise kind("time is up")


class Alarm:
    def __init__(self, kind):
        self.kind = kind

    def __call__(self, signum, frame):
        raise self.kind("time is up")

    def method(self, signum, frame):
        raise self.kind("time is up")


def logged(f):
    @functools.wraps(f)
    def wrapper(*args, **kwargs):
        return f(*args, **kwargs)
    return wrapper


def one_shot(kind):
    def handler(signum, frame):
        signal.signal(signum, signal.SIG_DFL)
        raise kind("time is up")
    return handler


def lambda_raising(kind):
    return lambda signum, frame: (_ for _ in ()).throw(kind("time is up"))


def through_helper(kind):
    def handler(signum, frame):
        raising(kind)
    return handler


def function(kind):
    def handler(signum, frame):
        raise kind("time is up")
    return handler


# the shapes a handler takes, each made for an exception type
SHAPES = {
    "function": function,
    "bound method": lambda kind: Alarm(kind).method,
    "partial": lambda kind: functools.partial(raising, kind),
    "callable object": Alarm,
    "wraps-decorated": lambda kind: logged(function(kind)),
    "through a helper": through_helper,
    "one-shot": one_shot,
    "lambda": lambda_raising,
}
# places where the code itself raises; in the search between callbacks and in a watchdog's wait, only a
# handler does
CODE_PLACES = ["term", "scenarios", "sampler", "conversion", "write", "flush", "lookup"]
PLACES = CODE_PLACES + ["search", "watchdog"]
# places whose time depends on the clock: the stream is flushed at most every 0.2 s
TIMED_PLACES = ["flush"]
# the limit of a timed solve that the exception at such a place ends: it runs until the place comes
# round, the limit only bounds a solve where it never does
UNTIL_IT_COMES = 120.0


def objective_at(v):
    return sum((x - t) ** 2 for x, t in zip(v, TARGETS))


class Tripping(float):
    # a C function, no Python code: the signal is handled where the library looks next
    __del__ = functools.partial(_thread.interrupt_main, SIG)


class Watchdog:
    """A thread that signals the main thread when asked, as a timer would."""

    def __init__(self):
        self.ask, self.sent = threading.Event(), threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        if self.ask.wait(120):
            signal.pthread_kill(threading.main_thread().ident, SIG)
        self.sent.set()

    def fire(self):
        self.ask.set()
        self.sent.wait(120)

    def stop(self):
        self.ask.set()
        self.thread.join(120)


class State:
    """What the probe saw: its calls, the call at which the exception came, the best objective it
    evaluated before, and the stream's text after it."""

    def __init__(self, place, ending, raiser):
        self.place, self.ending, self.raiser = place, ending, raiser
        self.calls, self.fired, self.calls_then, self.best = 0, None, None, float("inf")
        self.writes, self.flushes, self.after, self.armed = 0, 0, [], False
        self.watchdog = Watchdog() if place == "watchdog" else None

    def arrive(self):
        """The exception comes here: raised by the code, or by a handler of the signal raised here."""
        self.fired = self.calls
        self.calls_then = self.calls
        if self.raiser == "code":
            raising(ENDINGS[self.ending])
        if self.place == "search":
            return
        if self.place == "watchdog":
            self.watchdog.fire()
        else:
            signal.raise_signal(SIG)

    def due(self, place):
        if self.ending == "limit" or self.place != place or self.fired is not None:
            return False
        return self.armed if place == "lookup" else self.calls >= AT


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
        if s.due("term") or s.due("scenarios") or s.due("watchdog"):
            s.arrive()
        if s.due("search"):
            s.arrive()
            return Tripping(0.0)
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
        if s.fired is not None or s.ending == "limit":
            s.after.append(text)
        elif s.due("write"):
            s.arrive()
        return len(text)

    def flush(self):
        if self.state.due("flush"):
            self.state.arrive()


class Delegating:
    """A wrapper of sys.stdout that hands write and flush on through __getattr__."""

    def __init__(self, stream):
        self.stream = stream

    def __getattr__(self, name):
        s = self.stream.state
        if name == "write" and s.due("lookup"):
            s.arrive()
        return getattr(self.stream, name)


def solve(e, objective, kind, limit):
    solves = {"minimize_det": lambda: e.minimize_det(objective, STEPS),
              "minimize": lambda: e.minimize(objective, limit),
              "maximize": lambda: e.maximize(-objective, limit),
              "multi_objective": lambda: e.multi_objective([objective], [10.0], [0.0], [False], limit)}
    return solves[kind]()


def run(place, kind, ending, raiser):
    state = State(place, ending, raiser)
    stream = Stream(state)
    sys.stdout = Delegating(stream) if place == "lookup" else stream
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
    if raiser != "code" and ending != "limit":
        signal.signal(SIG, SHAPES[raiser](ENDINGS[ending]))
    state.armed = True
    try:
        solve(e, objective, kind, UNTIL_IT_COMES if place in TIMED_PLACES else LIMIT)
        outcome = "returned"
    except BaseException as failure:
        outcome = type(failure).__name__
    state.armed = False
    left = objective_at([x.get_value() for x in xs])
    status = e.get_status().name
    e.end()
    sys.stdout = sys.__stdout__
    signal.signal(SIG, signal.SIG_DFL)
    if state.watchdog is not None:
        state.watchdog.stop()
    after = "".join(state.after)
    after_calls = None if state.fired is None else state.calls - state.calls_then
    return (outcome, status, state.fired is not None, after_calls, left,
            state.best, len(after), "Total Steps" in after)


def rows(place, kind):
    """(ending, raiser) of every row of a place and a solve kind."""
    if place in TIMED_PLACES and kind == "minimize_det":
        return []
    raisers = (["code"] if place in CODE_PLACES else []) + ["function"]
    # a ValueError of a result's conversion is a failed conversion: read once more, as pybind11 does
    endings = [ending for ending in ENDINGS if not (place == "conversion" and ending == "ValueError")]
    table = [(ending, raiser) for ending in endings for raiser in raisers]
    table += [("TimeoutError", shape) for shape in SHAPES if shape != "function"]
    return table + [("limit", "code")] if place == "term" else table


def main(report, place, kind):
    for ending, raiser in rows(place, kind):
        report_line(report, repr((ending, raiser) + run(place, kind, ending, raiser)))
