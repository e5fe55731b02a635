// The public environment's tensors, canvases, index terms, assignments and matrices, and
// the tensor and canvas handles.

#include <stdexcept>
#include <vector>

#include "canvasHandle.h"
#include "canvasWrapper.h"
#include "env.h"
#include "envImpl.h"
#include "facadeHandles.h"
#include "facadeTexts.h"
#include "nestedGrid.h"
#include "tensorHandle.h"
#include "tensorWrapper.h"
#include "termWrapper.h"

namespace Tarvex {

namespace {

// The texts go unchanged into the exception refuseGrid throws. Tensor and canvas have separate
// sets because cells takes its three texts as parameters, so one check serves both kinds of grid.
const char* const TENSOR_EMPTY = "Attempting to create Tensor with no elements!\n";
const char* const TENSOR_NO_IMPL = "Tensor contains Terms with no implementation!\n";
const char* const TENSOR_FOREIGN = "Tensor has terms that do not share the same environment!\n";
const char* const CANVAS_EMPTY = "Attempting to create Canvas with no elements!\n";
const char* const CANVAS_NO_IMPL = "Canvas contains Terms with no implementation!\n";
const char* const CANVAS_FOREIGN = "Canvas has terms that do not share the same environment!\n";
const char* const INDEX_COMPROMISED = "Index vector is compromised\n";
const char* const INDEX_FOREIGN = "Index operator on terms that do not share the same environment!\n";
const char* const INDEX_FOREIGN_ARRAY =
    "Index operator on a Tensor or Canvas of another environment!\n";
const char* const ASSIGN_COUNT =
    "Assignment Error! number of indices must match number of values to be assigned!";
const char* const ASSIGN_ROW = "Assignment Error! Numbef of indexes does not match Canvas dimensionality!";
const char* const ASSIGN_FOREIGN_CANVAS =
    "Assignemnt constructor called on Canvas of Terms that do not share the same environment!\n";
const char* const ASSIGN_FOREIGN =
    "Assignemnt constructor called on terms that do not share the same environment!\n";
const char* const ASSIGN_EMPTY_TERM = "Assignemnt constructor called on empty terms!\n";
const char* const CANVAS_HANDLE_EMPTY = "Empty canvas handle: this operation needs a canvas of an environment!\n";
const char* const TRANSPOSE = "Input to transpose is not a matrix!\n";
const char* const INCOMPATIBLE = "Incompatible matrices for multiplication!\n";
const char* const MATRIX_A = "Matrix A is not a valid matrix for multiplication!\n";
const char* const MATRIX_B = "Matrix B is not a valid matrix for multiplication!\n";
const char* const SCALPROD_FOREIGN = "ScalProd operator on terms that do not share the same environment!\n";

// Never returns, so a check written as one statement is enough: the code after it may use the
// pointer or first row just tested.
[[noreturn]] void refuseGrid(const char* text) { throw std::runtime_error(text); }

// The environment a grid is built in.
Facade::Building<Tarvex_Impl::Env> buildingOn(Env* env) {
    // Pairs the implementation with the BUILD change taken on it. Callers keep the result in a
    // local until they return, so the change covers both the cell checks and the creation.
    return {env->impl, Facade::changing(env->impl, Facade::BUILD)};
}

// A canvas whose cells or slices get new terms.
Facade::Building<Tarvex_Impl::CanvasWrapper> buildingOn(Tarvex_Impl::CanvasWrapper* canvas) {
    // The canvas is dereferenced here to find its environment, so it must not be null. The Canvas
    // methods below ensure this by passing the result of live().
    return {canvas, Facade::changing(canvas->getEnv(), Facade::BUILD)};
}

// The cells of a term grid as wrappers of e; every cell is checked before anything is built.
template <class V>
typename Tarvex_Impl::grid::Rebind<std::vector<V>, Tarvex_Impl::TermWrapper*>::type cells(
    Tarvex_Impl::Env* e, const std::vector<V>& terms, const char* empty, const char* noImpl,
    const char* foreign) {
    // Only the outermost vector is tested: an empty grid is refused here, while {{}} has one row
    // and passes this check.
    if (terms.empty()) refuseGrid(empty);
    Tarvex_Impl::grid::forEach(terms, [&](const Term& t) {
        // The null test has to come first, because the next check calls through the same pointer.
        if (t.impl == nullptr) refuseGrid(noImpl);
        if (t.impl->getEnvironment() != e) refuseGrid(foreign);
    });
    // The result keeps the nesting of the input: a vector of rows of terms becomes a vector of
    // rows of wrappers, as Rebind states in the return type.
    return Tarvex_Impl::grid::map<Tarvex_Impl::TermWrapper*>(terms, [](const Term& t) { return t.impl; });
}

// Checks and unwraps in one pass, keeping the order of the indices. The first bad term throws and
// the partly filled vector is dropped with it. An empty index list yields an empty vector, not an
// error.
std::vector<Tarvex_Impl::TermWrapper*> indexWrappers(Tarvex_Impl::Env* e, const std::vector<Term>& ind) {
    std::vector<Tarvex_Impl::TermWrapper*> out;
    out.reserve(ind.size());
    for (const Term& t : ind) {
        if (t.impl == nullptr) refuseGrid(INDEX_COMPROMISED);
        out.push_back(t.impl);
        if (t.impl->getEnvironment() != e) refuseGrid(INDEX_FOREIGN);
    }
    return out;
}

// V is the element type of the outer vector: Term itself for one dimension, a nested vector for
// more. One template therefore serves all six depths that the Env overloads pass in.
template <class V>
Tensor termTensor(Env* env, const std::vector<V>& terms) {
    // Taken before the cells are looked at and held until the handle is made. The environment it
    // yields is also the one each cell is compared with.
    const Facade::Building<Tarvex_Impl::Env> e = buildingOn(env);
    return Tensor(env, e->createTensor(cells(e.get(), terms, TENSOR_EMPTY, TENSOR_NO_IMPL, TENSOR_FOREIGN)));
}

// Plain values have neither an implementation nor an environment, so the outer emptiness test is
// the only check made here before the data is handed on.
template <class V>
Tensor dataTensor(Env* env, const std::vector<V>& data) {
    const Facade::Building<Tarvex_Impl::Env> e = buildingOn(env);
    if (data.empty()) refuseGrid(TENSOR_EMPTY);
    return Tensor(env, e->createTensor(data));
}

// The canvas counterpart of termTensor: the same cell checks with the canvas texts, then
// createCanvas in place of createTensor.
template <class V>
Canvas termCanvas(Env* env, const std::vector<V>& terms) {
    const Facade::Building<Tarvex_Impl::Env> e = buildingOn(env);
    return Canvas(env, e->createCanvas(cells(e.get(), terms, CANVAS_EMPTY, CANVAS_NO_IMPL, CANVAS_FOREIGN)));
}

// As in dataTensor, only an empty outer vector is refused here; inner rows are passed on as given.
template <class V>
Canvas dataCanvas(Env* env, const std::vector<V>& data) {
    const Facade::Building<Tarvex_Impl::Env> e = buildingOn(env);
    if (data.empty()) refuseGrid(CANVAS_EMPTY);
    return Canvas(env, e->createCanvas(data));
}

// The reverse of cells: every wrapper becomes a public Term and the nesting is kept, so the same
// function serves to_1d through to_6d.
template <class V>
typename Tarvex_Impl::grid::Rebind<V, Term>::type handles(const V& wrappers) {
    return Tarvex_Impl::grid::map<Term>(wrappers, [](Tarvex_Impl::TermWrapper* w) { return Facade::termHandle(w); });
}

// Rows of equal length; false for a ragged matrix.
bool rectangular(const std::vector<std::vector<Term>>& m) {
    // m[0] is read only inside the loop, so an empty matrix counts as rectangular without touching
    // a missing row. Row lengths 3, 3, 2 give false at the third row.
    for (const std::vector<Term>& row : m)
        if (row.size() != m[0].size()) return false;
    return true;
}

}  // namespace

// Defines twelve overloads of one Env method: six depths of terms forwarded to TERMS and six
// depths of plain data forwarded to DATA. The second template parameter has no name because it
// only restricts which T is accepted.
#define TARVEX_GRID_DEFINITIONS(NAME, RESULT, TERMS, DATA)                                   \
    RESULT Env::NAME(const std::vector<Term>& terms) { return TERMS(this, terms); }         \
    RESULT Env::NAME(const Vector2<Term>& terms) { return TERMS(this, terms); }             \
    RESULT Env::NAME(const Vector3<Term>& terms) { return TERMS(this, terms); }             \
    RESULT Env::NAME(const Vector4<Term>& terms) { return TERMS(this, terms); }             \
    RESULT Env::NAME(const Vector5<Term>& terms) { return TERMS(this, terms); }             \
    RESULT Env::NAME(const Vector6<Term>& terms) { return TERMS(this, terms); }             \
    template <class T, EnableData<T>>                                                        \
    RESULT Env::NAME(const std::vector<T>& data) { return DATA(this, data); }               \
    template <class T, EnableData<T>>                                                        \
    RESULT Env::NAME(const Vector2<T>& data) { return DATA(this, data); }                   \
    template <class T, EnableData<T>>                                                        \
    RESULT Env::NAME(const Vector3<T>& data) { return DATA(this, data); }                   \
    template <class T, EnableData<T>>                                                        \
    RESULT Env::NAME(const Vector4<T>& data) { return DATA(this, data); }                   \
    template <class T, EnableData<T>>                                                        \
    RESULT Env::NAME(const Vector5<T>& data) { return DATA(this, data); }                   \
    template <class T, EnableData<T>>                                                        \
    RESULT Env::NAME(const Vector6<T>& data) { return DATA(this, data); }
// The data overloads are templates whose bodies live here, so callers elsewhere link against the
// explicit instances listed below for bool, long and double. A further element type needs its own
// instance line for both tensor and canvas.
TARVEX_GRID_DEFINITIONS(tensor, Tensor, termTensor, dataTensor)
TARVEX_GRID_DEFINITIONS(canvas, Canvas, termCanvas, dataCanvas)
#undef TARVEX_GRID_DEFINITIONS

#define TARVEX_GRID_INSTANCES(NAME, RESULT, T)                  \
    template RESULT Env::NAME<T, 0>(const std::vector<T>&);     \
    template RESULT Env::NAME<T, 0>(const Vector2<T>&);         \
    template RESULT Env::NAME<T, 0>(const Vector3<T>&);         \
    template RESULT Env::NAME<T, 0>(const Vector4<T>&);         \
    template RESULT Env::NAME<T, 0>(const Vector5<T>&);         \
    template RESULT Env::NAME<T, 0>(const Vector6<T>&);
TARVEX_GRID_INSTANCES(tensor, Tensor, bool)
TARVEX_GRID_INSTANCES(tensor, Tensor, long)
TARVEX_GRID_INSTANCES(tensor, Tensor, double)
TARVEX_GRID_INSTANCES(canvas, Canvas, bool)
TARVEX_GRID_INSTANCES(canvas, Canvas, long)
TARVEX_GRID_INSTANCES(canvas, Canvas, double)
#undef TARVEX_GRID_INSTANCES

Term Env::index(std::vector<Term> ind, const Tensor& tensr) {
    // Held to the end of the call, so the checks and the creation of the index term fall under the
    // same BUILD change.
    const Live use = changing(Facade::BUILD);
    // The indices are checked before the tensor, so when both are wrong the caller sees the text
    // about the indices.
    std::vector<Tarvex_Impl::TermWrapper*> w = indexWrappers(impl, ind);
    // An empty handle and a tensor of another environment are refused with the same text; the null
    // test comes first because getEnv is called through the handle.
    if (tensr.impl == nullptr || tensr.impl->getEnv() != impl) refuseGrid(INDEX_FOREIGN_ARRAY);
    return Facade::termHandle(impl->createGenIndex(w, tensr.impl));
}

Term Env::index(std::vector<Term> ind, const Canvas& tensr) {
    const Live use = changing(Facade::BUILD);
    std::vector<Tarvex_Impl::TermWrapper*> w = indexWrappers(impl, ind);
    // The same test as for a tensor, made before the canvas is handed to createGenIndex.
    if (tensr.impl == nullptr || tensr.impl->getEnv() != impl) refuseGrid(INDEX_FOREIGN_ARRAY);
    return Facade::termHandle(impl->createGenIndex(w, tensr.impl));
}

Canvas Env::assignment(Canvas canvas, std::vector<std::vector<Term>> indices,
                       std::vector<Term> values) {
    const Live use = changing(Facade::BUILD);
    // Row i of the indices belongs to value i, so the counts must agree: three rows with two
    // values are refused. Two empty lists pass this check.
    if (indices.size() != values.size()) refuseGrid(ASSIGN_COUNT);
    // Must precede the row check, which reads the dimension through this pointer.
    if (canvas.impl == nullptr) refuseGrid(CANVAS_HANDLE_EMPTY);
    // Each row addresses one cell and needs one index per dimension: on a canvas of dimension 2, a
    // row of two indices passes and a row of one or three is refused.
    for (const std::vector<Term>& row : indices)
        if ((int)row.size() != canvas.impl->dimension) refuseGrid(ASSIGN_ROW);
    Canvas result(this, nullptr);
    if (canvas.getEnv() != impl) refuseGrid(ASSIGN_FOREIGN_CANVAS);
    // Unwraps a term after checking that it is set and belongs to this environment. Indices and
    // values both go through it, so they are refused with the same texts.
    auto own = [this](const Term& t) {
        if (t.impl == nullptr) refuseGrid(ASSIGN_EMPTY_TERM);
        if (t.impl->getEnvironment() != impl) refuseGrid(ASSIGN_FOREIGN);
        return t.impl;
    };
    std::vector<std::vector<Tarvex_Impl::TermWrapper*>> rows;
    for (const std::vector<Term>& row : indices) {
        rows.emplace_back();
        for (const Term& t : row) rows.back().push_back(own(t));
    }
    std::vector<Tarvex_Impl::TermWrapper*> vals;
    for (const Term& t : values) vals.push_back(own(t));
    // Reached only when every index and value has passed, so a refused call never gets as far as
    // createAssignment.
    result.impl = impl->createAssignment(canvas.impl, rows, vals);
    return result;
}

std::vector<std::vector<Term>> Env::matrix_transpose(std::vector<std::vector<Term>> A) {
    live();
    // Returns before A[0] is read below, which does not exist in an empty matrix.
    if (A.empty()) return {};
    if (!rectangular(A)) refuseGrid(TRANSPOSE);
    const size_t m = A.size();
    const size_t n = A[0].size();
    // A matrix of 2 rows and 3 columns gives 3 rows of 2 cells, and out[2][0] takes A[0][2]. Rows
    // without cells make n zero, so the result is empty. The entries are copied as they are,
    // without a check for empty terms.
    std::vector<std::vector<Term>> out(n, std::vector<Term>(m));
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < m; ++j) out[i][j] = A[j][i];
    return out;
}

