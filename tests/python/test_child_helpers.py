"""The helpers that run the tests' children: a child that hangs fails its test with its stacks, so
that the report of a rare hang shows where it was."""
import subprocess
import sys

import pytest

from support import DEFAULT_SIGINT, STACKS_ON_SIGQUIT, bounded_wait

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
