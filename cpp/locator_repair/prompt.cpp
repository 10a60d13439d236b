// What the AI model is told: a cleaned copy of the page's body markup, the first prompt with
// the test context, and the retry prompt that also lists the suggestions already rejected.
#include "locator_repair/locator_repair.hpp"

#include <cstddef>
#include <string_view>

namespace py = pybind11;

namespace vx::lr {
namespace {

// Characters (code points) of a UTF-8 text, so the sizes of the fixed texts can be checked
// when compiling.
constexpr std::size_t chars(std::string_view utf8) {
    std::size_t n = 0;
    // Continuation bytes have the bit form 10xxxxxx, so counting the bytes that lack it counts the
    // first byte of each code point. "Sí" takes the bytes 53 C3 AD: the mask turns AD into 80,
    // which is skipped, and the result is 2. A sign followed by a variation selector, such as the
    // warning sign in the prompts, counts as two.
    for (char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0U) != 0x80U) ++n;
    return n;
}
// Takes N from the array type, so adding or removing a piece changes the sum without any count to
// maintain. Pieces are summed separately and no separator is counted, which matches how they are
// later joined.
template <std::size_t N>
constexpr std::size_t chars(const char *const (&pieces)[N]) {
    std::size_t n = 0;
    for (const char *p : pieces) n += chars(p);
    return n;
}

// ---- Page capture ----------------------------------------------------------------------

constexpr const char *kCaptureScript =
    "() => {\n"
    "                // Clonar el body para no modificar la página\n"
    "                const clone = document.body.cloneNode(true);\n"
    "                \n"
    "                // Remover scripts y styles para reducir ruido\n"
    "                clone.querySelectorAll('script, style, noscript, svg, link[rel=stylesheet]').forEach(el => el.remove());\n"
    "                \n"
    "                // Remover atributos de tracking/analytics que no aportan\n"
    "                clone.querySelectorAll('[data-gtm-click], [data-analytics]').forEach(el => {\n"
    "                    el.removeAttribute('data-gtm-click');\n"
    "                    el.removeAttribute('data-analytics');\n"
    "                });\n"
    "                \n"
    "                return clone.innerHTML;\n"
    "            }";

// Goes after the cut, so a shortened capture is 62 characters longer than max_html_length. It has
// the form of an HTML comment, so the model reads it inside the markup block without taking it for
// page content.
constexpr const char *kTruncatedMarker = "\n<!-- [HTML TRUNCADO - se muestran los primeros elementos] -->";
// Rewording the marker stops the build until this number is changed with it, which exposes an
// accidental edit or a source file read in the wrong encoding. The escaped newline counts as one
// character.
static_assert(chars(kTruncatedMarker) == 62);

// Returned in place of markup. As it is a plain str, it passes Context::check, so a prompt can
// still be built after a failed capture; only the text itself tells the two cases apart.
constexpr const char *kCaptureError = "<error>No se pudo capturar el HTML de la página</error>";

// Runs the read, the type check and the cut in one guarded body, so a failure there that reaches
// the handler becomes a warning plus the fixed error text. The script works on a clone of the
// body, so removing nodes leaves the live page as it was.
py::object capture_relevant_html(py::object self, py::object page) {
    py::object result;
    // The body returns nothing; it hands over its value through result, which stays a null object
    // until the last statement. That is why ok, and not result, decides what is returned.
    bool ok = guarded(
        [&] {
            // The script text crosses to the browser and the markup comes back as one string, so
            // the read goes through page_read to stay under the browser watch.
            py::object html = page_read(page, [&] { return page.attr("evaluate")(kCaptureScript); });
            if (!PyUnicode_Check(html.ptr())) {
                throw py::type_error("page HTML must be str, not " + type_name(html));
            }
            // Kept as a Python object because both the comparison and the slice accept one. A
            // missing or unusable max_html_length raises inside the guarded body and ends as a
            // failed capture.
            py::object limit = self.attr("max_html_length");
            // Lengths are in code points, not UTF-8 bytes. With a limit of 10, markup of 10
            // characters is left whole, while markup of 25 is cut to its first 10 and becomes 72
            // with the marker.
            if (py::int_(PyUnicode_GET_LENGTH(html.ptr())) > limit) {
                // Builds the slice [:limit]. PySlice_New returns a new reference, which steal
                // takes over without another increment; on failure it returns null with the Python
                // error set, and error_already_set carries that error on.
                auto cut = py::reinterpret_steal<py::object>(PySlice_New(nullptr, limit.ptr(), nullptr));
                if (!cut) throw py::error_already_set();
                html = html[cut];
                html = py::str(html) + py::str(kTruncatedMarker);
            }
            result = std::move(html);
        },
        [&](py::str msg, const py::object &) {
            say_log("warning", py::str("SELF_HEALING: Error capturando HTML: ") + msg);
        });
    return ok ? result : py::str(kCaptureError);
}

// ---- First prompt ----------------------------------------------------------------------

constexpr const char *kIntro[] = {
    "Eres un experto en automatización de pruebas con Playwright. Un selector ha fallado y necesito que "
    "analices el HTML actual de la página para encontrar el selector correcto.\n\n",
};

// Added only when the page address matches a Salesforce domain, so its size is asserted apart from
// the pieces that are in the prompt whatever the page.
constexpr const char *kSalesforceSection[] = {
    "\n## INSTRUCCIONES ESPECIALES PARA SALESFORCE\n\n",
    "Salesforce usa Lightning Web Components con características especiales:\n",
    "1. **Shadow DOM**: Los elementos pueden estar dentro de web components con shadow DOM\n",
    "   - Usa atributos data-testid, aria-label cuando estén disponibles\n",
    "   - Busca elementos con namespaces force:* o atributos slds-*\n",
    "   \n",
    "2. **Selectores recomendados en Salesforce** (en orden de preferencia):\n",
    "   - data-testid=\"...\" (más confiable)\n",
    "   - aria-label=\"...\" (visible para usuarios y IA)\n",
    "   - role=\"...\" con aria-label (combinados)\n",
    "   - Clases slds-* combinadas con role (NO solo clases dinámicas)\n",
    "   - XPath específico si es necesario\n",
    "   \n",
    "3. **Selectores a EVITAR en Salesforce**:\n",
    "   - ❌ Clases dinámicas como \"slds-button__text\" solas\n",
    "   - ❌ IDs generados automáticamente (force-id-2847, etc.)\n",
    "   - ❌ Selectores vagos que pueden match múltiples componentes\n",
    "   - ❌ XPath muy genérico que sea ambiguo\n",
    "   \n",
    "4. **CRÍTICO - Unicidad del selector**:\n",
    "   - El selector DEBE encontrar exactamente 1 elemento, no más\n",
    "   - Si hay varios botones similares, el selector debe distinguir el correcto\n",
    "   - Usa aria-label o data-testid para resolver ambigüedad\n",
};
static_assert(chars(kSalesforceSection) == 1158);

// The labels are arrays of one piece so that they go through the same chars and Pieces::add
// overloads as the long texts. Each starts with its own line break, because the value before it is
// added without one.
constexpr const char *kContextHeading[] = {"\n\n## CONTEXTO DE LA PRUEBA\n\n- **Feature:** "};
constexpr const char *kScenarioLabel[] = {"\n- **Escenario:** "};
constexpr const char *kStepLabel[] = {"\n- **Paso actual:** "};
constexpr const char *kActionLabel[] = {"\n- **Acción deseada:** "};
constexpr const char *kElementLabel[] = {"\n- **Nombre del elemento en el POM:** "};
constexpr const char *kUrlLabel[] = {"\n- **URL actual:** "};
constexpr const char *kTitleLabel[] = {"\n- **Título de la página:** "};
constexpr const char *kSalesforceLabel[] = {"\n- **¿Es Salesforce?**: "};
constexpr const char *kSalesforceYes = "Sí, aplicar reglas especiales";
constexpr const char *kSalesforceNo = "No";
static_assert(chars(kSalesforceYes) == 29 && chars(kSalesforceNo) == 2);
// Leaves a code fence open: the failed selector goes in next, and the first piece of kInstructions
// closes the fence. Changing one side alone would put the instructions inside the block.
constexpr const char *kFailedHeading[] = {"\n\n## SELECTOR QUE FALLÓ\n\n```\n"};

// The last piece stops right after an opening quote. The element name must be the next thing
// added, and kHintTail then closes that quote and opens another for the action.
constexpr const char *kInstructions[] = {
    "\n```\n\n",
    "## INSTRUCCIONES CRÍTICAS\n\n",
    "1. Analiza el HTML de la página que te proporciono abajo.\n",
    "2. Basándote en el CONTEXTO DE LA PRUEBA (nombre del elemento, acción deseada, paso del test), "
    "identifica cuál es el elemento correcto en el HTML.\n",
    "3. Genera UN SOLO selector CSS o XPath que localice ese elemento de forma precisa y ÚNICA.\n",
    "4. ⚠️ **CRÍTICO**: El selector DEBE encontrar exactamente 1 elemento (no cero, no múltiples).\n",
    "5. El selector debe ser lo más específico posible para evitar falsos positivos y ambigüedad.\n",
    "6. Prioriza selectores por: id > data-testid > aria-label > XPath específico > clase única.\n",
    "7. NO inventes elementos. Si no encuentras un elemento que corresponda al contexto, responde SOLO "
    "con: NO_MATCH\n\n",
    "## REGLAS CRÍTICAS\n\n",
    "- ⚠️ El selector DEBE corresponder exactamente al objetivo de la prueba. No selecciones elementos "
    "ambiguos.\n",
    "- ⚠️ Si el selector puede encontrar múltiples elementos, es INVÁLIDO. Debe ser único.\n",
    "- Considera el nombre del elemento \"",
};
constexpr const char *kHintTail[] = {"\" como pista de qué se busca.\n- La acción \""};
// Starts by closing the quote around the action and ends by opening the html fence, so the page
// markup must follow directly. kAnswerRules closes that fence before asking for the answer.
constexpr const char *kActionHints[] = {
    "\" te indica qué tipo de elemento es:\n",
    "  - \"click\" → botón, link, elemento interactuable\n",
    "  - \"fill\" → input, textarea, campo de entrada\n",
    "  - \"select\" → select, dropdown, elemento con opciones\n",
    "- Si hay ambigüedad entre varios elementos, elige el que mejor corresponda al contexto del escenario.\n",
    "- En Salesforce, prioriza selectores con atributos de prueba (data-testid, aria-label) sobre clases dinámicas.\n\n",
    "## HTML ACTUAL DE LA PÁGINA\n\n",
    "```html\n",
};
constexpr const char *kAnswerRules[] = {
    "\n```\n\n",
    "## RESPUESTA\n\n",
    "Responde ÚNICAMENTE con el selector (CSS o XPath), sin explicaciones, sin comillas, sin formato markdown. Solo el selector en una línea.\n",
    "Si es XPath, debe empezar con // o /\n",
    "Si es CSS, debe ser un selector CSS válido.\n",
    "Si es ambiguo o no encuentras exactamente 1 elemento, responde: NO_MATCH",
};

// The fixed pieces of the first prompt, the Salesforce section and the yes/no answer aside.
static_assert(chars(kIntro) + chars(kContextHeading) + chars(kScenarioLabel) + chars(kStepLabel) +
                  chars(kActionLabel) + chars(kElementLabel) + chars(kUrlLabel) + chars(kTitleLabel) +
                  chars(kSalesforceLabel) + chars(kFailedHeading) + chars(kInstructions) + chars(kHintTail) +
                  chars(kActionHints) + chars(kAnswerRules) ==
              2180);

// Must stay equal to the heading line inside kActionHints, because the retry prompt searches for
// this text to find its insertion point. The size checks do not compare the two; if they differ,
// the retry section ends up after the answer rules instead of before the markup.
constexpr const char *kHtmlHeading = "## HTML ACTUAL DE LA PÁGINA";

// The nine context texts, in the order of the prompt methods' parameters.
constexpr const char *kContextNames[] = {"failed_selector", "element_name",  "action_context",
                                         "step_text",       "scenario_name", "feature_name",
                                         "page_url",        "page_title",    "html_content"};
// Derived from the names, so it follows that list. The value arrays in Context are indexed up to
// this count and must therefore grow together with kContextNames, in the same order.
constexpr std::size_t kContextCount = sizeof(kContextNames) / sizeof(kContextNames[0]);

// Filled by position from braces in the two registrations below. All the members have the same
// type, so swapping two of them, here or in a caller, compiles and silently puts the values under
// the wrong labels.
struct Context {
    py::object failed_selector, element_name, action_context, step_text, scenario_name, feature_name,
        page_url, page_title, html_content;

