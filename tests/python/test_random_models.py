"""Seeded random models through the whole Python surface: variables, terms, conditions,
aggregates, structured objects, random data, constraints, short solves and ended environments.
Every call either works or raises PyExp or TypeError, and the process survives. The cases run in
a child process; a failing case is printed as a short script that reproduces it.

The models reach values that are not finite or huge (NaN and infinite limits, bounds, constants,
set values and solution-file values, and quotients, powers, logarithms, roots and geometric means
of them, also inside constraints, objectives and sortings, sortings of values beyond +-2^63),
switch cases outside their range, switch conditions whose matches are function outputs or the
condition itself, freezing a part or the whole of a permutation or convex combination, canvases
in stochastic models, random data with parameters outside the distribution and oversized or
miscounted user-defined vectors.

It keeps away from what is legitimately slow or huge rather than faulty: permutations with
millions of positions, user-defined vectors with millions of outputs below the limit, binomial
draws with a count of 2^31-1 and a probability other than 0 or 1."""
import math
import os
import random
import struct
import tempfile

import tarvexdemo as tv
from support import Spread, report_line, run_in_child

SEED = 20251
CASES = 300
HEADER = ("import math\nimport tarvexdemo as tv\n"
          "from test_random_models import Scaled, Spread, solution_file, solution_path\n")
FINITE = ["0", "1", "-1", "2", "0.5", "-3.25", "7", "100", "1e6", "-1e6"]
SUBNORMAL = "5e-324"
EXTREME = ["math.nan", "math.inf", "-math.inf", "1e308", "-1e19", "2.0**63", SUBNORMAL]


class Scaled(tv.UserEvalTerm):
    def evaluate(self, values):
        return 0.5 * sum(values)

    def incremental(self):
        return False


def solution_path():
    """The process's own temporary solution file."""
    return os.path.join(tempfile.gettempdir(), f"random_models_{os.getpid()}.sol")


def solution_file(values):
    """A solution file of these doubles."""
    path = solution_path()
    with open(path, "wb") as f:
        f.write(struct.pack(f"<{len(values)}d", *values))
    return path


