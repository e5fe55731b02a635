"""Python code that runs because a call releases an object (the finaliser of an exception the call keeps
out of its result: a second failure of the user's code in one pass, a failure while a failed solve settles,
a stream's failure after an interrupt) runs while the call holds its environment: it may read values, but
everything that would build, change or end something in the environment is refused, as from a callback.
Each case runs in a child process, so a crash is reported with its case."""
import contextlib
import os

import pytest

import tarvexdemo as tv
from support import being_solved, in_use, report_line, run_in_child
from test_solve_refusals import ALLOWED, OPERATIONS, attempt
from test_solve_refusals import model as refused_model


class Boom(Exception):
    """A failure of the user's code; one made with a hook runs it when it is destroyed."""

    def __init__(self, hook=None):
        super().__init__("boom")
        self.on_release = hook or (lambda: None)

    def __del__(self):
        self.on_release()


class Released:
    """An object that runs the hook when it is destroyed."""

    def __init__(self, hook):
        self.hook = hook

    def __del__(self):
        self.hook()


class Failures:
    """The user's code fails while armed: its first failure is plain (the one the call keeps and raises),
    every later one carries the hook (the ones the call drops), in the exception or, with in_frame, in an
    object its frame holds; the hook runs once."""

    def __init__(self, in_frame=False):
        self.armed, self.count, self.hook, self.in_frame = False, 0, None, in_frame

    def fail(self):
        if not self.armed:
            return
        self.count += 1
        hook = None
        if self.count > 1:
            hook, self.hook = self.hook, None
        if self.in_frame and hook is not None:
            held = Released(hook)  # noqa: F841 - the frame holds it until the exception goes
            raise Boom()
        raise Boom(hook)


class FailingSquare(tv.UserEvalTerm):
    """(x - 1)^2, failing as its Failures say."""

    def __init__(self, failures):
        super().__init__()
        self.failures = failures

    def evaluate(self, values):
        self.failures.fail()
        return (values[0] - 1) ** 2

    def incremental(self):
        return False


class Stream:
    """A sys.stdout whose first write is interrupted (Ctrl-C there) and whose next call, a write or the flush
    (a short call's text is one write), fails with the hook."""

    def __init__(self, hook):
        self.writes, self.calls, self.hook = 0, 0, hook

    def write(self, text):
        self.writes += 1
        self._called()
        return len(text)

    def flush(self):
        if self.writes > 0:
            self._called()

    def _called(self):
        self.calls += 1
        if self.calls == 1:
            raise KeyboardInterrupt
        if self.calls == 2:
            raise Boom(self.hook)


def model(folder, stochastic=False):
    """The model of the refusal tests, with two user-defined terms that fail as h.failures says."""
    e, h = refused_model(folder, stochastic)
    h.folder = folder
    h.failures = Failures()
    h.r = e.normal(0.0, 1.0) if stochastic else e.convert(0.0)
    h.a = e.user_defined_term([h.x + h.r], FailingSquare(h.failures))
    h.b = e.user_defined_term([h.x], FailingSquare(h.failures))
    h.g = h.a + h.b
    h.objective = e.aggregate_mean(h.g) if stochastic else h.g
    return e, h


def in_frame(run):
    """run with the hook in an object the frame of the dropped exception holds."""
    def with_frame(e, h, hook):
        h.failures.in_frame = True
        run(e, h, hook)
    return with_frame


def through_stream(call):
    def run(e, h, hook):
        with contextlib.redirect_stdout(Stream(hook)):
            call(e, h)
    return run


def failing(call, armed_at=1):
    """call() from x = 0.5, with the user's terms failing from their armed_at-th evaluation on: the call
    keeps their first failure and drops the next one."""
    def run(e, h, hook):
        h.failures.hook = hook
        h.x.set_value(0.5)
        calls = [0]
        original = h.failures.fail

        def counted():
            calls[0] += 1
            if calls[0] == armed_at:
                h.failures.armed = True
            original()
        h.failures.fail = counted
        try:
            call(e, h)
        finally:
            h.failures.armed = False
    return run


def searching_evaluations(folder):
    """How many evaluations the search of failing_in_clean_up makes, counted on the same model."""
    e, h = model(folder)
    count = [0]

    def counted():
        count[0] += 1
    h.failures.fail = counted
    h.x.set_value(0.5)
    e.minimize_det(h.g, 20)
    e.end()
    return count[0]


def failing_in_clean_up(e, h, hook):
    """The callbacks start failing in the clean-up after the search, and fail again where it settles."""
    armed_at = searching_evaluations(h.folder) + 5
    e.clean_solution(3)
    failing(lambda e, h: e.minimize_det(h.g, 20), armed_at)(e, h, hook)


