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
operands of which one reads NaN (a NaN has no place in the order): those are compared once no
operand reads NaN.

Models may also hold NaN sources (a decision plus inf - inf past a point of its range), kept
away from the order statistics and sortings. During each solve a user-defined term over every
term records readings between the moves; a few of them are compared with a fresh build too, up
to the lag the parents of a term may have then (terms that jump with their inputs are left
out); of the extreme models, the terms of ordinary size over terms of ordinary size, up to the
lags of their inputs carried through the operations above them.

After every evaluation and solve each term must also read what exact arithmetic gives by the
README's value rules (exact_evaluator), which a fresh build cannot tell when it computes the
same; a solve must return its objective's value by them and end feasible exactly where the
posted constraints hold by them."""
import itertools
import math
import os
import random

import pytest

import exact_evaluator
import tarvexdemo as tv
from support import reading

# Seeds 31596 and 40587 found an average absolute value recounted below 0 (read by ==) and an
# i-th value that kept its element across a value gone NaN and back.
# CI may ask for more seeds: TARVEX_FRESH_SEEDS=1000.
SEED_COUNT = int(os.environ.get("TARVEX_FRESH_SEEDS", "100"))
SEEDS = list(range(SEED_COUNT)) + [31596, 40587]
STEPS = 12
# What an LP's outputs and a fresh build's may differ by (a warm start takes another path to the
# optimum); every other term reads exactly the fresh value after evaluate() and after a solve.
TOLERANCE = 1e-9
# During a solve a term's parents may hold a value that lags its own by up to LAG, an earlier
# value of it; LAG_TOLERANCE: what the lags of a term's inputs may add up to in a reading then.
LAG = 2e-8
LAG_TOLERANCE = 1e-6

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
# Where a NaN source turns NaN: exp(k * d) overflows from k * d = 709.78 on.
NAN_FROM = [-0.5, 0.2, 0.35, 1.0, 2.0]
# Readings taken during a solve that are compared with a fresh build, per solve.
READINGS_PER_SOLVE = 4
# Operations whose value jumps as an input moves (with the kinds of node that always do): a lag
# of an input may change them by a step, so they and the nodes above them are not compared
# during a solve.
JUMPS = {"floor", "round", "<", "<=", "==", "!=", ">", "%", "argmin", "argmax", "argmin_if",
         "cond_interval", "cond_switch", "bool_interval", "bool_switch", "tensor_data", "tensor_terms", "if",
         "ic", "sc", "sc_terms"}
# The extreme models' integer decisions, constants large enough to leave 64 bits in a product, a
# power or a sum, and the range of their continuous decisions near 0 (under those constants).
BIG_INTEGERS = [-4 * 10**9, -3, 0, 2, 3 * 10**9, 4 * 10**9]
BIG_CONSTANTS = [4 * 10**9, 9 * 10**18, -9 * 10**18, 10**12, 1e12, 1e20]
NEAR_ZERO = (-1e-6, 1e-6)
INT64 = 2**63


class Recipe:
    """A model as a list of steps, so that it can be built again: decisions first (name, low,
    high, start), then operations over earlier nodes. Nodes are terms, or conditions ('ic' and
    'sc' operations), referred to by position."""

    extreme = False  # see ExtremeValues

    def __init__(self, rng, nan_sources=False):
        self.rng = rng
        self.decisions = []
        self.ops = []
        self.kinds = []  # per node: "term", "int term" (whole values), "ic"/"sc" or "sorting"
        # Nodes that may read NaN, nodes that may jump (JUMPS), and the nodes some() picked
        # for the next one.
        self.tainted = set()
        self.jumpy = set()
        self.picked = []
        for j in range(rng.randint(2, 4)):
            if self.extreme and rng.random() < 0.6:
                self.add_extreme_decision(whole=j == 0)
            elif j == 1 or (j > 1 and rng.random() < 0.6):
                low, high = rng.choice([(-3.0, 3.0), (0.0, 10.0), (-1.0, 1.0)])
                self.decisions.append(("continuous", low, high, round(rng.uniform(low, high), 3)))
                self.kinds.append("term")
            else:
                low, high = rng.choice([(-2, 3), (0, 3), (-1, 2)])
                self.decisions.append(("categorical", low, high, rng.randint(low, high)))
                self.kinds.append("int term")
        if nan_sources:
            self.add_nan_sources()
        for _ in range(rng.randint(8, 16)):
            self.add_op()

    def add_extreme_decision(self, whole):
        """An integer decision among BIG_INTEGERS, or (unless whole) a continuous one near 0."""
        if whole or self.rng.random() < 0.6:
            self.decisions.append(("big integer", -5 * 10**9, 5 * 10**9, self.rng.choice(BIG_INTEGERS)))
            self.kinds.append("int term")
        else:
            low, high = NEAR_ZERO
            self.decisions.append(("continuous", low, high, self.rng.choice(TINY + [0.0, 5e-7])))
            self.kinds.append("term")

    def terms(self, whole=False):
        return [k for k, kind in enumerate(self.kinds) if kind == "int term" or (kind == "term" and not whole)]

    def some(self, n, whole=False, defined=False):
        """n terms; defined: none that may read NaN."""
        pool = [k for k in self.terms(whole) if not (defined and k in self.tainted)]
        chosen = [self.rng.choice(pool) for _ in range(n)]
        self.picked += chosen
        return chosen

    def add(self, op, kind="term"):
        self.ops.append(op)
        self.kinds.append(kind)
        self.note_node()

    def note_node(self):
        """A node over a term that may read NaN (or jump) may read NaN (or jump) itself."""
        node, op = len(self.kinds) - 1, self.ops[-1]
        if any(k in self.tainted for k in self.picked):
            self.tainted.add(node)
        jumps = op[0] in JUMPS or (isinstance(op[1], str) and op[1] in JUMPS)
        if jumps or any(k in self.jumpy for k in self.picked):
            self.jumpy.add(node)
        self.picked = []

    def add_nan_sources(self):
        """For one or two continuous decisions d, a term that reads d until it reads NaN (d plus
        inf - inf) past a point of d's range."""
        continuous = [k for k, d in enumerate(self.decisions) if d[0] == "continuous"]
        for k in self.rng.sample(continuous, min(len(continuous), self.rng.randint(1, 2))):
            low, high = self.decisions[k][1:3]
            point = min(max(self.rng.choice(NAN_FROM), low + 0.1), high - 0.1)
            self.ops.append(("nan_source", k, 709.79 / point))
            self.kinds.append("term")
            self.tainted.add(len(self.kinds) - 1)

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
            if self.extreme and op in ("+", "*", "-") and rng.random() < 0.6:
                c = rng.choice(BIG_CONSTANTS)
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
                data = [rng.choice([0, 1, -2.5, 4]) for _ in range(3)]
                if len(self.ops) % 4 == 1:
                    data[len(self.ops) % 3] = math.nan  # NaN data (the draws stay those of the seed)
                self.add(("tensor_data", data, index))
                if any(math.isnan(v) for v in data):
                    self.tainted.add(len(self.kinds) - 1)
            else:
                self.add(("tensor_terms", self.some(3), index))
        elif what == "order":
            self.add_order()
        else:
            c, a, b = self.some(3)
            self.add(("if", c, a, b))

    def add_order(self, terms=None):
        """An order statistic's value, or the values of a sorting's ordered positions, over a list
        in which a term often stands twice. The position and index outputs are never operands."""
        rng = self.rng
        n = rng.randint(*ORDER_SIZES)
        if terms is None:
            terms = self.some(n, defined=True)
        else:
            self.picked += terms
        n = len(terms)
        if rng.random() < 0.5:
            terms[rng.randrange(n)] = terms[rng.randrange(n)]
        name = rng.choice(["ith_smallest_value", "ith_largest_value", "float_sorting", "int_sorting",
                           "partial_sorting"])
        if name.startswith("ith"):
            # the rank: a term (rounded, clamped) or a number
            rank = self.some(1, whole=rng.random() < 0.7, defined=True)[0] if rng.random() < 0.4 else None
            self.add(("ith", name, rank, rng.randint(-1, n), terms))
            return
        top = rng.randint(1, n) if name == "partial_sorting" else n
        self.ops.append(("sorting", name, terms, top, rng.random() < 0.5))
        self.kinds.append("sorting")
        self.note_node()
        s = len(self.kinds) - 1
        for j in range(top):
            self.picked.append(s)
            self.add(("sorted", s, j), "int term" if name == "int_sorting" else "term")

    def condition(self, kind):
        """A condition over a term: an interval condition over any term, a switch condition of
        three cases over a whole-valued one."""
        indicator = self.some(1, whole=kind == "sc")[0]
        self.ops.append((kind, indicator))
        self.kinds.append(kind)
        self.note_node()
        self.picked.append(len(self.kinds) - 1)  # the node built over the condition
        return len(self.kinds) - 1

    def describe(self, k):
        if k < len(self.decisions):
            return f"decision {self.decisions[k]}"
        return repr(self.ops[k - len(self.decisions)])


