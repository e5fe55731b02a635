import pytest

import tarvexdemo as tv
from support import run_child_with_stderr


def value(term):
    return term.get_value()


AGGREGATE_NAMES = ["sum", "prod", "min", "argmin", "max", "argmax", "mean", "norm1", "norm2", "rmsv", "variance",
                   "standard_deviation", "sample_variance", "geometric_mean", "average_absolute_value"]


@pytest.mark.parametrize("name", AGGREGATE_NAMES + ["and", "or"])
def test_conditional_forms_exist_with_docstrings(name):
    doc = getattr(tv.Env, name.rstrip("_") + "_if").__doc__
    assert doc.count("conditioned on partition") == 1
    assert doc.count("conditioned on switch conditions") == 2
    assert doc.count("conditioned on interval conditions") == 2


def test_conditional_sum_over_switch_conditions(env):
    x = env.categorical(0, 2, 1)
    terms = env.convert([10, 20, 30])
    conds = [env.switch_condition(x, 3)] * 3
    assert value(env.sum_if(terms, conds, [0, 1, 1])) == 50
    assert value(env.sum_if(terms, conds, 0)) == 0
    assert value(env.sum_if(terms, conds, 1)) == 60


def test_conditional_sum_over_interval_conditions(env):
    x = env.continuous(0, 10, 4)
    terms = env.convert([1, 2, 3])
    conds = [env.interval_condition(x)] * 3
    assert value(env.sum_if(terms, conds, [0, 5, 0], [5, 9, 10])) == 4
    assert value(env.max_if(terms, conds, 0.0, 5.0)) == 3


def test_conditional_sum_over_a_partition(env):
    p = env.partition(2, 3, [1, 0, 1])
    terms = env.convert([5, 6, 7])
    assert value(env.sum_if(terms, p, 1)) == 12
    assert [value(v) for v in p.get_variables()] == [1, 0, 1]
    assert value(p.get_variable(1)) == 0


def test_conditional_list_length_error(env):
    x = env.categorical(0, 2)
    with pytest.raises(tv.PyExp) as info:
        env.sum_if(env.convert([1, 2, 3]), [env.switch_condition(x, 3)] * 2, [0, 1, 1])
    assert str(info.value) == "aggregate_if: Number of SwitchConditions must match number of Terms!\n"


def test_indicators(env):
    x = env.categorical(0, 10, 2)
    assert value(env.bool(env.switch_condition(x, 3), 2)) == 1
    assert value(env.bool(switchCondition=env.switch_condition(condition=x, match_index=3), index=1)) == 0
    assert value(env.bool(env.switch_condition(x, env.convert([5, 2])), 1)) == 1
    ic = env.interval_condition(x)
    assert value(env.bool(ic, 2.0, 5.0)) == 1
    assert value(env.bool(intervalCondition=ic, low=5, high=2)) == 0
    p = env.packing(3, 5, [0, 3, 1, 2, 3])
    assert value(env.bool(partition=p, item=1, index=3)) == 1
    assert isinstance(env.partition(numberOfPartitions=2, numberOfItems=2), tv.Partition)


def test_order_statistics_and_scalar_product(env):
    terms = env.convert([5, 2, 7])
    assert [value(t) for t in env.ith_smallest_value(0, terms)] == [2, 1]
    assert [value(t) for t in env.ith_largest_value(index=0, terms=terms)] == [7, 2]
    assert [value(t) for t in env.ith_smallest_value(env.convert(1), terms)] == [5, 0]
    assert [value(t) for t in env.ith_smallest_value(True, terms)] == [5, 0]
    assert value(env.scalar_product(env.convert([1, 2]), env.convert([3, 4]))) == 11


# (case, branches, value while the condition holds, value while it does not)
IF_FORMS = [
    ("terms", lambda e: (e.convert(3), e.convert(4.5)), 3, 4.5),
    ("int then, float otherwise", lambda e: (3, 4.5), 3, 4.5),
    ("float then, int otherwise", lambda e: (2.5, 1), 2.5, 1),
    ("Booleans", lambda e: (True, False), 1, 0),
    ("term then, int otherwise", lambda e: (e.convert(3), 0), 3, 0),
    ("int then, term otherwise", lambda e: (2**40, e.convert(1)), 2**40, 1),
]


