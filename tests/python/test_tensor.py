"""Tensors and canvases from Python: nested lists in and out, slices, index terms, assignments
and a model solved over a canvas assignment."""
import gc

import pytest

import tarvexdemo as tv
from support import raises_pyexp, run_child_with_stderr


def values(nested):
    if isinstance(nested, list):
        return [values(x) for x in nested]
    return nested.get_value()


def nest(depth, leaf):
    return leaf if depth == 0 else [nest(depth - 1, leaf)] * 2


@pytest.mark.parametrize("depth", range(1, 7))
def test_canvases_of_every_depth_read_back_as_given(env, depth):
    data = nest(depth, 2.5)
    assert values(getattr(env.canvas(data), f"to_{depth}d")()) == data
    terms = nest(depth, env.convert(4))
    assert values(getattr(env.canvas(terms), f"to_{depth}d")()) == nest(depth, 4)
    index = [env.convert(1)] * depth
    assert env.tensor(data)[index].get_value() == 2.5
    assert env.index(index, env.canvas(terms)).get_value() == 4


def test_data_kinds_follow_the_list_elements(env):
    i = env.convert(1)
    assert env.tensor([1, 2])[i].get_value() == 2
    assert env.tensor([1.5, 2.5])[i].get_value() == 2.5
    assert env.tensor([True, False])[i].get_value() == 0
    assert env.tensor([1, 2.5])[i].get_value() == 2.5


def test_indexing_forms(env):
    t = env.tensor([[1, 2], [3, 4]])
    one, zero = env.convert(1), env.convert(0)
    assert t[one, zero].get_value() == 3
    assert t[[one, zero]].get_value() == 3
    assert t[[[one, zero]]].get_value() == 3
    assert t.get([zero, one]).get_value() == 2
    assert env.tensor([5, 6])[one].get_value() == 6
    text = "Expected a list with exactly one inner list for this indexing style (e.g., Tensor[[idx1, idx2, ...]])."
    raises_pyexp(text, lambda: t[[[one], [zero]]])
    raises_pyexp(text, lambda: t[[1, 2]])
    with pytest.raises(TypeError):
        t[1]
    c = env.canvas([[1, 2], [3, 4]])
    assert c[one, zero].get_value() == 3
    assert c[[[zero, one]]].get_value() == 2
    with pytest.raises(TypeError):
        c[one]


# A 3 x 2 table indexed at x = 0 by u = round(-1 / x), undefined, beside an index in range and out of it.
INDEXED_CONTAINERS = {
    "data tensor": lambda e: e.tensor([[-3.0, 1.0], [2.0, 5.0], [4.0, 6.0]]),
    "tensor of terms": lambda e: e.tensor(e.convert([[-3.0, 1.0], [2.0, 5.0], [4.0, 6.0]])),
    "data canvas": lambda e: e.canvas([[-3.0, 1.0], [2.0, 5.0], [4.0, 6.0]]),
    "canvas of terms": lambda e: e.canvas(e.convert([[-3.0, 1.0], [2.0, 5.0], [4.0, 6.0]])),
}


@pytest.mark.parametrize("container", INDEXED_CONTAINERS)
@pytest.mark.parametrize("other", [2, -1, 1])
@pytest.mark.parametrize("undefined_first", [True, False], ids=["[u, i]", "[i, u]"])
def test_an_undefined_index_makes_the_cell_undefined_whatever_the_other_index(env, container, other,
                                                                                undefined_first):
    x = env.continuous(0, 1, 1)
    u = env.round(-1 / x)
    i = env.convert(other)
    cell = INDEXED_CONTAINERS[container](env)[[u, i] if undefined_first else [i, u]]
    x.set_value(0)
    env.evaluate()
    assert not cell.status_ok()
    x.set_value(1)
    env.evaluate()
    assert cell.status_ok()