class RealSwitchesAndNaNs(Recipe):
    """Also switch conditions over real-valued terms (cases 0, 1, 2, or case terms, most of them
    at the bounds decisions are moved next to), and last a term that reads NaN while a whole term
    is not 0, in the lists of sortings and order statistics whose outputs nothing reads."""

    makes_nan = True

    def __init__(self, rng, nan_sources=False):
        super().__init__(rng, nan_sources)
        pool = self.terms()
        x, other, whole = rng.choice(pool), rng.choice(pool), self.some(1, whole=True)[0]
        # each node of the chain is over the one before it (as to NaN and jumps)
        self.picked = [x]
        self.add(("unary", "exp", x))
        for _ in range(2):
            self.picked = [len(self.kinds) - 1]
            self.add(("scalar", "*", len(self.kinds) - 1, 1e308, False))
        self.picked = [len(self.kinds) - 1]
        self.add(("binary", "-", len(self.kinds) - 1, len(self.kinds) - 1))
        self.picked = [whole, len(self.kinds) - 1, other]
        self.add(("if", whole, len(self.kinds) - 1, other))
        source = len(self.kinds) - 1
        for _ in range(rng.randint(1, 3)):
            terms = [rng.choice(pool) for _ in range(rng.randint(*ORDER_SIZES))]
            terms[rng.randrange(len(terms))] = source
            self.add_order(terms)

    def add_op(self):
        if self.rng.random() < 0.25:
            self.add(("bool_switch", self.condition("sc"), self.rng.randint(0, 2)))
        else:
            super().add_op()

    def condition(self, kind):
        rng = self.rng
        if kind != "sc" or rng.random() < 0.3:
            return super().condition(kind)
        indicator = self.some(1)[0]
        if rng.random() < 0.5:
            self.ops.append(("sc", indicator))
        else:
            self.ops.append(("sc_terms", indicator, [("c", rng.choice(BOUNDS + [0.0])) if rng.random() < 0.7
                                                     else ("n", self.some(1)[0]) for _ in range(3)]))
        self.kinds.append(kind)
        self.note_node()
        self.picked.append(len(self.kinds) - 1)  # the node built over the condition
        return len(self.kinds) - 1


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
        if kind == "big integer":
            nodes.append(e.categorical(low, high, BIG_INTEGERS, int(v)))
        elif kind == "huge integer":
            start = [h for h in HUGE_INTEGERS if float(h) == float(v)][0]  # the value the double stands for
            nodes.append(e.categorical(low, high, HUGE_INTEGERS, start))
        else:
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
        elif tag == "tensor2":
            nodes.append(e.tensor(op[1])[nodes[op[2]], nodes[op[3]]])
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
        elif tag == "sc_terms":
            nodes.append(e.switch_condition(nodes[op[1]], [e.convert(v) if how == "c" else nodes[v] for how, v in op[2]]))
        elif tag == "nan_source":
            d = nodes[op[1]]
            nodes.append(d + (e.exp(d * op[2]) - e.exp(d * op[2])))
        else:
            nodes.append(e.if_(nodes[op[1]], nodes[op[2]], nodes[op[3]]))
    return e, nodes


