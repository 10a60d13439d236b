// The healing log: one entry per suggestion verified on a page, its summary and its report
// entries for the package's reports, and the two clear operations.
#include "locator_repair/locator_repair.hpp"

namespace py = pybind11;

namespace vx::lr {
namespace {

// datetime.now().isoformat(): local time, microseconds only when they are not zero.
py::object now_iso() {
    // The result carries no UTC offset, so timestamps from machines in different time zones cannot
    // be compared directly.
    return py::module_::import("datetime").attr("datetime").attr("now")().attr("isoformat")();
}

// The eight text parameters of _register_healing, in order; success follows them.
const char *const kTextParams[] = {"failed_selector", "suggested_selector", "element_name", "action_context",
                                   "step_text",       "scenario_name",      "feature_name", "page_url"};

// Receives its arguments by keyword from HealContext::register_healing, whose dictionary keys must
// match the names given in the binder below.
void register_healing(py::object self, py::object failed_selector, py::object suggested_selector,
                      py::object element_name, py::object action_context, py::object step_text,
                      py::object scenario_name, py::object feature_name, py::object page_url,
                      py::object success) {
    // Pairs with kTextParams by position: index i supplies the value here and the name there for
    // the TypeError. Both arrays need the same length and order, because the loop bound comes from
    // kTextParams alone.
    const py::object *texts[] = {&failed_selector, &suggested_selector, &element_name, &action_context,
                                 &step_text,       &scenario_name,      &feature_name, &page_url};
    for (std::size_t i = 0; i < std::size(kTextParams); ++i) require_str(*texts[i], kTextParams[i]);
    // Evaluated before the entry is built, so a failing truth test leaves the log unchanged; the
    // entry then stores a real bool, whatever object was passed.
    bool accepted = holds(success);
    py::dict entry;
    entry["timestamp"] = now_iso();
    entry["feature"] = feature_name;
    entry["scenario"] = scenario_name;
    entry["step"] = step_text;
    entry["element_name"] = element_name;
    entry["action"] = action_context;
    entry["original_selector"] = failed_selector;
    entry["suggested_selector"] = suggested_selector;
    entry["page_url"] = page_url;
    entry["success"] = py::bool_(accepted);
    // Appended last, once the entry is complete, so readers of the log find all the keys they
    // index.
    self.attr("healing_log").attr("append")(entry);
}

// successful / total * 100 with one decimal, rounded half to even as Python's formatting does.
py::str success_rate(Py_ssize_t successful, Py_ssize_t total) {
    // An empty log has no rate, and this return also keeps the division below from dividing by
    // zero.
    if (total <= 0) return {"N/A"};
    // One success in three gives "33.3%"; one in sixteen is exactly 6.25 and gives "6.2%", the tie
    // going to the even digit.
    double rate = static_cast<double>(successful) / static_cast<double>(total) * 100.0;
    char *formatted = PyOS_double_to_string(rate, 'f', 1, 0, nullptr);
    // A null result means that Python has already set an error, which this throw passes on.
    if (!formatted) throw py::error_already_set();
    std::string out = std::string(formatted) + "%";
    // The buffer belongs to Python's allocator and must be released with PyMem_Free, after its
    // text has been copied into out.
    PyMem_Free(formatted);
    return {out};
}

// Counts entries by their success flag. Failures are the remainder, so successful and failed add
// up to total_attempts.
py::dict get_healing_summary(py::object self) {
    py::object log = self.attr("healing_log");
    auto total = static_cast<Py_ssize_t>(py::len(log));
    Py_ssize_t successful = 0;
    for (py::handle entry : log)
        if (holds(entry[py::str("success")])) ++successful;
    py::dict summary;
    summary["total_attempts"] = py::int_(total);
    summary["successful"] = py::int_(successful);
    summary["failed"] = py::int_(total - successful);
    summary["success_rate"] = success_rate(successful, total);
    // This is the log object itself, not a copy: entries added later show up in the summary, and
    // clear_log empties it, while the counts stay as computed.
    summary["healings"] = log;
    return summary;
}

// Builds a new dictionary per log entry, in log order, and leaves the log as it is. A missing key
// in an entry raises KeyError.
py::list get_healing_report_entries(py::object self) {
    py::list entries;
    for (py::handle entry : self.attr("healing_log")) {
        bool healed = holds(entry[py::str("success")]);
        // Converted with str() because join accepts only str pieces, and a log entry could have
        // been added by other Python code.
        py::str original = py::str(entry[py::str("original_selector")]);
        py::str suggested = py::str(entry[py::str("suggested_selector")]);
        py::list pieces;
        if (healed) {
            for (py::object piece :
                 {py::object(py::str("🔧 Self-Healing activado: Se buscaba el localizador '")),
                  py::object(original), py::object(py::str("' y la IA creó '")), py::object(suggested),
                  py::object(py::str("' para avanzar."))})
                pieces.append(piece);
        } else {
            for (py::object piece :
                 {py::object(py::str("⚠️ Self-Healing intentado pero falló: Se buscaba '")),
                  py::object(original), py::object(py::str("', la IA sugirió '")), py::object(suggested),
                  py::object(py::str("' pero no se encontró el elemento."))})
                pieces.append(piece);
        }
        py::dict report;
        report["type"] = "self_healing";
        report["status"] = healed ? "healed" : "failed";
        // Joins the five pieces without a separator; the spaces and quotes around the selectors
        // are part of the literals.
        report["message"] = py::str("").attr("join")(pieces);
        report["step"] = entry[py::str("step")];
        report["scenario"] = entry[py::str("scenario")];
        report["feature"] = entry[py::str("feature")];
        report["timestamp"] = entry[py::str("timestamp")];
        entries.append(report);
    }
    return entries;
}

// Clears accepted and rejected selectors together, so the next heal of any key asks the model
// afresh and may verify a formerly rejected suggestion again. The healing log keeps its entries.
void clear_cache(py::object self) {
    self.attr("_cache").attr("clear")();
    self.attr("_failed_suggestions").attr("clear")();
}

// Empties the list in place and leaves both selector memories alone, so cached repairs remain in
// use.
void clear_log(py::object self) { self.attr("healing_log").attr("clear")(); }

// None of the nine parameters has a default, so a call that omits one fails with Python's
// TypeError before any C++ runs.
Registrar r_register(kMethods, "_register_healing", [](py::object cls) {
    add_method(cls, "_register_healing", &register_healing, "Registra un intento de healing en el log",
               py::arg("failed_selector"), py::arg("suggested_selector"), py::arg("element_name"),
               py::arg("action_context"), py::arg("step_text"), py::arg("scenario_name"),
               py::arg("feature_name"), py::arg("page_url"), py::arg("success"));
});
Registrar r_summary(kMethods, "get_healing_summary", [](py::object cls) {
    add_method(cls, "get_healing_summary", &get_healing_summary,
               "Retorna un resumen de los healings realizados");
});
Registrar r_entries(kMethods, "get_healing_report_entries", [](py::object cls) {
    add_method(cls, "get_healing_report_entries", &get_healing_report_entries,
               "Retorna las entradas de healing con el formato del reporte HTML");
});
// Bound separately from clear_log, so a caller can reset the selector memory and still report the
// healings made so far.
Registrar r_clear_cache(kMethods, "clear_cache", [](py::object cls) {
    add_method(cls, "clear_cache", &clear_cache, "Limpia el cache de selectores y los selectores rechazados");
});
Registrar r_clear_log(kMethods, "clear_log", [](py::object cls) {
    add_method(cls, "clear_log", &clear_log, "Limpia el log de healings");
});

}  // namespace
}  // namespace vx::lr