@pytest.mark.parametrize("case, branches, when_true, when_false", IF_FORMS, ids=[f[0] for f in IF_FORMS])
def test_if_then_else(env, case, branches, when_true, when_false):
    then, otherwise = branches(env)
    assert value(env.if_(env.convert(1), then, otherwise)) == when_true
    assert value(env.if_(condition=env.convert(0), then=then, otherwise=otherwise)) == when_false


def test_switch_condition_keywords(env):
    x = env.categorical(0, 3)
    with pytest.raises(TypeError):
        env.switch_condition(condition=x, matches=3)
    assert isinstance(env.switch_condition(condition=x, matches=[x]), tv.SwitchCondition)


@pytest.mark.parametrize("cls", [tv.Constraint, tv.Partition, tv.SwitchCondition, tv.IntervalCondition])
def test_handle_classes_have_no_constructor(cls):
    with pytest.raises(TypeError):
        cls()


# Inputs that would corrupt the model or end the interpreter are refused before anything is built.
REFUSED = [
    ("if_ with a foreign condition", lambda e, o, p: e.if_(o.convert(1), 1, 2),
     "if_ operator on terms that do not share the same environment!\n"),
    ("bool over a foreign partition", lambda e, o, p: e.bool(o.partition(2, 2), 0, 0),
     "Bool operator on terms that do not share the same environment!\n"),
    ("bool with an item out of range", lambda e, o, p: e.bool(p, 5, 0),
     "Error in Partition! Item index is out of range\n"),
    ("get_variable out of range", lambda e, o, p: p.get_variable(3),
     "Error in Partition! Item index is out of range\n"),
    ("scalar product of unequal lengths", lambda e, o, p: e.scalar_product(e.convert([1]), e.convert([1, 2])),
     "ScalProd operator on vectors that do not match in size!\n"),
    ("scalar product of empty lists", lambda e, o, p: e.scalar_product([], []),
     "A scalar product needs two non-empty lists of terms of the same length!\n"),
    ("scalar product with a foreign term", lambda e, o, p: e.scalar_product([o.convert(1)], [e.convert(1)]),
     "ScalProd operator on terms that do not share the same environment!\n"),
    ("ith value over one term", lambda e, o, p: e.ith_smallest_value(0, [e.convert(1)]),
     "An i-th value needs at least two terms to choose from!\n"),
    ("ith value with a foreign term", lambda e, o, p: e.ith_largest_value(0, [e.convert(1), o.convert(2)]),
     "ith_value operator on terms that do not share the same environment!\n"),
    ("sum_if over a partition of another length", lambda e, o, p: e.sum_if(e.convert([1, 2]), p, 0),
     "createAggregator: Number of Partition items must match number of Terms!\n"),
    ("sum_if over a partition with a foreign term", lambda e, o, p: e.sum_if([o.convert(1)] * 3, p, 0),
     "aggregate_if operator on terms that do not share the same environment!\n"),
    ("sum with a foreign term", lambda e, o, p: e.sum([e.convert(1), o.convert(1)]),
     "Aggregate operator on terms that do not share the same environment!\n"),
    ("operator on two environments", lambda e, o, p: e.convert(1) + o.convert(1),
     "Created operator on two terms that do not belong to the same enviornment.\n"),
    ("function of a foreign term", lambda e, o, p: e.sqr(o.convert(1)),
     "Unary operator on term that does not belong to the invoking environment!\n"),
    ("partition without parts", lambda e, o, p: e.partition(0, 3),
     "Error in Partition Initialization!\nNumber of partitions and number of items must be positive\n"),
    ("packing below zero sets", lambda e, o, p: e.packing(-1, 3),
     "Error in Partition Initialization!\nNumber of partitions and number of items must be positive\n"),
    ("partition of one part, an item started in another", lambda e, o, p: e.partition(1, 3, [0, 1, 0]),
     "Error in Partition Initialization!\nInitial values must be in [0,numberPartitions-1] or [0,numberPackings]\n"),
    ("partition init of another length", lambda e, o, p: e.partition(4, 3, [0, 1]),
     "Error in Partition Initialization!\nNumber of initial values must match number of items\n"),
    ("removal lists of unequal lengths",
     lambda e, o, p: e.remove_categorical([e.convert(1)], p.get_variables(), [1]),
     "Error in Env::Remove_categorical!\nVector sizes do not match\n"),
    ("switch condition over a foreign term", lambda e, o, p: e.switch_condition(o.convert(1), 2),
     "switch_condition operator on terms that do not share the same environment!\n"),
    ("interval condition over a foreign term", lambda e, o, p: e.interval_condition(o.convert(1)),
     "interval_condition operator on terms that do not share the same environment!\n"),
]


