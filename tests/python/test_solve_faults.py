"""Solves of unusual models and inputs: each ends with a result or a PyExp, never by ending
the interpreter or running forever. Cases that ended or hung the process run in a child."""
import math
import os
import pathlib
import re
import shutil
import socket
import stat
import struct
import subprocess
import sys
import tempfile

import pytest

import tarvexdemo as tv
from support import being_solved, child_process, env_methods_whose_signature_has, raises_pyexp, run_child, write_doubles

NAN = float("nan")
INF = float("inf")

NOT_FINITE_START = "The objective is not finite at the starting assignment\n"


def read_doubles(path):
    with open(path, "rb") as f:
        data = f.read()
    return list(struct.unpack("<%dd" % (len(data) // 8), data))


CONVEX_COMBINATION = """
    import sys, tarvexdemo as tv
    def solve(how):
        e = tv.Env()
        e.seed(4)
        members = e.convex_combination(3).get_variables()
        if how == "moved":
            members[0].set_value(0.9)
            members[1].set_value(0.9)
        f = e.sqr(e.sum(members) - 2.2)
        start = f.get_value()
        if how == "timed":
            # the search starts from the members' weights (adding up to 1), where f reads more
            # than before the solve: bounded by the value before it, the solve ends once it is
            # back there, and the limit only bounds a search that never is
            best = e.minimize(f, 120, start)
        else:
            best = e.minimize_det(f, 300)
        print("RESULT", how, best <= start, best == f.get_value(),
              e.get_status() == (tv.bounded if how == "timed" else tv.timeout), file=sys.stderr)
    for how in ("fresh", "moved", "timed"):
        solve(how)
"""


def test_a_convex_combination_is_solved_from_any_start():
    code, results = run_child(CONVEX_COMBINATION)
    assert code == 0
    assert results == ["fresh True True True", "moved True True True", "timed True True True"]


def test_an_objective_undefined_during_the_search_leaves_the_model_where_it_failed(env):
    x = env.continuous(0, 4, 4)
    f = env.log(x - 1)  # defined at the start, undefined below 1
    with pytest.raises(tv.PyExp, match="Term value is undefined"):
        env.minimize_det(f, 2000)
    assert env.get_status() == tv.malformed
    # not moved back to the best (defined) point: the cause stays in view
    assert f.status_ok() is False
    assert x.get_value() <= 1


def test_an_assignment_whose_rows_meet_during_the_search_leaves_the_model_where_they_met(env):
    cells = env.canvas([5, 3, 8, 1, 7])
    x = env.ordinal(0, 4, 0)
    y = env.ordinal(0, 4, 4)
    assigned = env.assignment(cells, [[x], [y]], [env.convert(0), env.convert(0)])
    with pytest.raises(tv.PyExp, match="same index twice"):
        env.minimize_det(env.sum(assigned.to_1d()), 2000)
    # not moved back to the best point: the cause stays in view
    assert x.get_value() == y.get_value()


NOT_A_NUMBER_LIMIT = """
    import sys, tarvexdemo as tv
    e = tv.Env()
    x = e.continuous(0, 1, 0.5)
    for name, call in (("minimize", lambda: e.minimize(x, float("nan"))),
                       ("maximize", lambda: e.maximize(x, float("nan"))),
                       ("multi_objective",
                        lambda: e.multi_objective([x], [0.2], [0.8], [True], float("nan")))):
        try:
            call()
            print("RESULT", name, "solved", file=sys.stderr)
        except tv.PyExp as error:
            print("RESULT", name, repr(str(error)), e.get_status() == tv.unoptimized,
                  file=sys.stderr)
    # an infinite time limit runs until the bound is reached
    print("RESULT", e.minimize(x, float("inf"), 0.25) <= 0.25, e.get_status() == tv.bounded,
          file=sys.stderr)
"""


def test_a_limit_that_is_not_a_number_is_refused_and_an_infinite_one_runs_to_the_bound():
    code, results = run_child(NOT_A_NUMBER_LIMIT, timeout=30)
    assert code == 0
    assert results == [
        "minimize 'minimize: the limit is not a number\\n' True",
        "maximize 'maximize: the limit is not a number\\n' True",
        "multi_objective 'multi_objective: the limit is not a number\\n' True",
        "True True",
    ]


UNBOUNDED_DECISIONS = """
    import sys, tarvexdemo as tv
    cases = {
        "both infinite": lambda e: e.continuous(-float("inf"), float("inf")),
        "low infinite": lambda e: e.continuous(-float("inf"), 5),
        "high infinite": lambda e: e.continuous(0, float("inf"), 1),
        "range overflows": lambda e: e.continuous(-1e308, 1e308),
        "ordinal start infinite": lambda e: e.ordinal(0, 10, float("inf")),
        "combination start not a number":
            lambda e: e.sum(e.convex_combination([float("nan"), 0.5, 0.5]).get_variables()),
    }
    for name, make in cases.items():
        e = tv.Env()
        try:
            x = make(e)
        except tv.PyExp:
            print("RESULT", name, "refused", file=sys.stderr)
            continue
        e.minimize_det(x * x, 1)
        print("RESULT", name, "solved", file=sys.stderr)
    # the objective overflows to infinity in most of the range: the searches still end
    e = tv.Env()
    x = e.continuous(-1e300, 1e300, 0)
    f = x * x
    e.minimize_det(f, 20)
    e.minimize(f, 0.2)
    print("RESULT overflow", f.get_value() <= 1, file=sys.stderr)
"""


def test_unbounded_decisions_are_refused_and_overflowing_objectives_end():
    code, results = run_child(UNBOUNDED_DECISIONS, timeout=60)
    assert code == 0
    assert results == ["both infinite refused", "low infinite refused", "high infinite refused",
                       "range overflows refused", "ordinal start infinite refused",
                       "combination start not a number refused", "overflow True"]


PUSHED_TO_A_BOUND = """
    import sys, tarvexdemo as tv
    WIDTHS = [(-1000, 1000), (0, 1e6), (-1e9, 1e9), (-50, 50)]
    SOLVES = {"up, steps": lambda e, x: e.minimize_det(-x, 60),
              "down, steps": lambda e, x: e.minimize_det(x, 60),
              "up, time": lambda e, x: e.maximize(x, 0.3),
              "down, time": lambda e, x: e.minimize(x, 0.3)}
    for low, high in WIDTHS:
        for name, solve in SOLVES.items():
            e = tv.Env()
            x = e.continuous(low, high)
            e.seed(1)
            solve(e, x)
            v, bound = x.get_value(), high if name.startswith("up") else low
            at_bound = low <= v <= high and abs(v - bound) <= 1e-6 * (high - low)
            print("RESULT", low, high, name, at_bound, file=sys.stderr, flush=True)
    # seven decisions of widths 200 to 2e5, pushed toward alternate bounds
    for seed in range(12):
        e = tv.Env()
        highs = [10.0 ** (k % 4 + 2) for k in range(7)]
        xs = [e.continuous(-h, h, 0.0) for h in highs]
        e.seed(seed)
        e.minimize_det(e.sum([(-1) ** k * (k + 1) * x for k, x in enumerate(xs)]), 200)
        inside = all(-h <= x.get_value() <= h for h, x in zip(highs, xs))
        print("RESULT seed", seed, inside, file=sys.stderr, flush=True)
"""


def test_a_wide_decision_pushed_to_its_bound_stays_inside_its_domain():
    # The golden-section probes of a long window crept past its end by rounding: a thesis
    # landed outside the domain and an assertion ended the process.
    code, results = run_child(PUSHED_TO_A_BOUND, timeout=120)
    widths = ["-1000 1000", "0 1000000.0", "-1000000000.0 1000000000.0", "-50 50"]
    solves = ["up, steps", "down, steps", "up, time", "down, time"]
    expected = [f"{w} {s} True" for w in widths for s in solves]
    expected += [f"seed {seed} True" for seed in range(12)]
    assert (code, results) == (0, expected)


NOT_FINITE_OBJECTIVES = """
    import sys, tarvexdemo as tv
    nan, inf = float("nan"), float("inf")

    class Once(tv.UserEvalTerm):
        def evaluate(self, v):
            return nan
        def incremental(self):
            return False

    def objective(e, x, how):
        if how == "nan constant":
            return x + e.convert(nan)
        if how == "inf - inf":
            return x + (e.convert(inf) - e.convert(inf))
        if how == "power nan":
            return x ^ nan
        if how == "infinite":
            return x + e.convert(inf)
        return e.user_defined_term([x], Once())

    for how in ("nan constant", "inf - inf", "power nan", "infinite", "callback"):
        for solve in ("minimize_det", "minimize", "maximize"):
            e = tv.Env()
            x = e.continuous(0, 1, 0.5)
            f = objective(e, x, how)
            try:
                if solve == "minimize_det":
                    e.minimize_det(f, 50)
                else:
                    getattr(e, solve)(f, 0.1)
                print("RESULT", how, solve, "solved", file=sys.stderr)
            except tv.PyExp as error:
                print("RESULT", how, solve, repr(str(error)), file=sys.stderr)
"""


# A sum or power over an operand that reads NaN is undefined: its solve is malformed from the start.
OVER_NAN_START = ("S3: Term value is undefined!\nAn objective or constraint is malformed and cannot be evaluated "
                  "for all allowed variable settings\n")


def test_a_starting_objective_that_is_not_finite_is_refused():
    code, results = run_child(NOT_FINITE_OBJECTIVES)
    assert code == 0
    refusal = {how: repr(OVER_NAN_START if how in ("nan constant", "inf - inf", "power nan") else NOT_FINITE_START)
               for how in ("nan constant", "inf - inf", "power nan", "infinite", "callback")}
    assert results == ["%s %s %s" % (how, solve, refusal[how])
                       for how in ("nan constant", "inf - inf", "power nan", "infinite", "callback")
                       for solve in ("minimize_det", "minimize", "maximize")]


@pytest.mark.parametrize("value", [NAN, INF, -INF])
def test_a_decision_cannot_be_set_to_a_value_that_is_not_finite(env, value):
    x = env.continuous(0, 1, 0.5)
    raises_pyexp("Cannot set a decision to a value that is not a finite number\n",
                 lambda: x.set_value(value))
    assert x.get_value() == 0.5
    c = env.convert(1.0)
    c.set_value(value)  # data may hold any number
    assert math.isnan(c.get_value()) or math.isinf(c.get_value())


DECISIONS = {
    "categorical(0.5, 3.5)": lambda e: e.categorical(0.5, 3.5, 2),
    "ordinal(0, 10)": lambda e: e.ordinal(0, 10, 4),
    "continuous(0, 10)": lambda e: e.continuous(0, 10, 4),
    "categorical(0, 10, [7, 3, 9])": lambda e: e.categorical(0, 10, [7, 3, 9], 7),
    "ordinal(-5, -0.5)": lambda e: e.ordinal(-5, -0.5, -3),
}


@pytest.mark.parametrize("stochastic", [False, True], ids=["deterministic", "stochastic"])
@pytest.mark.parametrize("frozen", [False, True], ids=["searched", "frozen"])
@pytest.mark.parametrize("kind, value, domain", [
    ("categorical(0.5, 3.5)", 4, "a whole number from 1 to 3"),
    ("categorical(0.5, 3.5)", 2.5, "a whole number from 1 to 3"),
    ("categorical(0.5, 3.5)", False, "a whole number from 1 to 3"),
    ("ordinal(0, 10)", 11, "a whole number from 0 to 10"),
    ("ordinal(0, 10)", -1, "a whole number from 0 to 10"),
    ("ordinal(0, 10)", 7.25, "a whole number from 0 to 10"),
    ("ordinal(0, 10)", 2 ** 62, "a whole number from 0 to 10"),
    ("ordinal(0, 10)", 2 ** 53 + 1, "a whole number from 0 to 10"),
    ("continuous(0, 10)", 15, "a number from 0 to 10"),
    ("continuous(0, 10)", -0.5, "a number from 0 to 10"),
    ("continuous(0, 10)", 10.0000001, "a number from 0 to 10"),
    ("categorical(0, 10, [7, 3, 9])", 4, "one of 3, 7, 9"),
    ("categorical(0, 10, [7, 3, 9])", 11, "one of 3, 7, 9"),
    ("ordinal(-5, -0.5)", 0, "a whole number from -5 to -1"),
])
def test_a_decision_set_outside_its_domain_is_refused_and_keeps_its_value(kind, value, domain, frozen, stochastic):
    e = tv.Env(stochastic)
    try:
        d = DECISIONS[kind](e)
        before = d.get_value()
        shifted = d + 1
        if frozen:
            e.freeze_term(d)
        shown = repr(value) if isinstance(value, float) else str(int(value))
        raises_pyexp("Cannot set a decision to %s: it holds %s\n" % (shown, domain), lambda: d.set_value(value))
        e.evaluate()
        assert (d.get_value(), shifted.get_value()) == (before, before + 1)
        if frozen:
            e.unfreeze_term(d)
        # the next solve starts from the value kept, which lies in the domain
        e.minimize_det(shifted, 5)
        assert e.get_status() == tv.timeout
    finally:
        e.end()


@pytest.mark.parametrize("kind, value", [
    ("categorical(0.5, 3.5)", 3), ("categorical(0.5, 3.5)", 1.0), ("categorical(0.5, 3.5)", True),
    ("ordinal(0, 10)", 10), ("ordinal(0, 10)", 0), ("continuous(0, 10)", 10.0), ("continuous(0, 10)", 0),
    ("continuous(0, 10)", 2.75), ("categorical(0, 10, [7, 3, 9])", 9), ("ordinal(-5, -0.5)", -1),
])
def test_a_decision_set_inside_its_domain_takes_the_value(env, kind, value):
    d = DECISIONS[kind](env)
    d.set_value(value)
    env.evaluate()
    assert d.get_value() == value


BAD_SOLUTION_FILES = """
    import struct, sys, tarvexdemo as tv
    folder = sys.argv[1]
    cases = {
        "categorical huge": [1e19, 2, 0.5],
        "categorical nan": [float("nan"), 2, 0.5],
        "ordinal far below": [1, -1e300, 0.5],
        "continuous infinite": [1, 2, float("inf")],
        "categorical not allowed": [2, 2, 0.5],
        "ordinal not whole": [1, 2.5, 0.5],
        "text": None,
    }
    for name, values in cases.items():
        path = folder + "/" + name.replace(" ", "_")
        with open(path, "wb") as f:
            if values is None:
                f.write(b"a text read as doubles!!")
            else:
                f.write(struct.pack("<3d", *values))
        e = tv.Env()
        c = e.categorical(0, 5, [1, 3], 3)
        o = e.ordinal(0, 5, 4)
        x = e.continuous(0, 1, 0.25)
        decisions = [c, o, x]
        try:
            e.initialize_solution(path)
            print("RESULT", name, "read", file=sys.stderr)
        except tv.PyExp as error:
            print("RESULT", name, str(error).split("! ")[1].strip(), file=sys.stderr)
        before = [d.get_value() for d in decisions]
        e.minimize_det(e.sqr(x - 0.5) + c + o, 200)
        e.write_solution(path + ".out")
        with open(path + ".out", "rb") as f:
            written = list(struct.unpack("<3d", f.read()))
        print("RESULT", name, before == [3, 4, 0.25], written == [d.get_value() for d in decisions],
              e.get_status() == tv.timeout, file=sys.stderr)
"""


def test_a_solution_file_with_values_outside_the_domains_is_refused_when_read(tmp_path):
    code, results = run_child(BAD_SOLUTION_FILES.replace("sys.argv[1]", repr(str(tmp_path))))
    assert code == 0
    expected = []
    for name, held in (("categorical huge", "the value 1e+19 for decision 0"),
                       ("categorical nan", "the value nan for decision 0"),
                       ("ordinal far below", "the value -1e+300 for decision 1"),
                       ("continuous infinite", "the value inf for decision 2"),
                       ("categorical not allowed", "the value 2 for decision 0"),
                       ("ordinal not whole", "the value 2.5 for decision 1")):
        expected += ["%s It holds %s, which lies outside its domain." % (name, held),
                     "%s True True True" % name]
    assert results[:-2] == expected
    assert results[-2].startswith("text It holds the value ")
    assert results[-1] == "text True True True"


# A permutation that holds an item twice has each of its values inside the domain: the refusal names
# the repeated item and the two decisions that hold it.
def test_a_solution_file_whose_permutation_repeats_an_item_names_the_item(env, tmp_path):
    x = env.continuous(0, 1, 0.5)
    env.permutation(2)
    p = env.permutation(3)
    path = str(tmp_path / "repeated")
    write_doubles(path, [0.25, 1, 0, 2, 0, 2])
    raises_pyexp("Error reading solution file %s! It holds the item 2 of permutation 1 twice, for decisions 3 "
                 "and 5, where a permutation holds each of its items once.\n" % path,
                 lambda: env.initialize_solution(path))
    env.minimize_det(x, 1, lowerBound=100)  # the bound holds at the start: no search
    assert (x.get_value(), [t.get_value() for t in p.get_permutation()]) == (0.5, [0, 1, 2])


# Every file name the module takes is a str or any os.PathLike, as Python's own file functions take it.
class OwnPath:
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


PATH_FORMS = {"str": str, "pathlib.Path": pathlib.Path, "an os.PathLike of its own": OwnPath,
              "bytes": os.fsencode, "an os.PathLike giving bytes": lambda p: OwnPath(os.fsencode(p))}
PATH_METHODS = {"write_solution", "initialize_solution"}


def test_the_path_table_covers_every_method_that_takes_a_file_name():
    assert env_methods_whose_signature_has("os.PathLike") == PATH_METHODS


@pytest.mark.parametrize("form", PATH_FORMS)
def test_a_solution_file_is_written_and_read_through_every_form_of_path(env, tmp_path, form):
    x = env.continuous(0, 10, 2.5)
    path = PATH_FORMS[form](str(tmp_path / "solution ü"))
    env.write_solution(path)
    x.set_value(7)
    env.initialize_solution(path)
    env.minimize_det(x, 1, lowerBound=100)  # the bound holds at the start: no search
    assert (x.get_value(), read_doubles(tmp_path / "solution ü")) == (2.5, [2.5])


@pytest.mark.parametrize("name", sorted(PATH_METHODS))
@pytest.mark.parametrize("given", [3, None, OwnPath(3)], ids=["an int", "None", "an os.PathLike giving an int"])
def test_what_is_no_path_is_refused_as_a_type(env, name, given):
    env.continuous(0, 1)
    with pytest.raises(TypeError):
        getattr(env, name)(given)


def test_a_refused_solution_file_keeps_the_pending_one(env, tmp_path):
    x = env.continuous(0, 10, 1)
    good, bad = str(tmp_path / "good"), str(tmp_path / "bad")
    write_doubles(good, [7.0])
    write_doubles(bad, [11.0])
    env.initialize_solution(good)
    with pytest.raises(tv.PyExp, match="for decision 0, which lies outside its domain"):
        env.initialize_solution(bad)
    assert x.get_value() == 1
    env.minimize_det(x, 1, lowerBound=100)  # the bound holds at the start: no search
    assert x.get_value() == 7


def test_write_solution_never_writes_through_a_planted_name(env, tmp_path):
    x = env.continuous(0, 10, 2.5)
    target = tmp_path / "solution"
    victim = tmp_path / "victim"
    victim.write_bytes(b"precious")
    os.symlink(victim, str(target) + ".help")
    env.write_solution(str(target))
    assert victim.read_bytes() == b"precious"
    assert os.path.islink(str(target) + ".help")
    assert read_doubles(target) == [2.5]
    assert sorted(p.name for p in tmp_path.iterdir()) == ["solution", "solution.help", "victim"]
    x.set_value(3.5)
    env.write_solution(str(target))
    assert read_doubles(target) == [3.5]


def with_stray_bytes(path, values):
    write_doubles(path, values)
    with open(path, "ab") as f:
        f.write(b"\x01\x02\x03")


# A file of another length than one value per decision (written before a decision was dropped, or
# with stray bytes after it) is no solution of the model, whichever way its length differs.
@pytest.mark.parametrize("make", [
    lambda path: None,
    lambda path: os.mkdir(path),
    lambda path: write_doubles(path, [7.0]),
    lambda path: write_doubles(path, [7.0, 2.0, 3.0]),
    lambda path: with_stray_bytes(path, [7.0, 2.0]),
    lambda path: with_stray_bytes(path, [7.0]),
], ids=["missing", "a folder", "too short", "a value more", "stray bytes after them", "stray bytes short"])
def test_an_unreadable_solution_file_is_told_on_standard_error(env, tmp_path, capfd, make):
    x = env.continuous(0, 10, 1)
    env.ordinal(0, 5, 2)
    path = str(tmp_path / "start")
    make(path)
    env.initialize_solution(path)
    out, err = capfd.readouterr()
    assert "could not read initial solution!\n" in out
    assert err == ("Warning: could not read initial solution from %s (missing, unreadable, or shorter or "
                   "longer than one value per decision); the next solve starts as if none had been given.\n"
                   % path)
    env.minimize_det(x, 1, lowerBound=100)  # the bound holds at the start: no search
    assert x.get_value() == 1


def test_an_unreadable_solution_file_is_told_where_the_trace_is_dropped(tmp_path):
    # The child's standard output is the null device: the library leaves its trace out.
    run = child_process("""
        import tarvexdemo as tv
        e = tv.Env()
        e.continuous(0, 10, 1)
        e.initialize_solution(%r)
    """ % str(tmp_path / "missing"))
    assert run.returncode == 0
    assert "Warning: could not read initial solution from %s " % (tmp_path / "missing") in run.stderr


# Each warning is tried on its own: one that could not be written (fd 2 closed, or a pipe whose reader
# is gone) loses no later one, written once fd 2 points at a file again.
LOST_WARNING = """
import os, sys, tarvexdemo as tv
way, folder = sys.argv[1], sys.argv[2]
e = tv.Env()
e.continuous(0, 10, 1)
saved = os.dup(2)
if way == "closed":
    os.close(2)
else:
    reader, writer = os.pipe()
    os.close(reader)
    os.dup2(writer, 2)
    os.close(writer)
e.initialize_solution(os.path.join(folder, "lost"))
log = os.open(os.path.join(folder, "stderr.txt"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
os.dup2(log, 2)
for name in ("first", "second"):
    e.initialize_solution(os.path.join(folder, name))
os.dup2(saved, 2)
e.end()
"""


@pytest.mark.parametrize("way", ["closed", "pipe without reader"])
def test_a_warning_that_cannot_be_written_loses_no_later_one(tmp_path, way):
    run = child_process(f"import sys; sys.argv[1:] = [{way!r}, {str(tmp_path)!r}]\n" + LOST_WARNING)
    assert run.returncode == 0, run.stderr[-2000:]
    written = (tmp_path / "stderr.txt").read_text()
    assert [line.split(" from ")[1].split(" ")[0] for line in written.splitlines()] == [
        str(tmp_path / "first"), str(tmp_path / "second")]


# Each row makes the name "solution" reach data/target (made beforehand unless None) and says
# whether the target is replaced by a new file (renamed onto it) or written where it is.
OLD_BYTES = b"old bytes: three values."  # longer than the new file
LINKED_NAMES = {
    "a link": (OLD_BYTES, lambda d: os.symlink("data/target", d / "solution"), True),
    "a link to a link in another folder": (OLD_BYTES, lambda d: (
        os.symlink("target", d / "data" / "hop"), os.symlink(d / "data" / "hop", d / "solution")), True),
    "a dangling link": (None, lambda d: os.symlink("data/target", d / "solution"), True),
    "a second hard link": (OLD_BYTES, lambda d: os.link(d / "data" / "target", d / "solution"), False),
}


@pytest.mark.parametrize("old, link, replaced", LINKED_NAMES.values(), ids=list(LINKED_NAMES))
def test_write_solution_through_a_link_writes_the_file_it_names(env, tmp_path, old, link, replaced):
    env.continuous(0, 10, 2.5)
    (tmp_path / "data").mkdir()
    target = tmp_path / "data" / "target"
    if old is not None:
        target.write_bytes(old)
    link(tmp_path)
    names = sorted(str(p.relative_to(tmp_path)) for p in tmp_path.rglob("*")) + ["data/target"]
    before = os.lstat(tmp_path / "solution")
    inode = os.stat(target).st_ino if old is not None else None
    env.write_solution(str(tmp_path / "solution"))
    assert read_doubles(target) == read_doubles(tmp_path / "solution") == [2.5]
    assert stat.S_IFMT(os.lstat(tmp_path / "solution").st_mode) == stat.S_IFMT(before.st_mode)
    assert (os.stat(target).st_ino != inode) == replaced
    assert sorted(str(p.relative_to(tmp_path)) for p in tmp_path.rglob("*")) == sorted(set(names))


@pytest.mark.parametrize("mode", [0o600, 0o444, 0o751], ids=oct)
@pytest.mark.parametrize("through", ["its name", "a link"])
def test_write_solution_keeps_the_replaced_files_permissions_and_owner(env, tmp_path, mode, through):
    if os.geteuid() != 0 and not mode & 0o200:
        pytest.skip("a file its owner may not write is refused")
    env.continuous(0, 10, 2.5)
    target = tmp_path / "target"
    target.write_bytes(b"old")
    os.chmod(target, mode)
    owner = (4321, 4322) if os.geteuid() == 0 else (os.getuid(), os.getgid())
    os.chown(target, *owner)
    name = target
    if through == "a link":
        name = tmp_path / "solution"
        os.symlink(target, name)
    env.write_solution(str(name))
    written = os.stat(target)
    assert (stat.S_IMODE(written.st_mode), written.st_uid, written.st_gid) == (mode, *owner)
    assert read_doubles(target) == [2.5]


NOBODY = 65534


WRITE_AS_OWNER = """
import os, sys
import tarvexdemo as tv
outcome = 3
try:
    if os.geteuid() == 0:
        os.setgid(%d)
        os.setuid(%d)
    e = tv.Env()
    e.continuous(0, 10, 2.5)
    e.write_solution(sys.argv[1])
    outcome = 0
except tv.PyExp:
    outcome = 1
sys.exit(outcome)
""" % (NOBODY, NOBODY)


def _write_solution_as_the_files_owner(path):
    """write_solution(path) in a fresh interpreter that runs as the file's owner, not as root (root
    may write any file by its permission bits): "written", "refused" (PyExp) or the failure. Not a
    fork of this process: the library's writer thread makes it multi-threaded."""
    run = subprocess.run([sys.executable, "-c", WRITE_AS_OWNER, path], stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True, timeout=60)
    return {0: "written", 1: "refused"}.get(run.returncode, "failed: " + run.stderr[-2000:])


@pytest.mark.parametrize("mode, outcome", [(0o400, "refused"), (0o000, "refused"), (0o600, "written"),
                                           (0o200, "written")], ids=lambda v: oct(v) if isinstance(v, int) else v)
def test_write_solution_replaces_a_file_only_where_its_caller_may_write_it(mode, outcome):
    """The rename needs the folder's permission only; the file's own bits decide, as open(path, "wb")."""
    folder = tempfile.mkdtemp(dir="/tmp")  # a folder every user reaches and writes
    try:
        os.chmod(folder, 0o777)
        path = os.path.join(folder, "solution")
        with open(path, "wb") as f:
            f.write(b"old")
        owner = NOBODY if os.geteuid() == 0 else os.getuid()
        os.chown(path, owner, -1)
        os.chmod(path, mode)
        assert _write_solution_as_the_files_owner(path) == outcome
        os.chmod(path, 0o600)
        assert (open(path, "rb").read() == b"old") == (outcome == "refused")
        assert os.listdir(folder) == ["solution"]
    finally:
        shutil.rmtree(folder)


def test_write_solution_writes_into_a_fifo_and_leaves_it_in_place(env, tmp_path):
    env.continuous(0, 10, 2.5)
    env.categorical(0, 5, 4)
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    # The reading end is open before the write, so the writer never waits for a reader.
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    try:
        env.write_solution(str(fifo))
        received = os.read(reader, 1024)
    finally:
        os.close(reader)
    assert struct.unpack("<2d", received) == (2.5, 4.0)
    assert stat.S_ISFIFO(os.stat(fifo).st_mode)
    assert [p.name for p in tmp_path.iterdir()] == ["fifo"]


def test_write_solution_writes_through_a_link_to_a_pipe_without_a_path(env, tmp_path):
    env.continuous(0, 10, 2.5)
    reader, writer = os.pipe()
    try:
        os.symlink("/proc/self/fd/%d" % writer, tmp_path / "out")  # what /dev/stdout is
        env.write_solution(str(tmp_path / "out"))
        received = os.read(reader, 1024)
    finally:
        os.close(reader)
        os.close(writer)
    assert struct.unpack("<d", received) == (2.5,)
    assert [p.name for p in tmp_path.iterdir()] == ["out"]


FIFO_READER_LEAVES = """
    import os, subprocess, sys, tarvexdemo as tv
    fifo = FOLDER + "/fifo"
    os.mkfifo(fifo)
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    os.set_blocking(reader, True)
    # With a writing end open, the reader waits for the solution's first bytes instead of
    # reading the end of the file.
    idle_writer = os.open(fifo, os.O_WRONLY)
    # Another process holds the only reading end: it reads 10 bytes and leaves, while the write
    # (which keeps the interpreter lock) waits on the full pipe.
    leaver = subprocess.Popen([sys.executable, "-c", "import os; os.read(%d, 10)" % reader],
                              pass_fds=[reader])
    os.close(reader)
    e = tv.Env()
    for _ in range(20000):
        e.continuous(0, 10, 2.5)
    try:
        e.write_solution(fifo)
        print("RESULT written", file=sys.stderr)
    except tv.PyExp as error:
        print("RESULT", str(error).strip(), file=sys.stderr)
    leaver.wait()
    os.close(idle_writer)
    print("RESULT", sorted(os.listdir(FOLDER)), file=sys.stderr)
"""


def test_write_solution_into_a_fifo_whose_reader_leaves_raises(tmp_path):
    code, results = run_child(FIFO_READER_LEAVES.replace("FOLDER", repr(str(tmp_path))))
    assert code == 0
    assert results == ["Error writing solution file %s! The file could not be written." % (tmp_path / "fifo"),
                       "['fifo']"]


def test_write_solution_never_replaces_a_socket(env, tmp_path, monkeypatch):
    env.continuous(0, 10, 2.5)
    monkeypatch.chdir(tmp_path)  # a socket's path is short
    with socket.socket(socket.AF_UNIX) as listener:
        listener.bind("sock")
        raises_pyexp("Error writing solution file sock! The file could not be written.\n",
                     lambda: env.write_solution("sock"))
    assert stat.S_ISSOCK(os.stat(tmp_path / "sock").st_mode)
    assert [p.name for p in tmp_path.iterdir()] == ["sock"]


@pytest.mark.parametrize("length, written", [(250, True), (251, True), (255, True), (256, False)])
def test_write_solution_takes_every_valid_file_name_length(env, tmp_path, length, written):
    env.continuous(0, 10, 2.5)
    name = "s" * length
    if written:
        env.write_solution(str(tmp_path / name))
        assert read_doubles(tmp_path / name) == [2.5]
        assert [p.name for p in tmp_path.iterdir()] == [name]
    else:
        raises_pyexp("Error writing solution file %s! The file could not be written.\n" % (tmp_path / name),
                     lambda: env.write_solution(str(tmp_path / name)))
        assert list(tmp_path.iterdir()) == []


def test_a_file_name_with_a_nul_character_is_refused(env, tmp_path):
    env.continuous(0, 10, 2.5)
    name = str(tmp_path / "cut") + "\0.rest"
    raises_pyexp("The file name holds a NUL character\n", lambda: env.write_solution(name))
    raises_pyexp("The file name holds a NUL character\n", lambda: env.initialize_solution(name))
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("solve, text", [
    (lambda e, t: e.minimize_det(t, 100, NAN), "minimize: the bound is not a number\n"),
    (lambda e, t: e.minimize(t, 0.1, NAN), "minimize: the bound is not a number\n"),
    (lambda e, t: e.maximize(t, 0.1, NAN), "maximize: the bound is not a number\n"),
    (lambda e, t: e.multi_objective([t], [NAN], [0.8], [True], 0.1),
     "multi_objective: the fair or excellent level of objective 0 is not a finite number\n"),
    (lambda e, t: e.multi_objective([t, t], [0.1, 0.2], [0.8, NAN], [True, False], 0.1),
     "multi_objective: the fair or excellent level of objective 1 is not a finite number\n"),
    (lambda e, t: e.multi_objective([t], [INF], [0.8], [True], 0.1),
     "multi_objective: the fair or excellent level of objective 0 is not a finite number\n"),
    (lambda e, t: e.multi_objective([t], [-INF], [0.8], [True], 0.1),
     "multi_objective: the fair or excellent level of objective 0 is not a finite number\n"),
    (lambda e, t: e.multi_objective([t], [0.1], [-INF], [False], 0.1),
     "multi_objective: the fair or excellent level of objective 0 is not a finite number\n"),
    (lambda e, t: e.multi_objective([t, t], [0.1, 0.2], [0.8, INF], [True, True], 0.1),
     "multi_objective: the fair or excellent level of objective 1 is not a finite number\n"),
])
def test_a_bound_or_level_that_is_not_a_number_is_refused(env, solve, text):
    x = env.continuous(0, 1, 0.5)
    raises_pyexp(text, lambda: solve(env, x))
    assert env.get_status() == tv.unoptimized
    assert x.get_value() == 0.5


SECONDS = ": a time limit is the CPU seconds the search may spend, 0 or more, not %s\n"
STEPS = "minimize_det: a step limit is the number of engine steps the search may take, 0 or more, not %s\n"


@pytest.mark.parametrize("solve, text", [
    (lambda e, t: e.minimize(t, -1.0), "minimize" + SECONDS % "-1"),
    (lambda e, t: e.minimize(t, -1e-300, 0.0), "minimize" + SECONDS % "-1e-300"),
    (lambda e, t: e.minimize(t, -INF), "minimize" + SECONDS % "-inf"),
    (lambda e, t: e.maximize(t, -2.5), "maximize" + SECONDS % "-2.5"),
    (lambda e, t: e.maximize(t, -1, 0.9), "maximize" + SECONDS % "-1"),
    (lambda e, t: e.multi_objective([t], [0.2], [0.8], [True], -0.25), "multi_objective" + SECONDS % "-0.25"),
    (lambda e, t: e.minimize_det(t, -5), STEPS % "-5"),
    (lambda e, t: e.minimize_det(t, -(2 ** 62)), STEPS % "-4611686018427387904"),
])
def test_a_negative_limit_is_refused_and_changes_nothing(env, solve, text):
    x = env.continuous(0, 1, 0.5)
    raises_pyexp(text, lambda: solve(env, x))
    assert env.get_status() == tv.unoptimized
    assert x.get_value() == 0.5


@pytest.mark.parametrize("solve", [
    lambda e, t: e.minimize(t, 0.0), lambda e, t: e.minimize(t, -0.0), lambda e, t: e.maximize(t, 0),
    lambda e, t: e.multi_objective([t], [0.2], [0.8], [True], 0.0), lambda e, t: e.minimize_det(t, 0),
], ids=["minimize 0", "minimize -0", "maximize 0", "multi_objective 0", "minimize_det 0"])
def test_a_limit_of_zero_ends_at_once_with_the_start(env, solve):
    x = env.continuous(0, 1, 0.5)
    solve(env, x)
    assert env.get_status() == tv.timeout


REENTERED = """
    import sys, tarvexdemo as tv
    e = tv.Env()
    x = e.continuous(-5, 5, 4)
    seen = {}
    solving = []

    class Nosy(tv.UserEvalTerm):
        def evaluate(self, v):
            for name, call in () if not solving else (("solve", lambda: e.minimize_det(x, 10)),
                               ("maximize", lambda: e.maximize(x, 0.1)),
                               ("several", lambda: e.multi_objective([x], [0], [1], [True], 0.1)),
                               ("end", lambda: e.end()),
                               ("decision", lambda: e.continuous(0, 1)),
                               ("permutation", lambda: e.permutation(3)),
                               ("combination", lambda: e.convex_combination(3))):
                try:
                    call()
                    seen.setdefault(name, "done")
                except tv.PyExp as error:
                    seen.setdefault(name, str(error))
            return v[0] * v[0]

        def incremental(self):
            return False

    f = e.user_defined_term([x], Nosy())
    solving.append(True)
    e.minimize_det(f, 100)
    solving.clear()
    for name, text in seen.items():
        print("RESULT", name, repr(text), file=sys.stderr)
    print("RESULT", abs(x.get_value()) < 0.01, e.get_status() == tv.timeout, file=sys.stderr)
    e.continuous(0, 1)  # after the solve: allowed again
    e.end()
"""


def test_a_callback_cannot_solve_end_or_extend_its_environment_during_its_solve():
    code, results = run_child(REENTERED)
    assert code == 0
    def refusal(what):
        return repr(being_solved(what))
    assert results == [
        "solve " + refusal("minimize"),
        "maximize " + refusal("maximize"),
        "several " + refusal("solve several objectives"),
        "end " + refusal("end the environment"),
        "decision " + refusal("declare a decision"),
        "permutation " + refusal("declare a decision"),
        "combination " + refusal("declare a decision"),
        "True True",
    ]


def test_a_start_solution_with_more_values_than_decisions_is_refused(env, tmp_path):
    x = env.continuous(0, 10, 1)
    y = env.continuous(0, 10, 2)
    z = env.continuous(0, 10, 3)
    path = str(tmp_path / "three")
    env.write_solution(path)
    env.initialize_solution(path)
    env.freeze_term(z)
    raises_pyexp("The start solution holds 3 values, but the model has 2 decisions; read the "
                 "solution again after the last decision is declared\n",
                 lambda: env.minimize_det(x + y, 10))
    assert (x.get_value(), y.get_value()) == (1, 2)
    assert env.minimize_det(x + y, 200) < 3  # the refused start solution was dropped


def test_a_restart_starts_from_the_best(env, captured_stdout):
    # Every step ends in a restart. The first assignment evaluated after "New Restart!" is the
    # thesis just reset to the best (perturbed only afterwards): its objective is at most the
    # best value printed last, never the value of a worse thesis kept from before.
    centres = [2, 7, 4, 9, 1, 5]
    env.seed(11)
    xs = [env.ordinal(0, 10, 0) for _ in centres]
    env.set_restart_likelihood(1.0)
    env.set_restart_size(0.5, 1.0)
    env.minimize_det(env.sum([env.sqr(x - c) for x, c in zip(xs, centres)]), 300)
    best, values, checked = None, None, 0
    tokens = re.finditer(r"best value -> (\S+)|New Restart!|X(\d+) := (\S+)",
                         captured_stdout.getvalue())
    for token in tokens:
        if token.group(1) is not None:
            best = float(token.group(1))
        elif token.group(2) is None:
            values = []
        elif values is not None:
            assert int(token.group(2)) == len(values)
            values.append(float(token.group(3)))
            if len(values) == len(centres):
                assert sum((v - c) ** 2 for v, c in zip(values, centres)) <= best
                values = None
                checked += 1
    assert checked > 20


def test_a_stochastic_solve_ends_with_an_evaluation_over_every_scenario(captured_stdout):
    e = tv.Env(stochastic=True)
    e.seed(5)
    x = e.continuous(-3, 3, 2)
    r = e.normal(0, 1)
    f = e.aggregate_mean(e.sqr(x - r) + x)
    found = e.minimize_det(f, 100)
    # the search evaluated the reduced sample; after its closing line comes the evaluation
    # over all scenarios that leaves their values in the model
    out = captured_stdout.getvalue()
    after_search = out[out.rindex("Total Steps: "):]
    assert " *** NEW LAYERED UPDATE ***" in after_search
    assert f.get_value() == found
    e.evaluate()
    assert f.get_value() == pytest.approx(found, abs=1e-12)
    e.end()


# A decision written a hair above its lower bound beats that bound by a margin whose reward
# rounds away in 1 + 100 sqrt(d) - 1: it still earns a reward below 0.
TINY_MARGIN = """
    import sys, tarvexdemo as tv
    for kind in ("ordinal", "categorical"):
        e = tv.Env()
        x = getattr(e, kind)(0, 5, 3)
        x.set_value(5e-324)
        e.enforce_leq(x, 5)
        try:
            best = e.minimize_det(x, 1)
            print("RESULT", kind, "solved", best >= 0, file=sys.stderr)
        except tv.PyExp as err:
            print("RESULT", kind, "refused", file=sys.stderr)
"""


def test_a_margin_too_small_for_the_reward_curve_ends_normally():
    code, results = run_child(TINY_MARGIN)
    assert code == 0
    assert [r.split()[0] for r in results] == ["ordinal", "categorical"]


# The other end of the FIFO is a thread of the same program: it can open, read or write only
# while the library's open, write or read lets the interpreter's other threads run.
FIFO_PEER_IS_A_THREAD = """
    import os, struct, sys, threading, tarvexdemo as tv
    fifo = FOLDER + "/fifo"
    os.mkfifo(fifo)
    e = tv.Env()
    xs = [e.continuous(0, 10, 2.5), e.categorical(0, 5, 4)]
    got = []
    if MODE == "write":
        # more than the pipe holds: the writer waits for the reader, whenever the reader opened
        more = [e.continuous(0, 10, 1.0) for _ in range(20000)]
        peer = threading.Thread(target=lambda: got.append(open(fifo, "rb").read()))
        peer.start()
        e.write_solution(fifo)
        peer.join()
        print("RESULT", [len(got[0]) // 8, *struct.unpack("<3d", got[0][:24])], file=sys.stderr)
    else:
        def write_values():
            with open(fifo, "wb") as f:
                f.write(struct.pack("<2d", 7.5, 2.0))
        peer = threading.Thread(target=write_values)
        peer.start()
        e.initialize_solution(fifo)
        peer.join()
        e.minimize_det(e.sum(xs), 1, 1e9)  # the bound holds at the start: it is left as read
        print("RESULT", [x.get_value() for x in xs], file=sys.stderr)
"""


@pytest.mark.parametrize("mode, values", [("write", [20002, 2.5, 4.0, 1.0]), ("read", [7.5, 2.0])])
def test_a_solution_file_on_a_fifo_whose_other_end_is_a_thread_of_the_program(tmp_path, mode, values):
    code = FIFO_PEER_IS_A_THREAD.replace("FOLDER", repr(str(tmp_path))).replace("MODE", repr(mode))
    assert run_child(code, timeout=30) == (0, [repr(values)])


# A Python signal handler runs while the library waits on a FIFO whose other end (another
# process) comes late or never, or is held open by the program itself with nothing moving (the
# wait is then in the read, or in the write once the pipe is full): the wait goes on after a
# handler that returns, as Python's own open does, and a handler that raises ends the call with
# its exception. The late peer comes once the handler has run twice inside the call (one signal
# left pending until the call returns would run it once); a wait that runs no handler never ends.
FIFO_AND_A_TICKING_HANDLER = """
    import os, signal, struct, subprocess, sys, tarvexdemo as tv
    fifo = FOLDER + "/fifo"
    os.mkfifo(fifo)
    ticks, in_call = [0], [False]
    go, come = os.pipe()
    def handler(signum, frame):
        if not in_call[0]:
            return
        ticks[0] += 1
        if RAISES:
            raise TimeoutError("the watchdog")
        if ticks[0] == 2:
            os.write(come, b"!")
    signal.signal(signal.SIGALRM, handler)
    e = tv.Env()
    xs = [e.continuous(0, 10, 2.5), e.categorical(0, 5, 4)]
    # the peer leaves without a word when the program ends before its handler has run twice
    script = {"write": "import os, sys; os.read(int(sys.argv[2]), 1) or sys.exit(); "
                       "sys.stdout.buffer.write(open(sys.argv[1], 'rb').read())",
              "read": "import os, struct, sys; os.read(int(sys.argv[2]), 1) or sys.exit(); "
                      "open(sys.argv[1], 'wb').write(struct.pack('<2d', 7.5, 2.0))"}
    peer = None if RAISES else subprocess.Popen([sys.executable, "-c", script[MODE], fifo, str(go)],
                                                stdout=subprocess.PIPE, pass_fds=(go,))
    if HELD:
        held = os.open(fifo, os.O_RDWR)
        more = [e.continuous(0, 10, 1.0) for _ in range(20000)]  # more than the pipe holds
    signal.setitimer(signal.ITIMER_REAL, 0.05, 0.05)
    try:
        in_call[0] = True
        if MODE == "write":
            e.write_solution(fifo)
        else:
            e.initialize_solution(fifo)
        outcome = "done"
    except BaseException as raised:  # and what it was raised in, if anything
        outcome = " after ".join(type(r).__name__ for r in (raised, raised.__context__) if r is not None)
    in_call[0] = False
    signal.setitimer(signal.ITIMER_REAL, 0)
    if MODE == "write" and peer is not None:
        outcome = [outcome, list(struct.unpack("<2d", peer.communicate()[0]))]
    elif MODE == "read" and outcome == "done":
        peer.wait()
        e.minimize_det(e.sum(xs), 1, 1e9)  # the bound holds at the start: it is left as read
        outcome = [outcome, [x.get_value() for x in xs]]
    print("RESULT", repr([outcome, ticks[0] > (0 if RAISES else 1)]), file=sys.stderr)
"""


@pytest.mark.parametrize("mode, raises, held, expected", [
    ("write", False, False, ["done", [2.5, 4.0]]),
    ("read", False, False, ["done", [7.5, 2.0]]),
    ("write", True, False, "TimeoutError"),
    ("read", True, False, "TimeoutError"),
    ("write", True, True, "TimeoutError"),
    ("read", True, True, "TimeoutError"),
])
def test_a_signal_handler_during_a_wait_on_a_fifo_lets_the_wait_go_on_or_ends_it(tmp_path, mode, raises, held,
                                                                                 expected):
    code = (FIFO_AND_A_TICKING_HANDLER.replace("FOLDER", repr(str(tmp_path))).replace("MODE", repr(mode))
            .replace("RAISES", str(raises)).replace("HELD", str(held)))
    rc, results = run_child(code, timeout=30)
    assert rc == 0
    assert results == [repr([expected, True])]
