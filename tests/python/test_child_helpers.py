"""The helpers that run the tests' children: a child that hangs fails its test with its stacks, so
that the report of a rare hang shows where it was."""
import subprocess
import sys

import pytest

from support import DEFAULT_SIGINT, STACKS_ON_SIGQUIT, NotebookKernel, bounded_wait

# A child stuck for good in a function of a name of its own, on its main thread and on another one.
STUCK = """
import sys, threading
def stuck_in_the_main_thread():
    threading.Event().wait()
def stuck_in_another_thread():
    threading.Event().wait()
threading.Thread(target=stuck_in_another_thread, daemon=True).start()
sys.stderr.write("ready\\n")
sys.stderr.flush()
stuck_in_the_main_thread()
"""


@pytest.mark.parametrize("group", [False, True], ids=["own process", "process group"])
def test_a_hung_child_fails_its_test_with_the_python_stacks_of_its_threads(group):
    child = subprocess.Popen([sys.executable, "-c", DEFAULT_SIGINT + STACKS_ON_SIGQUIT + STUCK],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, start_new_session=group)
    # (its limit is over at once, once the child is stuck: it is hung whatever the machine's speed)
    assert child.stderr.readline() == "ready\n"
    with pytest.raises(pytest.fail.Exception) as failed:
        bounded_wait(child, 0, group=group)
    report = str(failed.value)
    assert "the child hung" in report
    assert "stuck_in_the_main_thread" in report and "stuck_in_another_thread" in report, report
    assert child.returncode is not None  # killed and collected


# The kernel's capture of file descriptor 1 made slow: its thread holds each piece it read for a
# second before it hands it to the kernel's stream, so the cell has ended long before. (In the cell
# that writes: the shell sets the stream's write anew as each cell begins.)
SLOW_CAPTURE = """
import os, sys, threading, time
def held_write(text, write=sys.stdout.write, capture=sys.stdout.watch_fd_thread):
    if threading.current_thread() is capture:
        time.sleep(1)
    return write(text)
sys.stdout.write = held_write
"""


def test_a_notebook_cell_keeps_the_text_its_kernels_capture_hands_on_after_the_cell_ended(tmp_path):
    pytest.importorskip("ipykernel")
    pytest.importorskip("jupyter_client")
    with NotebookKernel(tmp_path) as kernel:
        cell = kernel.run(SLOW_CAPTURE + "import tarvexdemo as tv\n"
                          "os.write(1, b'written to the descriptor\\n')\n"
                          "tv.Env().continuous(0, 1, 0.5)\n")
    assert cell.error is None, cell.traceback
    assert "written to the descriptor\n" in cell.stdout
    # (a build's text, which the library writes there too)
    assert "Tarvex_Impl::Env::signInVariable(VariableTerm*)\n" in cell.stdout, cell.stdout[-2000:]
