// After-feature handling: an open front-door Salesforce session keeps every page into the next
// feature; otherwise every page of the shared browser is closed and the recordings are handed
// to video post-processing.
#include "suite_runtime/lifecycle.hpp"

namespace py = pybind11;

namespace vx::sr {
namespace {

using lc::cat;

bool keep_salesforce_session(py::handle salesforce) {
    if (!holds(salesforce)) return false;
    py::object login_mode = get(salesforce.attr("config"), "login_mode", py::str(""));
    if (!login_mode.equal(py::str("frontdoor"))) return false;
    return holds(get(salesforce, "has_active_session", py::bool_(false)));
}

// The run set-up put the shared browser on the run context. When that browser died during the
// feature and a scenario relaunched it, the run context still holds the dead one (the relaunched
// browser was written in the scenario's layer, which is gone): the live one is framework_config's.
py::object shared_browser(py::handle context) {
    py::object browser = context.attr("browser");
    if (!has(context, "framework_config")) return browser;
    py::object current = get(context.attr("framework_config"), "browser");
    if (!holds(current) || current.is(browser) || !has(browser, "is_connected")) return browser;
    return holds(browser.attr("is_connected")()) ? browser : current;
}

void close_all_pages(py::handle context) {
    guarded(
        [&] {
            if (!lc::has_truthy(context, "browser")) return;
            py::object browser = shared_browser(context);
            py::object contexts = browser.attr("contexts");
            for (py::handle browser_context : contexts)
                for (py::handle page : browser_context.attr("pages"))
                    quietly(
                        [&] { within_bound("cierre de la página", page, [&] { page.attr("close")(); }); });
            if (has(context, "page")) py::setattr(context, "page", py::none());
            lc::log_to(context, "info", py::str("Páginas cerradas al finalizar el feature"));
        },
        [&](py::str msg, const py::object &) {
            say(cat("AVISO: Error cerrando páginas en after_feature: ", msg));
        });
}

void process_videos(py::handle context) {
    guarded(
        [&] {
            if (!has(context, "framework_config")) return;
            py::object config = context.attr("framework_config").attr("config");
            if (!holds(config.attr("get")("record_video", false))) return;
            py::object process =
                lc::from_import("vornex_framework.core.video_manager", "process_videos_with_intro");
            py::object video_dir = config.attr("get")("video_dir", "videos");
            process(video_dir);
        },
        [&](py::str msg, const py::object &) {
            say(cat("AVISO: Error procesando videos con intro: ", msg));
        });
}

void auto_after_feature(py::object context, py::object feature) {
    (void)feature;
    py::object salesforce = get(context, "salesforce");
    if (keep_salesforce_session(salesforce)) {
        lc::log_to(context, "info", py::str("Sesión Salesforce conservada entre features: profile=%s"),
                   salesforce.attr("active_profile_slug"));
        return;
    }
    // After an interrupt the pages are left to end with the browser's driver; the recordings
    // need no browser.
    if (!interrupted()) close_all_pages(context);
    process_videos(context);
}

Registrar r_after_feature(kFunctions, "auto_after_feature", [](py::object target) {
    auto m = py::reinterpret_borrow<py::module_>(target);
    add_function(m, "auto_after_feature", &auto_after_feature,
                 "Cierra las páginas al terminar cada feature salvo una sesión Salesforce abierta",
                 py::arg("context"), py::arg("feature"));
});

}  // namespace
}  // namespace vx::sr
