/*
 * Reads and prepares the run context for a scenario: tag and status tests, the mobile viewport,
 * the notice that a scenario begins, the helper set-up and the per-step flags. The functions work
 * on the Python objects passed in and keep no state of their own. Errors are met in different
 * ways: the viewport step logs them, the flag reset ignores missing keys and attributes, and the
 * scenario notice and helper set-up let them reach the caller.
 */
#include "suite_runtime/lifecycle.hpp"

#include "common/browser_watch.hpp"

namespace vx::sr::lc {

namespace {

// Runs body; a missing key or attribute is ignored, every other error propagates.
void ignoring_missing(const std::function<void()> &body) {
    try {
        body();
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_KeyError) && !e.matches(PyExc_AttributeError)) throw;
    }
}

}  // namespace

bool has_truthy(py::handle obj, const char *name) {
    py::object value = lookup(obj, name);
    // lookup gives an empty object for a missing attribute, which must be ruled out before its
    // truth is tested.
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
            // The whole tag must match: "Mobile" counts, "mobile-web" does not.
            for (py::handle tag : scenario.attr("tags"))
                if (tag.attr("lower")().equal(py::str("mobile"))) mobile = true;
            if (!mobile) return;
            py::dict size;
            size["width"] = 375;
            size["height"] = 667;
            py::object page = context.attr("page");
            within_bound("viewport móvil", page, [&] { page.attr("set_viewport_size")(size); });
            // Reached only when the viewport call raised nothing, so a failed call leaves the
            // result false.
            applied = true;
        },
        [&](py::str msg, const py::object &) {
            log_to(context, "warning", cat("Error configurando tags: ", msg));
        });
    return applied;
}

// Subclasses such as ModuleNotFoundError match too; an empty object or None gives false.
bool is_import_error(const py::object &exc) {
    return exc && !exc.is_none() && PyErr_GivenExceptionMatches(exc.ptr(), PyExc_ImportError);
}

void announce_scenario(py::handle context, py::handle scenario) {
    if (py::object snapshot = lookup(context, "data_snapshot"))
        snapshot.attr("set_scenario")(scenario.attr("name"));
    if (py::object locator = lookup(context, "element_locator")) locator.attr("clear_namespaces")();
}

void run_context_helpers(py::handle context) {
    const char *const module = "vornex_framework.core.context_helpers";
    // The three names are imported together before any of them runs.
    py::object setup = from_import(module, "setup_context_helpers");
    py::object bulk = from_import(module, "add_bulk_operations");
    py::object advanced = from_import(module, "setup_advanced_helpers");
    setup(context);
    bulk(context);
    advanced(context);
}

void reset_step_flags(py::handle context) {
    // Each block is guarded apart, so a missing attribute in one does not stop the next.
    ignoring_missing([&] {
        if (has(context, "api_listening_active"))
            py::setattr(context, "api_listening_active", py::bool_(false));
    });
    ignoring_missing([&] {
        for (const char *flag :
             {"_current_step_is_desktop", "_current_step_is_api", "_current_step_is_mobile"})
            py::setattr(context, flag, py::bool_(false));
    });
    ignoring_missing([&] {
        // A list already there is kept with its entries, not emptied.
        if (!has(context, "_jira_config_scenario_results"))
            py::setattr(context, "_jira_config_scenario_results", py::list());
    });
}

}  // namespace vx::sr::lc
