"""Seeded differential test of incremental evaluation: random small models of unary functions,
arithmetic, comparisons, aggregates and their conditional forms, minima and maxima, scalar
products, interval and switch conditions, tensors indexed by terms, if-then-else terms, order
statistics and sortings over lists that may hold a term more than once; their decisions change at
random, by large steps, to a bound or next to a condition's bound, and by runs of steps around the
notification tolerance (1e-8). After every evaluation (and after a few short solves) each term
must read what the same model built fresh at the same decision values reads: the same flag and,
for a defined value, the same number. Of the order statistics and sortings only the values are
compared (of a partial sorting, those of its ordered positions): which of equal terms a position
or index output names comes from the random stream, and so does the value of a rank among
operands of which one reads NaN (a NaN has no place in the order; these seeds meet none)."""
import math
import random

import pytest

import tarvexdemo as tv
from support import reading

# Seeds 31596 and 40587 found an average absolute value recounted below 0 (read by ==) and an
# i-th value that kept its element across a value gone NaN and back.
SEEDS = list(range(100)) + [31596, 40587]
STEPS = 12
# What the incremental sums and a fresh build may differ by: the order of their roundings.
TOLERANCE = 1e-9

UNARY = ["abs", "sqrt", "exp", "log", "sin", "cos", "sqr", "max_0", "min_0", "norm_cdf", "floor",
         "round", "neg"]
BINARY = ["+", "-", "*", "/", "%", "^", "<", "<=", "==", "!="]
AGGREGATES = ["sum", "prod", "min", "max", "mean", "norm1", "norm2", "variance", "rmsv",
              "geometric_mean", "average_absolute_value", "and_", "or_", "argmin", "argmax"]
CONDITIONAL = ["sum_if", "prod_if", "min_if", "max_if", "mean_if", "and_if", "argmin_if"]
# Bounds of the intervals; decisions are sometimes set right next to them.
BOUNDS = [0.5, 1.0, 2.0, 5.0]
TINY = [1e-9, 5e-9, 9e-9, 0.9e-8, 1e-8, 1.1e-8, 2e-8]
# Lengths of the lists of order statistics and sortings.
ORDER_SIZES = (2, 5)