// Every entry is checked before the first product is built, with the scalar product's text.
std::vector<std::vector<Term>> Env::matrix_multiplication(std::vector<std::vector<Term>> A,
                                                          std::vector<std::vector<Term>> B) {
    const Live use = changing(Facade::BUILD);
    // An A without rows or without columns gives an empty result before B is looked at, so B's
    // shape is not checked in that case.
    if (A.empty() || A[0].empty()) return {};
    // Since A[0] is not empty here, equal sizes also guarantee that B has a first row, which the
    // test of B[0] below relies on.
    if (B.size() != A[0].size()) refuseGrid(INCOMPATIBLE);
    if (!rectangular(A)) refuseGrid(MATRIX_A);
    if (B[0].empty()) return {};
    if (!rectangular(B)) refuseGrid(MATRIX_B);
    // Transposing turns column j of B into a plain vector, the form in which it is passed to
    // scalar_product together with a row of A.
    const std::vector<std::vector<Term>> columns = matrix_transpose(B);
    // One row per row of A and one cell per column of B: 2 by 3 times 3 by 4 gives 2 by 4, that is
    // eight scalar products over three pairs each.
    std::vector<std::vector<Term>> out(A.size(), std::vector<Term>(columns.size()));
    for (const std::vector<std::vector<Term>>* m : {&A, &B})
        for (const std::vector<Term>& row : *m)
            for (const Term& t : row)
                if (t.impl == nullptr || t.impl->getEnvironment() != impl) refuseGrid(SCALPROD_FOREIGN);
    for (size_t i = 0; i < A.size(); ++i)
        for (size_t j = 0; j < columns.size(); ++j) out[i][j] = scalar_product(A[i], columns[j]);
    return out;
}

