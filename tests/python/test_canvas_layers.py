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


# Every way to read a cell by an index term: an index term over a canvas and over a tensor (Env.index
# and the handles' []), and an index over an assignment's canvas.
READS = {
    "Env.index over a canvas": lambda e, cells, i: e.index([i], e.canvas(cells)),
    "Canvas[]": lambda e, cells, i: e.canvas(cells)[[i]],
    "Env.index over a tensor": lambda e, cells, i: e.index([i], e.tensor(cells)),
    "Tensor[]": lambda e, cells, i: e.tensor(cells)[[i]],
    "Env.index over an assignment": lambda e, cells, i: e.index(
        [i], e.assignment(e.canvas(cells), [[e.convert(0)]], [cells[0]])),
}


def test_the_table_of_reads_holds_every_indexed_kind():
    """Every class of the module that is indexed has its [] in the table."""
    indexed = {n for n in dir(tv) if isinstance(getattr(tv, n), type) and "__getitem__" in vars(getattr(tv, n))}
    assert {f"{n}[]" for n in indexed} <= set(READS)


@pytest.mark.parametrize("read", READS, ids=list(READS))
def test_a_random_index_below_its_cells_layer_reads_each_scenarios_cell(env, read):
    """Cells on layer 1 (one over a statistic of the scenarios), a random index on layer 0: each
    scenario reads the cell its index names. The index read the one value it held on layer 1, the
    same cell in every scenario."""
    env.seed(121)
    d = env.continuous(0, 1, 0.25)
    i = env.discrete_uniform(0, 1)
    top = env.aggregate_relative_frequency_leq(i, 1.5) * 0 + 0.5
    picked = READS[read](env, [top, d], i)
    env.evaluate()
    assert [(0.5, 0.25)[int(k)] for k in i.get_values()] == picked.get_values()


def test_a_random_tensor_cell_read_by_an_index_of_a_later_layer_is_refused(env):
    """A random cell holds one scenario's value on a later layer: an index there would read it in
    every scenario. Refused as a canvas refuses it, and the model ends cleanly."""
    n = env.normal(0, 1)
    i = env.discrete_uniform(0, 1) + later_layer(env)
    with pytest.raises(tv.PyExp, match="random term cannot be read by an index on a later layer"):
        env.tensor([n, n * 2])[[i]]
    env.evaluate()
