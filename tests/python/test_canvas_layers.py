"""Canvases read on a later layer of a stochastic model: assignments and index terms over lifted
canvases follow their rows exactly as on layer 0, and what the layers cannot carry is refused
plainly, leaving an environment that ends cleanly."""
import random
import textwrap

import pytest

import tarvexdemo as tv
from support import child_process

CELLS = [3.0, 1.0, 4.0, 1.5, 5.0]
VALUES = [90.0, 70.0]


@pytest.fixture
def env():
    e = tv.Env(True)
    yield e
    e.end()


def later_layer(env):
    """A term of value 0 on layer 1: the difference of an aggregate over a random term."""
    agg = env.aggregate_mean(env.continuous_uniform(0, 1))
    return agg - agg


def cell_of(p):
    """The library rounds halves away from zero (Python's round would not)."""
    return int(p + 0.5) if p >= 0 else -int(-p + 0.5)


def expected_cells(positions):
    cells = list(CELLS)
    for row, p in enumerate(positions):
        if 0 <= cell_of(p) < len(cells):
            cells[cell_of(p)] = VALUES[row]
    return cells


@pytest.mark.parametrize("case", ["index on layer 1", "canvas lifted by an earlier index"])
def test_an_assignment_over_a_lifted_canvas_follows_its_rows(env, case):
    canvas = env.canvas([env.convert(v) for v in CELLS])
    xs = [env.continuous(-2, 7, p) for p in (0, 3)]
    if case == "index on layer 1":
        rows = [[x + later_layer(env)] for x in xs]
    else:  # an earlier index term on layer 1 lifts the canvas's cells in place
        env.index([later_layer(env) + 2], canvas)
        rows = [[x] for x in xs]
    back = env.assignment(canvas, rows, [env.convert(v) for v in VALUES]).to_1d()
    stream = random.Random(5)
    positions = [0, 3]
    for step in range(40):
        row = stream.randrange(2)
        while True:
            p = stream.choice([-1, 0, 1, 2, 3, 4, 5, 1.4, 2.5])
            if cell_of(p) != cell_of(positions[1 - row]) or not 0 <= cell_of(p) < len(CELLS):
                break
        positions[row] = p
        xs[row].set_value(float(p))
        for again in range(2):  # an unchanged model evaluates to the same values
            env.evaluate()
            assert [t.get_value() for t in back] == expected_cells(positions), (step, again)


def test_a_later_layer_index_reads_the_cell_the_assignment_holds_now(env):
    canvas = env.canvas([env.convert(v) for v in CELLS])
    x = env.continuous(-2, 7, 1)
    result = env.assignment(canvas, [[x]], [env.convert(VALUES[0])])
    readers = [env.index([later_layer(env) + k], result) for k in range(5)]
    for p in [1, 4, 0, 6, 2, 1]:
        x.set_value(float(p))
        env.evaluate()
        assert [t.get_value() for t in readers] == expected_cells([p]), p


RANDOM_CELL = ("Canvas Error! A canvas cell that may point at a random term cannot be read on a later layer: "
               "aggregate the random term over the scenarios first!\n")

# Each case builds in a child, expects the refusal (or none), and ends the environment.
REFUSALS = {
    "random term and later-layer term in one canvas": """
        attempt(lambda: e.canvas([r, agg]))
    """,
    "lifting a canvas that holds a random cell": """
        c = e.canvas([r, e.convert(1)])
        attempt(lambda: e.index([agg - 2], c))
    """,
    "indexing from a later layer an assignment whose random index sits on a later layer": """
        c = e.canvas([e.convert(v) for v in (3, 1, 4)])
        a = e.assignment(c, [[k + (agg - agg)]], [e.convert(9)])
        cells = [t.get_values() for t in a.to_1d()]
        rows = [[9.0 if p == int(ks) else v for p, v in enumerate((3, 1, 4))] for ks in k.get_values()]
        print("FOLLOWS", [list(col) for col in zip(*cells)] == rows, file=sys.stderr)
        later = e.aggregate_mean(r * agg)
        attempt(lambda: e.index([later - later], a))
    """,
}


@pytest.mark.parametrize("case", REFUSALS, ids=list(REFUSALS))
def test_refusals_of_the_layer_rules_leave_a_sound_environment(case):
    body = textwrap.indent(textwrap.dedent(REFUSALS[case]).strip("\n"), "    ")
    code = f"""
import sys
import tarvexdemo as tv

def attempt(call):
    try:
        call()
        print("BUILT", file=sys.stderr)
    except tv.PyExp as err:
        print("REFUSED", repr(str(err)), file=sys.stderr)

def main():
    e = tv.Env(True)
    r = e.continuous_uniform(0, 1)
    k = e.discrete_uniform(0, 2)
    agg = e.aggregate_mean(r)
{body}
    e.end()
    print("ENDED", file=sys.stderr)

main()
"""
    run = child_process(code)
    assert run.returncode == 0, run.stderr[-2000:]
    lines = run.stderr.splitlines()
    assert lines[-2:] == ["REFUSED " + repr(RANDOM_CELL), "ENDED"], run.stderr[-2000:]
    follows = [line for line in lines if line.startswith("FOLLOWS")]
    assert follows == (["FOLLOWS True"] if "FOLLOWS" in REFUSALS[case] else [])
