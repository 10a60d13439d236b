// End of the run: the Salesforce shutdown, then the re-runs of the scenarios that failed, with
// their console report, then the end-of-run integrations. A re-run only tells the console
// whether a scenario passes on a second try; behave's results and the registered list stay as
// they were.
#include "suite_runtime/lifecycle.hpp"

#include <string>

namespace py = pybind11;

namespace vx::sr {
namespace {

const std::string kRuler(60, '=');
// A re-run needs the browser, and after an interrupt the user wants the run to end.
const char *const kSkippedAfterInterrupt = "REINTENTOS omitidos: la ejecución fue interrumpida";

// Runs body, then cleanup: also when body raises (any exception, interrupts included), after
// which the exception goes on. Like Python's try/finally.
template <typename Body, typename Cleanup>
void with_cleanup(Body &&body, Cleanup &&cleanup) {
    try {
        body();
    } catch (py::error_already_set &) {
        cleanup();
        throw;
    } catch (py::builtin_exception &) {
        cleanup();
        throw;
    }
    cleanup();
}

void set_none(py::handle obj, std::initializer_list<const char *> names) {
    for (const char *name : names) py::setattr(obj, name, py::none());
}

void close_salesforce(py::object context) {
    py::object salesforce = get(context, "salesforce", py::none());
    if (holds(salesforce)) {
        with_cleanup(
            [&] {
                guarded([&] { salesforce.attr("close")(); },
                        [&](py::str msg, const py::object &) {
                            if (has(context, "logger"))
                                context.attr("logger").attr("debug")("Error cerrando Salesforce: %s", msg);
                        });
            },
            [&] { set_none(context, {"ssf", "salesforce_api", "salesforce_config", "salesforce"}); });
    }
    set_none(context, {"salesforce_role", "salesforce_profile", "salesforce_login_result"});
}

py::str num(py::handle n) { return py::str(n); }

// Runs body; the KeyboardInterrupt that an interrupt during it ends a guard with stops it there,
// so that the end of the run still reports. Any other error goes on.
void until_interrupted(const std::function<void()> &body) {
    try {
        body();
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_KeyboardInterrupt) || !interrupted()) throw;
    }
}

// One round of re-runs over `working`; returns the entries that failed again, in order.
py::list run_attempt(py::object context, py::list working, py::handle attempt, py::handle limit) {
    say(py::str("\nReintento ") + num(attempt) + py::str("/") + num(limit) + py::str("..."));
    say(py::str("   Escenarios a reintentar: ") + num(py::int_(py::len(working))));
    py::list still_failing;
    for (py::handle entry : working) {
        if (interrupted()) break;
        py::object name = entry[py::str("name")];
        py::object scenario_obj = entry.attr("get")("scenario_obj", py::none());
        say(py::str("\n   Reintentando: ") + py::str(name));
        guarded(
            [&] {
                if (holds(bound("_execute_retry")(context, scenario_obj, py::none()))) {
                    say(py::str("   OK: Pasó en reintento ") + num(attempt));
                } else {
                    still_failing.append(entry);
                    say("   ERROR: Sigue fallando");
                }
            },
            [&](py::str msg, const py::object &) {
                still_failing.append(entry);
                say(py::str("   AVISO: Error: ") + msg);
            });
    }
    return still_failing;
}

void retry_pass(py::object context, py::object registered, py::int_ limit) {
    say("\n" + kRuler);
    say(py::str("REINTENTOS: ") + num(py::int_(py::len(registered))) +
        py::str(" escenario(s) fallido(s) detectado(s)"));
    say(py::str("   Máximo reintentos configurados: ") + num(limit));
    say(kRuler);

    py::object working = registered;
    until_interrupted([&] {
        bound("_ensure_browser_for_retry")(context);
        for (py::int_ attempt(1); holds(working) && attempt <= limit;
             attempt = py::int_(attempt + py::int_(1))) {
            py::list still_failing = run_attempt(context, working, attempt, limit);
            if (interrupted()) return;
            working = still_failing;
            if (py::len(still_failing) == 0) {
                say(py::str("\nOK: ¡Todos los escenarios pasaron en el reintento ") + num(attempt) +
                    py::str("!"));
                break;
            }
        }
    });
    if (interrupted()) {
        // Interrupted during the pass: no summary and no page close, only the end of the block.
        say(kSkippedAfterInterrupt);
        say(kRuler + "\n");
        return;
    }

    if (holds(working)) {
        say(py::str("\nERROR: ") + num(py::int_(py::len(working))) +
            py::str(" escenario(s) siguen fallando después de ") + num(limit) + py::str(" reintento(s):"));
        for (py::handle entry : working) say(py::str("   - ") + py::str(entry[py::str("name")]));
    }

    quietly([&] {
        if (has(context, "page") && holds(context.attr("page"))) {
            context.attr("page").attr("close")();
            py::setattr(context, "page", py::none());
        }
    });
    say(kRuler + "\n");
}