def same(a, b, tolerance=TOLERANCE):
    if a[0] != b[0]:
        return False
    if not a[0]:
        return True
    x, y = a[1], b[1]
    if math.isnan(x) or math.isnan(y):
        return math.isnan(x) and math.isnan(y)
    if math.isinf(x) or math.isinf(y):
        return x == y
    return abs(x - y) <= tolerance * max(1.0, abs(x), abs(y))


class ExtremeValues(Recipe):
    """Also integer decisions and constants large enough to leave 64 bits in a product, a power or
    a sum, and continuous decisions near 0 under products with large constants: their results are
    checked against the true ones as well, which a fresh build cannot tell (it computes the same)."""

    extreme = True


# Running aggregates, their conditional forms among them, that take a huge operand in and out.
RUNNING = ["sum", "mean", "norm1", "norm2", "rmsv", "average_absolute_value", "variance", "sample_variance",
           "standard_deviation"]


class HugeComeAndGo(ExtremeValues):
    """Also terms that are huge while a whole decision is not 0 (its product with a constant of
    1e9 to 1e20) or always (its sum with 1e19 or -1e20), among ordinary terms in running
    aggregates, their conditional forms (which switch them in and out with a whole decision) and
    scalar products: once such a term is gone or switched off, nothing of it may stay in their
    running sums."""

    def __init__(self, rng, nan_sources=False):
        super().__init__(rng, nan_sources)
        # over a whole decision, which the solves move: to 0 and away, by every kind of step
        # (huge while it is not 0), or beside a constant beyond 64 bits (huge whatever it is)
        whole = [k for k, kind in enumerate(self.kinds[:len(self.decisions)]) if kind == "int term"]
        calm = [k for k in self.terms() if k not in self.jumpy]
        self.picked = [rng.choice(whole)]
        self.add(("scalar", "*", self.picked[0], rng.choice([1e9, 1e16, 1e18, 1e20]), False))
        self.picked = [rng.choice(whole)]
        self.add(("scalar", "+", self.picked[0], rng.choice([1e19, -1e20]), False))
        huge = [len(self.kinds) - 2, len(self.kinds) - 1]
        for _ in range(rng.randint(2, 4)):
            terms = [rng.choice(huge)] + [rng.choice(calm) for _ in range(rng.randint(1, 3))]
            rng.shuffle(terms)
            self.picked += terms
            what = rng.choice(["aggregate", "cond_switch", "scalar_product"])
            if what == "aggregate":
                self.add(("aggregate", rng.choice(RUNNING), terms))
            elif what == "cond_switch":
                # switched by a whole decision, the huge term's own among them
                self.picked = [rng.choice(whole)]
                self.ops.append(("sc", self.picked[0]))
                self.kinds.append("sc")
                self.note_node()
                sc = len(self.kinds) - 1
                self.picked = terms + [sc]
                self.add(("cond_switch", rng.choice(RUNNING) + "_if", terms, [sc] * len(terms), rng.randint(0, 2)))
            else:
                other = [rng.choice(calm) for _ in terms]
                self.picked += other
                self.add(("scalar_product", terms, other))


def integer_result(op, exact):
    """(value, scale) of an operation of integer arithmetic over operands whose exact integers are
    known, else None; scale bounds what the roundings of a result beyond 64 bits may add up to."""
    tag = op[0]
    if tag == "unary" and op[1] in ("abs", "sqr", "neg") and exact[op[2]] is not None:
        a = exact[op[2]]
        value = {"abs": abs(a), "sqr": a * a, "neg": -a}[op[1]]
        return value, abs(value)
    if tag == "binary" and op[1] in ("+", "-", "*") and None not in (exact[op[2]], exact[op[3]]):
        a, b = exact[op[2]], exact[op[3]]
        value = {"+": a + b, "-": a - b, "*": a * b}[op[1]]
        return value, abs(a * b) if op[1] == "*" else abs(a) + abs(b)
    if tag == "scalar" and exact[op[2]] is not None and isinstance(op[3], int) and not (op[1] == "^" and op[4]):
        _, o, a, c, left = op
        a = exact[a]
        if o == "^":
            return a**c, abs(a) ** c
        if o in ("+", "-", "*"):
            value = {"+": a + c, "-": c - a if left else a - c, "*": a * c}[o]
            return value, abs(a * c) if o == "*" else abs(a) + abs(c)
    if tag == "aggregate" and op[1] in ("sum", "prod", "norm1") and all(exact[k] is not None for k in op[2]):
        vs = [exact[k] for k in op[2]]
        if op[1] == "prod":
            return math.prod(vs), abs(math.prod(vs))
        return sum(vs) if op[1] == "sum" else sum(map(abs, vs)), sum(map(abs, vs))
    if tag == "scalar_product" and all(exact[k] is not None for k in op[1] + op[2]):
        products = [exact[a] * exact[b] for a, b in zip(op[1], op[2])]
        return sum(products), sum(map(abs, products))
    return None


def factors(op):
    """The operands (nodes) and numbers that a product or an integer power multiplies, else None."""
    tag = op[0]
    if tag == "scalar" and op[1] == "*":
        return [op[2]], [op[3]]
    if tag == "scalar" and op[1] == "^" and not op[4] and isinstance(op[3], int):
        return [op[2]] * op[3], []
    if tag == "binary" and op[1] == "*":
        return [op[2], op[3]], []
    if tag == "unary" and op[1] == "sqr":
        return [op[2]] * 2, []
    if tag == "aggregate" and op[1] == "prod":
        return op[2], []
    return None


def check_product(seed, step, recipe, nodes, values, k, op):
    """A product of defined finite operands is the floating-point product of what they read,
    however small a factor: none counts as zero unless it is 0."""
    f = factors(op)
    if f is None:
        return
    operands = [reading(nodes[j]) for j in f[0]]
    if not all(defined and math.isfinite(x) for defined, x in operands):
        return
    value = math.prod([x for _, x in operands] + f[1])
    if not math.isfinite(value):
        return
    got = reading(nodes[k])
    assert got[0] and abs(got[1] - value) <= 1e-12 * abs(value), (
        f"seed {seed}, step {step}, node {k}: {recipe.describe(k)} reads {got}, the product of its operands is "
        f"{value}; decisions {values}")