class Case:
    """The statements of one random model; names t0, t1, ... are terms, s0, ... other handles."""

    def __init__(self, rng):
        self.rng = rng
        self.lines = []
        self.terms = []  # (name, deterministic, finite-safe, plain decision)
        self.switches = []  # (name, number of cases)
        self.intervals = []
        self.partitions = []  # (name, sets, items)
        self.structures = []  # permutations and convex combinations
        self.constraints = []
        self.canvases = []
        self.stochastic = rng.random() < 0.25
        self.constrained = False
        self.ended = False

    # names and picks
    def name(self, prefix="t"):
        return f"{prefix}{len(self.lines)}"

    def emit(self, line):
        self.lines.append(line)

    def add_term(self, expr, deterministic=True, safe=True, decision=False):
        n = self.name()
        self.emit(f"{n} = {expr}")
        self.terms.append((n, deterministic, safe, decision))
        return n

    def pick(self, safe=False, deterministic=False, decision=False):
        pool = [t for t in self.terms if (t[2] or not safe) and (t[1] or not deterministic) and (t[3] or not decision)]
        return self.rng.choice(pool)[0] if pool else None

    def picks(self, k, **kw):
        return [self.pick(**kw) for _ in range(k)]

    def number(self):
        """A constant's text and whether it is finite and modest."""
        extreme = self.rng.random() < 0.15
        return self.rng.choice(EXTREME if extreme else FINITE), not extreme

    def maybe_safe(self):
        """Mostly only finite-safe terms where they are constrained or sorted, sometimes any."""
        return self.rng.random() < 0.7

    def operands(self, low, high):
        """Between low and high terms with their joint flags, or None in a model without terms."""
        names = self.picks(self.rng.randint(low, high))
        return None if names[0] is None else (names, *self.term_flags(names))

    def term_flags(self, names):
        info = {t[0]: t for t in self.terms}
        return all(info[n][1] for n in names), all(info[n][2] for n in names)

    # statement kinds
    def variable(self):
        r = self.rng
        lo = r.choice([-10, -1, 0, 0, 1, 5])
        hi = lo + r.choice([0, 1, 2, 5, 10, 100])
        kind = r.choice(["continuous", "categorical", "ordinal", "allowed", "constant"])
        if kind == "constant":
            text, finite = self.number()
            return self.add_term(f"e.convert({text})", safe=finite)
        if r.random() < 0.1 and kind != "allowed":
            lo, hi = r.choice([("-math.inf", "math.inf"), ("0", "math.inf"), ("math.nan", "1"), ("-1e308", "1e308"),
                               ("0", "math.nan"), ("-2.0**63", "2.0**63")])
            init = r.choice(["", ", math.nan", ", math.inf", ", 0"])
            return self.add_term(f"e.{kind}({lo}, {hi}{init})", safe=False, decision=True)
        if kind == "allowed":
            allowed = sorted(r.sample(range(lo - 1, hi + 2), min(3, hi - lo + 3)))
            return self.add_term(f"e.categorical({lo}, {hi}, {allowed})", decision=True)
        init = "" if r.random() < 0.5 else f", {r.uniform(lo - 0.1, hi + 0.1):.3g}"
        if r.random() < 0.05:
            init = ", math.nan"
        return self.add_term(f"e.{kind}({lo}, {hi}{init})", decision=True)

    def random_data(self):
        r = self.rng
        expr = r.choice(["e.normal(0, 1)", "e.normal(5, 2, 0, 10)", "e.continuous_uniform(-1, 3)",
                         "e.discrete_uniform(0, 4)", "e.bernoulli(0.3)", "e.poisson(2, 10)",
                         "e.binomial(0.5, 6)", "e.categorical_distribution([1, 2, 1], [0, 5, 9])"])
        safe = True
        if r.random() < 0.2:
            expr = r.choice(["e.continuous_uniform(-math.inf, math.inf)", "e.continuous_uniform(0, math.inf)",
                             "e.continuous_uniform(math.nan, 1)", "e.continuous_uniform(3, -1)",
                             "e.poisson(1e12, 1e13)", "e.poisson(1e300, 1e301)", "e.poisson(math.inf, 10)",
                             "e.poisson(2, math.nan)", "e.poisson(2, 1)", "e.binomial(0.0, 2**31 - 1)",
                             "e.binomial(1.0, 2**31 - 1)", "e.binomial(math.nan, 5)", "e.binomial(0.5, -1)",
                             "e.normal(0, math.inf)", "e.normal(math.nan, 1)", "e.normal(0, 1, 5, 4)",
                             "e.normal(0, 1, 100, 101)", "e.normal(0, 1, -math.inf, math.inf)",
                             "e.discrete_uniform(-2**62, 2**62)", "e.discrete_uniform(3, 1)",
                             "e.categorical_distribution([1, math.nan], [0, 1])",
                             "e.categorical_distribution([1, 1], [math.inf, 1])", "e.categorical_distribution([], [])",
                             "e.bernoulli(math.nan)", "e.bernoulli(2)"])
            safe = False
        return self.add_term(expr, deterministic=False, safe=safe)

    def function(self):
        r = self.rng
        a = self.pick()
        if a is None:
            return
        det, safe = self.term_flags([a])
        f = r.choice(["abs", "sqr", "sin", "cos", "ceil", "floor", "round", "trunc", "min_0", "max_0", "norm_cdf",
                      "sqrt", "exp", "log", "probit"])
        risky = f in ("sqrt", "exp", "log", "probit")
        self.add_term(f"e.{f}({a})", det, safe and not risky)

    def arithmetic(self):
        r = self.rng
        a, b = self.pick(), self.pick()
        if a is None:
            return
        if r.random() < 0.3:
            b, finite = self.number()
            det, safe = self.term_flags([a])
            safe = safe and finite
        else:
            det, safe = self.term_flags([a, b])
        op = r.choice(["+", "-", "*", "/", "%", "^", "<=", "<", ">=", ">", "==", "!="])
        risky = op in ("/", "%", "^")
        left, right = (a, b) if r.random() < 0.7 else (b, a)
        self.add_term(f"{left} {op} {right}", det, safe and not risky)

    def binary_function(self):
        a, b = self.pick(), self.pick()
        if a is None:
            return
        det, safe = self.term_flags([a, b])
        f = self.rng.choice(["power", "eucl", "div", "round_div", "round_mod", "abs", "power_round_exp"])
        self.add_term(f"e.{f}({a}, {b})", det, safe and f in ("eucl", "abs"))

    def aggregate(self):
        r = self.rng
        picked = self.operands(1, 4)
        if picked is None:
            return
        names, det, safe = picked
        f = r.choice(["sum", "mean", "max", "min", "prod", "norm1", "norm2", "rmsv", "variance", "standard_deviation",
                      "sample_variance", "average_absolute_value", "argmax", "argmin", "and_", "or_",
                      "geometric_mean"])
        self.add_term(f"e.{f}([{', '.join(names)}])", det, safe and f not in ("geometric_mean", "prod"))

    def if_then_else(self):
        c, a, b = self.pick(), self.pick(), self.pick()
        if c is None:
            return
        if self.rng.random() < 0.4:
            b, finite = self.number()
            det, safe = self.term_flags([c, a])
            safe = safe and finite
        else:
            det, safe = self.term_flags([c, a, b])
        self.add_term(f"e.if_({c}, {a}, {b})", det, safe)

    def order_statistic(self):
        picked = self.operands(2, 4)
        if picked is None:
            return
        names, det, safe = picked
        k = self.rng.randint(0, len(names) - 1)
        side = self.rng.choice(["smallest", "largest"])
        n = self.name("s")
        self.emit(f"{n} = e.ith_{side}_value({k}, [{', '.join(names)}])")
        self.add_term(f"{n}[0]", det, safe)

    def condition(self):
        r = self.rng
        x = self.pick(decision=r.random() < 0.85)
        if x is None:
            return
        n = self.name("s")
        if r.random() < 0.5:
            cases = r.randint(1, 4)
            if r.random() < 0.5:
                self.emit(f"{n} = e.switch_condition({x}, {r.choice([cases] * 6 + [0, -1, 2**31])})")
            elif r.random() < 0.8:
                matches = ", ".join(f"e.convert({k})" for k in range(cases))
                self.emit(f"{n} = e.switch_condition({x}, [{matches}])")
            else:
                # matches over function outputs, the condition among them
                y = self.pick() or x
                matches = r.sample([x, f"e.sqrt({y})", f"e.log({y})", f"{y} / {x}", "e.convert(math.nan)",
                                    "e.convert(1)"], cases)
                self.emit(f"{n} = e.switch_condition({x}, [{', '.join(matches)}])")
            self.switches.append((n, cases))
        else:
            self.emit(f"{n} = e.interval_condition({x})")
            self.intervals.append(n)

    def conditional(self):
        r = self.rng
        picked = self.operands(1, 3)
        if picked is None:
            return
        names, det, safe = picked
        f = r.choice(["sum_if", "max_if", "mean_if", "min_if", "norm2_if", "or_if", "argmax_if"])
        forms = []
        if self.switches:
            s, cases = r.choice(self.switches)
            k = r.randint(0, cases - 1) if r.random() < 0.8 else r.choice([-1, cases, cases + 5, -2**31, 2**31])
            forms += [f"e.bool({s}, {k})", f"e.{f}([{', '.join(names)}], {[s] * len(names)}, {k})".replace("'", ""),
                      f"e.{f}([{', '.join(names)}], {[s] * len(names)}, {[k] * len(names)})".replace("'", "")]
        if self.intervals:
            s = r.choice(self.intervals)
            forms += [f"e.bool({s}, 0, 2)", f"e.{f}([{', '.join(names)}], {[s] * len(names)}, -1, 3)".replace("'", "")]
        if self.partitions:
            p, sets, items = r.choice(self.partitions)
            forms += [f"e.bool({p}, {r.randint(0, items - 1)}, {r.randint(0, sets - 1)})"]
            if len(names) == items:
                forms += [f"e.{f}([{', '.join(names)}], {p}, {r.randint(0, sets - 1)})"]
        if forms:
            self.add_term(r.choice(forms), det, safe)

    def partition(self):
        r = self.rng
        sets, items = r.randint(2, 3), r.randint(1, 4)
        n = self.name("s")
        self.emit(f"{n} = e.{r.choice(['partition', 'packing'])}({sets}, {items})")
        self.partitions.append((n, sets, items))
        self.emit(f"for v in {n}.get_variables(): v.get_value()")

    def structured(self):
        r = self.rng
        n = self.name("s")
        kind = r.choice(["permutation", "convex", "sorting", "lp", "equations"])
        if kind == "permutation":
            self.emit(f"{n} = e.permutation({r.randint(0, 5)})")
            self.structures.append(n)
            self.add_term(f"e.sum({n}.get_permutation() + {n}.get_permutation_inverse() + [e.convert(0)])")
        elif kind == "convex":
            self.emit(f"{n} = e.convex_combination({r.randint(2, 4)})")
            self.structures.append(n)
            self.add_term(f"e.sum({n}.get_combination())")
        elif kind == "sorting":
            names = [t for t in self.picks(r.randint(2, 4), safe=self.maybe_safe()) if t]
            if len(names) < 2:
                return
            det, _ = self.term_flags(names)
            form = r.choice(["int_sorting", "float_sorting"])
            huge = [] if r.random() < 0.8 else [r.choice(["e.convert(1e19)", "e.convert(-2.0**64)",
                                                          "e.convert(2.0**63)", f"{names[0]} * 1e300",
                                                          "e.convert(math.inf)", "e.convert(math.nan)"])]
            self.emit(f"{n} = e.{form}([{', '.join(names + huge)}])")
            self.add_term(f"{n}.get({r.randint(0, len(names) - 1)})", det)
            self.add_term(f"e.sum({n}.get_permutation())", det)
        elif kind == "lp":
            c = self.pick(safe=self.maybe_safe(), deterministic=True) or "e.convert(1.0)"
            self.emit(f"{n} = e.lp([{c}, e.convert(1.0)], e.convert([0.0, 5.0, 0.0, 5.0]), e.convert([-100.0, 4.0]), "
                      f"e.convert([[1.0, 2.0]]), {r.choice([True, False])})")
            self.add_term(f"{n}.get_objective()")
            self.emit(f"[t.get_value() for t in {n}.get_solution()]")
        else:
            a = self.pick(safe=self.maybe_safe(), deterministic=True) or "e.convert(2.0)"
            self.emit(f"{n} = e.equation_system([[{a}, e.convert(1.0)], [e.convert(1.0), e.convert(3.0)]], "
                      f"[[e.convert(1.0), e.convert(2.0)]])")
            self.add_term(f"{n}.get_solution(0)[0]")

    def grid(self):
        r = self.rng
        i = self.pick(decision=True)
        if i is None:
            return
        n = self.name("s")
        if r.random() < 0.5:
            self.emit(f"{n} = e.tensor({[r.randint(-3, 9) for _ in range(4)]})")
            self.add_term(f"{n}[{i}]")
        else:
            names = self.picks(3)
            det, safe = self.term_flags(names)
            self.emit(f"{n} = e.canvas([{', '.join(names)}])")
            self.canvases.append(n)
            self.add_term(f"e.index([{i}], {n})", det, safe)
            if r.random() < 0.5:
                value = self.pick()
                self.emit(f"{n}a = e.assignment({n}, [[{i}]], [{value}])")
                self.add_term(f"e.index([{i}], {n}a)", *self.term_flags(names + [value]))

    def scenario_aggregate(self):
        r = self.rng
        a = self.pick()
        if a is None:
            return
        f = r.choice(["aggregate_mean", "aggregate_min", "aggregate_max", "aggregate_stdev", "aggregate_variance",
                      "aggregate_rmsv", "aggregate_aav"])
        expr = r.choice([f"e.{f}({a})", f"e.aggregate_quantile({a}, 0.25, {r.choice([True, False])})",
                         f"e.aggregate_cvar({a}, 0.1, False)", f"e.aggregate_relative_frequency_geq({a}, 1)"])
        self.add_term(expr, True, self.term_flags([a])[1])

    def user_defined(self):
        picked = self.operands(1, 3)
        if picked is None:
            return
        if self.rng.random() < 0.6:
            self.add_term(f"e.user_defined_term([{', '.join(picked[0])}], Scaled())", *picked[1:])
            return
        # oversized or negative output counts, and evaluators that give another count than declared
        size = self.rng.choice([1, 2, 3, 0, -1, 10**7 + 1, 2**31 - 1, 2**31, 2**63])
        count = size if self.rng.random() < 0.8 or not 0 <= size < 10 else size + 1
        n = self.name("s")
        self.emit(f"{n} = e.user_defined_vector([{', '.join(picked[0])}], Spread({min(count, 4)}), {size})")
        if size > 0:
            self.add_term(f"{n}[0]", *picked[1:])

    def constraint(self):
        r = self.rng
        safe = self.maybe_safe()
        a = self.pick(safe=safe)
        if a is None:
            return
        b = self.pick(safe=safe) if r.random() < 0.5 else r.choice(["0", "1", "-2", "5"] if safe else EXTREME)
        op = r.choice(["leq", "geq", "lt", "gt", "eq", "neq"])
        self.constrained = True
        if r.random() < 0.5:
            self.emit(f"e.enforce_{op}({a}, {b}, 'c{len(self.lines)}')")
        else:
            n = self.name("s")
            self.emit(f"{n} = e.{op}({a}, {b})")
            self.constraints.append(n)
            if len(self.constraints) > 1 and r.random() < 0.5:
                self.emit(f"{n} = e.{r.choice(['and_', 'or_'])}([{', '.join(self.constraints[-2:])}])")
            self.emit(f"e.enforce({n}, 'c{len(self.lines)}')")

    def values(self):
        a = self.pick()
        if a is not None:
            read = "get_value" if self.term_flags([a])[0] else "get_values"
            self.emit(f"{a}.{self.rng.choice([read, read, 'status_ok', 'is_deterministic'])}()")

    def write(self):
        r = self.rng
        x = self.pick(decision=True)
        if x is not None:
            self.emit(f"{x}.set_value({r.choice(['0', '1', '2.5', '-4', 'True'] * 3 + EXTREME)})")
            self.emit(r.choice(["e.evaluate()", f"{self.pick()}.get_values()"]))

    def freeze(self):
        r = self.rng
        if self.structures and r.random() < 0.5:
            s = r.choice(self.structures)
            x = self.pick() or f"{s}.get_variable(0)"
            self.emit(r.choice([f"e.freeze_term({s}.get_variable({r.randint(-1, 4)}))",
                                f"e.freeze_terms({s}.get_variables())", f"e.freeze_terms({s}.get_variables()[1:])",
                                f"e.freeze_terms({s}.get_variables() + [{x}])",
                                f"e.freeze_terms({s}.get_variables() + {s}.get_variables())"]))
            if r.random() < 0.5:
                self.emit(r.choice([f"e.unfreeze_terms({s}.get_variables())",
                                    f"e.unfreeze_terms(list(reversed({s}.get_variables())))",
                                    f"e.unfreeze_term({s}.get_variable(0))"]))
            return
        x = self.pick(decision=True)
        if x is not None:
            self.emit(f"e.freeze_term({x})")
            if self.rng.random() < 0.5:
                self.emit(f"e.unfreeze_term({x})")

    def solve(self):
        r = self.rng
        t = self.pick(safe=self.constrained and self.maybe_safe())
        if t is None:
            return
        steps = r.randint(0, 2) if self.stochastic else r.randint(0, 6)
        if r.random() < 0.3:
            t = f"e.aggregate_mean({t})"
        self.emit(f"e.minimize_det({t}, {steps})")
        self.emit("e.get_status()")

    def solution(self):
        r = self.rng
        count = r.randint(0, 5)
        values = [r.choice(["0", "1", "2.5", "-1"] + EXTREME) for _ in range(count)]
        if r.random() < 0.3:
            # the model's own solution, written and read back
            self.emit("e.write_solution(solution_path())")
            self.emit("e.initialize_solution(solution_path())")
            return
        self.emit(f"e.initialize_solution(solution_file([{', '.join(values)}]))")

    def foreign(self):
        a = self.pick()
        if a is not None:
            self.emit("o = tv.Env()")
            self.emit(self.rng.choice([f"o.sum([{a}])", f"o.sqrt({a})", f"{a} + o.convert(1)", f"o.freeze_term({a})"]))
            self.emit("o.end()")

    def empty(self):
        a = self.pick()
        self.emit(self.rng.choice([f"tv.Term() + {a}", f"e.sum([tv.Term(), {a}])", "tv.Term().get_value()",
                                   f"e.if_(tv.Term(), {a}, 1)"]))

    def build(self):
        r = self.rng
        self.emit(f"e = tv.Env({self.stochastic})")
        for _ in range(r.randint(2, 4)):
            self.variable()
        if self.stochastic:
            for _ in range(r.randint(1, 2)):
                self.random_data()
        steps = [self.variable, self.function, self.arithmetic, self.binary_function, self.aggregate,
                 self.if_then_else, self.order_statistic, self.condition, self.conditional, self.partition,
                 self.structured, self.grid, self.user_defined, self.constraint, self.values, self.write,
                 self.freeze, self.foreign, self.empty, self.solution]
        if self.stochastic:
            steps += [self.random_data, self.scenario_aggregate, self.scenario_aggregate]
        for _ in range(r.randint(6, 18)):
            r.choice(steps)()
        # a solve costs a third of a second even with no step: a few cases solve
        if r.random() < 0.3:
            self.solve()
        if r.random() < 0.4:
            self.emit("e.end()")
            for _ in range(r.randint(1, 4)):
                r.choice([self.values, self.arithmetic, self.function, self.aggregate, self.structured,
                          self.conditional, self.write, self.foreign, self.solve, self.solution])()
        self.emit("e.end()")
        return self.lines


