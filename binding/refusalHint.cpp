/*
 * Turns a refused call into advice: from the signatures' text and the Python arguments passed, it
 * works out which argument most likely did not fit and how to rewrite it. of() splits each
 * signature with parameters(), then gives the arguments one by one to forArgument(), which sets
 * the types the overloads name against what held() finds in the value. The first hint found wins,
 * and an empty string means there is none. An exception raised while a value is walked ends in no
 * hint rather than in a second error.
 */
#include "refusalHint.h"

#include "env.h"

namespace py = pybind11;

namespace Binding {

namespace {

// Lists are looked into this deep (the model's data nests six levels at most), and at this many
// items in all: a list that holds itself many times would otherwise take ages.
constexpr int DEPTH = 7;
constexpr size_t ITEMS = 1000000;

// Begins with a space because forArgument() appends it straight to "The argument 'x'".
const char* const CONVERT_HINT =
    " holds numbers where the call wants terms: make terms of them first with env.convert "
    "(a number gives a term, a list of numbers a list of terms)";
const char* const CONSTRAINT_HINT =
    " is a term where the call wants a constraint: a comparison of terms (x > 0) is a term worth 1 "
    "where it holds and 0 where not. Post a comparison with env.enforce_gt(x, 0) (enforce_leq ... "
    "enforce_neq), or make a constraint with env.gt(x, 0) (leq ... neq) for enforce, and_ and or_";

// PyLong_AsDouble gives -1.0 both for the int -1 and for a failure, so only an error set along
// with it tells them apart. That error must be cleared here, or it would surface in a later,
// unrelated Python call.
bool beyondDouble(PyObject* x) {
    if (!PyLong_Check(x) || PyLong_AsDouble(x) != -1.0 || PyErr_Occurred() == nullptr) return false;
    PyErr_Clear();  // only an OverflowError: the int is read without code of its own
    return true;
}

// Passing false makes the lookup of an unregistered type give a null handle instead of throwing;
// nothing counts as an instance then.
bool isInstance(PyObject* x, const std::type_info& type) {
    const py::handle cls = py::detail::get_type_handle(type, false);
    return cls && PyObject_TypeCheck(x, reinterpret_cast<PyTypeObject*>(cls.ptr())) != 0;
}

// Having a float conversion is not enough: an array type may offer one too, so anything that is
// also a sequence is turned down. A Python bool passes, being an int.
bool isNumber(PyObject* x) {
    if (PyLong_Check(x) || PyFloat_Check(x) || PyIndex_Check(x)) return true;
    const PyNumberMethods* number = Py_TYPE(x)->tp_as_number;
    return number != nullptr && number->nb_float != nullptr && PySequence_Check(x) == 0;
}

// Whether a parameter's type names `word` as a whole ("tarvexdemo.Term" in "list[tarvexdemo.Term]").
bool names(const std::string& type, const std::string& word) {
    // A match inside a longer word is skipped and the search goes on one character later: "int" is
    // found in "list[int]", between '[' and ']', but not in "Point", where 'o' precedes it.
    for (size_t at = type.find(word); at != std::string::npos; at = type.find(word, at + 1)) {
        const size_t end = at + word.size();
        const auto edge = [](char c) { return c == '[' || c == ']' || c == ',' || c == ' ' || c == '|'; };
        if ((at == 0 || edge(type[at - 1])) && (end == type.size() || edge(type[end]))) return true;
    }
    return false;
}

bool wantsNumbers(const std::string& type) {
    return names(type, "int") || names(type, "float") || names(type, "bool");
}

}  // namespace

// The parameters of "(a: T, b: list[U] = [1, 2], /) -> R", split where no bracket, parenthesis or
// quote is open; markers such as "/" and "*" are left out.
std::vector<RefusalHint::Parameter> RefusalHint::parameters(const std::string& signature) {
    std::vector<Parameter> found;
    const size_t open = signature.find('(');
    if (open == std::string::npos) return found;
    int depth = 0;
    char quote = 0;
    std::string current;
    // For " b: list[U] = [1, 2]" the colon is at 2 and " = " at 11, so the type is the 7
    // characters from 4, "list[U]". Without a default, equals is npos and the huge count is cut at
    // the string's end.
    const auto take = [&found](const std::string& p) {
        const size_t colon = p.find(": ");
        if (colon == std::string::npos) return;
        const size_t start = p.find_first_not_of(' ');
        const size_t equals = p.find(" = ", colon);
        found.push_back({p.substr(start, colon - start), p.substr(colon + 2, equals - colon - 2)});
    };
    for (size_t i = open + 1; i < signature.size(); ++i) {
        const char c = signature[i];
        if (quote != 0) {
            quote = c == quote ? 0 : quote;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '[' || c == '(' || c == '{') {
            // The comma in a default such as [1, 2] is met at depth 1 and so stays in the current
            // parameter.
            ++depth;
        } else if ((c == ']' || c == ')' || c == '}') && depth > 0) {
            --depth;
        } else if ((c == ',' || c == ')') && depth == 0) {
            take(current);
            current.clear();
            // A closing parenthesis at depth 0 ends the parameter list, so the return type is
            // never read.
            if (c == ')') break;
            continue;
        }
        current += c;
    }
    return found;
}

// What x holds: itself, or the items of a list or tuple (nested).
RefusalHint::Held RefusalHint::held(PyObject* x, int depth, size_t& items) {
    // The kinds found are merged over all items, so [x, 3] with a term x holds both a term and a
    // number. The items budget is shared by reference across the whole recursion: [[1, 2], [3]]
    // uses 5 of it. Once it or the depth runs out, what was found so far stands.
    Held h;
    if (isInstance(x, typeid(Tarvex::Term))) {
        h.term = true;
    } else if (isInstance(x, typeid(Tarvex::Constraint))) {
        h.constraint = true;
    } else if ((PyList_Check(x) || PyTuple_Check(x)) && depth > 0) {
        for (const py::handle item : py::reinterpret_borrow<py::object>(x)) {
            if (items == 0) break;
            --items;
            const Held inner = held(item.ptr(), depth - 1, items);
            h.term = h.term || inner.term;
            h.number = h.number || inner.number;
            h.constraint = h.constraint || inner.constraint;
            h.beyond = h.beyond || inner.beyond;
        }
    } else if (PyObject_CheckBuffer(x) != 0 && !PyBytes_Check(x) && !PyByteArray_Check(x)) {
        // Judged by its buffer alone, without reading elements; bytes and bytearray offer one too
        // but are kept out above.
        h.number = true;  // an array of numbers
    } else {
        h.number = isNumber(x);
        h.beyond = beyondDouble(x);
    }
    return h;
}

const char* const RefusalHint::BEYOND_DOUBLE =
    "an int beyond the range of a float (about 1.8e308), which no number of the model holds";

bool RefusalHint::intBeyondDouble(PyObject* x) {
    try {
        // A fresh budget for each value asked about.
        size_t items = ITEMS;
        return held(x, DEPTH, items).beyond;
    } catch (py::error_already_set&) {
        return false;
    }
}

std::string RefusalHint::forArgument(const std::vector<std::vector<Parameter>>& overloads, size_t at,
                                     const std::string& name, PyObject* x) {
    // These gather what any overload accepts at this place, since a refusal means that none of
    // them matched.
    bool term = false, numbers = false, constraint = false;
    std::string shown = name;
    for (const std::vector<Parameter>& params : overloads) {
        const Parameter* p = nullptr;
        // An empty name means a positional argument, looked up by index; otherwise the name
        // decides and the index is ignored.
        if (name.empty() && at < params.size()) p = &params[at];
        for (const Parameter& q : params)
            if (!name.empty() && q.name == name) p = &q;
        if (p == nullptr) continue;
        if (shown.empty()) shown = p->name;
        term = term || names(p->type, "tarvexdemo.Term");
        numbers = numbers || wantsNumbers(p->type);
        constraint = constraint || names(p->type, "tarvexdemo.Constraint");
    }
    size_t items = ITEMS;
    const Held h = held(x, DEPTH, items);
    const std::string argument = "The argument '" + shown + "'";
    if (h.beyond) return argument + " holds " + BEYOND_DOUBLE + ": give a float or a smaller int";
    // Where some overload takes numbers, a plain number was probably not the trouble, so the hint
    // then needs a term mixed in as well. For a parameter that is only list[tarvexdemo.Term], [1,
    // 2] is enough. The next test treats terms and constraints in the same way.
    if (h.number && term && (h.term || !numbers)) return argument + CONVERT_HINT;
    if (h.term && constraint && (h.constraint || !term)) return argument + CONSTRAINT_HINT;
    return "";
}

std::string RefusalHint::of(const std::vector<std::string>& signatures, PyObject* args, PyObject* kwargs,
                            bool constructor) {
    std::vector<std::vector<Parameter>> overloads;
    for (const std::string& s : signatures) overloads.push_back(parameters(s));
    std::string hint;
    try {
        // a constructor's signatures leave the new object out, its arguments have it first
        const Py_ssize_t first = constructor ? 1 : 0;
        // For a constructor, args[1] is matched with parameter 0.
        for (Py_ssize_t i = first; hint.empty() && i < PyTuple_GET_SIZE(args); ++i)
            hint = forArgument(overloads, static_cast<size_t>(i - first), "", PyTuple_GET_ITEM(args, i));
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        while (hint.empty() && kwargs != nullptr && PyDict_Next(kwargs, &pos, &key, &value)) {
            const char* keyword = PyUnicode_Check(key) ? PyUnicode_AsUTF8(key) : nullptr;
            // A key that is no string, or has no UTF-8 form, is passed over; the latter leaves an
            // error set, which must not outlive this loop.
            if (keyword == nullptr) PyErr_Clear();
            else hint = forArgument(overloads, 0, keyword, value);
        }
    } catch (py::error_already_set&) {
        // a list that cannot be walked (it changed, or an item raised): no hint
        return "";
    }
    return hint;
}

}  // namespace Binding
