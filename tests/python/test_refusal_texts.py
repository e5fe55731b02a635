"""What a refused call says: a call that fits no signature lists each signature once and, where its
arguments show a common slip (numbers where terms are wanted, a term where a constraint is wanted, an
int beyond a double's range), ends in a line that says what to call instead. Refusals of the library
keep their first line and say in a second one what went wrong."""
import re

import pytest

import tarvexdemo as tv
from test_callbacks import WANTED, CALLBACK_METHODS, callback_returning, run_callback
from test_registrations import PUBLIC_METHODS, split_top_level

CONVERT = "holds numbers where the call wants terms: make terms of them first with env.convert"
CONSTRAINT = ("is a term where the call wants a constraint: a comparison of terms (x > 0) is a term worth 1 where "
              "it holds and 0 where not. Post a comparison with env.enforce_gt(x, 0)")
BEYOND = "holds an int beyond the range of a float (about 1.8e308), which no number of the model holds"


def refusal(call):
    with pytest.raises(TypeError) as info:
        call()
    return str(info.value)


def listed_signatures(text):
    return re.findall(r"^    \d+\. (.*)$", text, re.MULTILINE)


# Every public method of every class: a call with an object of no accepted type lists each of its
# signatures once (forms that differ only in C++, long and int, read the same), and says no more.
@pytest.mark.parametrize("cls, name", PUBLIC_METHODS, ids=[f"{c.__name__}.{n}" for c, n in PUBLIC_METHODS])
def test_a_refusal_lists_each_signature_once(cls, name):
    text = refusal(lambda: getattr(cls, name)(object()))
    signatures = listed_signatures(text)
    assert signatures and len(signatures) == len(set(signatures)), text
    assert text.splitlines()[-1].startswith("Invoked with: ")


def signatures_of(name):
    """Each signature of Env.name as a list of (parameter name, type), self left out."""
    doc = getattr(tv.Env, name).__doc__
    found = []
    for params in re.findall(r"^(?:\d+\. )?" + re.escape(name) + r"\((.*)\) -> ", doc, re.MULTILINE):
        found.append([tuple(p.split(" = ")[0].split(": ")) for p in split_top_level(params)[1:] if p != "/"])
    return found


def wanted_everywhere(name, at, kind):
    """The type that every signature of Env.name with a parameter at `at` wants there, if each wants kind
    (tarvexdemo.Term or tarvexdemo.Constraint, alone or in lists); else None."""
    types = [s[at][1] for s in signatures_of(name) if at < len(s)]
    if types and all(re.fullmatch(r"(list\[)*" + re.escape(kind) + r"\]*", t) for t in types):
        return min(types, key=len)
    return None


def slips(kind):
    """Every (method, position, parameter name, nesting depth) of Env whose signatures all want kind there."""
    for cls, name in PUBLIC_METHODS:
        if cls is not tv.Env:
            continue
        for at in range(max(len(s) for s in signatures_of(name))):
            wanted = wanted_everywhere(name, at, kind)
            if wanted is not None:
                size = max(len(s) for s in signatures_of(name) if at < len(s) and s[at][1] == wanted)
                param = next(s[at][0] for s in signatures_of(name) if at < len(s))
                yield name, at, param, wanted.count("["), size


def call_with(env, name, size, at, value):
    args = [object()] * size
    args[at] = value
    return lambda: getattr(env, name)(*args)


def nested(value, depth):
    for _ in range(depth):
        value = [value]
    return value


NUMBER_SLIPS = list(slips("tarvexdemo.Term"))
CONSTRAINT_SLIPS = list(slips("tarvexdemo.Constraint"))


# Wherever every form of a method wants terms, numbers there (a number, a list of numbers, a list of
# terms with a number among them) are named as what they are, with the call that makes terms of them.
@pytest.mark.parametrize("name, at, param, depth, size", NUMBER_SLIPS,
                         ids=[f"{n}.{p}" for n, _, p, _, _ in NUMBER_SLIPS])
def test_numbers_where_terms_are_wanted_are_named_with_env_convert(env, name, at, param, depth, size):
    x = env.continuous(0, 3, 1)
    given = [nested(3, depth), nested(2.5, depth)] + ([[x, 3]] if depth == 1 else [])
    for value in given:
        text = refusal(call_with(env, name, size, at, value))
        assert text.splitlines()[-1].startswith(f"The argument '{param}' {CONVERT}"), text