def test_refusals_arrive_as_pyexp(env):
    raises_pyexp("Attempting to create Tensor with no elements!\n", lambda: env.tensor([]))
    raises_pyexp("Attempting to create Canvas with no elements!\n", lambda: env.canvas([]))
    raises_pyexp("Tensor creation requires the tensor to be an orthotope!\n", lambda: env.tensor([[1, 2], [3]]))
    c = env.canvas([[1, 2, 3], [4, 5, 6], [7, 8, 9]])
    raises_pyexp("Called to_1d on Canvas that is not 1-D!\n", c.to_1d)
    raises_pyexp("Tensor infeasible slice! Value out of bound\n", lambda: c.slice([0], [3]))
    raises_pyexp("Tensor infeasible slice! Dimension fixed twice\n", lambda: c.slice([0, 0], [1, 1]))
    raises_pyexp("Indexing Error: Number of indices does not match tensor dimensionality!\n",
                 lambda: c[env.convert(0), env.convert(0), env.convert(0)])
    raises_pyexp("Assignment Error! number of indices must match number of values to be assigned!",
                 lambda: env.assignment(c, [[env.convert(0), env.convert(0)]], []))
    with pytest.raises(TypeError):
        env.tensor([env.convert(1), 2])


def test_slices_share_cells(env):
    c = env.canvas([[env.convert(k + 4 * r) for k in range(4)] for r in range(3)])
    assert values(c.slice([0], [1]).to_1d()) == [4, 5, 6, 7]
    assert values(c.slice([1], [2]).to_1d()) == [2, 6, 10]
    assert values(env.canvas([[1.0, 2.0], [3.0, 4.0]]).slice([1], [0]).to_1d()) == [1.0, 3.0]


def test_assignment_follows_its_index(env):
    c = env.canvas([env.convert(1), env.convert(2), env.convert(3)])
    x = env.continuous(0, 5, 0)
    back = env.assignment(c, [[x]], [env.convert(9)]).to_1d()
    assert values(back) == [9, 2, 3]
    assert values(c.to_1d()) == [1, 2, 3]
    x.set_value(2.0)
    env.evaluate()
    assert values(back) == [1, 2, 9]
    x.set_value(5.0)
    env.evaluate()
    assert values(back) == [1, 2, 3]


def test_matrix_operations(env):
    a = env.convert([[1, 2, 3], [4, 5, 6]])
    b = env.convert([[7, 8], [9, 10], [11, 12]])
    assert values(env.matrix_multiplication(a, b)) == [[58, 64], [139, 154]]
    assert values(env.matrix_transpose(a)) == [[1, 4], [2, 5], [3, 6]]
    raises_pyexp("Incompatible matrices for multiplication!\n", lambda: env.matrix_multiplication(a, a))


def test_tensors_and_canvases_keep_their_environment_alive():
    def build():
        e = tv.Env()
        return e.tensor([1.0, 2.0]), e.canvas([3.0, 4.0]), e.convert(1)

    tensor, canvas, one = build()
    gc.collect()
    assert tensor[one].get_value() == 2.0
    assert canvas[one, ].get_value() == 4.0


def test_a_model_over_a_canvas_assignment_is_solved(env):
    costs = env.canvas([5, 3, 8, 1, 7])
    x = env.categorical(0, 4, 0)
    cleared = env.assignment(costs, [[x]], [env.convert(0)])
    total = env.sum(cleared.to_1d())
    assert env.minimize_det(total, 20) == 16
    assert x.get_value() == 2


# A canvas index keeps a copy per reduced scenario even over deterministic cells and indices;
# as the objective of a solve in a stochastic model it is evaluated like any deterministic term.
CANVAS_IN_A_STOCHASTIC_MODEL = """
import sys
import tarvexdemo as tv
for solve in ("minimize_det", "maximize", "constrained"):
    e = tv.Env(True)
    x = e.categorical(0, 4, 0)
    costs = e.canvas([5, 3, 8, 1, 7])
    noise = e.aggregate_mean(e.discrete_uniform(0, 4) * 0)
    if solve == "minimize_det":
        best = e.minimize_det(costs[x,] + noise, 30)
    elif solve == "maximize":
        best = e.maximize(costs[x,], 0.3)
    else:
        e.enforce_leq(costs[x,], 4)
        e.enforce_geq(x, 2)
        best = e.minimize_det(x, 30)
    print("RESULT", solve, best, x.get_value(), file=sys.stderr)
"""


def test_a_canvas_index_is_the_objective_of_a_stochastic_model():
    code, results, err = run_child_with_stderr(CANVAS_IN_A_STOCHASTIC_MODEL)
    assert code == 0, err[-400:]
    assert results == ["minimize_det 1.0 3.0", "maximize 8.0 2.0", "constrained 3.0 3.0"]
