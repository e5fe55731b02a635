/*
 * Binds the life of an environment to Python: its construction, control of terms, search settings,
 * decisions, solves, reporting and end. Calls pass through small lambdas to the Env method that
 * does the work, with conversions on the way where Python and C++ types differ. Construction and
 * the four solve methods run inside withPythonStdout, which receives the work as a lambda and
 * hands its result back. Solution file names pass through fileName before Env sees them. The
 * evaluate method has two entries, an ordinary binding and a fast one, which share one function.
 */
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "binding.h"
#include "constructedOnly.h"
#include "fastMethod.h"
#include "filePath.h"
#include "strictBool.h"

namespace Binding {


namespace {

// The library takes file names as C strings: a name with a NUL character would be cut there
// and name another file.
const char* fileName(const FilePath& file) {
    // The search runs over the whole string, not just up to the first NUL, so it finds one in the
    // middle: a name made of a.txt, a NUL and b would otherwise open a.txt. The exception leaves
    // before Env is called, and pybind11 turns it into a Python RuntimeError.
    if (file.bytes.find('\0') != std::string::npos)
        throw std::runtime_error("The file name holds a NUL character\n");
    // The pointer belongs to file.bytes and is valid only while that FilePath lives unchanged.
    // Callers use it within the call that received the FilePath; do not store it.
    return file.bytes.c_str();
}

// A named function rather than a lambda, so that the ordinary binding and evaluateFast run the
// same code.
void evaluate(Env& e) { e.evaluate(); }

// e.evaluate()
bool evaluateFast(PyObject* self, PyObject* const*, Py_ssize_t nargs) {
    // Self is loaded only when there are no positional arguments; with arguments, e stays null
    // just as when self cannot be loaded.
    Env* const e = nargs == 0 ? FastMethod::loadSelf<Env>(self) : nullptr;
    // False is returned before anything has been evaluated, and true only after evaluate has run,
    // so another route taken after false does not evaluate a second time.
    if (e == nullptr) return false;
    // Not used by name: its lifetime matters. It is constructed before evaluate and destroyed on
    // return or when an exception leaves, so it spans the whole evaluation.
    EnvClass::Entry entry;
    evaluate(*e);
    return true;
}

}  // namespace

void bindEnvControl(EnvClass& env) {
    // The implementation keeps the address of the handle that created it and calls back through
    // it during solves: the handle lives on the heap, owned by the Python object, and never moves.
    env.def(py::init([](Flag stochastic) {
                // Declared outside the try block so that the code after it can tell two failures
                // apart: null when Env's constructor threw, non-null when the environment was
                // built and the output stream failed afterwards.
                Env* made = nullptr;
                std::exception_ptr failure;
                try {
                    // The pointer is stored inside the lambda, before withPythonStdout finishes;
                    // taking it from the return value alone would lose the environment if
                    // finishing threw. The first argument is null because there is no Env to pass
                    // yet, whereas the solves pass theirs.
                    withPythonStdout(nullptr, [&] { return made = new Env(stochastic.value); });
                } catch (abi::__forced_unwind&) {
                    // the thread ends: the environment is left to the process's end
                    throw;
                } catch (...) {
                    // Only stores the exception, so that the clean-up runs after the handler has
                    // been left. The handler for a forced unwind must stay ahead of this one,
                    // since handlers are tried in order and this one would catch the unwind too.
                    failure = std::current_exception();
                }
                // An empty exception_ptr tests as false. On this path pybind11 takes ownership of
                // the raw pointer.
                if (!failure) return made;
                // The stream failed: no Python object will own the new environment. Its end
                // writes, after the handler (a write may give the interpreter lock up).
                if (made != nullptr) made->end();
                // Comes after end(), which needs the live object. Deleting null does nothing, so
                // no test is needed here as it is for end().
                delete made;
                // Python gets the original error, and since this call never returns, the lambda
                // needs no return value after it.
                std::rethrow_exception(failure);
            }),
            py::arg("stochastic") = Flag{});
    env.def(
        "set_parallel_coordination_parameters",
        [](Env& e, double interval, double initialWait) { e.set_parallel_coordination_parameters(interval, initialWait); },
        "Set coordination and (optional) the initial coordination time in seconds", py::arg("coordinationInterval"),
        py::arg("initialCoordinationAfter"));
    env.def("freeze_term", [](Env& e, Term t) { e.freeze_term(t); }, "Permanently exclude Term from further updates",
            py::arg("term"), py::pos_only());
    env.def("freeze_terms", [](Env& e, Terms ts) { e.freeze_terms(ts); },
            "Permanently exclude list of Terms from further updates",
            py::arg("terms"), py::pos_only());
    env.def("unfreeze_term", [](Env& e, Term t) { e.unfreeze_term(t); }, "Include Term for updates again",
            py::arg("term"), py::pos_only());
    env.def("unfreeze_terms", [](Env& e, Terms ts) { e.unfreeze_terms(ts); }, "Include Terms for updates again",
            py::arg("terms"), py::pos_only());
    env.def("version", [](Env& e) { return e.version(); }, "Solver Version");
    // Two forms share this name, three lists here and two terms with one integer below; the
    // argument types decide between them.
    env.def("remove_categorical",
            [](Env& e, Terms conditions, Terms vars, std::vector<long> values) {
                e.remove_categorical(conditions, vars, values);
            },
            "remove values from categorical variables when conditions are met upon best update",
            py::arg("conditions"), py::arg("variables"), py::arg("values"), py::pos_only());
    env.def("remove_categorical", [](Env& e, Term condition, Term var, long value) {
        e.remove_categorical(condition, var, value);
    }, "remove value from categorical variable when condition is met upon best update",
       py::arg("condition"), py::arg("variable"), py::arg("value"), py::pos_only());
    // The seed is a C++ int: pybind11 turns down a Python integer outside its range instead of
    // cutting it.
    env.def("seed", [](Env& e, int s) { e.seed(s); }, "Set solver seed",
            py::arg("seed"), py::pos_only());
    env.def("evaluate", evaluate, "Evaluate all terms");
    // The ordinary definition above comes first and supplies the doc string; install then receives
    // the same name with the fast entry, which handles only calls without arguments.
    FastMethod::install(env, "evaluate", evaluateFast);
}

void bindEnvSearch(EnvClass& env) {
    // Sizes and likelihoods in this group are fractions: a quarter is 0.25, not 25.
    env.def("set_local_improvement_size", [](Env& e, double s) { e.set_local_improvement_size(s); },
            "Set the size of the local improvement moves, a share between 0 and 1",
            py::arg("share"), py::pos_only());
    env.def("set_global_improvement_size", [](Env& e, double s) { e.set_global_improvement_size(s); },
            "Set the size of the global improvement moves, a share between 0 and 1",
            py::arg("share"), py::pos_only());
    // Both arguments are doubles and positional only, so nothing but their order tells the least
    // share from the largest. The same holds for set_restart_size.
    env.def("set_exploration_size", [](Env& e, double s, double t) { e.set_exploration_size(s, t); },
            "Set the least and the largest size of the exploration moves, shares between 0 and 1",
            py::arg("minShare"), py::arg("maxShare"), py::pos_only());
    env.def("set_restart_size", [](Env& e, double s, double t) { e.set_restart_size(s, t); },
            "Set the least and the largest size of the restarts, shares between 0 and 1",
            py::arg("minShare"), py::arg("maxShare"), py::pos_only());
    env.def("set_restart_likelihood", [](Env& e, double s) { e.set_restart_likelihood(s); },
            "Set how likely the search restarts, a share between 0 and 1",
            py::arg("share"), py::pos_only());
    // fileName runs before init_solution, so a name it rejects leaves the decisions untouched.
    env.def("initialize_solution", [](Env& e, const FilePath& file) { e.init_solution(fileName(file)); },
            "Set the decisions to the values of a solution file that write_solution wrote",
            py::arg("fileName"), py::pos_only());
    // Values are written in creation order, so the order in which a model creates its decisions
    // gives each value its place in the file.
    env.def("write_solution", [](Env& e, const FilePath& file) { e.write_solution(fileName(file)); },
            "Write the values of the decisions, in creation order, to a solution file",
            py::arg("fileName"), py::pos_only());
}

void bindEnvVariables(EnvClass& env) {
    env.def("continuous", [](Env& e, double l, double h) { return e.continuous(l, h); }, py::arg("low"),
            py::arg("high"),
            "A continuous decision between low and high");
    env.def("categorical", [](Env& e, double l, double h) { return e.categorical(l, h); }, py::arg("low"),
            py::arg("high"),
            "A categorical decision: an integer between low and high, its values unordered");
    // The list precedes the starting value: categorical(0, 5, [1, 3], 3) may take 1 or 3 and
    // starts at 3.
    env.def("categorical",
            [](Env& e, double l, double h, std::vector<long> allowed, double v) { return e.categorical(l, h, allowed, v); },
            py::arg("low"), py::arg("high"), py::arg("allowed"), py::arg("init"),
            "A categorical decision that takes the allowed integers between low and high, starting at init");
    // Shares its argument count with the low, high, init form further down. A list is no double
    // and a number is no list, so the third argument settles which one runs.
    env.def("categorical",
            [](Env& e, double l, double h, std::vector<long> allowed) { return e.categorical(l, h, allowed); },
            py::arg("low"), py::arg("high"), py::arg("allowed"),
            "A categorical decision that takes the allowed integers between low and high");
    env.def("ordinal", [](Env& e, double l, double h) { return e.ordinal(l, h); }, py::arg("low"), py::arg("high"),
            "An ordinal decision: an integer between low and high");
    env.def("continuous", [](Env& e, double l, double h, double v) { return e.continuous(l, h, v); }, py::arg("low"),
            py::arg("high"), py::arg("init"),
            "A continuous decision between low and high, starting at init");
    // With a number in third place the whole range stays open: categorical(0, 5, 3) may take 0 to
    // 5 and starts at 3.
    env.def("categorical", [](Env& e, double l, double h, double v) { return e.categorical(l, h, v); },
            py::arg("low"), py::arg("high"), py::arg("init"),
            "A categorical decision: an integer between low and high, its values unordered, starting at init");
    env.def("ordinal", [](Env& e, double l, double h, double v) { return e.ordinal(l, h, v); }, py::arg("low"),
            py::arg("high"), py::arg("init"),
            "An ordinal decision: an integer between low and high, starting at init");
}

void bindEnvSolve(EnvClass& env) {
    // Only changes a setting for later solves; without an argument it allows 10 rounds.
    env.def("clean_solution", [](Env& e, int maxIter) { e.clean_solution(maxIter); }, py::arg("maxIter") = 10,
            "End every later solve with a clean-up of the solution of at most maxIter rounds");
    env.def("get_status", [](Env& e) { return e.get_status(); },
            "The status of the last solve (a StatusType)");
    env.def("prune_seeds", [](Env& e) { e.prune_seeds(); },
            "Let cooperating processes prune their seed files");
    env.def("do_not_prune_seeds", [](Env& e) { e.do_not_prune_seeds(); },
            "Keep cooperating processes from pruning their seed files");
    env.def("get_number_variables", [](Env& e) { return e.get_number_variables(); },
            "The number of decisions the search changes");
    env.def("get_number_constraints", [](Env& e) { return e.get_number_constraints(); },
            "The number of constraints posted");
    // All three arguments are Terms and positional only, so a swapped order is not caught by their
    // types.
    env.def("variable_assignment_preference",
            [](Env& e, Term var, Term pref, Term cond) { e.variable_assignment_preference(var, pref, cond); },
            "Register pref as the preferred value of the decision var while cond holds",
            py::arg("var"), py::arg("pref"), py::arg("cond"), py::pos_only());
    env.def("variable_priority", [](Env& e, Term var, Term prio) { e.variable_priority(var, prio); },
            "Give the decision var the priority prio in the search's choice of decisions",
            py::arg("var"), py::arg("prio"), py::pos_only());
    env.def("variable_block", [](Env& e, Term var, Term cond) { e.variable_block(var, cond); },
            "Keep the search from changing the decision var while cond holds",
            py::arg("var"), py::arg("cond"), py::pos_only());

    // The solves print their progress to Python's stdout.
    env.def(
        "minimize",
        [](Env& e, Term target, double timeLimit, double lowerBound) {
            // The inner lambda captures by reference, which works because it runs before
            // withPythonStdout returns its result.
            return withPythonStdout(&e, [&] { return e.minimize(target, timeLimit, lowerBound); });
        },
        "Minimize target term", py::arg("target"), py::arg("timeLimit"), py::arg("lowerBound") = -1e20);
    env.def(
        "minimize_det",
        [](Env& e, Term target, long stepLimit, double lowerBound) {
            // The limit is a whole number of steps instead of a time, so the speed of the machine
            // does not decide where the solve stops.
            return withPythonStdout(&e, [&] { return e.minimize_det(target, stepLimit, lowerBound); });
        },
        "Minimize target term deterministically", py::arg("target"), py::arg("stepLimit"),
        py::arg("lowerBound") = -1e20);
    env.def(
        "maximize",
        [](Env& e, Term target, double timeLimit, double upperBound) {
            // Mirrors minimize: the bound is an upper one, and its default has the opposite sign.
            return withPythonStdout(&e, [&] { return e.maximize(target, timeLimit, upperBound); });
        },
        "Maximize target term", py::arg("target"), py::arg("timeLimit"), py::arg("upperBound") = 1e20);
    env.def(
        "multi_objective",
        [](Env& e, Terms objectives, std::vector<double> fair, std::vector<double> excellent,
           std::vector<Flag> directionMax, double timeLimit) {
            // Env takes plain bools while Python's values arrive as Flag objects, so they are
            // unwrapped one by one. The order is kept, which ties entry k to objective k: [True,
            // False] maximizes the first and minimizes the second. An empty list gives an empty
            // vector.
            std::vector<bool> maxi;
            for (Flag f : directionMax) maxi.push_back(f.value);
            return withPythonStdout(&e,
                                    [&] { return e.multi_objective(objectives, fair, excellent, maxi, timeLimit); });
        },
        "Optimize target objectives", py::arg("objectives"), py::arg("fair"), py::arg("excellent"),
        py::arg("directionMax"), py::arg("timeLimit"));
}

void bindEnvReport(EnvClass& env) {
    env.def("get_number_evaluations", [](Env& e) { return e.get_number_evaluations(); },
            "The number of evaluations of the model so far");
    // Terms and names default to empty lists, so set_report(5.0) sets the interval alone. Names
    // follow the order of the terms.
    env.def("set_report",
            [](Env& e, double interval, Terms terms, std::vector<std::string> names) {
                e.set_report(interval, terms, names);
            },
            "Set reporting interval (in seconds), list of deterministic terms to report, and their names",
            py::arg("interval"), py::arg("terms") = Terms{}, py::arg("names") = std::vector<std::string>{});
    // The callbacks of user-defined terms are held for the model until this point.
    env.def("end", [](Env& e) { e.end(); },
            "End the environment: the model and every object in it are deleted");
}

}  // namespace Binding
