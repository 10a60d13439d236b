// Registers the module: its logger, then LocatorRepair with its operations in the order of the
// class body. Each operation lives in the file of its concern and registers itself.
#include "locator_repair/locator_repair.hpp"

namespace py = pybind11;
using namespace vx;

namespace {

// The loop in the module init binds exactly these names, in this order, so the class layout does
// not depend on the order in which the files' Registrar objects were constructed. Each entry must
// equal the name given to its Registrar, such as "_build_prompt"; an operation missing here is
// registered but never bound by that loop.
const char *const kOperations[] = {
    "__init__",
    "_get_provider",
    "attempt_heal",
    "_capture_relevant_html",
    "_build_prompt",
    "_build_retry_prompt",
    "_call_gemini",
    "_is_valid_selector",
    "_verify_selector",
    "_verify_single_element",
    "_is_salesforce_page",
    "_validate_salesforce_selector",
    "_register_healing",
    "get_healing_summary",
    "get_healing_report_entries",
    "clear_cache",
    "clear_log",
};

const char *const kClassDoc =
    "Repara localizadores fallidos con ayuda de un modelo de IA.\n\n"
    "Cuando un selector no encuentra ningún elemento, pide a la IA un selector alternativo a\n"
    "partir del HTML actual de la página y del contexto del paso, y solo lo usa después de\n"
    "verificarlo en la página.\n\n"
    "Variables de entorno: SELF_HEALING_ENABLED, SELF_HEALING_MODEL, SELF_HEALING_AUTO_UPDATE_POM,\n"
    "SELF_HEALING_MAX_RETRIES, SELF_HEALING_LOG_SUGGESTIONS, SELF_HEALING_MAX_HTML_LENGTH,\n"
    "SELF_HEALING_CONFIDENCE_THRESHOLD. El proveedor de IA se elige con AI_PROVIDER\n"
    "(gemini por defecto, openai, anthropic u ollama).";

}  // namespace

PYBIND11_MODULE(locator_repair, m) {
    py::options options;
    // pybind11 restores the previous setting when `options` is destroyed, so the object has to
    // stay alive until the loop below has bound the methods; their docstrings then hold only the
    // given text.
    options.disable_function_signatures();

    m.doc() = "Self-healing de localizadores con IA.";
    m.attr("logger") = vx::logger(lr::kModule);

    py::object cls = make_plain_class("LocatorRepair", lr::kModule, kClassDoc);
    const Registry &methods = Registry::of(lr::kMethods);
    for (const char *name : kOperations) methods.bind(name, cls);
    // Published last, so an error while binding ends the import before the class is exposed.
    m.attr("LocatorRepair") = cls;
}