# call: (a stochastic model, runs the call with the hook in the finaliser of an object it drops, the refusal
# of a change there, what the call raises: the failure it kept)
CALLS = {
    "evaluate, a second term failing": (False, failing(lambda e, h: e.evaluate()), in_use, "Boom"),
    "evaluate, what the frame of a second failure holds": (False, in_frame(failing(lambda e, h: e.evaluate())),
                                                            in_use, "Boom"),
    "get_values, a second term failing": (True, failing(lambda e, h: h.g.get_values()), in_use, "Boom"),
    "a solve settling after a failed search": (False, failing(lambda e, h: e.minimize_det(h.g, 200), 40),
                                               being_solved, "Boom"),
    "a solve's clean-up settling": (False, failing_in_clean_up, being_solved, "Boom"),
    "a solve writing to a failing stream": (False, through_stream(lambda e, h: e.minimize_det(h.g, 200)),
                                            being_solved, "KeyboardInterrupt"),
    "index writing to a failing stream": (True, through_stream(lambda e, h: e.index([e.convert(1)],
                                                                                    e.tensor([1.0, 2.0]))),
                                          in_use, "KeyboardInterrupt"),
    "normal writing to a failing stream": (True, through_stream(lambda e, h: e.normal(0.0, 1.0)), in_use,
                                           "KeyboardInterrupt"),
}


def drop_during(report, call):
    """Runs the call with the hook armed, then checks that the model is usable."""
    stochastic, run, _, _ = CALLS[call]
    e, h = model(os.path.dirname(report), stochastic)
    try:
        run(e, h, lambda: attempt(e, h, report, "released"))
        outcome = "returned"
    except (Boom, KeyboardInterrupt, tv.PyExp) as error:
        outcome = type(error).__name__
    report_line(report, f"released\tcall\t{outcome}")
    after = e.sum([h.x, e.convert(1)])
    h.x.set_value(2.0)
    e.evaluate()
    start = h.objective.get_value()
    usable = after.get_value() == 3.0
    found = e.minimize_det(h.objective, 300)
    usable = usable and found < start and abs(h.objective.get_value() - found) < 1e-6
    report_line(report, f"released\tusable\t{usable!r}")
    e.end()


@pytest.mark.parametrize("call", list(CALLS))
def test_nothing_changes_an_environment_from_an_object_its_call_releases(tmp_path, call):
    lines, run = run_in_child("test_released_objects", "drop_during", tmp_path, args=(call,))
    assert run.returncode == 0, f"the child ended with {run.returncode} after {lines}: {run.stderr[-2000:]}"
    _, _, refusal, raised = CALLS[call]
    done = [line.split("\t")[1:] for line in lines]
    expected = ([[name, repr(refusal(operation))] for name, _, operation in OPERATIONS]
                + [[name, repr("allowed")] for name, _ in ALLOWED])
    assert done[:len(expected)] == expected
    assert done[len(expected):] == [["call", raised], ["usable", "True"]]


class Builder(Stream):
    """A sys.stdout interrupted at its first write and failing at each later one, in the first `failing`
    writes; the finaliser of each such failure builds a constant of 8.5 and keeps it where it can."""

    def __init__(self, e, failing):
        super().__init__(None)
        self.e, self.failing, self.kept, self.refused = e, failing, [], []

    def build(self):
        try:
            self.kept.append(self.e.convert(8.5))
        except tv.PyExp as error:
            self.refused.append(str(error))

    def write(self, text):
        self.writes += 1
        if self.writes == 1:
            raise KeyboardInterrupt
        if self.writes <= self.failing:
            raise Boom(self.build)
        return len(text)

    def flush(self):
        pass


def multi_objective_building(report):
    """multi_objective, its stream failing while it builds its objective, then two more solves."""
    e = tv.Env()
    x = e.continuous(0, 4, 1.0)
    y = e.continuous(0, 4, 3.0)
    stream = Builder(e, 6)
    try:
        with contextlib.redirect_stdout(stream):
            e.multi_objective([x, y], [3, 3], [1, 1], [False, False], 1)
    except KeyboardInterrupt:
        pass
    report_line(report, repr(sorted(set(stream.refused))))
    for target in (e.sqr(x - 1), e.sqr(y - 2)):
        e.minimize_det(target, 50)
    report_line(report, repr([t.get_value() for t in stream.kept]))
    report_line(report, repr(e.sum([x, y] + stream.kept).get_value() == x.get_value() + y.get_value()
                             + 8.5 * len(stream.kept)))
    e.end()


def test_no_term_is_built_while_multi_objective_builds_its_objective_and_none_of_the_users_goes(tmp_path):
    """A term made there would count as one of the solve's own, and the next solve would delete it under
    the user's handle."""
    lines, run = run_in_child("test_released_objects", "multi_objective_building", tmp_path)
    assert run.returncode == 0, f"the child ended with {run.returncode} after {lines}: {run.stderr[-2000:]}"
    assert lines == [repr([being_solved("build a term")]), "[]", "True"]
