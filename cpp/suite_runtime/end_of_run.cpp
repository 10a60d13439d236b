// The last work of a run: the integrations' end of run, the two AI reports with their paths,
// and the summary of scenarios whose soft assertions failed. Each integration and report is
// optional: its failure is printed in one line and the next one runs.
#include "suite_runtime/suite_runtime.hpp"

#include <string>

namespace py = pybind11;

namespace vx::sr {
namespace {

const std::string kRuler(70, '=');

void print_path_block(const char *label, py::handle path) {
    say("\n" + kRuler);
    say(py::str(label) + py::str(path));
    say(kRuler + "\n");
}

// Generates one report through `generate` and prints its path when one was written.
void report(py::object reporter, const char *method, const char *label, const char *failure) {
    guarded(
        [&] {
            py::object report_path = reporter.attr(method)();
            if (holds(report_path)) print_path_block(label, report_path);
        },
        [&](py::str msg, const py::object &) { say(py::str(failure) + msg); });
}

void auto_after_all_integrations(py::object context) {
    if (holds(get(context, "nimbra_enabled", py::bool_(false))) && has(context, "nimbra_hooks")) {
        guarded([&] { context.attr("nimbra_hooks").attr("after_all")(context); },
                [](py::str msg, const py::object &) {
                    say(py::str("AVISO: Error en after_all Nimbra: ") + msg);
                });
    }

    guarded(
        [&] {
            if (has(context, "ruvo_tm_hooks") && holds(context.attr("ruvo_tm_hooks")) &&
                holds(context.attr("ruvo_tm_hooks").attr("is_configured")))
                context.attr("ruvo_tm_hooks").attr("after_all")(context);
        },
        [](py::str msg, const py::object &) { say(py::str("[RUVO-TM] Error en after_all: ") + msg); });

    // With the hook bridge driving the run, the package's plugins write this report themselves.
    if (has(context, "ai_report_generator") && !has(context, "_using_plugin_system"))
        report(context.attr("ai_report_generator"), "generate_report",
               "Reporte de Validaciones IA generado: ", "AVISO: Error generando reporte de IA: ");

    if (has(context, "ai_analysis_report") && holds(context.attr("ai_analysis_report")))
        report(context.attr("ai_analysis_report"), "generate",
               "Reporte de Analisis IA generado: ", "AVISO: Error generando reporte de analisis IA: ");

    py::object soft_count = get(context, "_soft_assertion_failed_scenarios_count", py::int_(0));
    if (holds(soft_count) && soft_count > py::int_(0)) {
        say("\n" + kRuler);
        say(py::str("AVISO: SOFT ASSERTIONS: ") + py::str(soft_count) + py::str(" escenario(s) fallaron"));
        say("   (Behave los muestra como 'passed' pero el reporte HTML muestra el estado real)");
        say(kRuler + "\n");
    }
}

Registrar r_integrations(kFunctions, "_auto_after_all_integrations", [](py::object m) {
    auto mod = py::reinterpret_borrow<py::module_>(m);
    add_function(mod, "_auto_after_all_integrations", &auto_after_all_integrations,
                 "Ejecuta integraciones de after_all excepto las administradas por plugins",
                 py::arg("context"));
});

}  // namespace
}  // namespace vx::sr
