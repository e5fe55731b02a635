"""What ends a solve from inside: a callback that raises during the final clean-up, and an
interrupt wherever it surfaces (in a callback, in looking the callback up, in reading what it
returned). An interrupt, and any exception not derived from Exception, ends the solve as Ctrl-C
does: the best solution stays in the model, the status is that of a reached limit, then the
exception is raised. Any other exception leaves the decisions at the best solution found, every
term evaluated for them, and the status unoptimized."""
import pytest

from support import child_result

# A bowl of three decisions through a user-defined term, beside a plain term; the smallest value
# of the sum is 0.75. The term counts its calls and raises at call FAIL_AT.
BOWL = """
import sys
import tarvexdemo as tv

FAIL_AT = None
RAISED = None

class Bowl(tv.UserEvalTerm):
    calls = 0
    def evaluate(self, v):
        Bowl.calls += 1
        if Bowl.calls == FAIL_AT:
            raise RAISED()
        return bowl(v)
    def incremental(self):
        return False

def bowl(v):
    return 0.75 + sum((x - 0.3 * (i + 1)) ** 2 for i, x in enumerate(v))

def solve(constrained, cleaned, fail_at=None, raised=None):
    global FAIL_AT, RAISED
    FAIL_AT, RAISED = fail_at, raised
    Bowl.calls = 0
    e = tv.Env()
    e.seed(7)
    xs = [e.continuous(0, 2, 1.8) for _ in range(3)]
    objective = e.user_defined_term(xs, Bowl()) + 0.5 * e.sqr(xs[0] - 0.3)
    if constrained:
        e.enforce_leq(xs[0] + xs[1], 3.5, "room")
    if cleaned:
        e.clean_solution(5)
    try:
        e.minimize_det(objective, 400)
        outcome = "returned"
    except BaseException as failure:
        outcome = type(failure).__name__
    values = [x.get_value() for x in xs]
    recomputed = bowl(values) + 0.5 * (values[0] - 0.3) ** 2
    return outcome, e.get_status().name, objective.get_value(), recomputed, Bowl.calls
"""

# The clean-up of a solve fails 20 calls before the end of the solve it would have been.
FAILING_CLEAN_UP = BOWL + """
constrained, raised = sys.argv[1] == "True", {"KeyboardInterrupt": KeyboardInterrupt, "ValueError": ValueError}[sys.argv[2]]
searched = solve(constrained, False)
whole = solve(constrained, True)
fail_at = whole[4] - 20
failed = solve(constrained, True, fail_at, raised)
print("RESULT", repr((searched, whole, fail_at, failed)), file=sys.stderr)
"""


@pytest.mark.parametrize("constrained", [False, True])
@pytest.mark.parametrize("raised, status", [("KeyboardInterrupt", "timeout"), ("ValueError", "unoptimized")])
def test_a_callback_that_raises_during_the_clean_up_leaves_the_best_solution(constrained, raised, status):
    searched, whole, fail_at, failed = child_result(
        f"import sys; sys.argv[1:] = [{str(constrained)!r}, {raised!r}]\n" + FAILING_CLEAN_UP)
    assert searched[4] < fail_at  # the failure comes in the clean-up
    outcome, final_status, objective, recomputed, _ = failed
    assert outcome == raised
    assert final_status == status
    # every term holds its value for the decisions (up to the changes too small to pass on), so
    # never below the smallest value there is
    assert objective == pytest.approx(recomputed, abs=1e-7)
    assert objective >= 0.75 - 1e-7
    # the best solution of the search, or better: the clean-up's improvements so far are kept
    assert objective <= searched[2] + 1e-7
