#include "suite_runtime/lifecycle.hpp"

#include "common/browser_watch.hpp"

namespace vx::sr::lc {

bool has_truthy(py::handle obj, const char *name) {
    py::object value = lookup(obj, name);
    return value && holds(value);
}

bool scenario_passed(py::handle scenario) { return get(scenario, "status").equal(py::str("passed")); }

bool tagged(py::handle scenario, const char *tag) { return holds(bound("_scenario_has_tag")(scenario, tag)); }

bool is_import_error(const py::object &exc) {
    return exc && !exc.is_none() && PyErr_GivenExceptionMatches(exc.ptr(), PyExc_ImportError);
}

void bounded(py::handle context, const char *what, py::handle target, const std::function<void()> &body) {
    py::object timeout = py::int_(30000);
    if (py::object config = lookup(context, "framework_config"); config && holds(config))
        timeout = config.attr("config").attr("get")("timeout", 30000);
    within_bound(what, call_bound_ms(timeout), target, body);
}

}  // namespace vx::sr::lc
