import contextlib
import io
import math
import re

import pytest

import tarvexdemo as tv
from support import FailingAt, call_outcome, env_methods_whose_signature_has, raises_pyexp, reading, write_doubles


def test_new_environment(env):
    assert env.version() == "Mervale Tarvex Version 2.1.0"
    assert env.get_number_variables() == 0
    assert env.get_number_constraints() == 0
    assert env.get_number_evaluations() == 0
    assert env.get_status() == tv.unoptimized


CONTINUOUS_EMPTY = "Error creating continuous variable: Specified interval is empty!\n"
CONTINUOUS_INIT = "Error creating continuous variable: Intialization value is not in the given interval!\n"
CATEGORICAL_EMPTY = "Error creating categorical variable: No integer values in interval!\n"
CATEGORICAL_INIT = "Error creating categorical variable: Intialization value is not feasible!\n"
ALLOWED_EMPTY = ("Error creating categorical variable: Each decision variable must have at least one "
                 "allowed value!\n")
ALLOWED_INIT = ("Error creating categorical variable: Initialization value is not integer feasible in the "
                "allowed vector!\n")
ORDINAL_EMPTY = "Error creating ordinal variable: No integer values in interval!\n"
CATEGORICAL_INEXACT = ("Error creating categorical variable: Bounds, allowed values and initialization value must "
                       "lie within -9007199254740991 to 9007199254740991 (2^53 - 1), the whole numbers a decision "
                       "holds exactly!\n")
ORDINAL_INEXACT = ("Error creating ordinal variable: Bounds and initialization value must lie within "
                   "-9007199254740991 to 9007199254740991 (2^53 - 1), the whole numbers a decision holds exactly!\n")
INFINITE_BOUNDS = "Error creating variable: The bounds must be finite numbers whose difference is finite!\n"
B = 2**53

# (case, declaration, start value, number of decision variables it adds)
DECLARATIONS = [
    ("continuous", lambda e: e.continuous(0, 1), 0, 1),
    ("continuous with init", lambda e: e.continuous(0, 1, 1), 1, 1),
    ("continuous of one point is a constant", lambda e: e.continuous(2, 2), 2, 0),
    ("continuous by keywords", lambda e: e.continuous(low=-1, high=1, init=0.5), 0.5, 1),
    ("categorical rounds inward", lambda e: e.categorical(0.5, 3.5), 1, 1),
    ("categorical of one integer", lambda e: e.categorical(2.5, 3.5), 3, 0),
    ("categorical init rounded", lambda e: e.categorical(0, 5, 2.5), 3, 1),
    ("categorical init 5.4", lambda e: e.categorical(0, 5, 5.4), 5, 1),
    ("categorical int init", lambda e: e.categorical(0, 10, 7), 7, 1),
    ("categorical allowed, positional", lambda e: e.categorical(0, 10, [7, 3, 3, 12, -1]), 3, 1),
    ("categorical allowed by keyword", lambda e: e.categorical(0, 10, allowed=[4, 9]), 4, 1),
    ("categorical allowed with init", lambda e: e.categorical(0, 10, [3, 7], 7), 7, 1),
    ("categorical allowed init rounded", lambda e: e.categorical(0, 10, [3, 7], 6.6), 7, 1),
    ("categorical one allowed value", lambda e: e.categorical(0, 10, [4, 4]), 4, 0),
    ("categorical by keywords", lambda e: e.categorical(low=0, high=3, init=2), 2, 1),
    ("ordinal", lambda e: e.ordinal(1, 4), 1, 1),
    ("ordinal init clamped high", lambda e: e.ordinal(0, 10, 12), 10, 1),
    ("ordinal init clamped low", lambda e: e.ordinal(0, 10, -3), 0, 1),
    ("ordinal up to 2^53 - 1", lambda e: e.ordinal(B - 10, B - 1, B - 1), B - 1, 1),
    ("categorical down to -2^53 + 1", lambda e: e.categorical(-B + 1, 0, [-B + 1, -5]), -B + 1, 1),
]


@pytest.mark.parametrize("case, declare, start, added", DECLARATIONS, ids=[d[0] for d in DECLARATIONS])
def test_declarations(env, case, declare, start, added):
    x = declare(env)
    assert isinstance(x, tv.Term)
    assert x.get_value() == start
    assert env.get_number_variables() == added