def check_true_results(seed, step, recipe, nodes, values):
    """Integer arithmetic over exact integers reads the true result: exactly while it fits in 64
    bits (and no sum on its way left them), the double result beyond, never a wrapped integer. A
    fresh build cannot tell: it wraps the same way. Only results within 64 bits are operands of
    further checks, and results beyond every double are left out. So are products, which must be
    the floating-point product of their operands: a fresh build drops a small factor too."""
    exact = [int(d.get_value()) if kind in ("categorical", "big integer") else None
             for d, (kind, *_) in zip(nodes, recipe.decisions)]
    for op in recipe.ops:
        k = len(exact)
        check_product(seed, step, recipe, nodes, values, k, op)
        result = integer_result(op, exact)
        exact.append(result[0] if result is not None and abs(result[0]) < INT64 else None)
        if result is None or result[1] > 1e300:
            continue
        value, scale = result
        got = reading(nodes[k])
        assert got[0] and abs(got[1] - value) <= 1e-12 * scale, (
            f"seed {seed}, step {step}, node {k}: {recipe.describe(k)} reads {got}, the true result is {value}; "
            f"decisions {values}")


def change(rng, recipe, decisions):
    """One random change of one decision; returns how many evaluations it asks for (a run of
    tiny steps is evaluated step by step)."""
    k = rng.randrange(len(decisions))
    kind, low, high, _ = recipe.decisions[k]
    x = decisions[k]
    if kind == "categorical":
        x.set_value(rng.randint(low, high))
        return [None]
    if kind in ("big integer", "huge integer"):
        x.set_value(rng.choice(BIG_INTEGERS if kind == "big integer" else HUGE_INTEGERS))
        return [None]
    how = rng.choice(["jump", "bound", "near bound", "tiny", "tiny run"])
    v = x.get_value()
    if how == "jump":
        targets = [rng.uniform(low, high)]
    elif how == "bound":
        targets = [rng.choice([low, high])]
    elif how == "near bound":
        # (onto 0 or -1 too: where logarithms and real powers of about 0 to a negative exponent
        # are undefined, and roots and geometric means of negatives)
        b = rng.choice(BOUNDS + [0.0, -1.0])
        side, tiny = rng.choice([-1, 1]), rng.choice(TINY + [5e-8, 1e-7])
        targets = [b if b <= 0 and tiny <= 5e-9 else b + side * tiny]
    elif how == "tiny":
        targets = [v + rng.choice([-1, 1]) * rng.choice(TINY)]
    else:
        step = rng.choice([-1, 1]) * rng.choice(TINY[:4])
        targets = [v + step * (j + 1) for j in range(rng.randint(3, 12))]
    return [(x, min(max(t, low), high)) for t in targets]


class Recorder(tv.UserEvalTerm):
    """A term over every term of the model, so evaluated after them in each pass of a solve: it
    records the decisions' values and every term's reading between the moves."""

    def __init__(self, decisions, nodes):
        super().__init__()
        self.decisions, self.nodes, self.readings = decisions, nodes, []

    def evaluate(self, values):
        self.readings.append(([d.get_value() for d in self.decisions], [reading(t) for t in self.nodes]))
        return 0.0

    def incremental(self):
        return False


def run_seed(seed, nan_sources=False, recipe_class=Recipe, readings=READINGS_PER_SOLVE):
    rng = random.Random(seed)
    recipe = recipe_class(rng, nan_sources)
    starts = [d[3] for d in recipe.decisions]
    e, nodes = build(recipe, starts, seed)
    decisions = nodes[:len(recipe.decisions)]
    terms = [k for k, kind in enumerate(recipe.kinds) if kind in ("term", "int term")]
    target = e.sum([e.sqr(decisions[k] - 0.3) for k in range(len(decisions))])
    recorder = Recorder(decisions, [nodes[k] for k in terms])
    e.user_defined_term(decisions + recorder.nodes, recorder)
    picker = random.Random(-1 - seed)  # which readings of a solve are checked; apart from rng
    for step in range(STEPS):
        for move in change(rng, recipe, decisions):
            if move is not None:
                move[0].set_value(move[1])
            e.evaluate()
            check(seed, step, recipe, e, nodes, decisions, terms)
        if step % 5 == 4:
            e.seed(seed)
            recorder.readings = []
            found = e.minimize_det(target, 30)
            exact_evaluator.check_solve(f"seed {seed}, solve after step {step}", found, e.get_status(),
                                        exact_evaluator.objective(decisions, 0.3), True)
            check(seed, step, recipe, e, nodes, decisions, terms)
            during = recorder.readings
            for at in sorted(picker.sample(range(len(during)), min(len(during), readings))):
                (check_extreme_during if recipe.extreme else check_during)(seed, step, recipe, during, at, terms)
    e.end()


def check(seed, step, recipe, e, nodes, decisions, terms):
    values = [d.get_value() for d in decisions]
    if recipe.extreme:
        check_true_results(seed, step, recipe, nodes, values)
    exact_evaluator.check(f"seed {seed}, step {step}", recipe, nodes, decisions, terms)
    fresh_env, fresh = build(recipe, values)
    for k in terms:
        if orders_a_nan(recipe, nodes, k):
            continue
        got, want = reading(nodes[k]), reading(fresh[k])
        assert same(got, want, 0.0), (f"seed {seed}, step {step}, node {k}: {recipe.describe(k)} reads {got}, "
                                      f"a fresh build {want}; decisions {values}")
    fresh_env.end()


def orders_a_nan(recipe, nodes, k):
    """Node k is an order statistic's value or a sorted value, and an operand reads NaN: where the
    NaN stands in the order depends on the path."""
    op = recipe.ops[k - len(recipe.decisions)] if k >= len(recipe.decisions) else ("decision",)
    if op[0] == "sorted":
        op = recipe.ops[op[1] - len(recipe.decisions)]
        operands = op[2]
    elif op[0] == "ith":
        operands = op[4]
    else:
        return False
    # an undefined operand's number cannot be read: where NaNs are made, it may be one
    readings = [reading(nodes[j]) for j in operands]
    return any(math.isnan(r[1]) if r[0] else getattr(recipe, "makes_nan", False) for r in readings)


