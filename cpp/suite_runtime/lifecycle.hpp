#pragma once
// Helpers shared by the run, scenario and feature lifecycle functions: the way those functions
// read the run context, write to its logger and import the package's neighbouring services.
#include "common/browser_watch.hpp"
#include "suite_runtime/suite_runtime.hpp"

#include <functional>
#include <initializer_list>

namespace vx::sr::lc {

using vx::cat;
using vx::from_import;

// hasattr(obj, name) and bool(obj.name)
bool has_truthy(py::handle obj, const char *name);

// context.logger.<level>(message, *args)
template <typename... Args>
void log_to(py::handle context, const char *level, py::handle message, Args &&...args) {
    context.attr("logger").attr(level)(message, std::forward<Args>(args)...);
}
// The same, only when the run context has a logger.
template <typename... Args>
void log_if_logger(py::handle context, const char *level, py::handle message, Args &&...args) {
    if (has(context, "logger")) log_to(context, level, message, std::forward<Args>(args)...);
}

// getattr(scenario, "status", None) == "passed"
bool scenario_passed(py::handle scenario);
// _scenario_has_tag(scenario, tag), looked up in the module as a call from Python would be.
bool tagged(py::handle scenario, const char *tag);

// A scenario whose own tags (not its feature's) hold "mobile", in any letter case, gets the mobile
// viewport, 375 by 667, on context.page. An error is logged as a warning ("Error configurando
// tags: ...") and goes no further. True when the viewport was set.
bool apply_mobile_tag(py::handle context, py::handle scenario);

// Tells the data snapshot store and the element locator, where the run context has them, that
// `scenario` begins.
void announce_scenario(py::handle context, py::handle scenario);

// The package's three context-helper set-up functions, imported together, then called in order
// with the run context.
void run_context_helpers(py::handle context);
// The per-step flags of a scenario start: api_listening_active (when present) and the three
// _current_step_is_* flags false, _jira_config_scenario_results a list. A missing key or attribute
// is ignored.
void reset_step_flags(py::handle context);

// isinstance(exc, ImportError) for the exception a guard caught.
bool is_import_error(const py::object &exc);

}  // namespace vx::sr::lc