class Recipe:
    """A model as a list of steps, so that it can be built again: decisions first (name, low,
    high, start), then operations over earlier nodes. Nodes are terms, or conditions ('ic' and
    'sc' operations), referred to by position."""

    def __init__(self, rng):
        self.rng = rng
        self.decisions = []
        self.ops = []
        self.kinds = []  # per node: "term", "int term" (whole values), "ic"/"sc" or "sorting"
        for j in range(rng.randint(2, 4)):
            if j == 1 or (j > 1 and rng.random() < 0.6):
                low, high = rng.choice([(-3.0, 3.0), (0.0, 10.0), (-1.0, 1.0)])
                self.decisions.append(("continuous", low, high, round(rng.uniform(low, high), 3)))
                self.kinds.append("term")
            else:
                low, high = rng.choice([(-2, 3), (0, 3), (-1, 2)])
                self.decisions.append(("categorical", low, high, rng.randint(low, high)))
                self.kinds.append("int term")
        for _ in range(rng.randint(8, 16)):
            self.add_op()

    def terms(self, whole=False):
        return [k for k, kind in enumerate(self.kinds) if kind == "int term" or (kind == "term" and not whole)]

    def some(self, n, whole=False):
        pool = self.terms(whole)
        return [self.rng.choice(pool) for _ in range(n)]

    def add(self, op, kind="term"):
        self.ops.append(op)
        self.kinds.append(kind)

    def add_op(self):
        rng = self.rng
        what = rng.choice(["unary", "binary", "binary", "scalar", "aggregate", "conditional", "scalar_product",
                           "interval", "switch", "tensor", "if", "order"])
        if what == "unary":
            name = rng.choice(UNARY)
            self.add(("unary", name, self.some(1)[0]), "int term" if name in ("floor", "round") else "term")
        elif what == "binary":
            a, b = self.some(2)
            op = rng.choice(BINARY)
            self.add(("binary", op, a, b), "int term" if op in ("<", "<=", "==", "!=") else "term")
        elif what == "scalar":
            op = rng.choice(["+", "*", "-", "/", "^", "<=", ">"])
            c = rng.choice([0, 1, 2, 0.5, -1.5]) if op != "^" else rng.choice([1, 2, 0.5, 3])
            self.add(("scalar", op, self.some(1)[0], c, rng.random() < 0.5 and op != "^"))
        elif what == "aggregate":
            self.add(("aggregate", rng.choice(AGGREGATES), self.some(rng.randint(1, 5))))
        elif what == "conditional":
            n = rng.randint(1, 4)
            if rng.random() < 0.6:
                ic = self.condition("ic")
                self.add(("cond_interval", rng.choice(CONDITIONAL), self.some(n), [ic] * n,
                          rng.choice(BOUNDS) - rng.choice([0, 1, 3]), rng.choice(BOUNDS)))
            else:
                sc = self.condition("sc")
                self.add(("cond_switch", rng.choice(CONDITIONAL), self.some(n), [sc] * n, rng.randint(0, 2)))
        elif what == "scalar_product":
            n = rng.randint(1, 3)
            self.add(("scalar_product", self.some(n), self.some(n)))
        elif what == "interval":
            ic = self.condition("ic")
            self.add(("bool_interval", ic, rng.choice(BOUNDS) - rng.choice([0, 1, 3]), rng.choice(BOUNDS)))
        elif what == "switch":
            self.add(("bool_switch", self.condition("sc"), rng.randint(0, 2)))
        elif what == "tensor":
            index = self.some(1, whole=rng.random() < 0.7)[0]
            if rng.random() < 0.5:
                self.add(("tensor_data", [rng.choice([0, 1, -2.5, 4]) for _ in range(3)], index))
            else:
                self.add(("tensor_terms", self.some(3), index))
        elif what == "order":
            self.add_order()
        else:
            c, a, b = self.some(3)
            self.add(("if", c, a, b))

    def add_order(self):
        """An order statistic's value, or the values of a sorting's ordered positions, over a list
        in which a term often stands twice. The position and index outputs are never operands."""
        rng = self.rng
        n = rng.randint(*ORDER_SIZES)
        terms = self.some(n)
        if rng.random() < 0.5:
            terms[rng.randrange(n)] = terms[rng.randrange(n)]
        name = rng.choice(["ith_smallest_value", "ith_largest_value", "float_sorting", "int_sorting",
                           "partial_sorting"])
        if name.startswith("ith"):
            # the rank: a term (rounded, clamped) or a number
            rank = self.some(1, whole=rng.random() < 0.7)[0] if rng.random() < 0.4 else None
            self.add(("ith", name, rank, rng.randint(-1, n), terms))
            return
        top = rng.randint(1, n) if name == "partial_sorting" else n
        self.ops.append(("sorting", name, terms, top, rng.random() < 0.5))
        self.kinds.append("sorting")
        s = len(self.kinds) - 1
        for j in range(top):
            self.add(("sorted", s, j), "int term" if name == "int_sorting" else "term")

    def condition(self, kind):
        """A condition over a term: an interval condition over any term, a switch condition of
        three cases over a whole-valued one."""
        indicator = self.some(1, whole=kind == "sc")[0]
        self.ops.append((kind, indicator))
        self.kinds.append(kind)
        return len(self.kinds) - 1

    def describe(self, k):
        if k < len(self.decisions):
            return f"decision {self.decisions[k]}"
        return repr(self.ops[k - len(self.decisions)])


def apply_binary(op, a, b):
    return {"+": lambda: a + b, "-": lambda: a - b, "*": lambda: a * b, "/": lambda: a / b, "%": lambda: a % b,
            "^": lambda: a ^ b, "<": lambda: a < b, "<=": lambda: a <= b, ">": lambda: a > b, "==": lambda: a == b,
            "!=": lambda: a != b}[op]()


