"""A term's kind (random or not) is the model's: the values its operands hold when it is built do not
decide it. A canvas that an assignment moves cells of reads random wherever a row may bring a random
term, however the rows stood at its build."""
import pytest

import tarvexdemo as tv
from demo import quiet


def readers(e, c):
    """Every way a canvas of two cells (1 x 2) is read, by name: the canvas handle's methods that give
    terms, indexing, and the environment's index."""
    at = [e.convert(0), e.convert(1)]
    return {
        "__getitem__": c[at],
        "get": c.get(at),
        "index": e.index(at, c),
        "to_2d": c.to_2d()[0][1],
        "slice": c.slice([0], [0]).to_1d()[1],
        "get over a decision": c.get([e.convert(0), e.ordinal(0, 1, 1)]),
    }


CANVAS_READERS = {"get", "slice", "to_2d"}  # the Canvas methods the table reads through (to_Nd: one shape)


def test_the_readers_take_every_method_of_a_canvas():
    methods = {n for n in vars(tv.Canvas) if not n.startswith("_")}
    assert {m for m in methods if not m.startswith("to_")} | {"to_2d"} == CANVAS_READERS


def assigned(e, covering, chained):
    """A canvas [[random, 2]] with a row assigning 5 to the cell a decision names: at the random cell
    (covering) or the other; chained: that canvas assigned again, at the other cell."""
    d = e.normal(0, 1)
    c = e.canvas([[d, e.convert(2)]])
    row = e.ordinal(0, 1, 0 if covering else 1)
    a = e.assignment(c, [[e.convert(0), row]], [e.convert(5)])
    if chained:
        a = e.assignment(a, [[e.convert(0), e.convert(1)]], [e.convert(7)])
    return a, row


def kinds(covering, chained, move):
    """Each reader's kind and reading, after the row moved there (move) or not."""
    with quiet():
        e = tv.Env(True)
        e.seed(4)
        a, row = assigned(e, covering, chained)
        read = readers(e, a)
        if move is not None:
            row.set_value(move)
        e.evaluate()
        got = {n: (t.is_deterministic(), t.get_value() if t.is_deterministic() else len(t.get_values()))
               for n, t in read.items()}
        e.end()
    return got


@pytest.mark.parametrize("chained", [False, True])
def test_a_canvas_an_assignment_moves_reads_random_wherever_its_rows_stood_at_the_build(chained):
    """Built with the row on the random cell or off it, every reader is random (500 values), before and
    after the row moves, as a build with the row where it ends reads."""
    seen = {(covering, move): kinds(covering, chained, move) for covering in (True, False) for move in (None, 0, 1)}
    for (covering, move), got in seen.items():
        ends = covering if move is None else move == 0
        assert got == seen[(ends, None)], (covering, move)
        assert all(det is False for det, _ in got.values()), got
