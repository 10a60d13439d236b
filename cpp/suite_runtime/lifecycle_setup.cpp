// Run set-up on behave's context: configuration, logger, shared browser, package services, step
// and report state, Salesforce, AI reports, test data, and the two optional integrations.
#include "suite_runtime/lifecycle.hpp"

namespace py = pybind11;

namespace vx::sr {
namespace {

using lc::cat;
using lc::from_import;

void set(py::handle context, const char *name, py::handle value) { py::setattr(context, name, value); }

// Optional step: a failure is kept in salesforce_config_error and logged, and set-up goes on. It
// needs the logger and _sf_connection_cache on the context. If creating the service fails,
// salesforce_config is already set while salesforce keeps the None it was given beforehand.
void setup_salesforce(py::handle context) {
    guarded(
        [&] {
            // Both classes are imported before anything is stored, so a failed import leaves the
            // two context attributes unchanged.
            py::object settings_cls =
                from_import("vornex_framework.integrations.salesforce_config", "SalesforceConfig");
            py::object service_cls = from_import("vornex_framework.integrations.salesforce_frontdoor",
                                                 "SalesforceFrontdoorService");
            set(context, "salesforce_config", settings_cls.attr("from_environment")());
            set(context, "salesforce",
                service_cls(context.attr("salesforce_config"),
                            py::arg("cache") = context.attr("_sf_connection_cache"),
                            py::arg("logger_instance") = context.attr("logger")));
        },
        [&](py::str msg, const py::object &exc) {
            set(context, "salesforce_config_error", exc.is_none() ? py::object(msg) : exc);
            // The message travels as an argument to %s, so a percent sign inside the error text is
            // not taken for a format code.
            lc::log_to(context, "warning", py::str("Configuración Salesforce diferida: %s"), msg);
        });
}

// Fills the context in dependency order. Errors from the configuration, the logger, the browser,
// the core imports and the AI reports end the run's set-up, while those from Salesforce, test data
// and the two integrations are caught and reported.
void setup_framework_context(py::object context, py::object env_file) {
    // Checked before the first attribute is set, so a wrong type leaves the context untouched.
    if (!env_file.is_none() && !PyUnicode_Check(env_file.ptr())) {
        std::string type_name = py::str(py::type::handle_of(env_file).attr("__name__"));
        throw py::type_error("env_file must be str or None, not " + type_name);
    }

    // Must come first: the constructor loads the .env file into the process environment, which the
    // flags further down are read from.
    py::object framework_config = bound("FrameworkConfig")(py::arg("env_file") = env_file);
    set(context, "framework_config", framework_config);
    set(context, "logger", framework_config.attr("setup_logging")());
    set(context, "browser", framework_config.attr("setup_playwright")());

    // These four imports precede the creation of any of their objects, so a failing one stops
    // set-up before a locator or variable manager exists. The report generator class is imported
    // even when its report is switched off.
    py::object element_locator_cls = from_import("vornex_framework.core.element_locator", "ElementLocator");
    py::object variable_manager_cls =
        from_import("vornex_framework.core.variable_manager", "VariableManager");
    py::object snapshot_cls =
        from_import("vornex_framework.core.data_snapshot_manager", "DataSnapshotManager");
    py::object report_generator_cls =
        from_import("vornex_framework.core.ai_report_generator", "AIReportGenerator");

    py::object element_locator = element_locator_cls();
    set(context, "element_locator", element_locator);
    py::object variable_manager = variable_manager_cls();
    set(context, "variable_manager", variable_manager);
    // The locator gets the same object as the context, so a variable stored through one is visible
    // through the other.
    py::setattr(element_locator, "variable_manager", variable_manager);
    set(context, "data_snapshot", snapshot_cls());
    set(context, "locator_repair", element_locator.attr("locator_repair"));

    // Starting values for state kept during the run; the soft assertion count is read again by the
    // end-of-run summary.
    for (const char *flag : {"_current_step_is_desktop", "_current_step_is_api", "_current_step_is_mobile"})
        set(context, flag, py::bool_(false));
    set(context, "_jira_config_scenario_results", py::list());
    set(context, "_soft_assertion_failed_scenarios_count", py::int_(0));
    set(context, "last_api_response", py::none());
    set(context, "_sf_connection_cache", py::dict());
    // Set to None before the Salesforce step, so these names can be read even when that step
    // fails.
    for (const char *name : {"salesforce_config", "salesforce", "salesforce_profile", "ssf"})
        set(context, name, py::none());

    // Has to follow the logger and the connection cache set above, since it reads both.
    setup_salesforce(context);

    // On by default, whereas the analysis report below has to be asked for.
    if (env_flag("GENERATE_AI_REPORT", "true")) set(context, "ai_report_generator", report_generator_cls());

    if (env_flag("GENERATE_AI_ANALYSIS_REPORT", "false")) {
        py::object analysis_cls = from_import("vornex_framework.core.ai_analysis_report", "AIAnalysisReport");
        set(context, "ai_analysis_report", analysis_cls());
        // Opens the analysis report here; the end-of-run code calls generate on the same object.
        context.attr("ai_analysis_report").attr("start")();
    }

    // On failure an empty dictionary takes its place, so test_data exists either way.
    guarded([&] { set(context, "test_data", context.attr("framework_config").attr("get_test_data")()); },
            [&](py::str msg, const py::object &) {
                lc::log_to(context, "warning", cat("Error configurando datos de prueba: ", msg));
                set(context, "test_data", py::dict());
            });

    // Both are looked up by their module names instead of being called directly, so a replacement
    // bound in the module is the one that runs.
    bound("_setup_nimbra_integration")(context);
    bound("_setup_ruvo_tm_integration")(context);
}

// The enabled flag is the switch that the end-of-run code tests before calling after_all. A
// failure at any point sets it to false, so a before_all that raises also cancels after_all, even
// though nimbra_hooks stays on the context.
void setup_nimbra_integration(py::object context) {
    guarded(
        [&] {
            if (!env_flag("NIMBRA_ENABLED", "false")) {
                set(context, "nimbra_enabled", py::bool_(false));
                return;
            }
            py::object hooks_cls = from_import("vornex_framework.integrations.nimbra_hooks", "NimbraHooks");
            set(context, "nimbra_hooks", hooks_cls());
            set(context, "nimbra_enabled", py::bool_(true));
            // Runs after the hooks object and the flag are on the context, so the hook finds both
            // there.
            context.attr("nimbra_hooks").attr("before_all")(context);
            say("Integración Nimbra habilitada automáticamente");
        },
        [&](py::str msg, const py::object &exc) {
            set(context, "nimbra_enabled", py::bool_(false));
            // Matching includes subclasses, so ModuleNotFoundError gets the "not available" text
            // and other errors show their message.
            if (lc::is_import_error(exc))
                say("AVISO: Módulos de integración Nimbra no disponibles");
            else
                say(cat("AVISO: Error configurando integración Nimbra: ", msg));
        });
}

// Here None in ruvo_tm_hooks means off, both when the flag is unset and after a failure. An
// integration that loads but is not configured stays on the context without before_all being
// called; the end-of-run code tests is_configured again.
void setup_ruvo_tm_integration(py::object context) {
    guarded(
        [&] {
            if (!env_flag("RUVO_TM_ENABLED", "false")) {
                set(context, "ruvo_tm_hooks", py::none());
                return;
            }
            py::object integration_cls =
                from_import("vornex_framework.integrations.ruvo_test_manager", "RuvoTestManagerIntegration");
            set(context, "ruvo_tm_hooks", integration_cls());
            py::object hooks = context.attr("ruvo_tm_hooks");
            if (holds(hooks.attr("is_configured"))) hooks.attr("before_all")(context);
        },
        [&](py::str msg, const py::object &exc) {
            set(context, "ruvo_tm_hooks", py::none());
            say(cat(lc::is_import_error(exc) ? "[RUVO-TM] Modulo no disponible: "
                                             : "[RUVO-TM] Error configurando integracion: ",
                    msg));
        });
}

// Does nothing with either argument; it keeps the hook callable under its name.
void auto_before_feature(py::object, py::object) {}

// The registry passes a plain object, while add_function wants a module type; borrowing adds a
// reference of its own and leaves the caller's intact.
Registrar r_setup(kFunctions, "setup_framework_context", [](py::object target) {
    auto m = py::reinterpret_borrow<py::module_>(target);
    add_function(m, "setup_framework_context", &setup_framework_context,
                 "Configura el contexto del framework al inicio de la ejecución", py::arg("context"),
                 py::arg("env_file") = py::none());
});
Registrar r_nimbra(kFunctions, "_setup_nimbra_integration", [](py::object target) {
    auto m = py::reinterpret_borrow<py::module_>(target);
    add_function(m, "_setup_nimbra_integration", &setup_nimbra_integration,
                 "Configura la integración Nimbra si está habilitada", py::arg("context"));
});
Registrar r_ruvo(kFunctions, "_setup_ruvo_tm_integration", [](py::object target) {
    auto m = py::reinterpret_borrow<py::module_>(target);
    add_function(m, "_setup_ruvo_tm_integration", &setup_ruvo_tm_integration,
                 "Configura la integración RUVO Test Manager si está habilitada", py::arg("context"));
});
Registrar r_before_feature(kFunctions, "auto_before_feature", [](py::object target) {
    auto m = py::reinterpret_borrow<py::module_>(target);
    add_function(m, "auto_before_feature", &auto_before_feature,
                 "Punto de entrada antes de cada feature para integraciones no gestionadas por plugins",
                 py::arg("context"), py::arg("feature"));
});

}  // namespace
}  // namespace vx::sr