// The array is read first: a tensor or canvas of an ended environment refuses indexing.
Term Tensor::get(std::vector<Term> indices) const {
    impl.get();
    // The remaining checks, on the indices and on the environments matching, are left to
    // Env::index.
    return env->index(indices, *this);
}

// Gives the wrapper or throws, so methods that go through it can dereference the result without a
// test of their own.
Tarvex_Impl::CanvasWrapper* Canvas::live() const {
    if (impl == nullptr) refuseGrid(CANVAS_HANDLE_EMPTY);
    return impl;
}

Term Canvas::get(std::vector<Term> indices) const {
    impl.get();
    return env->index(indices, *this);
}

Canvas Canvas::slice(std::vector<int> indices, std::vector<int> values) {
    // live() runs first, so an empty handle is refused before its environment is looked up. The
    // temporary from buildingOn lasts until the end of the statement and so covers the slicing
    // too.
    return Canvas(env, buildingOn(live())->slice(indices, values));
}

// Throws on an empty handle instead of returning null, which is why assignment tests the canvas
// with its own check first.
Tarvex_Impl::Env* Canvas::getEnv() { return live()->getEnv(); }

// The temporary from buildingOn also outlives the call to handles, so the wrappers are turned into
// terms while the change is still held. The other depths below work the same way.
std::vector<Term> Canvas::to_1d() { return handles(buildingOn(live())->to1d()); }
std::vector<std::vector<Term>> Canvas::to_2d() { return handles(buildingOn(live())->to2d()); }
Vector3<Term> Canvas::to_3d() { return handles(buildingOn(live())->to3d()); }
Vector4<Term> Canvas::to_4d() { return handles(buildingOn(live())->to4d()); }
Vector5<Term> Canvas::to_5d() { return handles(buildingOn(live())->to5d()); }
Vector6<Term> Canvas::to_6d() { return handles(buildingOn(live())->to6d()); }

}  // namespace Tarvex
