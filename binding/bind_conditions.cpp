#include <vector>

#include "binding.h"
#include "constructedOnly.h"

namespace Binding {

using Tarvex::Partition;

void bindConditionHandles(py::module_& m) {
    EnteredClass<Partition>(m, "Partition")
        .def("get_variables", [](Partition p) { return p.get_variables(); },
             "The decisions of the partition: for each item, the set it lies in")
        .def("get_variable", [](Partition p, int i) { return p.get_variable(i); },
             "The decision of item i: the set it lies in",
             py::arg("i"), py::pos_only());
    EnteredClass<Tarvex::SwitchCondition>(m, "SwitchCondition");
    EnteredClass<Tarvex::IntervalCondition>(m, "IntervalCondition");
}

void bindEnvConditions(EnvClass& env) {
    env.def("partition", [](Env& e, int sets, int items, std::vector<int> init) { return e.partition(sets, items, init); },
            py::arg("numberOfPartitions"), py::arg("numberOfItems"), py::arg("init"),
            "A partition of numberOfItems items into numberOfPartitions sets, item k starting in set init[k]");
    env.def("partition", [](Env& e, int sets, int items) { return e.partition(sets, items); },
            py::arg("numberOfPartitions"), py::arg("numberOfItems"),
            "A partition of numberOfItems items into numberOfPartitions sets");
    env.def("packing", [](Env& e, int sets, int items, std::vector<int> init) { return e.packing(sets, items, init); },
            py::arg("numberOfSets"), py::arg("numberOfItems"), py::arg("init"),
            "A partition of numberOfItems items into numberOfSets + 1 sets (0 to numberOfSets), item k starting in "
            "set init[k]");
    env.def("packing", [](Env& e, int sets, int items) { return e.packing(sets, items); }, py::arg("numberOfSets"),
            py::arg("numberOfItems"),
            "A partition of numberOfItems items into numberOfSets + 1 sets (0 to numberOfSets)");
    env.def("switch_condition",
            [](Env& e, Term condition, std::vector<Term> matches) { return e.switch_condition(condition, matches); },
            py::arg("condition"), py::arg("matches"),
            "A switch condition whose case k holds while condition equals matches[k]");
    env.def("switch_condition", [](Env& e, Term condition, int n) { return e.switch_condition(condition, n); },
            py::arg("condition"), py::arg("match_index"),
            "A switch condition with the cases 0 to match_index - 1: case k holds while condition equals k");
    env.def("interval_condition", [](Env& e, Term indicator) { return e.interval_condition(indicator); },
            "An interval condition over indicator, for the aggregates and bool of the terms whose interval holds",
            py::arg("indicator"), py::pos_only());
}

}  // namespace Binding