def check_during(seed, step, recipe, readings, at, terms):
    """The readings[at] of a solve (decisions' values, terms' readings): every term that does not
    jump reads what a fresh build reads at those values, or at values the decisions held before
    within LAG of them, which parents may still hold."""
    values, got = readings[at]
    held = [sorted({v} | {before[j] for before, _ in readings[:at] if abs(before[j] - v) < LAG})
            for j, v in enumerate(values)]
    points = [list(values)] + [list(p) for p in itertools.islice(itertools.product(*held), 64) if list(p) != values]
    fresh = {}

    def fresh_reading(point, k):
        if point not in fresh:
            fresh[point] = build(recipe, points[point])
        return reading(fresh[point][1][k])

    for k, seen in zip(terms, got):
        if k in recipe.jumpy:
            continue
        assert any(same(seen, fresh_reading(p, k), LAG_TOLERANCE) for p in range(len(points))), (
            f"seed {seed}, step {step}, during the solve, node {k}: {recipe.describe(k)} reads {seen}, a fresh "
            f"build {fresh_reading(0, k)}; decisions {values}")
    for fresh_env, _ in fresh.values():
        fresh_env.end()


def operands(op):
    """The nodes an operation reads."""
    tag = op[0]
    if tag in ("unary", "scalar"):
        return [op[2]]
    if tag == "binary":
        return [op[2], op[3]]
    if tag in ("aggregate", "sorting"):
        return list(op[2])
    if tag in ("cond_interval", "cond_switch"):
        return op[2] + op[3]
    if tag == "scalar_product":
        return op[1] + op[2]
    if tag == "sc_terms":
        return [op[1]] + [v for how, v in op[2] if how == "n"]
    if tag == "tensor_data":
        return [op[2]]
    if tag == "tensor_terms":
        return op[1] + [op[2]]
    if tag == "ith":
        return ([] if op[2] is None else [op[2]]) + op[4]
    if tag == "if":
        return [op[1], op[2], op[3]]
    return [op[1]]  # ic, sc, bool_interval, bool_switch, sorted


# Operations whose values over inputs on a coarse grid (whole numbers, halves, the tensors' data)
# stay on one: every change of such a value reaches the parents, which never hold a lagging one.
COARSE_UNARY = {"abs", "neg", "sqr", "floor", "round", "max_0", "min_0"}
COARSE_AGGREGATES = {"sum", "prod", "min", "max", "mean", "norm1", "average_absolute_value", "and", "or", "argmin",
                     "argmax"}


def coarse(op):
    tag = op[0]
    if tag == "unary":
        return op[1] in COARSE_UNARY
    if tag == "binary":
        return op[1] not in ("/", "%", "^")
    if tag == "scalar":
        return op[1] in ("+", "-", "*", "<=", ">") or (op[1] == "^" and not op[4])
    if tag in ("aggregate", "cond_interval", "cond_switch"):
        return op[1].removesuffix("_if").rstrip("_") in COARSE_AGGREGATES
    return tag != "nan_source"


def gains(op, v, own):
    """Per operand, a bound on how much a lag of it moves the operation's value near the values v
    (own: the operation's value); inf where it may jump, None where a value is missing."""
    tag, inf = op[0], math.inf
    ins = operands(op)
    at = [v[j] for j in ins]
    if tag == "unary":
        x = at[0]
        if x is None:
            return None
        return [{"abs": 1, "neg": 1, "max_0": 1, "min_0": 1, "sin": 1, "cos": 1, "norm_cdf": 0.4,
                 "sqr": 2 * abs(x) + 1, "exp": 1.1 * math.exp(min(x, 700)) + 1,
                 "sqrt": 1 / math.sqrt(x) if x > 1e-4 else inf, "log": 2 / abs(x) if abs(x) > 1e-4 else inf}.get(op[1], inf)]
    if tag == "binary":
        a, b = at
        if op[1] in ("+", "-"):
            return [1, 1]
        if a is None or b is None:
            return None
        if op[1] == "*":
            return [abs(b) + 1, abs(a) + 1]
        if op[1] == "/" and abs(b) > 1e-3:
            return [1 / abs(b), 2 * (abs(a) + 1) / b ** 2]
        return [inf, inf]
    if tag == "scalar":
        _, o, _, c, left = op
        x = at[0]
        if o in ("+", "-"):
            return [1]
        if o == "*":
            return [abs(c)]
        if x is None or own is None:
            return None
        if o == "/":
            return [(2 * abs(c) / x ** 2 if abs(x) > 1e-3 else inf) if left else 1 / abs(c) if c else inf]
        if o == "^" and left:
            return [abs(math.log(c)) * (abs(own) + 1)]
        if o == "^":
            return [abs(c) * (abs(x) + 1) ** (c - 1) if c >= 1 else 1 / math.sqrt(x) if x > 1e-4 else inf]
        return [inf]
    if tag == "aggregate":
        name = op[1]
        if None in at:
            return None
        return [aggregate_gain(name, at, j) for j in range(len(at))]
    if tag == "scalar_product":
        if None in at:
            return None
        half = len(at) // 2
        return [abs(x) + 1 for x in at[half:] + at[:half]]
    if tag in ("cond_interval", "cond_switch"):
        terms = op[2]
        if None in [v[j] for j in terms]:
            return None
        name = op[1][:-len("_if")]
        return [aggregate_gain(name, [v[j] for j in terms], i) for i in range(len(terms))] + [inf] * len(op[3])
    if tag in ("sorting", "sorted", "tensor_terms", "ith", "if"):
        # a sorted value, an i-th value, an element or a branch moves by as much as its operand;
        # the index, the rank and the condition may jump
        jumpy = {"tensor_terms": [len(ins) - 1], "ith": [0] if op[2] is not None else [], "if": [0]}.get(tag, [])
        return [inf if j in jumpy else 1 for j in range(len(ins))]
    return [inf] * len(ins)


def aggregate_gain(name, at, j):
    """How much a lag of operand j moves an aggregate over the values at."""
    if name in ("sum", "mean", "norm1", "norm2", "rmsv", "min", "max", "average_absolute_value"):
        return 1
    if name == "prod":
        return math.prod(abs(x) + 1 for k, x in enumerate(at) if k != j)
    if name in ("variance", "sample_variance"):
        return 4 * (max(abs(x) for x in at) + 1)
    return math.inf


