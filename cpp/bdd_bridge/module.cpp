// Registers the module: its imports in their documented order, then behave's eight hooks and the
// two internal functions. No export list: `import *` brings in the hooks and the imported names.
#include "bdd_bridge/bdd_bridge.hpp"
#include "common/module.hpp"

namespace py = pybind11;
using namespace vx;

namespace {

const char *const kHookNames[] = {
    "before_all", "before_feature", "before_scenario", "before_step",
    "after_step", "after_scenario", "after_feature",   "after_all",
};

void import_names(py::module_ &m, const char *module, std::initializer_list<const char *> names) {
    // from <module> import <names>: a missing module or name fails the import of the bridge.
    for (const char *name : names) m.attr(name) = from_import(module, name);
}

}  // namespace

VX_MODULE(bdd_bridge, m) {
    py::options options;
    options.disable_function_signatures();

    bb::set_namespace(m.attr("__dict__"));
    m.attr("os") = py::module_::import("os");
    import_names(m, "vornex_framework.core.suite_runtime",
                 {"setup_framework_context", "setup_scenario_context", "auto_before_feature",
                  "auto_after_feature", "auto_after_scenario", "auto_after_all"});
    import_names(
        m, "vornex_framework.core.soft_assertion_hooks",
        {"before_scenario_soft_assertions", "after_step_soft_assertions", "after_scenario_soft_assertions"});
    import_names(m, "vornex_framework.core.api_response_state", {"clear_last_response"});
    import_names(m, "vornex_framework.plugins", {"PluginManager"});

    m.attr("_plugin_manager") = py::none();

    const Registry &hooks = Registry::of(bb::kHooks);
    for (const char *name : kHookNames) hooks.bind(name, m);
    const Registry &functions = Registry::of(bb::kFunctions);
    for (const char *name : {"_get_plugin_manager", "_infer_action_from_step"}) functions.bind(name, m);
}