void auto_after_all(py::object context) {
    close_salesforce(context);

    bool retry_enabled = env_flag("RETRY_FAILED_SCENARIOS", "false");
    // int() of the text as it stands: a malformed value stops here, before any retry or report.
    py::int_ limit = py::module_::import("builtins").attr("int")(env_get("MAX_SCENARIO_RETRIES", "1"));

    py::object registered = get(context, "_failed_scenarios_for_retry", py::list());
    if (retry_enabled && holds(registered)) {
        if (interrupted())
            say(kSkippedAfterInterrupt);
        else
            retry_pass(context, registered, limit);
    }

    bound("_auto_after_all_integrations")(context);
}

void ensure_browser_for_retry(py::object context) {
    guarded(
        [&] {
            if (!(has(context, "framework_config") && holds(context.attr("framework_config")))) return;
            py::object config = context.attr("framework_config");
            if (!holds(config.attr("browser"))) {
                config.attr("setup_playwright")();
                say("   Browser reinicializado para reintentos");
            }
            if (!has(context, "page") || !holds(context.attr("page")))
                py::setattr(context, "page", config.attr("create_page")());
        },
        [](py::str msg, const py::object &) {
            say(py::str("   AVISO: Error preparando browser para reintento: ") + msg);
        });
}

py::object new_page(py::handle context) { return context.attr("framework_config").attr("create_page")(); }

// The page the re-run uses, reset to about:blank; replaced only when the reset fails.
bool prepare_page(py::object context) {
    return guarded(
        [&] {
            if (has(context, "page") && holds(context.attr("page"))) {
                py::object page = context.attr("page");
                bool reset = quietly([&] { page.attr("goto")("about:blank"); });
                if (!reset) {
                    quietly([&] { page.attr("close")(); });
                    py::setattr(context, "page", new_page(context));
                }
            } else {
                py::setattr(context, "page", new_page(context));
            }
        },
        [](py::str msg, const py::object &) {
            say(py::str("      AVISO: Error preparando página: ") + msg);
        });
}

py::str cut(py::str text) { return text[py::slice(0, 100, 1)]; }

bool execute_retry(py::object context, py::object scenario_obj, py::object step_registry) {
    (void)step_registry;
    if (!prepare_page(context)) return false;
    quietly([&] {
        if (has(context, "variable_manager"))
            context.attr("variable_manager").attr("clear_scenario_variables")();
    });

    if (!holds(scenario_obj) || !has(scenario_obj, "steps")) {
        say("      AVISO: Escenario sin steps válidos");
        return false;
    }

    // One line per step, "<keyword> <name>": tables, doc strings and tags are not carried.
    py::str steps_text("");
    for (py::handle step : scenario_obj.attr("steps")) {
        py::object keyword = step.attr("keyword").attr("strip")();
        steps_text =
            py::str(steps_text + keyword + py::str(" ") + py::str(step.attr("name")) + py::str("\n"));
    }
    if (py::len(steps_text.attr("strip")()) == 0) {
        say("      AVISO: No hay steps para ejecutar");
        return false;
    }

    py::object original_feature = context.attr("feature");
    bool passed = false;
    with_cleanup(
        [&] {
            try {
                py::setattr(context, "feature", scenario_obj.attr("feature"));
                context.attr("execute_steps")(steps_text);
                passed = true;
            } catch (py::error_already_set &e) {
                if (e.matches(PyExc_AssertionError))
                    say(py::str("      ASSERT: ") + cut(error_text(e)));
                else if (is_ordinary(e))
                    say(py::str("      ERROR: ") + cut(error_text(e)));
                else
                    throw;
            }
        },
        [&] { py::setattr(context, "feature", original_feature); });
    return passed;
}

Registrar r_after_all(kFunctions, "auto_after_all", [](py::object m) {
    auto mod = py::reinterpret_borrow<py::module_>(m);
    add_function(mod, "auto_after_all", &auto_after_all,
                 "Hook automático after_all que maneja todas las integraciones y reintentos",
                 py::arg("context"));
});
Registrar r_ensure(kFunctions, "_ensure_browser_for_retry", [](py::object m) {
    auto mod = py::reinterpret_borrow<py::module_>(m);
    add_function(mod, "_ensure_browser_for_retry", &ensure_browser_for_retry, "", py::arg("context"));
});
Registrar r_execute(kFunctions, "_execute_retry", [](py::object m) {
    auto mod = py::reinterpret_borrow<py::module_>(m);
    add_function(mod, "_execute_retry", &execute_retry,
                 "step_registry: no usado, se mantiene por compatibilidad", py::arg("context"),
                 py::arg("scenario_obj"), py::arg("step_registry"));
});

}  // namespace
}  // namespace vx::sr
