#include "common/py.hpp"
#include "common/registry.hpp"

namespace py = pybind11;

PYBIND11_MODULE(locator_repair, m) {
    py::options options;
    options.disable_function_signatures();
}
