#ifndef TARVEX_BINDING_REFUSAL_HINT_H
#define TARVEX_BINDING_REFUSAL_HINT_H

#include <string>
#include <vector>

#include <pybind11/pybind11.h>

namespace Binding {

// What a call that fits none of its function's signatures most likely meant, said in a line of
// its own: the slips a newcomer makes most are numbers where the model wants terms (they become
// terms through env.convert), a comparison of terms where it wants a constraint (the comparison
// is a term worth 1 or 0; enforce_leq ... enforce_neq post one) and an int too large for a double.
class RefusalHint {
public:
    // The hint for a call of a function with these signatures ("(self: T, a: U = d) -> R" each,
    // a constructor's "T(a: U)") with args and kwargs; empty when no slip is seen.
    static std::string of(const std::vector<std::string>& signatures, PyObject* args, PyObject* kwargs,
                          bool constructor);

    // Whether x, or an item of it (lists and tuples nested), is an int beyond the range of a
    // double, which no number of the model holds; and the words that say so, after "holds".
    static bool intBeyondDouble(PyObject* x);
    static const char* const BEYOND_DOUBLE;

private:
    struct Parameter {
        std::string name;
        std::string type;
    };
    struct Held {
        bool term = false;
        bool number = false;
        bool constraint = false;
        bool beyond = false;
    };
    static std::vector<Parameter> parameters(const std::string& signature);
    static Held held(PyObject* x, int depth, size_t& items);
    static std::string forArgument(const std::vector<std::vector<Parameter>>& overloads, size_t at,
                                   const std::string& name, PyObject* x);
};

}  // namespace Binding

#endif