def lag_bounds(recipe, v):
    """Per node, a bound on how far the value its parents hold during a search may lie from its
    value at the reading, near the values v of the nodes there: 0 on a coarse grid, LAG for the
    node's own lag and its continuous decisions, and the lags of its operands moved through it;
    None where no bound is known."""
    lag = [LAG if d[0] == "continuous" else 0.0 for d in recipe.decisions]
    for j, op in enumerate(recipe.ops):
        of = [lag[i] for i in operands(op)]
        if None in of:
            lag.append(None)
        elif not any(of):
            lag.append(0.0 if coarse(op) else LAG)
        else:
            g = gains(op, v, v[len(recipe.decisions) + j])
            moved = None if g is None else [0.0 if x == 0 else x * y for x, y in zip(of, g)]
            lag.append(None if moved is None or math.inf in moved else LAG + sum(moved))
    return lag


def counted(recipe, op, v):
    """The operands whose values make an operation's value near the values v: of a conditional
    aggregate over switch conditions on whole terms, those switched on (and the conditions)."""
    if op[0] != "cond_switch" or any(recipe.ops[c - len(recipe.decisions)][0] != "sc" for c in op[3]):
        return operands(op)
    indicators = [v[recipe.ops[c - len(recipe.decisions)][1]] for c in op[3]]
    return [t for t, i in zip(op[2], indicators) if i is None or i == op[4]] + op[3]


def cone(recipe, k, v, seen=None):
    """Node k and every node that makes its value, directly or not, near the values v."""
    seen = set() if seen is None else seen
    if k not in seen:
        seen.add(k)
        if k >= len(recipe.decisions):
            for j in counted(recipe, recipe.ops[k - len(recipe.decisions)], v):
                cone(recipe, j, v, seen)
    return seen


# What a term of an extreme model and every term it reads must stay within to be compared during
# a solve: there a fresh build sums its operands without losing any to rounding.
ORDINARY_SIZE = 1e6


def check_extreme_during(seed, step, recipe, readings, at, terms):
    """The readings[at] of a solve of an extreme model: every term of ordinary size whose operands,
    directly or not, are too, reads what a fresh build reads at those values, up to the lags its
    operands may hold (the lag of each moved through the operations above it, as far as that is
    bounded). Huge values that came and went before do not count: they must leave nothing."""
    values, got = readings[at]
    fresh_env, fresh = build(recipe, values)
    v = [fresh[k].get_value() if kind in ("term", "int term") and fresh[k].status_ok() else None
         for k, kind in enumerate(recipe.kinds)]
    lag = lag_bounds(recipe, v)
    for k, seen in zip(terms, got):
        inside = [v[j] for j in cone(recipe, k, v) if recipe.kinds[j] in ("term", "int term")]
        if lag[k] is None or not all(x is not None and abs(x) <= ORDINARY_SIZE for x in inside):
            continue
        allowed = 2 * lag[k] + LAG_TOLERANCE * max(1.0, abs(v[k]))
        assert seen[0] and abs(seen[1] - v[k]) <= allowed, (
            f"seed {seed}, step {step}, during the solve, node {k}: {recipe.describe(k)} reads {seen}, a fresh "
            f"build {v[k]} (a lag of {lag[k]:.3g} allowed); decisions {values}")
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


def run_status_seed(seed, recipe_class=Recipe):
    """Constrained solves of every length: a solve ends timeout or bounded exactly where a fresh
    build at the decisions it leaves holds every posted constraint, infeasibleSolution elsewhere;
    and so by the exact rules, with the objective they give."""
    rng = random.Random(seed)
    recipe = recipe_class(rng)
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
            found = e.minimize_det(target, rng.choice([5, 50, 300]))
        except tv.PyExp:
            break  # a term of the model went undefined: the solve refuses it
        exact_evaluator.check_solve(f"seed {seed}, solve {step}", found, e.get_status(),
                                    exact_evaluator.objective(decisions, 0.3),
                                    exact_evaluator.holds(recipe, decisions, posted))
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


# Models with NaN sources, which keep away from order statistics and sortings.
@pytest.mark.parametrize("seed", range(SEED_COUNT))
def test_with_terms_that_read_nan_every_term_reads_what_a_fresh_build_reads(seed):
    run_seed(seed, nan_sources=True)


# Integer decisions and constants that leave 64 bits, continuous decisions near 0 under products
# with large constants; the integer results are also checked against the true ones.
@pytest.mark.parametrize("seed", range(1000, 1200))
def test_extreme_values_read_what_a_fresh_build_and_the_true_result_give(seed):
    run_seed(seed, recipe_class=ExtremeValues)


# Huge terms that come and go in running aggregates and scalar products, read during the solves.
@pytest.mark.parametrize("seed", range(2000, 2100))
def test_running_sums_keep_nothing_of_a_huge_term_gone_and_read_what_a_fresh_build_reads(seed):
    run_seed(seed, recipe_class=HugeComeAndGo)


# Seed 2024 (a norm1_if read 0.0 where a fresh build reads 1.0) and 2052 (in a reading the sample
# leaves out) switch members on or off in the pass a huge one of them comes or goes, whose change
# and switch correction cancel.
def test_every_reading_of_a_solve_keeps_nothing_of_a_huge_member_switched():
    run_seed(2052, recipe_class=HugeComeAndGo, readings=10**6)


# Seed 14 settled a round while an i-th value still held its operand from before a move below
# the tolerance.
@pytest.mark.parametrize("seed", [14] + list(range(20, 40)))
def test_after_constrained_solves_every_term_reads_what_a_fresh_build_reads(seed):
    run_constrained_seed(seed)


# Switch conditions over real terms moved next to a case, and NaNs that come and go before
# sortings: the same membership and, once no operand is NaN, the same order as a fresh build.
# Seeds 121, 332 and 525 found a sorting left out of order by a NaN gone.
@pytest.mark.parametrize("seed", list(range(60)) + [121, 332, 525])
def test_real_switches_and_sortings_after_a_nan_read_what_a_fresh_build_reads(seed):
    run_seed(seed, recipe_class=RealSwitchesAndNaNs)