# An integer domain computes as integers whether it has one value (a constant) or more (a
# decision), and however its value was written: 3 ^ x is the exact 9, and 2 + (2^53 + 1) is not
# rounded to a double on its way back down by 2^53 (case, declaration, value written by set_value).
INTEGER_DOMAINS = [
    ("categorical allowed one value, with start", lambda e: e.categorical(2, 2, [2], 2), 2),
    ("categorical allowed filtered to one, with start", lambda e: e.categorical(-3, 5, [2], 2), 2),
    ("categorical allowed one value", lambda e: e.categorical(-3, 5, [2]), 2),
    ("categorical of one point, with start", lambda e: e.categorical(2, 2, 2), 2),
    ("categorical of one point", lambda e: e.categorical(1.5, 2.5), 2),
    ("ordinal of one point, with start", lambda e: e.ordinal(2, 2, 2), 2),
    ("ordinal of one point", lambda e: e.ordinal(2, 2), 2),
    ("categorical of one point set by a float", lambda e: e.categorical(2, 2), 2.0),
    ("ordinal of one point set by a float", lambda e: e.ordinal(2, 2, 2), 2.0),
    ("categorical allowed one value set by a float", lambda e: e.categorical(-3, 5, [2], 2), 2.0),
    ("categorical of one point set within the tolerance", lambda e: e.categorical(2, 2, 2), 2 + 5e-9),
    ("categorical decision set by a float", lambda e: e.categorical(-3, 5, [-2, 2, 3], 3), 2.0),
    ("ordinal decision set by a float", lambda e: e.ordinal(0, 5, 4), 2.0),
]


@pytest.mark.parametrize("stochastic", [False, True])
@pytest.mark.parametrize("case, declare, written", INTEGER_DOMAINS, ids=[d[0] for d in INTEGER_DOMAINS])
def test_an_integer_domain_computes_as_integers(case, declare, written, stochastic):
    e = tv.Env(stochastic)
    try:
        x = declare(e)
        terms = [3 ^ x, (x + (B + 1)) - B]
        start = int(x.get_value())
        built = [t.get_value() for t in terms]
        x.set_value(written)
        e.evaluate()
        assert (built, [t.get_value() for t in terms]) == ([3**start, start + 1], [9, 3])
    finally:
        e.end()


# A domain left with one value refuses what a wider domain refuses, with the same text, and keeps
# its value (case, declaration, value given, the domain the refusal names; None: not a number).
ONE_VALUE_REFUSALS = [
    (f"{name} set to {value!r}", declare, value, domain)
    for name, declare, domain in [
        ("categorical(2, 2)", lambda e: e.categorical(2, 2), "a whole number from 2 to 2"),
        ("ordinal(2, 2, 2)", lambda e: e.ordinal(2, 2, 2), "a whole number from 2 to 2"),
        ("categorical(-3, 5, [2], 2)", lambda e: e.categorical(-3, 5, [2], 2), "one of 2"),
        ("continuous(2, 2)", lambda e: e.continuous(2, 2), "a number from 2 to 2"),
        ("continuous(2, 2, 2)", lambda e: e.continuous(2, 2, 2), "a number from 2 to 2"),
    ]
    for value in [2.5, 3, -7, 1e300, 2**62, float("nan"), float("inf")]
]


@pytest.mark.parametrize("stochastic", [False, True], ids=["deterministic", "stochastic"])
@pytest.mark.parametrize("case, declare, value, domain", ONE_VALUE_REFUSALS, ids=[r[0] for r in ONE_VALUE_REFUSALS])
def test_a_domain_with_one_value_refuses_other_values_as_a_wider_domain_does(case, declare, value, domain, stochastic):
    e = tv.Env(stochastic)
    try:
        x = declare(e)
        # exact over integers; a real point computes as the real 2
        shifted = (x + (B + 1)) - B if "continuous" not in case else x * 1.5
        wider = e.categorical(-3, 5, 2)
        if not math.isfinite(value):
            text = "Cannot set a decision to a value that is not a finite number\n"
        else:
            text = "Cannot set a decision to %s: it holds %s\n" % (repr(value) if isinstance(value, float) else value,
                                                                    domain)
            with pytest.raises(tv.PyExp, match="Cannot set a decision to "):
                wider.set_value(value if value != 3 else 7)
        raises_pyexp(text, lambda: x.set_value(value))
        e.evaluate()
        assert (x.get_value(), shifted.get_value()) == (2, 3)
    finally:
        e.end()