def build(recipe, values, seed=None, stochastic=False):
    """The model in a new environment, its decisions at values; the nodes by position. With a
    seed, the random stream is started before anything is built, so that the selections' draws
    do not depend on what ran before."""
    e = tv.Env(stochastic)
    if seed is not None:
        e.seed(seed)
    nodes = []
    for (kind, low, high, _), v in zip(recipe.decisions, values):
        nodes.append(e.continuous(low, high, v) if kind == "continuous" else e.categorical(low, high, int(v)))
    for op in recipe.ops:
        tag = op[0]
        if tag == "unary":
            t = nodes[op[2]]
            nodes.append(-t if op[1] == "neg" else getattr(e, op[1])(t))
        elif tag == "binary":
            nodes.append(apply_binary(op[1], nodes[op[2]], nodes[op[3]]))
        elif tag == "scalar":
            _, o, a, c, left = op
            nodes.append(apply_binary(o, c, nodes[a]) if left else apply_binary(o, nodes[a], c))
        elif tag == "aggregate":
            nodes.append(getattr(e, op[1])([nodes[k] for k in op[2]]))
        elif tag == "cond_interval":
            _, name, ts, cs, low, high = op
            nodes.append(getattr(e, name)([nodes[k] for k in ts], [nodes[c] for c in cs], low, high))
        elif tag == "cond_switch":
            _, name, ts, cs, case = op
            nodes.append(getattr(e, name)([nodes[k] for k in ts], [nodes[c] for c in cs], case))
        elif tag == "scalar_product":
            nodes.append(e.scalar_product([nodes[k] for k in op[1]], [nodes[k] for k in op[2]]))
        elif tag == "ic":
            nodes.append(e.interval_condition(nodes[op[1]]))
        elif tag == "sc":
            nodes.append(e.switch_condition(nodes[op[1]], 3))
        elif tag == "bool_interval":
            nodes.append(e.bool(nodes[op[1]], op[2], op[3]))
        elif tag == "bool_switch":
            nodes.append(e.bool(nodes[op[1]], op[2]))
        elif tag == "tensor_data":
            nodes.append(e.tensor(op[1])[nodes[op[2]]])
        elif tag == "tensor_terms":
            nodes.append(e.tensor([nodes[k] for k in op[1]])[nodes[op[2]]])
        elif tag == "ith":
            _, name, rank, number, ts = op
            nodes.append(getattr(e, name)(number if rank is None else nodes[rank], [nodes[k] for k in ts])[0])
        elif tag == "sorting":
            _, name, ts, top, maxi = op
            operands = [nodes[k] for k in ts]
            nodes.append(e.partial_sorting(operands, top, maxi) if name == "partial_sorting"
                         else getattr(e, name)(operands))
        elif tag == "sorted":
            nodes.append(nodes[op[1]].get(op[2]))
        else:
            nodes.append(e.if_(nodes[op[1]], nodes[op[2]], nodes[op[3]]))
    return e, nodes


def same(a, b):
    if a[0] != b[0]:
        return False
    if not a[0]:
        return True
    x, y = a[1], b[1]
    if math.isnan(x) or math.isnan(y):
        return math.isnan(x) and math.isnan(y)
    if math.isinf(x) or math.isinf(y):
        return x == y
    return abs(x - y) <= TOLERANCE * max(1.0, abs(x), abs(y))


def change(rng, recipe, decisions):
    """One random change of one decision; returns how many evaluations it asks for (a run of
    tiny steps is evaluated step by step)."""
    k = rng.randrange(len(decisions))
    kind, low, high, _ = recipe.decisions[k]
    x = decisions[k]
    if kind == "categorical":
        x.set_value(rng.randint(low, high))
        return [None]
    how = rng.choice(["jump", "bound", "near bound", "tiny", "tiny run"])
    v = x.get_value()
    if how == "jump":
        targets = [rng.uniform(low, high)]
    elif how == "bound":
        targets = [rng.choice([low, high])]
    elif how == "near bound":
        b = rng.choice(BOUNDS + [0.0, -1.0])
        targets = [b + rng.choice([-1, 1]) * rng.choice(TINY + [5e-8, 1e-7])]
    elif how == "tiny":
        targets = [v + rng.choice([-1, 1]) * rng.choice(TINY)]
    else:
        step = rng.choice([-1, 1]) * rng.choice(TINY[:4])
        targets = [v + step * (j + 1) for j in range(rng.randint(3, 12))]
    return [(x, min(max(t, low), high)) for t in targets]


