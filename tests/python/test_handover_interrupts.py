"""Ctrl-C that lands between two searches of a solve (the readings after a round, before the next
one, after the last) ends the solve as Ctrl-C during a search does: the status a reached limit
gives (`timeout` at a feasible point), the best point kept, then KeyboardInterrupt. A user term
over two sums is read again at every such hand-over; it raises at its k-th call made there, which
it recognises from the trace it has received so far (the library writes its text before it runs
a callback): after a search's "Total Steps" line and before the next search begins. A timed solve
whose searches have not reached a feasible point by then (on a slow machine) ends as a
reached limit does there, `infeasibleSolution` at the closest point: the term's two inputs add up
to the constrained sum, so it tells which point the hand-over read."""
import contextlib
import random

import pytest

import tarvexdemo as tv

KINDS = ["continuous", "ordinal", "categorical", "permutation"]
SOLVES = ["minimize", "maximize", "minimize_det", "multi_objective"]


class SearchPhases:
    """A stream on sys.stdout that follows the trace line by line: whether the solve is between
    two searches (after a search's last line, before the next one starts)."""

    def __init__(self):
        self.between, self.rest = False, ""

    def write(self, text):
        lines = (self.rest + text).split("\n")
        self.rest = lines.pop()
        for line in lines:
            if line.startswith("Total Steps:"):
                self.between = True
            elif line == "minimize":
                self.between = False
        return len(text)

    def flush(self):
        pass


class CutAtHandOver(tv.UserEvalTerm):
    """0; raises KeyboardInterrupt at its k-th call made between two searches, and notes whether
    the point read there holds the constraint (its inputs add up to the constrained sum)."""

    def __init__(self, phases, k):
        super().__init__()
        self.phases, self.k, self.seen, self.feasible = phases, k, 0, None

    def evaluate(self, values):
        if self.phases.between:
            self.seen += 1
            if self.seen == self.k:
                self.feasible = values[0] + values[1] >= LOWEST_SUM
                raise KeyboardInterrupt()
        return 0.0

    def incremental(self):
        return False


LOWEST_SUM = -5


def build(rng, kinds, cut):
    e = tv.Env()
    terms = []
    # an infeasible start: the search for a feasible point hands over to the rounds early
    start = -3
    for kind in kinds:
        if kind == "continuous":
            terms.append(e.continuous(-3, 3, float(start)))
        elif kind == "ordinal":
            terms.append(e.ordinal(-3, 3, start))
        elif kind == "categorical":
            terms.append(e.categorical(-3, 3, list(range(-3, 4)), start))
        else:
            terms.extend(x - 2 for x in e.permutation([2, 0, 3, 1, 4]).get_permutation())
    e.enforce_geq(e.sum(terms), LOWEST_SUM)
    half = len(terms) // 2
    f = e.sum([e.sqr(t - rng.uniform(-3, 3)) for t in terms]) + \
        e.user_defined_term([e.sum(terms[:half]), e.sum(terms[half:])], cut)
    return e, f


def solve(e, f, kind):
    e.seed(134)
    if kind == "minimize":
        e.minimize(f, 0.3)
    elif kind == "maximize":
        e.maximize(-f, 0.3)
    elif kind == "minimize_det":
        e.minimize_det(f, 2000)
    else:
        e.multi_objective([f], [1000.0], [0.0], [False], 0.3)


MODELS = [0, 1, 2, 3, 4, 6]


def kinds_of(model, rng):
    return [KINDS[model % 3]] * 3 + [rng.choice(KINDS[:3]) for _ in range(5)] + \
        (["permutation"] if model % 2 else ["continuous", "ordinal"])


def cut_solve(model, kind, k):
    """(whether the k-th call between two searches raised, what the call raised, the status,
    whether the decisions left hold the constraint, whether the point the call read held it)."""
    rng = random.Random(model)
    phases = SearchPhases()
    cut = CutAtHandOver(phases, k)
    raised = None
    with contextlib.redirect_stdout(phases):
        e, f = build(rng, kinds_of(model, rng), cut)
        try:
            solve(e, f, kind)
        except BaseException as failure:
            raised = type(failure).__name__
    result = (cut.seen >= k, raised, e.get_status().name,
              e.fulfills_all_constraints_posted_so_far().get_value() == 1, cut.feasible)
    e.end()
    return result


# Every call between two searches, k = 1, 2, ... until the solve makes no k-th one.
@pytest.mark.parametrize("model, kind", [(m, kind) for m in MODELS for kind in SOLVES])
def test_ctrl_c_between_two_searches_ends_the_solve_as_a_reached_limit(model, kind):
    endings = []
    for k in range(1, 20):
        reached, raised, status, feasible, read_feasible = cut_solve(model, kind, k)
        if not reached:
            break
        endings.append((k, raised, status, feasible, read_feasible))
    # a step-limited solve takes one path, where every hand-over reads a feasible point; a timed
    # one may find its rounds without a reading that calls the term (none drifted), and how far
    # its searches got by a hand-over depends on the machine: it ends as a reached limit would
    # at the point read, `timeout` at a feasible one, `infeasibleSolution` where none was found
    assert endings or kind != "minimize_det", "no call between two searches"
    assert all(e[4] for e in endings) or kind != "minimize_det", endings
    assert all(e[1:] == (("KeyboardInterrupt", "timeout", True, True) if e[4] else
                         ("KeyboardInterrupt", "infeasibleSolution", False, False)) for e in endings), endings