# Every decision kind's domain of one value (None: the kind has none) as handles to set, with a wider
# domain of the same kind, and the one value. The kinds are the methods that build decisions (those
# taking a start value): a new kind fails the test until it is listed here.
ONE_VALUE_DOMAINS = {
    "continuous": (lambda e: [e.continuous(2, 2)], lambda e: [e.continuous(2, 3)], 2),
    "ordinal": (lambda e: [e.ordinal(2, 2), e.ordinal(1.5, 2, 2)], lambda e: [e.ordinal(2, 5)], 2),
    "categorical": (lambda e: [e.categorical(2, 2), e.categorical(-3, 5, [2], 2)],
                    lambda e: [e.categorical(2, 5), e.categorical(-3, 5, [2, 4])], 2),
    "permutation": (lambda e: [h for p in (e.permutation(1), e.permutation([0]))
                               for h in p.get_permutation() + p.get_permutation_inverse()],
                    lambda e: e.permutation(2).get_permutation(), 0),
    "partition": (lambda e: e.partition(1, 3).get_variables(), lambda e: e.partition(2, 3).get_variables(), 0),
    "packing": None,  # a set an item may be in or not: two values at least
    "convex_combination": None,  # refused with fewer than two weights
}


def refusal(call):
    with pytest.raises(tv.PyExp) as info:
        call()
    return str(info.value)


def test_every_decision_kind_is_listed_with_its_one_value_domain():
    assert set(ONE_VALUE_DOMAINS) == env_methods_whose_signature_has("init:")


# Set to a value outside it, a one-value domain refuses it as a wider domain of its kind does and
# keeps its value, read back and through a solve.
@pytest.mark.parametrize("stochastic", [False, True], ids=["deterministic", "stochastic"])
@pytest.mark.parametrize("kind", [k for k, v in ONE_VALUE_DOMAINS.items() if v is not None])
def test_a_one_value_domain_of_every_kind_refuses_other_values(kind, stochastic):
    one, wider, only = ONE_VALUE_DOMAINS[kind]
    e = tv.Env(stochastic)
    try:
        handles, others = one(e), wider(e)
        below = refusal(lambda: others[0].set_value(only - 1))
        for h in handles:
            for value in [only + 1, only + 0.5, only - 1, only + 2, math.nan]:
                text = refusal(lambda: h.set_value(value))
                if value == only - 1 and h is handles[0]:
                    assert text.split(" from ")[0].split(":")[0] == below.split(" from ")[0].split(":")[0]
            h.set_value(only)
        y = e.continuous(-5, 5, 3)
        e.minimize_det(e.sum([e.sqr(y)] + [e.sqr(h - (only + 1)) for h in handles]), 200)
        assert [h.get_value() for h in handles] == [only] * len(handles)
    finally:
        e.end()


# Values within 1e-8 of a decision's domain: each is taken as the domain value it is that close to
# (case, declaration, value given, value taken).
NEAR_THE_DOMAIN = [
    ("continuous(0, 1) below 0", lambda e: e.continuous(0, 1, 0.5), -9e-9, 0),
    ("continuous(0, 1) above 1", lambda e: e.continuous(0, 1, 0.5), 1 + 9e-9, 1),
    ("categorical over 3, 7, 9 below 7", lambda e: e.categorical(0, 10, [3, 7, 9], 3), 6.999999999999, 7),
    ("ordinal above 7", lambda e: e.ordinal(0, 10, 5), 7.000000001, 7),
    ("categorical(1, 3) above 3", lambda e: e.categorical(1, 3, 1), 3 + 5e-9, 3),
    ("ordinal(-5, -0.5) below -1", lambda e: e.ordinal(-5, -0.5, -3), -1 - 5e-9, -1),
]


@pytest.mark.parametrize("way", ["set_value", "initialize_solution"])
@pytest.mark.parametrize("case, declare, value, taken", NEAR_THE_DOMAIN, ids=[d[0] for d in NEAR_THE_DOMAIN])
def test_a_value_within_the_tolerance_of_a_domain_is_taken_as_that_domain_value(env, tmp_path, way, case, declare,
                                                                               value, taken):
    d = declare(env)
    offset = d - taken
    # defined wherever the decision is within its domain
    inside = env.log(offset + 1e-7)
    if way == "set_value":
        d.set_value(value)
        env.evaluate()
    else:
        write_doubles(str(tmp_path / "start"), [value])
        env.initialize_solution(str(tmp_path / "start"))
        env.minimize_det(inside, 1, lowerBound=100)  # the bound holds at the start: no search
    assert (d.get_value(), reading(offset), inside.status_ok()) == (taken, (True, 0), True)