# LP sub-models whose data are terms of the model, scaled out to where the solver's limits lie
# (refused costs and coefficients from 1e15, bounds read as none from 1e20), with constants
# between them and sometimes a condition. Every output must read what a fresh build reads.
LP_SCALES = [1, 1, 1e-9, 1e3, 1e8, 1e14, 1e15, 1e17, 1e19, 1e20, 1e21, 1e25]


def lp_recipe(rng, recipe):
    n, m = rng.randint(1, 3), rng.randint(0, 2)

    def datum(constants):
        if rng.random() < 0.5:
            return ("c", rng.choice(constants))
        return ("t", recipe.some(1)[0], rng.choice([-1, 1]) * rng.choice(LP_SCALES), rng.choice(constants))

    cost = [datum([-2.5, -1.0, 0.5, 3.25]) for _ in range(n)]
    var_bounds = [d for _ in range(n) for d in (datum([-5.5, 0.0, -1e30]), datum([4.0, 10.5, 1e30]))]
    row_bounds = [d for _ in range(m) for d in (datum([-1e30, -3.0, 1.0]), datum([2.0, 7.5, 1e30]))]
    matrix = [[datum([0.0, 1.0, -1.5, 2.25]) for _ in range(n)] for _ in range(m)]
    condition = recipe.some(1)[0] if rng.random() < 0.3 else None
    return cost, var_bounds, row_bounds, matrix, rng.random() < 0.5, condition


# The constants of switched LPs' data: costs, lower and upper bounds of the variables and of the
# rows, coefficients; many pairs of data sets hold no optimum.
LP_CONSTANTS = ([-2.5, -1.0, 0.5, 3.25], [-5.5, 0.0, -1e30], [4.0, 10.5, 1e30], [-1e30, -3.0, 1.0], [2.0, 7.5, 1e30],
                [0.0, 1.0, -1.5, 2.25])


def switched_lp_recipe(rng, recipe):
    """An LP of two variables and two rows whose data switch between two random data sets with a
    whole term of the model (the first set while it reads below 1): the changes reach LPs that are
    unbounded or infeasible, from an optimum or from another such LP."""
    switch = recipe.some(1, whole=True)[0]
    costs, lows, ups, row_lows, row_ups, coefficients = LP_CONSTANTS

    def data(constants, count):
        pairs = [(rng.choice(constants), rng.choice(constants)) for _ in range(count)]
        return [("c", a) if a == b else ("s", switch, a, b) for a, b in pairs]

    def second(d, b):
        """d with b in the second set."""
        a = d[1] if d[0] == "c" else d[2]
        return ("c", a) if a == b else ("s", switch, a, b)

    var_bounds = [d for low, up in zip(data(lows, 2), data(ups, 2)) for d in (low, up)]
    row_bounds = [d for low, up in zip(data(row_lows, 2), data(row_ups, 2)) for d in (low, up)]
    matrix = [data(coefficients, 2) for _ in range(2)]
    if rng.random() < 0.5:
        # in the second set a variable that no row holds (only its bounds stop the cost), and a
        # row that bounds nothing: more of those LPs are unbounded
        j, i = rng.randrange(2), rng.randrange(2)
        for row in matrix:
            row[j] = second(row[j], 0.0)
        row_bounds[2 * i:2 * i + 2] = [second(row_bounds[2 * i], -1e30), second(row_bounds[2 * i + 1], 1e30)]
    return data(costs, 2), var_bounds, row_bounds, matrix, rng.random() < 0.5, None


def build_lp(e, nodes, lp_data):
    def term(d):
        if d[0] == "s":
            return e.if_(nodes[d[1]] >= 1, e.convert(d[3]), e.convert(d[2]))
        return e.convert(d[1]) if d[0] == "c" else nodes[d[1]] * d[2] + d[3]

    cost, var_bounds, row_bounds, matrix, maximize, condition = lp_data
    args = ([term(d) for d in cost], [term(d) for d in var_bounds], [term(d) for d in row_bounds],
            [[term(d) for d in row] for row in matrix], maximize)
    lp = e.lp(*args) if condition is None else e.lp(*args, nodes[condition] >= 0.5)
    return ([lp.get_solution_status(), lp.get_objective(), lp.get_dual_status()] + lp.get_solution() +
            lp.get_row_sums() + lp.get_row_duals() + lp.get_column_duals())


def check_lp(seed, step, recipe, lp_data, outputs, decisions, ties=False):
    """ties: the LP may have several optima, of which the values and duals may be another than a
    fresh build's: at an optimum only the status, the objective and the dual status are compared."""
    values = [d.get_value() for d in decisions]
    fresh_env, fresh = build(recipe, values)
    want = build_lp(fresh_env, fresh, lp_data)
    if ties and want[0].get_value() == 1:
        want = want[:3]
    for k, (got, wanted) in enumerate(zip(outputs, want)):
        assert same(reading(got), reading(wanted)), (f"seed {seed}, step {step}, LP output {k} reads {reading(got)}, "
                                                     f"a fresh build {reading(wanted)}; {lp_data}; decisions {values}")
    fresh_env.end()


def run_lp_seed(seed, make_lp=lp_recipe, ties=False):
    rng = random.Random(seed)
    recipe = Recipe(rng)
    lp_data = make_lp(rng, recipe)
    e, nodes = build(recipe, [d[3] for d in recipe.decisions], seed)
    decisions = nodes[:len(recipe.decisions)]
    outputs = build_lp(e, nodes, lp_data)
    target = e.sum([e.sqr(decisions[k] - 0.3) for k in range(len(decisions))] + [outputs[0] * 0.01])
    for step in range(STEPS):
        for move in change(rng, recipe, decisions):
            if move is not None:
                move[0].set_value(move[1])
            e.evaluate()
            check_lp(seed, step, recipe, lp_data, outputs, decisions, ties)
        if step % 4 == 3:
            e.seed(seed)
            e.minimize_det(target, 30)
            check_lp(seed, step, recipe, lp_data, outputs, decisions, ties)
    e.end()


@pytest.mark.parametrize("seed", range(150))
def test_every_lp_output_reads_what_a_fresh_build_reads(seed):
    run_lp_seed(seed)


