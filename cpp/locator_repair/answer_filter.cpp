// The call to the AI provider and the clean-up of its free-form answer down to one line that
// looks like a CSS or XPath selector.
#include "locator_repair/locator_repair.hpp"

#include <string_view>

namespace py = pybind11;

namespace vx::lr {
namespace {

constexpr double kTemperature = 0.1;
constexpr Py_ssize_t kMinimumLength = 2;
// Words that mark prose, apologies, addresses and "no match" variants rather than a selector.
const char *const kRejectedWords[] = {"http",     "www.",  "no se encontr", "no_match",
                                      "no match", "error", "sorry"};

// The punctuation of the selector alphabet; letters, digits and underscore of any script and
// any whitespace belong to it as well (the word and space classes of Python's re).
constexpr std::string_view kSelectorPunctuation = "#.[]@-_:=\"'()>~+*^$|,";

bool in_alphabet(Py_UCS4 ch) {
    if (ch < 0x80) {
        if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) return true;
        if (kSelectorPunctuation.find(static_cast<char>(ch)) != std::string_view::npos) return true;
    }
    return Py_UNICODE_ISALNUM(ch) || Py_UNICODE_ISSPACE(ch) || ch == '_';
}

bool is_tag_char(Py_UCS4 ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '+' ||
           ch == '-';
}

// Chat models fence their answer as ```css, a line break, the selector: the word after the opening
// fence names the fence's language and is no part of the answer. That first line is read with the
// blanks around it trimmed, a carriage return of a CRLF answer among them. Returns the text from
// its line break on; any other text (a one-line fence such as ```#submit``` included) comes back
// unchanged.
py::object drop_fence_language(py::object text) {
    PyObject *raw = text.ptr();
    if (!PyUnicode_Check(raw)) return text;
    Py_ssize_t length = PyUnicode_GET_LENGTH(raw);
    constexpr Py_ssize_t kFence = 3;
    if (length <= kFence) return text;
    for (Py_ssize_t i = 0; i < kFence; ++i)
        if (PyUnicode_READ_CHAR(raw, i) != '`') return text;
    Py_ssize_t line_end = kFence;
    while (line_end < length && PyUnicode_READ_CHAR(raw, line_end) != '\n') ++line_end;
    if (line_end == length) return text;
    Py_ssize_t begin = kFence;
    Py_ssize_t end = line_end;
    while (begin < end && Py_UNICODE_ISSPACE(PyUnicode_READ_CHAR(raw, begin))) ++begin;
    while (end > begin && Py_UNICODE_ISSPACE(PyUnicode_READ_CHAR(raw, end - 1))) --end;
    if (begin == end) return text;
    for (Py_ssize_t i = begin; i < end; ++i)
        if (!is_tag_char(PyUnicode_READ_CHAR(raw, i))) return text;
    PyObject *rest = PyUnicode_Substring(raw, line_end, length);
    if (rest == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(rest);
}

// Every backtick gone, then the first line only, blanks around it trimmed.
py::object first_line(py::object text) {
    text = text.attr("replace")("```", "").attr("replace")("`", "").attr("strip")();
    py::str newline("\n");
    if (PySequence_Contains(text.ptr(), newline.ptr()) == 1)
        text = text.attr("split")(newline)[py::int_(0)].attr("strip")();
    return text;
}

bool starts_with_slash(PyObject *text) {
    return PyUnicode_GET_LENGTH(text) > 0 && PyUnicode_READ_CHAR(text, 0) == '/';
}

bool is_valid_selector(py::object, py::object selector) {
    require_str(selector, "selector");
    PyObject *text = selector.ptr();
    Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    if (length < kMinimumLength) return false;
    // XPath ("//" or "/") is taken as it is; the word and alphabet tests are for CSS.
    if (starts_with_slash(text)) return true;
    py::object lowered = selector.attr("lower")();
    for (const char *word : kRejectedWords)
        if (PySequence_Contains(lowered.ptr(), py::str(word).ptr()) == 1) return false;
    int kind = PyUnicode_KIND(text);
    const void *data = PyUnicode_DATA(text);
    for (Py_ssize_t i = 0; i < length; ++i)
        if (!in_alphabet(PyUnicode_READ(kind, data, i))) return false;
    return true;
}

py::object call_gemini(py::object self, py::object prompt) {
    require_str(prompt, "prompt");
    py::object result = py::none();
    guarded(
        [&] {
            py::object provider = self.attr("_get_provider")();
            if (!holds(provider)) return;
            py::object answer = provider.attr("generate")(prompt, py::arg("temperature") = kTemperature);
            if (!holds(answer)) return;
            py::object stripped = answer.attr("strip")();
            py::object body = drop_fence_language(stripped);
            py::object text = first_line(body);
            // A fence with nothing inside answers with the word after its backticks.
            if (!holds(text) && !body.is(stripped)) text = first_line(stripped);
            if (!holds(text) || py::str(text.attr("upper")()).equal(py::str("NO_MATCH"))) {
                say_log("info", py::str("SELF_HEALING: IA no encontró un selector válido (NO_MATCH)"));
                return;
            }
            if (holds(self.attr("_is_valid_selector")(text))) {
                result = std::move(text);
                return;
            }
            say_log("warning", py::str("SELF_HEALING: Selector inválido recibido de IA: ") + py::str(text));
        },
        [&](py::str msg, const py::object &) {
            say_log("error", py::str("SELF_HEALING: Error llamando a proveedor de IA: ") + msg);
            result = py::none();
        });
    return result;
}

Registrar r_call(kMethods, "_call_gemini", [](py::object cls) {
    add_method(cls, "_call_gemini", &call_gemini,
               "Envía el prompt al proveedor de IA y devuelve el selector sugerido, o None",
               py::arg("prompt"));
});
Registrar r_valid(kMethods, "_is_valid_selector", [](py::object cls) {
    add_method(cls, "_is_valid_selector", &is_valid_selector,
               "Comprueba que el texto parezca un selector CSS o XPath", py::arg("selector"));
});

}  // namespace
}  // namespace vx::lr