DECLARATION_ERRORS = [
    ("continuous empty", lambda e: e.continuous(2, 1), CONTINUOUS_EMPTY),
    ("continuous init outside", lambda e: e.continuous(0, 1, 1.5), CONTINUOUS_INIT),
    ("categorical no integer", lambda e: e.categorical(3.2, 3.8), CATEGORICAL_EMPTY),
    ("categorical init outside", lambda e: e.categorical(0, 5, -0.5), CATEGORICAL_INIT),
    ("allowed all outside", lambda e: e.categorical(0, 10, [12, -1]), ALLOWED_EMPTY),
    ("allowed init not allowed", lambda e: e.categorical(0, 10, [3, 7], 5), ALLOWED_INIT),
    ("allowed empty before init", lambda e: e.categorical(0, 10, [], 3), ALLOWED_EMPTY),
    ("allowed with inverted range", lambda e: e.categorical(5, 1, [3]), ALLOWED_EMPTY),
    ("ordinal no integer", lambda e: e.ordinal(0.2, 0.8), ORDINAL_EMPTY),
    # whole numbers a decision would not hold exactly (2^53 + 1 reaches the library as 2^53)
    ("categorical near 2^63", lambda e: e.categorical(2**63 - 512, 2**63 - 1), CATEGORICAL_INEXACT),
    ("categorical bound 2^53 + 1", lambda e: e.categorical(B - 5, B + 1), CATEGORICAL_INEXACT),
    ("categorical bound 2^53", lambda e: e.categorical(B - 5, B), CATEGORICAL_INEXACT),
    ("categorical allowed 2^53 + 1", lambda e: e.categorical(0, 2**60, [3, B + 1]), CATEGORICAL_INEXACT),
    ("categorical allowed -2^53 - 1", lambda e: e.categorical(-2**60, 0, [-3, -B - 1], -3), CATEGORICAL_INEXACT),
    ("categorical start 2^53 + 1", lambda e: e.categorical(0, 10, B + 1), CATEGORICAL_INEXACT),
    ("ordinal bound 2^53 + 2", lambda e: e.ordinal(B - 5, B + 2, B + 1), ORDINAL_INEXACT),
    ("ordinal bound -2^53", lambda e: e.ordinal(-B, 0), ORDINAL_INEXACT),
    ("ordinal start 2^60", lambda e: e.ordinal(0, 10, 2**60), ORDINAL_INEXACT),
    # a point at infinity as a range reaching it
    ("continuous of the point inf", lambda e: e.continuous(math.inf, math.inf), INFINITE_BOUNDS),
    ("continuous of the point -inf", lambda e: e.continuous(-math.inf, -math.inf, -math.inf), INFINITE_BOUNDS),
    ("continuous up to inf", lambda e: e.continuous(0, math.inf), INFINITE_BOUNDS),
]


@pytest.mark.parametrize("case, declare, text", DECLARATION_ERRORS, ids=[d[0] for d in DECLARATION_ERRORS])
def test_declaration_errors_arrive_as_pyexp(env, case, declare, text):
    raises_pyexp(text, lambda: declare(env))
    assert env.get_number_variables() == 0


ORDINAL_INIT = "Error creating ordinal variable: Intialization value is not feasible!\n"
CONVEX_INIT = ("Initialization of convex combination fails as initialization vector contains values outisde of "
               "[0,1]!\n")
# (method, parameter, with allowed values) -> the first line of the refusal of a NaN there
NAN_FIRST_LINES = {
    ("continuous", "low", False): CONTINUOUS_EMPTY, ("continuous", "high", False): CONTINUOUS_EMPTY,
    ("continuous", "init", False): CONTINUOUS_INIT,
    ("categorical", "low", False): CATEGORICAL_EMPTY, ("categorical", "high", False): CATEGORICAL_EMPTY,
    ("categorical", "init", False): CATEGORICAL_INIT,
    ("categorical", "low", True): ALLOWED_EMPTY, ("categorical", "high", True): ALLOWED_EMPTY,
    ("categorical", "init", True): ALLOWED_INIT,
    ("ordinal", "low", False): ORDINAL_EMPTY, ("ordinal", "high", False): ORDINAL_EMPTY,
    ("ordinal", "init", False): ORDINAL_INIT,
    ("convex_combination", "init", False): CONVEX_INIT,
}
NAN_NAMED = {"low": "The lower bound", "high": "The upper bound", "init": "The initial value"}
NAN_ARGUMENTS = {"low": 0, "high": 5, "init": 2, "allowed": [1, 2, 3]}


def decision_forms():
    """(method, the parameters of one overload) of every decision with a start value ("init")."""
    for name in sorted(env_methods_whose_signature_has("init:")):
        for line in getattr(tv.Env, name).__doc__.splitlines():
            match = re.match(r"^(?:\d+\. )?" + name + r"\(self: tarvexdemo\.Env, (.*)\) -> ", line)
            if match:
                yield name, [p.split(": ") for p in match.group(1).split(", ")]