@pytest.mark.parametrize("case, call, text", REFUSED, ids=[r[0] for r in REFUSED])
def test_refused_inputs_arrive_as_pyexp(case, call, text):
    e, o = tv.Env(), tv.Env()
    p = e.partition(2, 3)
    with pytest.raises(tv.PyExp) as info:
        call(e, o, p)
    assert str(info.value) == text
    e.end()
    o.end()


# The case value sqrt(x) moves by less than its parents' tolerance at each step and tells the
# condition nothing, until it has crept away from the value its case was filed under.
CREEPING_CASE_VALUE = """
import sys
import tarvexdemo as tv
e = tv.Env()
x = e.continuous(0, 10, 4)
k = e.categorical(0, 5, 2)
hit = e.bool(e.switch_condition(k, [k, e.sqrt(x)]), 1)
for kv in (3, 2):
    k.set_value(kv)
    e.evaluate()
for i in range(1, 40):
    x.set_value(4 + 2e-8 * i)
    e.evaluate()
seen = []
for xv, kv in [(9.0, 2), (9.0, 3), (4.0, 3), (4.0, 2)]:
    x.set_value(xv)
    k.set_value(kv)
    e.evaluate()
    seen.append(hit.get_value())
e.minimize_det(hit + x, 200)
print("RESULT", seen, round(x.get_value(), 3), file=sys.stderr)
"""


def test_a_case_value_that_creeps_below_the_tolerance_keeps_its_case():
    code, results, err = run_child_with_stderr(CREEPING_CASE_VALUE)
    assert code == 0, err[-400:]
    assert results == ["[0.0, 1.0, 0.0, 1.0] 0.0"]


def case_error(case, cases, of_a_partition=False):
    """The refusal of a case of a switch condition, or of a set of a partition (which names the set)."""
    second = (f"Set {case} is outside the partition's sets" if of_a_partition
              else f"Case {case} is outside the valid cases")
    return ("Conditional aggregator tied to a case of a switch condition that exceeds the number of cases for "
            f"that condition!\n{second} 0 to {cases - 1}\n")


# Every function that takes a case: (name, call with the case k, value while case 1 holds). The
# switch condition has the two case values 0 and 1 over an indicator that ranges over 0 .. 10;
# the partition has two parts and its only item lies in part 1.
CASE_TAKERS = [
    ("indicator", lambda e, sc, p, t, k: e.bool(sc, k), 1),
    ("sum_if with a case per term", lambda e, sc, p, t, k: e.sum_if(t, [sc], [k]), 7),
    ("sum_if with one case", lambda e, sc, p, t, k: e.sum_if(t, [sc], k), 7),
    ("max_if with a case per term", lambda e, sc, p, t, k: e.max_if(t, [sc], [k]), 7),
    ("mean_if with one case", lambda e, sc, p, t, k: e.mean_if(t, [sc], k), 7),
    ("indicator of a part", lambda e, sc, p, t, k: e.bool(p, 0, k), 1),
    ("sum_if over a part", lambda e, sc, p, t, k: e.sum_if(t, p, k), 7),
]


