/*
 * Registers the Tensor and Canvas classes with their ways of indexing, and the Env methods that
 * build, change and read such grids. The builders go through gridForms, which registers one name
 * for each depth and element type; pybind11 tries those overloads in registration order, so that
 * order decides how a Python list is understood. Grids made through Env carry a keep_alive on the
 * environment, so a script may drop its own reference to the Env while it still uses the grid.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include "binding.h"
#include "claimedLength.h"
#include "constructedOnly.h"
#include "numberGrid.h"
#include "strictBool.h"
#include "canvasHandle.h"
#include "tensorHandle.h"

namespace Binding {

using Tarvex::Canvas;
using Tarvex::Tensor;

namespace {

// The list form of indexing: one inner list of index terms, read here (a length that lies is
// named as an argument's is).
template <class H>
Term indexByInnerList(const H& h, const py::list& l, const char* text) {
    // This check comes before l[0] is read, so a list of another length raises IndexError with the
    // caller's text.
    if (l.size() != 1) throw py::index_error(text);
    try {
        // The overload is already chosen at this point, so an inner value that is no list of terms
        // raises an error and no further __getitem__ form is tried.
        return h.get(l[0].cast<Terms>());
    } catch (const ClaimedLength::Refusal& refusal) {
        // 0 is the inner list's index in the outer one. 'arg0' is pybind11's name for the first
        // unnamed parameter after self, so the text has to change if the __getitem__ forms ever
        // name it with py::arg.
        throw std::runtime_error(refusal.within(0).text("the argument 'arg0' of __getitem__()"));
    }
}

// The data forms of a depth (long, real, bool), in that order. Numbers that are not all integers
// are real data, unless an integer among them is one that reals would not keep exactly: then the
// cells are constants, each of its own kind.
template <class F, int N>
void dataForms(EnvClass& env, const char* name, const char* doc, F make) {
    env.def(name, [make](Env& e, const Nested<long, N>& d) { return make(e, d); }, py::arg("data"),
            py::keep_alive<0, 1>(), doc);
    // Reached when the long form before it has refused the data, as for [1, 2.5].
    env.def(name,
            [make](Env& e, const Nested<RealOrInt, N>& d) {
                using Grid = NumberGrid<Nested<RealOrInt, N>>;
                typename Grid::Reals reals;
                // [1, 2.5] becomes the reals 1.0 and 2.5. In [9007199254740993, 0.5] the integer
                // is 2^53 + 1, which a double would round to 9007199254740992, so the cells become
                // constants instead. Both returns must have the same type, since the lambda's
                // return type is deduced from them.
                if (Grid::reals(d, reals, EXACT_IN_REALS)) return make(e, reals);
                return make(e, Grid::constants(e, d));
            },
            py::arg("data"), py::keep_alive<0, 1>(), doc);
    env.def(name, [make](Env& e, const Nested<bool, N>& d) { return make(e, d); }, valueArg<Nested<bool, N>>("data"),
            py::keep_alive<0, 1>(), doc);
}

// The keyword is terms here and data in the data forms, so a call by keyword also narrows the
// choice of overload. N appears only in the body and cannot be deduced, which is why callers spell
// out both template arguments.
template <class F, int N>
void termForm(EnvClass& env, const char* name, const char* doc, F make) {
    env.def(name, [make](Env& e, const Nested<Term, N>& t) { return make(e, t); }, py::arg("terms"),
            py::keep_alive<0, 1>(), doc);
}

// The 24 forms of tensor or canvas: the data forms of every depth before the term forms, so
// that numbers never become terms.
template <class F>
void gridForms(EnvClass& env, const char* name, const char* doc, F make) {
    // Each call adds three overloads. [[1, 2], [3, 4]] fails the forms of depth 1, because [1, 2]
    // is no number, and is taken by the long form of depth 2.
    dataForms<F, 1>(env, name, doc, make);
    dataForms<F, 2>(env, name, doc, make);
    dataForms<F, 3>(env, name, doc, make);
    dataForms<F, 4>(env, name, doc, make);
    dataForms<F, 5>(env, name, doc, make);
    dataForms<F, 6>(env, name, doc, make);
    // A grid with a Term in it fails the data forms above, since a Term is no number, and comes
    // down to these.
    termForm<F, 1>(env, name, doc, make);
    termForm<F, 2>(env, name, doc, make);
    termForm<F, 3>(env, name, doc, make);
    termForm<F, 4>(env, name, doc, make);
    termForm<F, 5>(env, name, doc, make);
    termForm<F, 6>(env, name, doc, make);
}

}  // namespace

void bindTensorClasses(py::module_& m) {
    EnteredClass<Tensor> tensor(m, "Tensor");
    // Python passes t[x] as the bare term and t[x, y] as a tuple, so one index needs this form,
    // which wraps it into a list of one.
    tensor.def("__getitem__", [](const Tensor& t, const Term& i) { return t.get({i}); },
               "Get a single element using 1-dimensional indexing (Tensor[idx]).");
    tensor.def("__getitem__", [](const Tensor& t, const Terms& i) { return t.get(i); },
               "Get an element using N-dimensional indexing with MyIndex objects (Tensor[idx1, idx2, ...]).");
    // Comes after the Terms form, which already takes a flat list of terms; what arrives here is a
    // list such as [[x, y]].
    tensor.def("__getitem__",
               [](const Tensor& t, const py::list& l) {
                   return indexByInnerList(t, l,
                                           "Expected a list with exactly one inner list for this indexing style "
                                           "(e.g., Tensor[[idx1, idx2, ...]]).");
               },
               "Get an element using N-dimensional indexing with MyIndex objects (Tensor[[idx1, idx2, ...]]).");
    tensor.def("get", [](const Tensor& t, const Terms& i) { return t.get(i); },
               "A term: the element at the index terms, one per dimension", py::arg("indices"), py::pos_only());

    EnteredClass<Canvas> canvas(m, "Canvas");
    canvas.def("to_1d", &Canvas::to_1d, "The cells of a 1-D canvas as a list of terms");
    canvas.def("to_2d", &Canvas::to_2d, "The cells of a 2-D canvas as nested lists of terms");
    canvas.def("to_3d", &Canvas::to_3d, "The cells of a 3-D canvas as nested lists of terms");
    canvas.def("to_4d", &Canvas::to_4d, "The cells of a 4-D canvas as nested lists of terms");
    canvas.def("to_5d", &Canvas::to_5d, "The cells of a 5-D canvas as nested lists of terms");
    canvas.def("to_6d", &Canvas::to_6d, "The cells of a 6-D canvas as nested lists of terms");
    canvas.def("__getitem__", [](const Canvas& c, const Terms& i) { return c.get(i); },
               "Get an element using N-dimensional indexing with MyIndex objects (Canvas[idx1, idx2, ...]).");
    canvas.def("__getitem__",
               [](const Canvas& c, const py::list& l) {
                   return indexByInnerList(c, l,
                                           "Expected a list with exactly one inner list for this indexing style "
                                           "(e.g., Canvas[[idx1, idx2, ...]]).");
               },
               "Get an element using N-dimensional indexing with MyIndex objects (Canvas[[idx1, idx2, ...]]).");
    canvas.def("get", [](const Canvas& c, const Terms& i) { return c.get(i); },
               "A term: the cell at the index terms, one per dimension", py::arg("indices"), py::pos_only());
    // keep_alive<0, 1> ties the result to self, the canvas it was cut from. With indices [0] and
    // values [2], a 3 x 4 x 5 canvas gives the 4 x 5 canvas at position 2 of its first dimension.
    canvas.def("slice", &Canvas::slice, py::keep_alive<0, 1>(),
               "A canvas of fewer dimensions: dimension indices[k] fixed at values[k]",
               py::arg("indices"), py::arg("values"), py::pos_only());
}

void bindEnvTensors(EnvClass& env) {
    // The generic lambda is compiled once for each grid type it is given, and e.tensor or e.canvas
    // picks the C++ overload for that type.
    gridForms(env, "tensor", "A tensor of data or terms (1 to 6 dimensions) that index terms read",
              [](Env& e, const auto& g) { return e.tensor(g); });
    gridForms(env, "canvas", "A canvas of data or terms (1 to 6 dimensions) whose cells assignment sets",
              [](Env& e, const auto& g) { return e.canvas(g); });
    // Argument 1 of keep_alive is the environment, not the canvas passed in. With indices [[x, y],
    // [u, v]] and values [a, b], cell (x, y) becomes a and cell (u, v) becomes b.
    env.def("assignment",
            [](Env& e, Canvas c, std::vector<Terms> indices, Terms values) {
                return e.assignment(c, indices, values);
            },
            py::keep_alive<0, 1>(),
            "A new canvas: canvas with the cell at indices[k] (index terms) set to values[k]",
            py::arg("canvas"), py::arg("indices"), py::arg("values"), py::pos_only());
    env.def("matrix_transpose", &Env::matrix_transpose, "The transpose of a matrix of terms (a list of rows)",
            py::arg("A"), py::pos_only());
    env.def("matrix_multiplication", &Env::matrix_multiplication, "The product A B of two matrices of terms",
            py::arg("A"), py::arg("B"), py::pos_only());
    // Whatever the library prints during the call goes to sys.stdout, and the environment is held
    // until that output is out. Capturing by reference is fine because the inner lambda runs
    // before withPythonStdout returns.
    env.def("index",
            [](Env& e, Terms ind, const Tensor& t) { return withPythonStdout(&e, [&] { return e.index(ind, t); }); },
            "index\nA term: the element of the tensor at the index terms ind, one per dimension", py::arg("ind"),
            py::arg("tensor"), py::pos_only());
    env.def("index",
            [](Env& e, Terms ind, const Canvas& c) { return withPythonStdout(&e, [&] { return e.index(ind, c); }); },
            "index\nA term: the cell of the canvas at the index terms ind, one per dimension", py::arg("ind"),
            py::arg("canvas"), py::pos_only());
}

}  // namespace Binding