def nan_placements():
    """(method, arguments, the NaN's parameter, with allowed values) for each real a decision takes."""
    for name, params in decision_forms():
        names = [n for n, _ in params]
        for i, (param, kind) in enumerate(params):
            if kind not in ("float", "list[float]"):
                continue
            arguments = [NAN_ARGUMENTS.get(n) for n in names]
            arguments[i] = [math.nan, 0.5, 0.5] if kind == "list[float]" else math.nan
            yield pytest.param(name, arguments, param, "allowed" in names, id=f"{name}({', '.join(names)}): {param}")


def test_every_real_of_a_decision_has_its_nan_refusal():
    assert {(p.values[0], p.values[2], p.values[3]) for p in nan_placements()} == set(NAN_FIRST_LINES)


# A bound or start that is NaN (a gap in the data) is refused saying so, after the first line the
# check that meets it gives.
@pytest.mark.parametrize("name, arguments, param, allowed", list(nan_placements()))
def test_a_decision_bound_or_start_that_is_nan_is_refused_as_nan(env, name, arguments, param, allowed):
    first = NAN_FIRST_LINES[name, param, allowed]
    named = "The initial weight 0" if name == "convex_combination" else NAN_NAMED[param]
    second = " is NaN: a decision's " + ("initial value must be a number.\n" if name == "convex_combination" else
                                         "bounds and initial value must be numbers.\n")
    raises_pyexp(first + named + second, lambda: getattr(env, name)(*arguments))
    assert env.get_number_variables() == 0


def test_library_error_is_also_an_exception(env):
    with pytest.raises(Exception) as info:
        env.continuous(2, 1)
    assert type(info.value) is tv.PyExp


@pytest.mark.parametrize(
    "call",
    [
        lambda e: e.seed(1.5),
        lambda e: e.set_parallel_coordination_parameters(1.0),
        lambda e: e.minimize_det(e.continuous(0, 1), 1.5),
        lambda e: e.continuous("0", 1),
        lambda e: e.continuous(0),
        lambda e: e.leq(term_a=e.convert(1), term_b=2),
        lambda e: e.freeze_term(t=e.convert(1)),
        lambda e: e.categorical(0, 10, [1.5, 2]),
        lambda e: e.sum([1, 2]),
        lambda e: e.seed(),
        lambda e: e.sum(e.convert(1)),
        lambda e: e.abs(e.convert(1), "2"),
        lambda e: e.power(e.convert(2), exp=2),
        lambda e: e.enforce(e.convert(1)),
        lambda e: e.and_([e.leq(e.convert(1), 2), e.convert(1)]),
    ],
    ids=["seed float", "one coordination argument", "float step limit", "str bound", "missing bound",
         "keywords of a comparison", "keyword of positional-only", "float allowed value", "numbers to sum",
         "seed missing", "term to sum", "str operand", "unknown keyword", "term as constraint",
         "mixed list"],
)
def test_unaccepted_arguments_raise_type_error(env, call):
    with pytest.raises(TypeError):
        call(env)


def test_int_reaches_float_only_methods(env):
    assert env.continuous(0, 10, 3).get_value() == 3
    env.set_report(1)
    env.set_local_improvement_size(1)


def test_convert_forms(env):
    big = 2**53
    assert env.convert(True).get_value() == 1
    assert env.convert(2.5).get_value() == 2.5
    ints = env.convert([big + 1, big])
    assert (ints[0] - ints[1]).get_value() == 1  # integer constants keep every digit
    mixed = env.convert([big + 1, 0.5])
    assert (mixed[0] - env.convert(float(big))).get_value() == 0  # the mixed list holds reals
    assert [t.get_value() for t in env.convert([True, False])] == [1, 0]
    nested = env.convert([[1, 2], [], [3]])
    assert [[t.get_value() for t in row] for row in nested] == [[1, 2], [], [3]]
    deep = env.convert([[[[[[7.5]]]]]])
    assert deep[0][0][0][0][0][0].get_value() == 7.5
    assert env.convert([]) == []
    with pytest.raises(TypeError):
        env.convert([[[[[[[1]]]]]]])
    with pytest.raises(TypeError):
        env.convert("1")


def test_constraint_construction_and_posting(env):
    x = env.continuous(0, 10, 5)
    forms = [env.leq(x, 3), env.lt(3, x), env.geq(x, 2.5), env.gt(x, x), env.eq(True, x), env.neq(x, 2**40)]
    assert all(isinstance(c, tv.Constraint) for c in forms)
    assert env.get_number_constraints() == 0
    env.enforce(forms[0])
    env.enforce(constraint=forms[1], name="named")
    env.enforce_leq(term_a=x, term_b=3)
    env.enforce_geq(x, 1, "low")
    env.enforce_neq(2.5, x)
    assert env.get_number_constraints() == 5
    env.unenforce(constraint=forms[0])
    assert env.get_number_constraints() == 4


