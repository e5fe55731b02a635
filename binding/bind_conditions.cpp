#include <vector>

#include "binding.h"
#include "constructedOnly.h"

namespace Binding {

using Tarvex::Partition;

void bindConditionHandles(py::module_& m) {
    EnteredClass<Partition>(m, "Partition")
        .def("get_variables", [](Partition p) { return p.get_variables(); })
        .def("get_variable", [](Partition p, int i) { return p.get_variable(i); });
    EnteredClass<Tarvex::SwitchCondition>(m, "SwitchCondition");
    EnteredClass<Tarvex::IntervalCondition>(m, "IntervalCondition");
}

void bindEnvConditions(EnvClass& env) {
    env.def("partition", [](Env& e, int sets, int items, std::vector<int> init) { return e.partition(sets, items, init); },
            py::arg("numberOfPartitions"), py::arg("numberOfItems"), py::arg("init"));
    env.def("partition", [](Env& e, int sets, int items) { return e.partition(sets, items); },
            py::arg("numberOfPartitions"), py::arg("numberOfItems"));
    env.def("packing", [](Env& e, int sets, int items, std::vector<int> init) { return e.packing(sets, items, init); },
            py::arg("numberOfSets"), py::arg("numberOfItems"), py::arg("init"));
    env.def("packing", [](Env& e, int sets, int items) { return e.packing(sets, items); }, py::arg("numberOfSets"),
            py::arg("numberOfItems"));
    env.def("switch_condition",
            [](Env& e, Term condition, std::vector<Term> matches) { return e.switch_condition(condition, matches); },
            py::arg("condition"), py::arg("matches"));
    env.def("switch_condition", [](Env& e, Term condition, int n) { return e.switch_condition(condition, n); },
            py::arg("condition"), py::arg("match_index"));
    env.def("interval_condition", [](Env& e, Term indicator) { return e.interval_condition(indicator); });
}

}  // namespace Binding
