// Registers the module: import-time bindings and switches, then FrameworkConfig and the
// lifecycle functions, in their documented order.
#include "common/module.hpp"
#include "suite_runtime/suite_runtime.hpp"

namespace py = pybind11;
using namespace vx;

namespace {

// Each name is a key into the kConfigMethods registry, and the class receives its methods in this
// order.
const char *const kConfigOperations[] = {
    "__init__",
    "_validate_environment",
    "_load_config",
    "setup_playwright",
    "_get_preset_config",
    "_load_config_file",
    "_get_browser_specific_args",
    "is_browser_alive",
    "ensure_browser",
    "create_context",
    "create_page",
    "setup_logging",
    "get_test_data",
    "_cleanup_old_videos",
    "cleanup",
};

const char *const kModuleFunctions[] = {
    "setup_framework_context",
    "_setup_nimbra_integration",
    "_setup_ruvo_tm_integration",
    "auto_before_feature",
    "_scenario_has_tag",
    "auto_after_scenario",
    "close_page_after_scenario",
    "auto_after_feature",
    "auto_after_all",
    "_ensure_browser_for_retry",
    "_execute_retry",
    "_auto_after_all_integrations",
    "setup_scenario_context",
};

// Copies the reference once, at import: if the source module later rebinds the name, this module
// keeps the earlier object.
void bind_from(py::module_ &m, const char *module_name, const char *attr) {
    py::object mod = py::module_::import(module_name);
    m.attr(attr) = mod.attr(attr);
}

// Reads the os and warnings attributes of the module, so both must be bound first. It sees the
// environment as it is at import, before any FrameworkConfig has loaded a .env file.
void apply_switches(py::module_ &m) {
    py::object os = m.attr("os");
    py::object warnings = m.attr("warnings");
    py::object environ = os.attr("environ");

    if (is_true_text(environ.attr("get")("HIDE_TRANSFORMERS_WARNINGS", "false"))) {
        // Assigned outright, so values the user had set for these two variables are replaced.
        environ["TRANSFORMERS_VERBOSITY"] = "error";
        environ["TOKENIZERS_PARALLELISM"] = "false";
        py::object builtins = py::module_::import("builtins");
        // The module filter is a pattern matched from the start of the name, so "transformers"
        // also covers its submodules.
        warnings.attr("filterwarnings")("ignore", py::arg("category") = builtins.attr("FutureWarning"),
                                        py::arg("module") = "transformers");
        warnings.attr("filterwarnings")("ignore", py::arg("category") = builtins.attr("UserWarning"),
                                        py::arg("module") = "transformers");
    }
    if (is_true_text(environ.attr("get")("HIDE_HF_WARNINGS", "false"))) {
        environ["HF_HUB_DISABLE_SYMLINKS_WARNING"] = "1";
        // Message patterns are matched from the start as well; the leading ".*" lets the phrase
        // stand anywhere in the text.
        warnings.attr("filterwarnings")("ignore", py::arg("message") = ".*HF Hub.*");
    }
    if (is_true_text(environ.attr("get")("HIDE_BEHAVE_WARNINGS", "false"))) {
        py::object builtins = py::module_::import("builtins");
        warnings.attr("filterwarnings")("ignore", py::arg("category") = builtins.attr("UserWarning"),
                                        py::arg("module") = "behave");
        // Behave is imported here, and Context bound, only when its switch is on.
        bind_from(m, "behave.runner", "Context");
        py::object context_cls = m.attr("Context");
        if (has(context_cls, "_emit_warning")) {
            // Accepts any arguments, so existing calls keep working. It is set on the class, which
            // silences every Context in the process that does not override it.
            py::cpp_function silent([](py::args, py::kwargs) {}, py::name("_emit_warning"));
            py::setattr(context_cls, "_emit_warning", silent);
        }
    }
}

void bind_sibling(py::module_ &m, const char *sibling, const char *attr) {
    // from .<sibling> import <attr>
    py::object mod = py::module_::import((std::string("vornex_framework.core.") + sibling).c_str());
    m.attr(attr) = mod.attr(attr);
}

}  // namespace

VX_MODULE(suite_runtime, m) {
    // Holds for as long as this object lives, which keeps generated signature lines out of the
    // docstrings of everything bound below.
    py::options options;
    options.disable_function_signatures();

    m.doc() = "\nConfigurador de environment MINIMO para Playwright + Behave\nSolo lo ultra esencial\n";

    m.attr("os") = py::module_::import("os");
    m.attr("logging") = py::module_::import("logging");
    m.attr("warnings") = py::module_::import("warnings");
    bind_from(m, "pathlib", "Path");
    bind_from(m, "dotenv", "load_dotenv");
    py::object sync_api = py::module_::import("playwright.sync_api");
    for (const char *name : {"sync_playwright", "Browser", "BrowserContext", "Page"})
        m.attr(name) = sync_api.attr(name);

    // Placed before the sibling imports so that the chosen variables and filters are already in
    // force while those modules load.
    apply_switches(m);

    bind_sibling(m, "element_locator", "ElementLocator");
    bind_sibling(m, "variable_manager", "VariableManager");

    Registry::of(sr::kFunctions).bind("_es_target_cerrado", m);

    // The class is filled completely before it becomes a module attribute, so a failure while
    // binding a method leaves no half-built FrameworkConfig in the module.
    py::object cls = make_plain_class("FrameworkConfig", sr::kModule, "Configurador MINIMO del framework");
    const Registry &methods = Registry::of(sr::kConfigMethods);
    for (const char *name : kConfigOperations) methods.bind(name, cls);
    m.attr("FrameworkConfig") = cls;

    const Registry &functions = Registry::of(sr::kFunctions);
    for (const char *name : kModuleFunctions) functions.bind(name, m);
}