def test_constraint_penalties_through_summary_terms(env):
    x = env.continuous(0, 10, 5)
    assert env.infeasbility().get_value() == 0
    assert env.fulfills_all_constraints_posted_so_far().get_value() == 1
    env.enforce_leq(x, 3)
    assert env.infeasbility().get_value() > 0
    assert env.fulfills_all_constraints_posted_so_far().get_value() == 0
    assert not hasattr(env, "infeasibility")


def test_and_or_overloads(env):
    x = env.continuous(0, 10, 5)
    assert isinstance(env.and_([]), tv.Constraint)
    assert isinstance(env.or_([env.leq(x, 1), env.geq(x, 2)]), tv.Constraint)
    assert isinstance(env.and_([x, x]), tv.Term)
    assert env.or_([x < 1, x > 4]).get_value() == 1


def test_freeze_and_unfreeze(env):
    x = env.continuous(0, 1)
    y = env.continuous(0, 1)
    env.freeze_term(x)
    assert env.get_number_variables() == 1
    raises_pyexp("You cannot freeze the same variable multiple times!", lambda: env.freeze_term(x))
    env.unfreeze_terms([x])
    raises_pyexp("Cannot reinstall variable that is currently installed!\nThe decision is not frozen: unfreeze_term "
                 "takes back only a decision that freeze_term froze and that is not unfrozen yet\n",
                 lambda: env.unfreeze_term(y))
    env.freeze_terms([x, y])
    assert env.get_number_variables() == 0
    env.unfreeze_term(x)
    assert env.get_number_variables() == 1


def test_variable_hints_need_a_variable(env):
    c = env.continuous(1, 1)
    x = env.categorical(0, 3)
    for call in (lambda: env.variable_priority(c, x), lambda: env.variable_block(c, x),
                 lambda: env.variable_assignment_preference(c, x, x)):
        raises_pyexp("Must provide a variable to set variable priority!", call)
    env.variable_priority(x, env.convert(2))
    env.variable_block(x, x > 2)
    env.variable_assignment_preference(x, env.convert(1), x < 1)
    env.remove_categorical(x > 5, x, 3)
    env.remove_categorical([x > 5], [x], [2])


def remove_from(target):
    """A removal from target(e, x) whose condition is false at every best a solve records; the
    term joins the objective."""
    def build(e, x):
        term, value = target(e, x)
        e.remove_categorical(e.convert(0) > 0.5, term, value)
        return term
    return build


def resolve_after_the_condition_turned(e, x):
    """The first solve withdraws 3 while the condition is false; the next starts with it true."""
    k = e.convert(0)
    e.remove_categorical(k > 0.5, x, 3)
    e.minimize_det(e.sqr(x - 3), 200)
    k.set_value(1)
    return k


def frozen(e, x):
    y = e.categorical(0, 5, 1)
    e.freeze_term(y)
    return y, 2


# x in 0..5, whose best is 3 (with the other term at its least), and removals: from terms the search
# does not set as a categorical decision, which change nothing, and from x, which last for the solve
# that makes them. (case, build(e, x), the values x may end at)
REMOVALS = [
    ("from a constant", remove_from(lambda e, x: (e.convert(2), 2)), {3}),
    ("from a computed term", remove_from(lambda e, x: (e.min([x, e.convert(0)]), 0)), {3}),
    ("from a frozen decision", remove_from(frozen), {3}),
    ("from a permutation's position", remove_from(lambda e, x: (e.permutation(2).get_permutation()[1], 1)), {3}),
    ("a solve after the solve that withdrew the value", resolve_after_the_condition_turned, {3}),
    ("from the decision, while the condition is false", remove_from(lambda e, x: (x, 3)), {2, 4}),
]


@pytest.mark.parametrize("case, build, ends", REMOVALS, ids=[r[0] for r in REMOVALS])
def test_a_removal_withdraws_a_categorical_value_for_its_solve_only(env, case, build, ends):
    x = env.categorical(0, 5, 0)
    other = build(env, x)
    env.minimize_det(env.sqr(x - 3) + other, 200)
    assert x.get_value() in ends


def test_set_report_checks_lengths(env):
    x = env.continuous(0, 1)
    env.set_report(interval=5.0, terms=[x], names=["x"])
    raises_pyexp(
        "Error in set_report! The vectors of terms and their associated IDs must have the same length!\n",
        lambda: env.set_report(5.0, [x], ["x", "y"]),
    )


