"""Where the library's standard output goes: to Python's sys.stdout around the redirected calls,
to the process's standard output for every other call."""
import subprocess
import sys
import textwrap

import pytest

import tarvexdemo as tv

CONSTANT_TRACE = "Tarvex::Term(Tarvex::Env,template<T>) called\n"


def run_python(code):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          check=True)


def test_unredirected_calls_write_to_the_process_stdout():
    out = run_python(
        """
        import io, sys
        import tarvexdemo as tv
        sys.stdout = io.StringIO()
        e = tv.Env()
        e.convert(7)
        sys.stderr.write(repr(sys.stdout.getvalue()))
        """
    )
    assert CONSTANT_TRACE in out.stdout
    assert out.stderr == "''"


def test_constructor_ends_its_redirection(captured_stdout):
    e = tv.Env()
    e.convert(1)
    e.end()
    assert CONSTANT_TRACE not in captured_stdout.getvalue()


def test_redirection_ends_when_a_redirected_call_throws(captured_stdout):
    e = tv.Env()
    x = e.continuous(0, 1)
    with pytest.raises(tv.PyExp):
        e.multi_objective([x], [0.5, 1.0], [1.0], [True], 0.1)
    e.convert(1)
    e.end()
    assert CONSTANT_TRACE not in captured_stdout.getvalue()