@pytest.mark.parametrize("case, call, holding", CASE_TAKERS, ids=[c[0] for c in CASE_TAKERS])
def test_cases_outside_the_case_values_are_refused(env, case, call, holding):
    x = env.categorical(0, 10, 5)
    sc = env.switch_condition(x, 2)
    p = env.partition(2, 1, [1])
    t = [env.convert(7)]
    for bad in (2, 5, -1):
        with pytest.raises(tv.PyExp) as info:
            call(env, sc, p, t, bad)
        assert str(info.value) == case_error(bad, 2, "part" in case)
    x.set_value(1)
    assert value(call(env, sc, p, t, 1)) == holding


# A decision that is a case value of an integer switch condition cannot be written outside its
# domain: such a write is refused and leaves the decision as it was, and the condition follows
# the writes inside the domain.
CASE_VALUE_OUTSIDE_THE_DOMAIN = """
import sys
import tarvexdemo as tv
e = tv.Env()
x = e.ordinal(1, 11, 9)
y = e.ordinal(1, 11, 1)
first = e.bool(e.switch_condition(x, [x, e.convert(1)]), 0)
second = e.bool(e.switch_condition(y, [e.convert(1), x]), 1)
seen = []
for xv, yv in [(-4, 1), (1, -4), (30, 30), (5, 30), (5, 5)]:
    for d, v in ((x, xv), (y, yv)):
        try:
            d.set_value(v)
        except tv.PyExp:
            pass
    e.evaluate()
    seen.append((x.get_value(), y.get_value(), first.get_value(), second.get_value()))
print("RESULT", seen, file=sys.stderr)
"""


def test_a_case_value_outside_its_decisions_domain_is_refused_and_the_condition_follows():
    code, results, err = run_child_with_stderr(CASE_VALUE_OUTSIDE_THE_DOMAIN)
    assert code == 0, err[-400:]
    assert results == ["[(9.0, 1.0, 1.0, 0.0), (1.0, 1.0, 1.0, 1.0), (1.0, 1.0, 1.0, 1.0), "
                       "(5.0, 1.0, 1.0, 0.0), (5.0, 5.0, 1.0, 1.0)]"]


# A partition into one set and a packing into none: every item in set 0, nothing to decide
# (case, build over three items).
ONE_SET = [
    ("partition(1, 3)", lambda e: e.partition(1, 3)),
    ("partition(1, 3, init)", lambda e: e.partition(1, 3, [0, 0, 0])),
    ("packing(0, 3)", lambda e: e.packing(0, 3)),
    ("packing(0, 3, init)", lambda e: e.packing(0, 3, [0, 0, 0])),
]

# (case, solve of a target): each kind of solve, short.
SOLVES = [
    ("minimize_det", lambda e, t: e.minimize_det(t, 30)),
    ("minimize", lambda e, t: e.minimize(t, 0.02)),
    ("maximize", lambda e, t: e.maximize(-t, 0.02)),
    ("multi_objective", lambda e, t: e.multi_objective([t], [10.0], [0.0], [False], 0.02)),
]


@pytest.mark.parametrize("solve", [s for _, s in SOLVES], ids=[c for c, _ in SOLVES])
@pytest.mark.parametrize("stochastic", [False, True], ids=["deterministic", "stochastic"])
@pytest.mark.parametrize("build", [b for _, b in ONE_SET], ids=[c for c, _ in ONE_SET])
def test_a_partition_into_one_set_holds_every_item_in_it(build, stochastic, solve):
    e = tv.Env(stochastic)
    try:
        x = e.continuous(0, 4, 1)
        sets = build(e)
        durations = e.convert([4, 3, 2])
        load = e.sum_if(durations, sets, 0)
        inside = [e.bool(sets, item, 0) for item in range(3)]
        items = sets.get_variables()
        solve(e, e.sqr(x - 2) + load)
        assert e.get_number_variables() == 1
        assert [v.get_value() for v in items] == [0, 0, 0]
        assert [load.get_value()] + [b.get_value() for b in inside] == [9, 1, 1, 1]
        with pytest.raises(tv.PyExp, match="Cannot set a decision to 1: it holds a whole number from 0 to 0"):
            items[1].set_value(1)
        items[1].set_value(0)
        e.evaluate()
        assert load.get_value() == 9
    finally:
        e.end()
