#include "suite_runtime/lifecycle.hpp"

namespace vx::sr::lc {

py::object from_import(const char *module, const char *name) {
    py::object mod = py::module_::import(module);
    if (has(mod, name)) return mod.attr(name);
    std::string where = py::str(get(mod, "__file__", py::str("unknown location")));
    std::string msg = std::string("cannot import name '") + name + "' from '" + module + "' (" + where + ")";
    PyErr_SetString(PyExc_ImportError, msg.c_str());
    throw py::error_already_set();
}

bool has_truthy(py::handle obj, const char *name) { return has(obj, name) && holds(obj.attr(name)); }

py::str cat(std::initializer_list<py::handle> pieces) {
    py::list parts;
    for (py::handle piece : pieces) parts.append(py::str(piece));
    return py::str("").attr("join")(parts);
}

bool scenario_passed(py::handle scenario) { return get(scenario, "status").equal(py::str("passed")); }

bool tagged(py::handle scenario, const char *tag) { return holds(bound("_scenario_has_tag")(scenario, tag)); }

bool is_import_error(const py::object &exc) {
    return exc && !exc.is_none() && PyErr_GivenExceptionMatches(exc.ptr(), PyExc_ImportError);
}

}  // namespace vx::sr::lc