def run_seed(seed):
    rng = random.Random(seed)
    recipe = Recipe(rng)
    starts = [d[3] for d in recipe.decisions]
    e, nodes = build(recipe, starts, seed)
    decisions = nodes[:len(recipe.decisions)]
    terms = [k for k, kind in enumerate(recipe.kinds) if kind in ("term", "int term")]
    target = e.sum([e.sqr(decisions[k] - 0.3) for k in range(len(decisions))])
    for step in range(STEPS):
        for move in change(rng, recipe, decisions):
            if move is not None:
                move[0].set_value(move[1])
            e.evaluate()
            check(seed, step, recipe, e, nodes, decisions, terms)
        if step % 5 == 4:
            e.seed(seed)
            e.minimize_det(target, 30)
            check(seed, step, recipe, e, nodes, decisions, terms)
    e.end()


def check(seed, step, recipe, e, nodes, decisions, terms):
    values = [d.get_value() for d in decisions]
    fresh_env, fresh = build(recipe, values)
    for k in terms:
        got, want = reading(nodes[k]), reading(fresh[k])
        assert same(got, want), (f"seed {seed}, step {step}, node {k}: {recipe.describe(k)} reads {got}, "
                                 f"a fresh build {want}; decisions {values}")
    fresh_env.end()


def run_constrained_seed(seed):
    """The same over constrained solves, which settle the model after each of their rounds."""
    rng = random.Random(seed)
    recipe = Recipe(rng)
    e, nodes = build(recipe, [d[3] for d in recipe.decisions], seed)
    decisions = nodes[:len(recipe.decisions)]
    terms = [k for k, kind in enumerate(recipe.kinds) if kind in ("term", "int term")]
    target = e.sum([e.sqr(decisions[k] - 0.3) for k in range(len(decisions))] +
                   [e.abs(nodes[rng.choice(terms)]) * 0.01])
    for _ in range(rng.randint(1, 3)):
        k = rng.choice(terms)
        if rng.random() < 0.5:
            e.enforce_leq(nodes[k], rng.uniform(-1, 3))
        else:
            e.enforce_geq(nodes[k], rng.uniform(-3, 1))
    for step in range(3):
        for move in change(rng, recipe, decisions):
            if move is not None:
                move[0].set_value(move[1])
        e.seed(seed + step)
        try:
            e.minimize_det(target, rng.choice([50, 300, 1000]))
        except tv.PyExp:
            break  # a term of the model went undefined: the solve refuses it
        check(seed, step, recipe, e, nodes, decisions, terms)
    e.end()


def post_constraints(rng, recipe, e, nodes):
    """One to three random bounds on terms of the model, as (node, "leq"/"geq", bound); half of
    them next to what the term reads at the start, where a constraint is met by a hair."""
    terms = [k for k, kind in enumerate(recipe.kinds) if kind in ("term", "int term")]
    posted = []
    for _ in range(rng.randint(1, 3)):
        k = rng.choice(terms)
        defined, v = reading(nodes[k])
        near = defined and math.isfinite(v) and rng.random() < 0.5
        bound = v + rng.choice([-1, 0, 1]) * rng.choice(TINY) if near else rng.uniform(-2, 2)
        posted.append((k, rng.choice(["leq", "geq"]), bound))
    for k, how, bound in posted:
        getattr(e, "enforce_" + how)(nodes[k], bound)
    return posted