def generated_cases():
    rng = random.Random(SEED)
    return [Case(random.Random(rng.random())).build() for _ in range(CASES)]


def script(lines):
    return HEADER + "\n".join(lines) + "\n"


def run_cases(report):
    """The child's side: each case's statements in turn; a statement may fail only with PyExp,
    TypeError or OverflowError (an int beyond 64 bits; a name it needs may be missing when an
    earlier statement failed)."""
    for index, lines in enumerate(generated_cases()):
        report_line(report, f"start\t{index}")
        scope = {"math": math, "tv": tv, "Scaled": Scaled, "Spread": Spread, "solution_file": solution_file,
                 "solution_path": solution_path}
        for number, line in enumerate(lines):
            try:
                exec(line, scope)  # noqa: S102 - the generated model
            except (tv.PyExp, TypeError, OverflowError, NameError):
                pass
            except Exception as e:  # noqa: BLE001 - reported with its statement
                report_line(report, f"fail\t{index}\t{number}\t{type(e).__name__}: {e}")
                break
        report_line(report, f"done\t{index}")
    if os.path.exists(solution_path()):
        os.remove(solution_path())


def test_random_models_never_end_the_interpreter(tmp_path):
    cases = generated_cases()
    lines, run = run_in_child("test_random_models", "run_cases", tmp_path)
    records = [line.split("\t") for line in lines]
    started = [int(r[1]) for r in records if r[0] == "start"]
    failures = [r for r in records if r[0] == "fail"]
    if run.returncode != 0:
        last = started[-1] if started else 0
        raise AssertionError(f"case {last} ended the interpreter ({run.returncode}):\n{script(cases[last])}\n"
                             f"{run.stderr[-1500:]}")
    if failures:
        _, index, number, error = failures[0]
        raise AssertionError(f"case {index}, statement {number}: {error}\n{script(cases[int(index)])}")
    assert len(started) == CASES