# LPs whose changes end unbounded or infeasible: every output at those statuses, the status,
# objective and dual status at an optimum (which of several optima differs by the path).
@pytest.mark.parametrize("seed", range(40))
def test_every_output_of_an_lp_switched_between_data_sets_reads_what_a_fresh_build_reads(seed):
    run_lp_seed(seed, switched_lp_recipe, ties=True)


# Shapes that only exact arithmetic tells apart, a fresh build computing the same: the variance
# family over nearly equal children or children far from 0 (an offset, a scale), products of a
# term that may be undefined with one that may be exactly 0, and cells of two-dimensional tensors
# whose first index may be undefined while the second may lie outside.
SPREADS = ["variance", "sample_variance", "standard_deviation"]
OFFSETS = [0, 0.3, 3.3, 999999.5, -2.5e9, 9e18]
SCALES = [1, 1e9, 1e20]
CELLS = [[1, 2.5], [-3, 0], [4, 0.5]]


class ExactShapes(Recipe):
    """Also the shapes above."""

    def add_op(self):
        what = self.rng.random()
        if what < 0.2:
            self.add_spread()
        elif what < 0.35:
            self.add_undefined_product()
        elif what < 0.45:
            self.add_cell()
        else:
            super().add_op()

    def chain(self, op, *operands, kind="term"):
        """A node over the nodes given (picked by hand); returns it."""
        self.picked += list(operands)
        self.add(op, kind)
        return len(self.kinds) - 1

    def add_spread(self):
        """A member of the variance family (or its conditional form) over a term and the term plus
        small whole numbers, the term often scaled and moved far from 0, perhaps with another term
        moved alike."""
        rng = self.rng
        scale, offset = rng.choice(SCALES), rng.choice(OFFSETS)
        far = rng.random() < 0.7

        def placed(t):
            if not far:
                return t
            t = self.chain(("scalar", "*", t, scale, False), t)
            if scale > 1:
                self.jumpy.add(t)  # a lag of t is magnified: nothing over it is read during a solve
            return self.chain(("scalar", "+", t, offset, False), t)

        x = placed(self.some(1)[0])
        pattern = rng.choice([[0] * rng.randint(2, 5), [0, 1, 2], [0, 0, 1], [0, 3]])
        children = [x if d == 0 else self.chain(("scalar", "+", x, d, False), x) for d in pattern]
        if rng.random() < 0.4:
            children.append(placed(self.some(1)[0]))
        name = rng.choice(SPREADS)
        if rng.random() < 0.3:
            ic = self.condition("ic")
            self.chain(("cond_interval", name + "_if", children, [ic] * len(children),
                        rng.choice(BOUNDS) - rng.choice([0, 1, 3]), rng.choice(BOUNDS)), *children)
        else:
            self.chain(("aggregate", name, children), *children)

    def undefined_term(self):
        """A term undefined where a decision is 0 or below, or where a divisor is 0."""
        rng = self.rng
        t = self.some(1)[0]
        how = rng.choice(["log", "sqrt", "divide", "difference"])
        if how in ("log", "sqrt"):
            return self.chain(("unary", how, t), t)
        u = self.chain(("scalar", "/", t, rng.choice([1, 2, -1]), True), t)
        self.jumpy.add(u)  # steep next to its divisor's 0: a lag moves it by any amount
        return self.chain(("binary", "-", u, u), u) if how == "difference" else u

    def add_undefined_product(self):
        rng = self.rng
        u = self.undefined_term()
        zero = [k for k, d in enumerate(self.decisions) if d[0] == "categorical" and d[1] <= 0 <= d[2]]
        if zero and rng.random() < 0.7:
            z = rng.choice(zero)
            a, b = (u, z) if rng.random() < 0.5 else (z, u)
            self.chain(("binary", "*", a, b), a, b)
        else:
            self.chain(("scalar", "*", u, rng.choice([0, 2, 2.5, 0.0]), rng.random() < 0.5), u)

    def add_cell(self):
        u = self.undefined_term()
        first = self.chain(("unary", "round", u), u, kind="int term")
        second = self.some(1, whole=True)[0]
        self.chain(("tensor2", CELLS, first, second), first, second)


@pytest.mark.parametrize("seed", range(SEED_COUNT))
def test_shapes_exact_arithmetic_tells_apart_read_what_the_rules_give(seed):
    run_seed(seed, recipe_class=ExactShapes)


@pytest.mark.parametrize("seed", range(SEED_COUNT // 2))
def test_solves_over_shapes_exact_arithmetic_tells_apart_end_as_the_rules_give(seed):
    run_status_seed(seed, ExactShapes)


# Integer decisions beyond 2^53 (up to 2^63 - 1) and constants about 2^53 in their arithmetic:
# such a decision holds its exact value, or declaring it is refused naming the limit.
HUGE_INTEGERS = [0, 3, -7, 2**53 + 1, -(2**53 + 3), 2**62 + 1, 2**63 - 1, -(2**63 - 1)]
HUGE_CONSTANTS = [2**53, -(2**53), 2**62, 2, 3]


class HugeIntegers(Recipe):
    """Integer decisions whose allowed values lie beyond 2^53, among small ones."""

    extreme = True
    allowed = {"huge integer": HUGE_INTEGERS}

    def add_extreme_decision(self, whole):
        self.decisions.append(("huge integer", -(2**63 - 1), 2**63 - 1, self.rng.choice(HUGE_INTEGERS)))
        self.kinds.append("int term")

    def add_op(self):
        rng = self.rng
        if rng.random() < 0.4:
            x = self.some(1, whole=True)[0]
            self.chain(("scalar", rng.choice(["-", "+", "%", "*"]), x, rng.choice(HUGE_CONSTANTS), False), x)
        else:
            super().add_op()

    chain = ExactShapes.chain


# The limit a refusal names: 2^53, or the last whole number below it.
LIMITS = (str(2**53), str(2**53 - 1))


@pytest.mark.parametrize("seed", range(SEED_COUNT // 2))
def test_integer_decisions_beyond_2_53_hold_their_exact_values_or_are_refused(seed):
    try:
        run_seed(seed, recipe_class=HugeIntegers)
    except tv.PyExp as refusal:
        assert any(limit in str(refusal) for limit in LIMITS), str(refusal)
