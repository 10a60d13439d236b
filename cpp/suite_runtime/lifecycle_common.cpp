#include "suite_runtime/lifecycle.hpp"

#include "common/browser_watch.hpp"

namespace vx::sr::lc {

bool has_truthy(py::handle obj, const char *name) {
    py::object value = lookup(obj, name);
    return value && holds(value);
}

bool scenario_passed(py::handle scenario) { return get(scenario, "status").equal(py::str("passed")); }

bool tagged(py::handle scenario, const char *tag) { return holds(bound("_scenario_has_tag")(scenario, tag)); }

bool apply_mobile_tag(py::handle context, py::handle scenario) {
    bool applied = false;
    guarded(
        [&] {
            if (!has_truthy(scenario, "tags")) return;
            bool mobile = false;
            for (py::handle tag : scenario.attr("tags"))
                if (tag.attr("lower")().equal(py::str("mobile"))) mobile = true;
            if (!mobile) return;
            py::dict size;
            size["width"] = 375;
            size["height"] = 667;
            py::object page = context.attr("page");
            bounded(context, "viewport móvil", page, [&] { page.attr("set_viewport_size")(size); });
            applied = true;
        },
        [&](py::str msg, const py::object &) {
            log_to(context, "warning", cat("Error configurando tags: ", msg));
        });
    return applied;
}

bool is_import_error(const py::object &exc) {
    return exc && !exc.is_none() && PyErr_GivenExceptionMatches(exc.ptr(), PyExc_ImportError);
}

void bounded(py::handle context, const char *what, py::handle target, const std::function<void()> &body) {
    (void)context;
    within_bound(what, target, body);
}

}  // namespace vx::sr::lc