def run_status_seed(seed):
    """Constrained solves of every length: a solve ends timeout or bounded exactly where a fresh
    build at the decisions it leaves holds every posted constraint, infeasibleSolution elsewhere."""
    rng = random.Random(seed)
    recipe = Recipe(rng)
    e, nodes = build(recipe, [d[3] for d in recipe.decisions], seed)
    decisions = nodes[:len(recipe.decisions)]
    posted = post_constraints(rng, recipe, e, nodes)
    target = e.sum([e.sqr(decisions[k] - 0.3) for k in range(len(decisions))])
    for step in range(3):
        for move in change(rng, recipe, decisions):
            if move is not None:
                move[0].set_value(move[1])
        e.evaluate()
        e.seed(seed + step)
        try:
            e.minimize_det(target, rng.choice([5, 50, 300]))
        except tv.PyExp:
            break  # a term of the model went undefined: the solve refuses it
        values = [d.get_value() for d in decisions]
        fresh_env, fresh = build(recipe, values)
        for k, how, bound in posted:
            getattr(fresh_env, "enforce_" + how)(fresh[k], bound)
        holds = fresh_env.fulfills_all_constraints_posted_so_far().get_value() == 1
        status = e.get_status()
        assert status in ((tv.timeout, tv.bounded) if holds else (tv.infeasibleSolution,)), (
            f"seed {seed}, solve {step}: status {status.name} where a fresh build "
            f"{'holds' if holds else 'breaks'} the constraints {posted}; decisions {values}")
        fresh_env.end()
    e.end()


# Seed 1372 ended timeout where norm_cdf(x) >= 0.99999999 missed its tolerance by a hair: the
# search read the constraint through a value below the notification tolerance.
@pytest.mark.parametrize("seed", list(range(40)) + [1372])
def test_a_solve_ends_feasible_exactly_where_a_fresh_build_holds_its_constraints(seed):
    run_status_seed(seed)


def solve_record(e, decisions, target_of, seed, steps):
    e.seed(seed)
    found = e.minimize_det(target_of(e, decisions), steps)
    return found, [d.get_value() for d in decisions]


def run_stochastic_resolve_seed(seed):
    """In a stochastic environment, a step-limited solve after changes, evaluations and earlier
    solves is the solve of the model built fresh at the same values with the same seed."""
    rng = random.Random(seed)
    recipe = Recipe(rng)
    e, nodes = build(recipe, [d[3] for d in recipe.decisions], seed, stochastic=True)
    decisions = nodes[:len(recipe.decisions)]

    def target_of(env, ds):
        return env.sum([env.sqr(ds[k] - 0.3) for k in range(len(ds))])

    for step in range(3):
        for _ in range(rng.randint(1, 3)):
            for move in change(rng, recipe, decisions):
                if move is not None:
                    move[0].set_value(move[1])
                e.evaluate()
        values = [d.get_value() for d in decisions]
        steps = rng.choice([1, 5, 40])
        try:
            got = solve_record(e, decisions, target_of, seed + step, steps)
        except tv.PyExp:
            break  # a term of the model went undefined: the solve refuses it
        fresh_env, fresh = build(recipe, values, stochastic=True)
        want = solve_record(fresh_env, fresh[:len(decisions)], target_of, seed + step, steps)
        fresh_env.end()
        assert got == want, (f"seed {seed}, solve {step} from {values}: {got}, a fresh build {want}")
    e.end()


@pytest.mark.parametrize("seed", range(60))
def test_a_stochastic_solve_is_the_solve_of_a_fresh_build_from_the_same_start(seed):
    run_stochastic_resolve_seed(seed)


@pytest.mark.parametrize("seed", SEEDS)
def test_every_term_reads_what_a_fresh_build_reads(seed):
    run_seed(seed)


# Seed 14 settled a round while an i-th value still held its operand from before a move below
# the tolerance.
@pytest.mark.parametrize("seed", [14] + list(range(20, 40)))
def test_after_constrained_solves_every_term_reads_what_a_fresh_build_reads(seed):
    run_constrained_seed(seed)
