/*
 * Answers yes-or-no questions about attributes, scenarios, tags and caught exceptions for the
 * lifecycle functions; an absent attribute, status or exception counts as no.
 */
#include "suite_runtime/lifecycle.hpp"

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

}  // namespace vx::sr::lc
