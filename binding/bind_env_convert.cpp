#include <vector>

#include "binding.h"
#include "constructedOnly.h"
#include "numberGrid.h"
#include "strictBool.h"

namespace Binding {

namespace {

constexpr const char* CONVERT_DOC = "Convert data into Tarvex Term";

template <class T, int depth>
void defConvert(EnvClass& env) {
    env.def("convert", [](Env& e, Nested<T, depth> data) { return e.convert(data); }, CONVERT_DOC,
            valueArg<Nested<T, depth>>("data"), py::pos_only());
}

// Nested numbers that mix integers and reals: each becomes a constant of its own kind (reals alone
// are converted as a whole).
template <int depth>
void defConvertMixed(EnvClass& env) {
    using Grid = NumberGrid<Nested<RealOrInt, depth>>;
    env.def("convert",
            [](Env& e, const Nested<RealOrInt, depth>& data) {
                typename Grid::Reals reals;
                if (Grid::reals(data, reals, NO_INTEGER)) return e.convert(reals);
                return Grid::constants(e, data);
            },
            CONVERT_DOC, valueArg<Nested<RealOrInt, depth>>("data"), py::pos_only());
}

// Integer forms come before floating ones at every depth, so that ints stay integer constants.
template <int depth>
void defConvertDepth(EnvClass& env) {
    defConvert<long, depth>(env);
    defConvert<int, depth>(env);
    defConvertMixed<depth>(env);
    defConvert<float, depth>(env);
}

}  // namespace

void bindEnvConvert(EnvClass& env) {
    defConvert<long, 0>(env);
    defConvert<double, 0>(env);
    defConvert<int, 0>(env);
    defConvert<float, 0>(env);
    defConvert<bool, 0>(env);
    defConvertDepth<1>(env);
    defConvert<bool, 1>(env);
    defConvertDepth<2>(env);
    defConvertDepth<3>(env);
    defConvertDepth<4>(env);
    defConvertDepth<5>(env);
    defConvertDepth<6>(env);
}

}  // namespace Binding
