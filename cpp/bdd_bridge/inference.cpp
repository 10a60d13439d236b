// The action a step is about to perform, told to the element locator for healing.
#include "bdd_bridge/bdd_bridge.hpp"

#include <vector>

namespace py = pybind11;

namespace vx::bb {
namespace {

struct Group {
    std::vector<const char *> keywords;
    const char *action;
};

// Tried in this order: a text holding keywords of several groups gets the first group's action.
const Group kGroups[] = {
    {{"click", "clic", "presion", "pulso", "tap"}, "hacer click en el elemento"},
    {{"relleno", "escribo", "ingreso", "fill", "type", "input"}, "escribir texto en el campo"},
    {{"verifico", "valido", "compruebo", "assert", "should", "debería"}, "verificar/validar el elemento"},
    {{"selecciono", "select", "elijo", "choose"}, "seleccionar una opción"},
    {{"espero", "wait", "aguardo"}, "esperar a que el elemento esté disponible"},
    {{"obtengo", "extraigo", "get", "extract", "leo"}, "obtener/extraer información del elemento"},
    {{"scroll", "desplazo"}, "hacer scroll hacia el elemento"},
    {{"hover", "paso el mouse", "muevo"}, "pasar el mouse sobre el elemento"},
    {{"drag", "arrastro"}, "arrastrar el elemento"},
};
constexpr Py_ssize_t kFallbackChars = 80;

// The tables as Python strings, made once when the module loads. They live as long as the
// process (never destroyed, so no Python object is released after the interpreter is gone).
struct Tables {
    std::vector<std::pair<std::vector<py::str>, py::str>> groups;
    py::str fallback_head{"interactuar con el elemento (paso: "};
    py::str fallback_tail{")"};
};
Tables *tables = nullptr;

py::object infer_action_from_step(py::handle step_text) {
    if (!PyUnicode_Check(step_text.ptr()))
        throw py::type_error(std::string("_infer_action_from_step() argument 'step_text' must be str, not ") +
                             Py_TYPE(step_text.ptr())->tp_name);
    py::str step_lower = step_text.attr("lower")();
    for (const auto &[keywords, action] : tables->groups) {
        for (const py::str &keyword : keywords) {
            int found = PyUnicode_Contains(step_lower.ptr(), keyword.ptr());
            if (found < 0) throw py::error_already_set();
            if (found) return action;
        }
    }
    // Code points, as Python slices text: step_text[:80].
    py::object head = step_text[py::slice(py::none(), py::int_(kFallbackChars), py::none())];
    return tables->fallback_head + head + tables->fallback_tail;
}

Registrar r(kFunctions, "_infer_action_from_step", [](py::object m) {
    if (tables == nullptr) {
        tables = new Tables();
        for (const Group &g : kGroups) {
            std::vector<py::str> keywords;
            keywords.reserve(g.keywords.size());
            for (const char *k : g.keywords) keywords.emplace_back(k);
            tables->groups.emplace_back(std::move(keywords), py::str(g.action));
        }
    }
    auto mod = py::reinterpret_borrow<py::module_>(m);
    add_function(mod, "_infer_action_from_step", &infer_action_from_step,
                 "Infiere la acción que se quiere realizar basándose en el texto del step.",
                 py::arg("step_text"));
});

}  // namespace
}  // namespace vx::bb
