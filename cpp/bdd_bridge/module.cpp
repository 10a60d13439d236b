#include "common/py.hpp"
#include "common/registry.hpp"

namespace py = pybind11;

PYBIND11_MODULE(bdd_bridge, m) {
    py::options options;
    options.disable_function_signatures();
    m.attr("suite_runtime") = py::module_::import("vornex_framework.core.suite_runtime");
}