def test_search_settings_accept_their_arguments(env):
    env.clean_solution()
    env.clean_solution(maxIter=5)
    env.prune_seeds()
    env.do_not_prune_seeds()
    env.set_parallel_coordination_parameters(coordinationInterval=2.0, initialCoordinationAfter=1.0)
    env.set_global_improvement_size(0.5)
    env.set_exploration_size(0.1, 0.2)
    env.set_restart_size(0.1, 0.3)
    env.set_restart_likelihood(0.05)
    env.seed(7)
    env.evaluate()


def test_freezing_a_constant_changes_nothing(env):
    c = env.convert(1)
    env.freeze_term(c)
    env.unfreeze_terms([c])
    assert env.get_number_variables() == 0


def test_end_twice_does_nothing():
    e = tv.Env()
    e.end()
    e.end()
    assert e.version() == "Mervale Tarvex Version 2.1.0"


def test_ended_environment_raises_pyexp():
    e = tv.Env()
    e.end()
    raises_pyexp("Environment has been ended: it can no longer be used!\n", lambda: e.convert(1))


EMPTY_TERM = "Empty term handle: this operation needs a term of an environment!\n"


@pytest.mark.parametrize(
    "build",
    [lambda e: tv.Term(), lambda e: tv.Term() + 1, lambda e: -tv.Term(), lambda e: e.sqr(tv.Term()),
     lambda e: e.power(2, tv.Term())],
    ids=["bare", "operator", "negation", "function", "scalar function"],
)
def test_empty_term_results_refuse_value_access(env, build):
    empty = build(env)
    assert isinstance(empty, tv.Term)
    raises_pyexp(EMPTY_TERM, empty.get_value)
    raises_pyexp(EMPTY_TERM, empty.status_ok)


@pytest.mark.parametrize(
    "declare, text",
    [
        (lambda e: e.categorical(0, 1e12), "Error creating categorical variable: The interval holds more than "
                                           "10,000,000 integer values!\n"),
        (lambda e: e.ordinal(-1e9, 1e9, 5), "Error creating ordinal variable: The interval holds more than "
                                            "10,000,000 integer values!\n"),
    ],
    ids=["categorical", "ordinal"],
)
def test_astronomic_integer_ranges_are_refused(env, declare, text):
    raises_pyexp(text, lambda: declare(env))
    assert env.get_number_variables() == 0


FOREIGN = "Constraint operator on terms that do not share the same environment!\n"


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda e, other: e.leq(other.convert(1), 1), FOREIGN),
        (lambda e, other: e.enforce_geq(e.convert(1), other.convert(1)), FOREIGN),
        (lambda e, other: e.leq(tv.Term(), 1), EMPTY_TERM),
        (lambda e, other: e.enforce_eq(2.5, tv.Term()), EMPTY_TERM),
    ],
    ids=["foreign comparison", "foreign posting", "empty comparison", "empty posting"],
)
def test_unusable_operands_of_constraints(env, call, text):
    other = tv.Env()
    raises_pyexp(text, lambda: call(env, other))
    assert env.get_number_constraints() == 0
    other.end()


def nan_bound(call, argument):
    return f"Error in {call}: the bound {argument} is NaN, which no value can be compared with!\n"


# Every constraint call that takes a number as a bound, with the bound on either side.
NAN_BOUNDS = [
    (f"{name} {side}", (lambda e, x, v, name=name: getattr(e, name)(x, v)) if side == "right" else
     (lambda e, x, v, name=name: getattr(e, name)(v, x)), nan_bound(name, "term_b" if side == "right" else "term_a"))
    for name in ("leq", "lt", "geq", "gt", "eq", "neq", "enforce_leq", "enforce_lt", "enforce_geq", "enforce_gt",
                 "enforce_eq", "enforce_neq")
    for side in ("right", "left")
]


@pytest.mark.parametrize("nan", [float("nan"), -float("nan")], ids=["nan", "-nan"])
@pytest.mark.parametrize("case, call, text", NAN_BOUNDS, ids=[c[0] for c in NAN_BOUNDS])
def test_a_nan_bound_is_refused_at_the_call(env, case, call, text, nan):
    x = env.continuous(0, 10, 5)
    raises_pyexp(text, lambda: call(env, x, nan))
    assert env.get_number_constraints() == 0


def test_infinite_bounds_still_make_constraints_that_hold_or_fail(env):
    x = env.continuous(0, 10, 5)
    env.enforce_leq(x, float("inf"), "below infinity")
    env.enforce_gt(x, -float("inf"), "above minus infinity")
    holds = env.infeasbility()
    env.enforce(env.leq(float("inf"), x), "above infinity")
    fails = env.infeasbility()
    env.evaluate()
    assert env.get_number_constraints() == 3
    assert (holds.get_value(), fails.get_value() > 0) == (0, True)


