// After-scenario handling: the no_close rule, the persistent session, extra windows, retry
// registration, the integrations, the AI analysis record and the page close.
#include "suite_runtime/lifecycle.hpp"

namespace py = pybind11;

namespace vx::sr {
namespace {

using lc::cat;
using lc::log_if_logger;

py::bool_ scenario_has_tag(py::object scenario, py::object tag_name) {
    py::object tags = get(scenario, "effective_tags");
    if (!holds(tags)) tags = get(scenario, "tags", py::list());
    bool found = false;
    quietly([&] {
        py::object wanted = tag_name.attr("lower")();
        for (py::handle tag : tags) {
            if (py::str(tag).attr("lower")().equal(wanted)) {
                found = true;
                break;
            }
        }
    });
    return {found};
}

void close_persistent_session(py::handle context, py::handle persistent_context) {
    guarded(
        [&] {
            within_bound("cierre del contexto persistente", persistent_context,
                         [&] { persistent_context.attr("close")(); });
            log_if_logger(context, "info", py::str("Contexto de sesión persistente cerrado"));
        },
        [&](py::str msg, const py::object &) {
            log_if_logger(context, "debug", cat("Error cerrando contexto persistente: ", msg));
        });
    py::setattr(context, "_persistent_context", py::none());
    py::setattr(context, "page", py::none());

    py::object profile_dir = get(context, "_persistent_profile_dir");
    if (profile_dir.is_none()) return;
    guarded(
        [&] {
            py::object manager = lc::from_import("vornex_framework.core.session_manager", "SessionManager");
            manager.attr("wait_for_profile_release")(profile_dir);
        },
        [&](py::str msg, const py::object &) {
            log_if_logger(context, "debug", cat("Error esperando liberación del perfil: ", msg));
        });
    py::setattr(context, "_persistent_profile_dir", py::none());
}

// Keeps the first page of the shared browser's first context and closes every other one.
void close_extra_windows(py::handle context) {
    guarded(
        [&] {
            py::object browser = get(context, "browser");
            if (!holds(browser)) return;
            py::object browser_contexts = browser.attr("contexts");
            if (!holds(browser_contexts) || py::len(browser_contexts) < 1) return;
            py::object browser_context = browser_contexts[py::int_(0)];
            py::object pages = browser_context.attr("pages");
            if (!holds(pages) || py::len(pages) < 2) return;
            auto count = static_cast<Py_ssize_t>(py::len(pages));
            py::object first_page = pages[py::int_(0)];
            for (Py_ssize_t i = 1; i < count; ++i) {
                py::object extra_page = pages[py::int_(i)];
                quietly([&] {
                    within_bound("cierre de una ventana extra", extra_page,
                                 [&] { extra_page.attr("close")(); });
                });
            }
            py::setattr(context, "page", first_page);
            lc::log_to(context, "info",
                       cat("Cerradas ", py::int_(count - 1), " ventana(s) extra del escenario"));
        },
        [&](py::str msg, const py::object &) {
            log_if_logger(context, "debug", cat("Error cerrando ventanas extra: ", msg));
        });
}

// `status` is the scenario's status as read once by the caller: behave works it out from the
// steps at every read.
void register_for_retry(py::handle context, py::handle scenario, const py::object &status) {
    py::object retry_enabled =
        context.attr("framework_config").attr("config").attr("get")("retry_failed_scenarios", false);
    if (!status.equal(py::str("failed")) || !holds(retry_enabled)) return;
    if (!has(context, "_failed_scenarios_for_retry"))
        py::setattr(context, "_failed_scenarios_for_retry", py::list());
    py::object feature_file = scenario.attr("feature").attr("filename");
    py::dict entry;
    entry["file"] = feature_file;
    entry["line"] = scenario.attr("line");
    entry["name"] = scenario.attr("name");
    entry["scenario_obj"] = scenario;
    context.attr("_failed_scenarios_for_retry").attr("append")(entry);
    lc::log_to(context, "info", cat("Escenario fallido registrado para reintento: ", scenario.attr("name")));
}

void auto_after_scenario(py::object context, py::object scenario) {
    const py::object status = get(scenario, "status");
    const bool passed = status.equal(py::str("passed"));
    const bool no_close = lc::tagged(scenario, "no_close");
    bool keep_browser_open = no_close && passed;

    if (keep_browser_open && has(context, "logger")) {
        lc::log_to(context, "info",
                   py::str("@no_close: se conserva el navegador abierto tras el escenario '%s'"),
                   scenario.attr("name"));
    } else if (no_close && !passed && has(context, "logger")) {
        lc::log_to(
            context, "warning",
            py::str("@no_close ignorado: el escenario '%s' terminó en estado '%s', se cierra el navegador "
                    "para que el siguiente inicie limpio"),
            scenario.attr("name"), scenario.attr("status"));
    }

    // After an interrupt the browser is left to end with its driver: a close could wait for a
    // driver that is gone, and the profile of a killed browser is never released.
    const bool browser_work = !interrupted();
    py::object persistent_context = get(context, "_persistent_context");
    if (browser_work && !persistent_context.is_none() && !keep_browser_open)
        close_persistent_session(context, persistent_context);

    if (browser_work) close_extra_windows(context);
    register_for_retry(context, scenario, status);

    if (holds(get(context, "nimbra_enabled", py::bool_(false))) && has(context, "nimbra_hooks")) {
        guarded([&] { context.attr("nimbra_hooks").attr("after_scenario")(context, scenario); },
                [&](py::str msg, const py::object &) {
                    say(cat("AVISO: Error en after_scenario Nimbra: ", msg));
                });
    }

    guarded(
        [&] {
            py::object hooks = get(context, "ruvo_tm_hooks");
            if (!holds(hooks)) return;
            if (holds(hooks.attr("is_configured"))) hooks.attr("after_scenario")(context, scenario);
        },
        [&](py::str msg, const py::object &) { say(cat("[RUVO-TM] Error en after_scenario: ", msg)); });

    quietly([&] {
        py::object report = get(context, "ai_analysis_report");
        if (holds(report)) report.attr("record_scenario")(scenario);
    });

    bound("close_page_after_scenario")(context, scenario);
}

void close_page_after_scenario(py::object context, py::object scenario) {
    bool passed = lc::scenario_passed(scenario);
    if (lc::tagged(scenario, "no_close") && passed) {
        log_if_logger(context, "info",
                      py::str("@no_close: la página se mantiene abierta para el escenario siguiente"));
        return;
    }
    if (interrupted()) return;
    quietly([&] {
        py::object page = get(context, "page");
        if (!holds(page)) return;
        within_bound("cierre de la página", page, [&] { page.attr("close")(); });
        py::setattr(context, "page", py::none());
    });
}

Registrar r_has_tag(kFunctions, "_scenario_has_tag", [](py::object target) {
    auto m = py::reinterpret_borrow<py::module_>(target);
    add_function(m, "_scenario_has_tag", &scenario_has_tag,
                 "Indica si el escenario lleva la etiqueta indicada (sin @, sin distinguir mayúsculas)",
                 py::arg("scenario"), py::arg("tag_name"));
});
Registrar r_after_scenario(kFunctions, "auto_after_scenario", [](py::object target) {
    auto m = py::reinterpret_borrow<py::module_>(target);
    add_function(m, "auto_after_scenario", &auto_after_scenario,
                 "Limpieza y registro al terminar cada escenario", py::arg("context"), py::arg("scenario"));
});
Registrar r_close_page(kFunctions, "close_page_after_scenario", [](py::object target) {
    auto m = py::reinterpret_borrow<py::module_>(target);
    add_function(m, "close_page_after_scenario", &close_page_after_scenario,
                 "Cierra la página del escenario salvo @no_close en un escenario exitoso", py::arg("context"),
                 py::arg("scenario"));
});

}  // namespace
}  // namespace vx::sr
