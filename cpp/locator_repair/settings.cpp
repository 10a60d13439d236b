// LocatorRepair's settings, read once from the environment by the constructor, and the AI
// provider, created the first time it is needed.
#include "locator_repair/locator_repair.hpp"

namespace py = pybind11;

namespace vx::lr {
namespace {

// Going through Python's own int and float keeps their parsing rules: " 2 " gives 2, while "abc"
// raises ValueError, which leaves the constructor unhandled.
py::object builtin(const char *name) { return py::module_::import("builtins").attr(name); }

// os.environ.get(name, dflt): the default applies only when the variable is unset.
py::object read(const char *name, const char *dflt) { return env_get(name, dflt); }

void init(py::object self) {
    self.attr("enabled") = py::bool_(is_true_text(read("SELF_HEALING_ENABLED", "false")));
    py::object model = read("SELF_HEALING_MODEL", "");
    // None tells the provider factory that no model was chosen; get_provider passes this value on
    // as `model`.
    self.attr("model") = holds(model) ? model : py::none();
    self.attr("auto_update_pom") = py::bool_(is_true_text(read("SELF_HEALING_AUTO_UPDATE_POM", "false")));
    self.attr("max_retries") = builtin("int")(read("SELF_HEALING_MAX_RETRIES", "2"));
    self.attr("log_suggestions") = py::bool_(is_true_text(read("SELF_HEALING_LOG_SUGGESTIONS", "true")));
    self.attr("max_html_length") = builtin("int")(read("SELF_HEALING_MAX_HTML_LENGTH", "15000"));
    self.attr("confidence_threshold") = builtin("float")(read("SELF_HEALING_CONFIDENCE_THRESHOLD", "0.7"));
    self.attr("healing_log") = py::list();
    self.attr("_cache") = py::dict();
    self.attr("_failed_suggestions") = py::dict();
    // None means not created yet; get_provider tests for it.
    self.attr("_provider") = py::none();
    // None means that no particular match was picked; the verification methods write it.
    self.attr("_verified_nth_index") = py::none();
}

py::object get_provider(py::object self) {
    py::object current = self.attr("_provider");
    if (!current.is_none()) return current;
    try {
        py::object factory = from_import("vornex_framework.core.ai_provider", "get_ai_provider");
        // The model is read at this moment, so changing `model` after a provider has been stored
        // has no effect on it.
        py::object provider = factory(py::arg("model") = self.attr("model"));
        self.attr("_provider") = provider;
        return provider;
    } catch (py::error_already_set &e) {
        // A missing module (ModuleNotFoundError is an ImportError) or a ValueError counts as a
        // configuration problem and is absorbed; other errors go on to the caller.
        if (!e.matches(PyExc_ImportError) && !e.matches(PyExc_ValueError)) throw;
        say_log("warning", py::str("SELF_HEALING: No se pudo inicializar proveedor de IA: ") + error_text(e));
        // Switches healing off for this instance only. `_provider` stays None, so another call
        // would try to create the provider again.
        self.attr("enabled") = py::bool_(false);
        return py::none();
    }
}

Registrar r_init(kMethods, "__init__", [](py::object cls) {
    add_method(cls, "__init__", &init, "Lee la configuración de self-healing desde variables de entorno");
});
Registrar r_provider(kMethods, "_get_provider", [](py::object cls) {
    add_method(cls, "_get_provider", &get_provider,
               "Obtiene el proveedor de IA (se crea la primera vez que se necesita)");
});

}  // namespace
}  // namespace vx::lr