@pytest.mark.parametrize("name, at, param, depth, size", CONSTRAINT_SLIPS,
                         ids=[f"{n}.{p}" for n, _, p, _, _ in CONSTRAINT_SLIPS])
def test_a_term_where_a_constraint_is_wanted_is_named_with_enforce_gt(env, name, at, param, depth, size):
    x = env.continuous(0, 3, 1)
    text = refusal(call_with(env, name, size, at, nested(x > 0, depth)))
    assert text.splitlines()[-1].startswith(f"The argument '{param}' {CONSTRAINT}"), text


def test_the_enumerations_find_the_slips_a_newcomer_meets():
    assert {"sum", "scalar_product", "freeze_terms", "index"} <= {n for n, *_ in NUMBER_SLIPS}
    assert {"enforce", "unenforce"} <= {n for n, *_ in CONSTRAINT_SLIPS}


# The calls a newcomer makes, as written: what the last line says; and a slip the hints do not know
# leaves the refusal as it was.
NEWCOMER_CALLS = [
    ("scalar_product([12, 7], take)", lambda e, x, take: e.scalar_product([12, 7], take), f"'a' {CONVERT}"),
    ("sum(take + [3])", lambda e, x, take: e.sum(take + [3]), f"'terms' {CONVERT}"),
    ("enforce(x > 0, 'c')", lambda e, x, take: e.enforce(x > 0, "c"), f"'constraint' {CONSTRAINT}"),
    ("and_ of a constraint and a comparison", lambda e, x, take: e.and_([e.leq(x, 1), x > 0]),
     f"'constraints' {CONSTRAINT}"),
]


@pytest.mark.parametrize("call, hint", [c[1:] for c in NEWCOMER_CALLS], ids=[c[0] for c in NEWCOMER_CALLS])
def test_a_newcomers_slip_is_named_in_the_last_line(env, call, hint):
    x = env.continuous(0, 3, 1)
    take = [env.categorical(0, 1) for _ in range(2)]
    text = refusal(lambda: call(env, x, take))
    assert text.splitlines()[0].endswith("(): incompatible function arguments. The following argument types are "
                                         "supported:")
    assert text.splitlines()[-1].startswith("The argument " + hint), text


# An int beyond the 64-bit integers is refused where it is read, naming it, before any form is
# looked for.
BEYOND_64_BITS = [
    ("convert(10**400)", lambda e, x: e.convert(10**400)),
    ("x.set_value(-10**400)", lambda e, x: x.set_value(-10**400)),
    ("leq(x, 10**400)", lambda e, x: e.leq(x, 10**400)),
]


@pytest.mark.parametrize("call", [c[1] for c in BEYOND_64_BITS], ids=[c[0] for c in BEYOND_64_BITS])
def test_a_newcomers_huge_int_is_refused_naming_it(env, call):
    x = env.continuous(0, 3, 1)
    with pytest.raises(OverflowError, match=r"^The integer -?10{400} lies beyond the 64-bit integers"):
        call(env, x)


def test_a_slip_the_hints_do_not_know_leaves_the_refusal_as_it_was(env):
    text = refusal(lambda: env.sum("abc"))
    assert text.splitlines()[-1].startswith("Invoked with: ") and text.endswith(", 'abc'")


def test_a_refused_list_that_holds_itself_many_times_is_refused_still(env):
    wide = []
    wide.extend([wide] * 50)  # 50 ** 7 items seven levels down
    text = refusal(lambda: env.sum(wide))
    assert text.splitlines()[-1].startswith("Invoked with: ")


# A callback's result that holds an int no double holds says so after the refusal's own line; a
# sampler's values are numbers of the model, refused beyond 64 bits naming the sampler.
BEYOND_RESULTS = [m for m in WANTED if "number" in WANTED[m]]



@pytest.mark.parametrize("method", BEYOND_RESULTS)
def test_a_callback_result_beyond_the_double_range_is_named(method):
    callback = callback_returning(method, [CALLBACK_METHODS[method][2](10**400)])
    if method.endswith(".sample_n"):
        with pytest.raises(OverflowError, match=rf"\(returned by {type(callback).__name__}\.sample_n\) lies beyond"):
            run_callback(method, callback)
        return
    with pytest.raises(tv.PyExp) as info:
        run_callback(method, callback)
    first, second = str(info.value).split("\n")
    assert first.startswith(f"{type(callback).__name__}.{method.split('.')[1]} returned an object of type ")
    assert second == f"The result {BEYOND}: return a float or a smaller int"
