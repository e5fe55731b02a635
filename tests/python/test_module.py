import gc
import glob
import inspect
import os
import shutil
import subprocess
import sys
import weakref

import pytest

import tarvexdemo


def test_runs_under_python_312():
    assert sys.version_info[:2] == (3, 12)


def test_docstring():
    assert tarvexdemo.__doc__ == "Mervale Tarvex Optimization Demo System"


def test_pyexp_is_an_exception_of_the_module():
    assert issubclass(tarvexdemo.PyExp, Exception)
    assert tarvexdemo.PyExp.__bases__ == (Exception,)
    assert tarvexdemo.PyExp.__module__ == "tarvexdemo"


def _python311():
    for cand in [shutil.which("python3.11")] + sorted(
        glob.glob(os.path.expanduser("~/.pyenv/versions/3.11*/bin/python3.11"))
    ):
        if cand and subprocess.run([cand, "-c", ""], capture_output=True).returncode == 0:
            return cand
    return None


def test_import_under_another_python_is_refused(tmp_path):
    py311 = _python311()
    if py311 is None:
        pytest.skip("no Python 3.11 interpreter on this machine")
    shutil.copy(tarvexdemo.__file__, tmp_path / "tarvexdemo.so")
    probe = (
        "import sys\n"
        "try:\n"
        "    import tarvexdemo\n"
        "except ImportError as e:\n"
        "    print(e)\n"
        "    sys.exit(0)\n"
        "sys.exit(1)\n"
    )
    out = subprocess.run([py311, "-c", probe], cwd=tmp_path, capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    version = subprocess.run(
        [py311, "-c", "import sys; print(sys.version)"], capture_output=True, text=True
    ).stdout.strip()
    assert out.stdout.strip() == (
        "Python version mismatch: module was compiled for Python 3.12, but the interpreter "
        "version is incompatible: " + version + "."
    )


def test_module_finds_highs_without_environment():
    env = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
    out = subprocess.run(["ldd", tarvexdemo.__file__], capture_output=True, text=True, env=env)
    highs_lines = [l for l in out.stdout.splitlines() if "libhighs" in l]
    assert highs_lines and "not found" not in highs_lines[0]


def _instances():
    """An environment and an object of each kind it makes, by class name."""
    e = tarvexdemo.Env()
    x = e.continuous(0, 10, 1.0)
    made = [x, e.partition(2, 3), e.tensor([[1.0, 2.0]]), e.permutation([0, 1, 2]), e.convex_combination([0.5, 0.5])]
    return e, {type(obj).__name__: obj for obj in [e, *made]}


def _bound_methods():
    _, objects = _instances()
    return [(cls, name) for cls, obj in objects.items() for name in dir(obj)
            if not name.startswith("__") and inspect.ismethod(getattr(obj, name))]


# Observers and signal libraries hold a method weakly (weakref.WeakMethod), which needs the method's
# function and its instance to take weak references.
@pytest.mark.parametrize("cls, name", _bound_methods())
def test_every_method_can_be_held_weakly_and_dies_with_its_instance(cls, name):
    e, objects = _instances()
    obj = objects[cls]
    weak = weakref.WeakMethod(getattr(obj, name))
    assert weak() == getattr(obj, name)
    if (cls, name) == ("Term", "set_value"):
        weak()(2.5)
        assert obj.get_value() == 2.5
    if name == "evaluate":
        weak()()
    e.end()
    del obj, objects, e
    gc.collect()
    assert weak() is None


# A refused call quotes each argument as Python's own messages quote a value, cut after 200 characters:
# a million strings do not make a message of millions of characters. For every kind of callable.
HUGE = ["a"] * 1_000_000
REFUSED_CALLS = {
    "module function": (lambda e: tarvexdemo.flush_output(HUGE), [HUGE]),
    "method": (lambda e: e.sum(HUGE), ["ENV", HUGE]),
    "method with a keyword": (lambda e: e.sum(terms=HUGE), ["ENV", "kwargs: terms=", HUGE]),
    "constructor": (lambda e: tarvexdemo.Env(HUGE), [HUGE]),
    "method of a term": (lambda e: e.continuous(0, 1).set_value(HUGE), ["TERM", HUGE]),
}


@pytest.mark.parametrize("call", REFUSED_CALLS)
def test_a_refused_call_quotes_its_arguments_cut(call):
    e = tarvexdemo.Env()
    refuse, quoted = REFUSED_CALLS[call]
    with pytest.raises(TypeError, match="incompatible") as info:
        refuse(e)
    message = str(info.value)
    invoked = message[message.index("\nInvoked with: "):]
    assert len(invoked) < 700
    assert invoked.endswith(repr(HUGE)[:200])
    e.end()


class Quoted:
    def __repr__(self):
        return "Q"


MODULE_CLASSES = sorted(n for n, c in vars(tarvexdemo).items() if isinstance(c, type) and not issubclass(c, BaseException))
CONSTRUCTOR_CALLS = {
    "arguments": (lambda cls: cls(Quoted(), Quoted()), "Q, Q"),
    "an argument and a keyword": (lambda cls: cls(Quoted(), refused=Quoted()), "Q; kwargs: refused=Q"),
    "a keyword": (lambda cls: cls(refused=Quoted()), "kwargs: refused=Q"),
    "__init__ of an object": (lambda cls: cls.__init__(cls.__new__(cls), Quoted()), "Q"),
}


# A refused constructor lists the arguments it was given, not the object it was making: for every class of
# the module (one without a constructor says so and lists nothing).
@pytest.mark.parametrize("call", CONSTRUCTOR_CALLS)
@pytest.mark.parametrize("name", MODULE_CLASSES)
def test_a_refused_constructor_lists_the_arguments_it_was_given(name, call):
    cls = getattr(tarvexdemo, name)
    refuse, invoked = CONSTRUCTOR_CALLS[call]
    with pytest.raises(TypeError) as info:
        refuse(cls)
    message = str(info.value)
    if message == f"tarvexdemo.{name}: No constructor defined!":
        return
    assert "incompatible constructor arguments" in message
    assert message.endswith("\nInvoked with: " + invoked)


# An import in a sub-interpreter (a legacy one, which allows modules of one initialisation, or an isolated
# one), before or after the main interpreter's: refused with an ImportError, and the main interpreter's
# module works on.
SUB_INTERPRETER = """
import sys
import _testcapi, _xxsubinterpreters

ORDER, WAY, REPORT = {order!r}, {way!r}, {report!r}
CODE = f'''
try:
    import tarvexdemo
    outcome = "imported"
except ImportError as failure:
    outcome = "ImportError"
open({{REPORT!r}}, "a").write(outcome + "\\\\n")
'''
if ORDER == "main first":
    import tarvexdemo
if WAY == "legacy":
    _testcapi.run_in_subinterp(CODE)
else:
    interpreter = _xxsubinterpreters.create()
    _xxsubinterpreters.run_string(interpreter, CODE)
    _xxsubinterpreters.destroy(interpreter)
import tarvexdemo as tv
e = tv.Env()
x = e.continuous(0, 1, 0.5)
e.minimize_det(e.sqr(x - 0.25), 20)
print("RESULT", repr((open(REPORT).read(), x.get_value(), e.get_status() == tv.timeout)), file=sys.stderr)
"""


@pytest.mark.parametrize("way", ["legacy", "isolated"])
@pytest.mark.parametrize("order", ["main first", "sub-interpreter first"])
def test_an_import_in_a_sub_interpreter_is_refused_and_the_main_module_works_on(tmp_path, order, way):
    from support import run_bounded
    code = SUB_INTERPRETER.format(order=order, way=way, report=str(tmp_path / "report"))
    with open(tmp_path / "stdout", "w") as out:
        returncode, results, err = run_bounded(code, timeout=60, stdout=out)
    assert returncode == 0, err[-2000:]
    report, value, timeout = eval(results[-1])
    assert (report, value == pytest.approx(0.25, abs=1e-3), timeout) == ("ImportError\n", True, True)