    // Pairs values with names by index, so a wrong order would blame the wrong parameter. The
    // check matters because Pieces adds these values as they are, and str.join takes nothing but
    // str.
    void check() const {
        const py::object *values[] = {&failed_selector, &element_name,  &action_context,
                                      &step_text,       &scenario_name, &feature_name,
                                      &page_url,        &page_title,    &html_content};
        for (std::size_t i = 0; i < kContextCount; ++i) require_str(*values[i], kContextNames[i]);
    }
    // The keys become keyword arguments of _build_prompt, so they must match the py::arg names it
    // is registered with; a name changed on one side only makes the retry call fail with a
    // TypeError.
    py::kwargs as_kwargs() const {
        py::kwargs kw;
        const py::object *values[] = {&failed_selector, &element_name,  &action_context,
                                      &step_text,       &scenario_name, &feature_name,
                                      &page_url,        &page_title,    &html_content};
        for (std::size_t i = 0; i < kContextCount; ++i) kw[kContextNames[i]] = *values[i];
        return kw;
    }
};

// Collects the pieces of a text and joins them once.
class Pieces {
public:
    // Binds to an array of pieces and appends them in order. Returning the object itself lets a
    // label and its value be chained in one statement, which keeps the pairs visible in
    // build_prompt.
    template <std::size_t N>
    Pieces &add(const char *const (&texts)[N]) {
        for (const char *t : texts) list_.append(py::str(t));
        return *this;
    }
    Pieces &add(const char *text) {
        list_.append(py::str(text));
        return *this;
    }
    // Appends the object without converting it, unlike joined, which applies str() to its parts. A
    // value that is not a str is accepted here and fails only at join, so callers check or convert
    // first.
    Pieces &add(const py::handle &value) {
        list_.append(value);
        return *this;
    }
    // One str.join over the list copies the page markup into the result once, where repeated
    // concatenation would copy the growing text at each step.
    py::str join() const { return py::str("").attr("join")(list_); }

private:
    py::list list_;
};

// The order of the add calls is the layout of the prompt, and several fixed pieces end in an open
// quote or fence that the next value completes. Moving a call therefore breaks the formatting
// around it as well as the sequence.
py::str build_prompt(const Context &c) {
    c.check();
    // Decided from the address text alone, with no access to the page. The one result drives both
    // the optional section and the yes/no line, so the two cannot contradict each other.
    bool salesforce = is_salesforce_address(c.page_url);
    Pieces p;
    p.add(kIntro);
    if (salesforce) p.add(kSalesforceSection);
    p.add(kContextHeading).add(c.feature_name);
    p.add(kScenarioLabel).add(c.scenario_name);
    p.add(kStepLabel).add(c.step_text);
    p.add(kActionLabel).add(c.action_context);
    p.add(kElementLabel).add(c.element_name);
    p.add(kUrlLabel).add(c.page_url);
    p.add(kTitleLabel).add(c.page_title);
    p.add(kSalesforceLabel).add(salesforce ? kSalesforceYes : kSalesforceNo);
    p.add(kFailedHeading).add(c.failed_selector);
    // The element name and the action are used a second time here, inside the quotes of the hint
    // lines, after having been listed as context above.
    p.add(kInstructions).add(c.element_name);
    p.add(kHintTail).add(c.action_context);
    p.add(kActionHints).add(c.html_content);
    p.add(kAnswerRules);
    return p.join();
}

// ---- Retry prompt ----------------------------------------------------------------------

constexpr const char *kRejectedHead[] = {
    "\n## ⚠️ SELECTORES YA INTENTADOS (TODOS FALLARON)\n\n",
    "Los siguientes selectores fueron sugeridos previamente pero NO funcionaron:\n\n",
};
// One line per rejected suggestion: indent, number, selector, reason.
constexpr const char *kLineIndent = "  ";
// With the other line pieces this gives 2 + 3 + 6 + 1 = 12 fixed characters. For attempt 1,
// selector #ok and reason oculto, the line has 12 + 1 + 3 + 6 = 22 characters, its line break
// included.
constexpr const char *kLineOpen = ". `";
constexpr const char *kLineMiddle = "` → ❌ ";
constexpr const char *kLineEnd = "\n";
static_assert(chars(kLineIndent) + chars(kLineOpen) + chars(kLineMiddle) + chars(kLineEnd) == 12);
constexpr const char *kRejectedTail[] = {
    "\n**IMPORTANTE:** NO repitas ninguno de estos selectores. Necesito una alternativa DIFERENTE.\n",
    "Analiza el HTML más cuidadosamente. Tal vez el elemento:\n",
    "- Tiene un ID o clase diferente al esperado\n",
    "- Está dentro de un iframe o shadow DOM\n",
    "- Usa un atributo name, placeholder, aria-label u otro identificador\n",
    "- Requiere un XPath más específico\n",
};
static_assert(chars(kRejectedHead) + chars(kRejectedTail) == 465);

// Expects items that can be indexed by "selector" and "reason"; a missing key raises KeyError to
// the caller, since nothing here catches it. An empty list still yields the heading and the
// closing advice, with no lines between them.
py::str rejected_section(py::handle failed_attempts) {
    Pieces p;
    p.add(kRejectedHead);
    Py_ssize_t number = 0;
    for (py::handle item : failed_attempts) {
        // Incremented before use, so the numbering starts at 1 and follows the order of the list.
        ++number;
        p.add(kLineIndent).add(py::str(std::to_string(number)));
        // str() makes the value fit for join whatever its type; a reason of None, for instance,
        // prints as the word None.
        p.add(kLineOpen).add(py::str(item[py::str("selector")]));
        p.add(kLineMiddle).add(py::str(item[py::str("reason")]));
        p.add(kLineEnd);
    }
    p.add(kRejectedTail);
    return p.join();
}

// Builds the ordinary prompt and places the list of rejected selectors just before the page
// markup, so the model meets the exclusions before the HTML it has to search.
py::object build_retry_prompt(py::object self, const Context &c, py::object failed_attempts) {
    c.check();
    if (!PyList_Check(failed_attempts.ptr())) {
        throw py::type_error("failed_attempts must be list, not " + type_name(failed_attempts));
    }
    // Built before the base prompt, so a malformed attempt raises before _build_prompt is called.
    py::str section = rejected_section(failed_attempts);
    // Called through the instance and not as the C++ function, so a subclass or a replaced method
    // takes effect for retries too. Its text may then lack the heading, which is what the last
    // return covers.
    py::object base = self.attr("_build_prompt")(**c.as_kwargs());
    py::str heading(kHtmlHeading);
    // The heading is put back after the section, so "A, heading, B" becomes "A, section, line
    // break, heading, B" and the markup block keeps its title.
    if (PySequence_Contains(base.ptr(), heading.ptr()) == 1)
        return base.attr("replace")(heading, section + py::str("\n") + heading);
    // Without the heading there is no insertion point, so the section is appended and the list of
    // rejected selectors still reaches the model.
    return base + py::str("\n") + section;
}

constexpr const char *kCaptureDoc =
    "Captura el HTML relevante de la página (body sin scripts, estilos ni SVG)";
constexpr const char *kPromptDoc =
    "Construye el prompt para la IA con el contexto de la prueba y el HTML de la página";
constexpr const char *kRetryDoc =
    "Construye el prompt de reintento, con los selectores ya rechazados y el motivo de cada rechazo";

// A namespace-scope object, so its constructor runs during static initialization of the library;
// the lambda does its work later, when it is called with the class.
Registrar r_capture(kMethods, "_capture_relevant_html", [](py::object cls) {
    add_method(cls, "_capture_relevant_html", &capture_relevant_html, kCaptureDoc, py::arg("page"));
});
// The lambda ignores the instance, as the prompt depends on its arguments alone. The py::arg names
// are tied to the parameters by position and are the keywords that the retry prompt passes.
Registrar r_prompt(kMethods, "_build_prompt", [](py::object cls) {
    add_method(
        cls, "_build_prompt",
        [](py::object, py::object failed_selector, py::object element_name, py::object action_context,
           py::object step_text, py::object scenario_name, py::object feature_name, py::object page_url,
           py::object page_title, py::object html_content) {
            return build_prompt({failed_selector, element_name, action_context, step_text, scenario_name,
                                 feature_name, page_url, page_title, html_content});
        },
        kPromptDoc, py::arg("failed_selector"), py::arg("element_name"), py::arg("action_context"),
        py::arg("step_text"), py::arg("scenario_name"), py::arg("feature_name"), py::arg("page_url"),
        py::arg("page_title"), py::arg("html_content"));
});
Registrar r_retry(kMethods, "_build_retry_prompt", [](py::object cls) {
    add_method(
        cls, "_build_retry_prompt",
        [](py::object self, py::object failed_selector, py::object element_name, py::object action_context,
           py::object step_text, py::object scenario_name, py::object feature_name, py::object page_url,
           py::object page_title, py::object html_content, py::object failed_attempts) {
            // Here the instance is passed on, because the retry prompt calls _build_prompt on it.
            // The attempts stay outside Context, so that as_kwargs holds just what _build_prompt
            // accepts.
            return build_retry_prompt(self,
                                      {failed_selector, element_name, action_context, step_text,
                                       scenario_name, feature_name, page_url, page_title, html_content},
                                      failed_attempts);
        },
        kRetryDoc, py::arg("failed_selector"), py::arg("element_name"), py::arg("action_context"),
        py::arg("step_text"), py::arg("scenario_name"), py::arg("feature_name"), py::arg("page_url"),
        py::arg("page_title"), py::arg("html_content"), py::arg("failed_attempts"));
});

}  // namespace
}  // namespace vx::lr