def not_utf8(call, argument):
    return f"Error in {call}: {argument} is not valid UTF-8 text!\n"


# Every call that takes a name, with the name it is given.
NAMING = [
    ("enforce", lambda e, x, n: e.enforce(e.leq(x, 1), n), "enforce", "name"),
    ("enforce keyword", lambda e, x, n: e.enforce(constraint=e.leq(x, 1), name=n), "enforce", "name"),
    *[(name, lambda e, x, n, name=name: getattr(e, name)(x, 1, n), name, "name")
      for name in ("enforce_leq", "enforce_lt", "enforce_geq", "enforce_gt", "enforce_eq", "enforce_neq")],
    ("enforce_leq number left", lambda e, x, n: e.enforce_leq(1.5, x, n), "enforce_leq", "name"),
    ("enforce_eq two terms", lambda e, x, n: e.enforce_eq(x, x, n), "enforce_eq", "name"),
    ("set_report", lambda e, x, n: e.set_report(1.0, [x], [n]), "set_report", "names[0]"),
    ("set_report second", lambda e, x, n: e.set_report(1.0, [x, x], ["x", n]), "set_report", "names[1]"),
]

# Bytes that Python's strict UTF-8 decoding refuses: a stray byte, a cut sequence, an overlong form,
# a surrogate, beyond U+10FFFF.
NOT_UTF8 = [b"\xff", b"caf\xc3", b"\xc0\xaf", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"ok\x80"]


@pytest.mark.parametrize("name", NOT_UTF8, ids=[repr(n) for n in NOT_UTF8])
@pytest.mark.parametrize("case, call, where, argument", NAMING, ids=[n[0] for n in NAMING])
def test_a_name_of_bytes_that_are_not_utf8_is_refused_at_the_call(env, case, call, where, argument, name):
    x = env.continuous(0, 10, 5)
    raises_pyexp(not_utf8(where, argument), lambda: call(env, x, name))
    assert env.get_number_constraints() == 0


def test_names_of_utf8_bytes_reach_the_trace_on_a_python_stream(env):
    x = env.categorical(0, 3, 3)
    env.enforce_leq(x, -1, "größe ≤ -1 🙂".encode())
    env.set_report(0.0, [x], ["wert 🙂".encode()])
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        env.minimize_det(x, 50)
    assert env.get_status() == tv.infeasibleSolution
    assert "The following constraints are infeasible:\ngröße ≤ -1 🙂\n" in out.getvalue()
    assert "wert 🙂 = " in out.getvalue()


def raising_in_a_callback(raised):
    """call(method, e) of a model whose user-defined term raises at its next evaluation."""
    def call(m, e, x, hook):
        e.user_defined_term([x], FailingAt(2, raised))
        x.set_value(2.0)
        return m(e)
    return call


def on_a_subclass_instance(m, e, x, hook):
    sub = type("Sub", (tv.Env,), {})()
    try:
        sub.sum([sub.continuous(0, 1, 0.5)] * 2)
        return m(sub)
    finally:
        sub.end()


# A call of evaluate that Python makes with no argument runs without pybind11's dispatch; every other call
# goes on to pybind11's function, the method's __func__. Both give the same.
EVALUATE_CALLS = {
    "no argument": lambda m, e, x, hook: (x.set_value(2.5), m(e)),
    "an argument": lambda m, e, x, hook: m(e, True),
    "keyword": lambda m, e, x, hook: m(e, full=True),
    "no environment": lambda m, e, x, hook: m(5),
    "a term for the environment": lambda m, e, x, hook: m(x),
    "an environment of a subclass": on_a_subclass_instance,
    "an environment never initialised": lambda m, e, x, hook: m(tv.Env.__new__(tv.Env)),
    "ended environment": lambda m, e, x, hook: (e.end(), m(e)),
    "during an evaluation": lambda m, e, x, hook: (setattr(hook, "hook", lambda: m(e)), x.set_value(2.0), e.evaluate()),
    "a callback raises ValueError": raising_in_a_callback(ValueError),
    "a callback raises KeyboardInterrupt": raising_in_a_callback(KeyboardInterrupt),
}


@pytest.mark.parametrize("case", EVALUATE_CALLS)
def test_evaluate_gives_the_same_as_pybind11s_function(capfd, case):
    method = tv.Env.evaluate
    assert call_outcome(capfd, method, EVALUATE_CALLS[case]) == call_outcome(capfd, method.__func__,
                                                                              EVALUATE_CALLS[case])
