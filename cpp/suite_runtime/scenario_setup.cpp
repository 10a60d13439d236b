// Scenario set-up: tells the services that a scenario begins, finds the scenario's page (the
// persistent context's, the current one, the shared browser's first, or a new one), prepares it,
// and resets the per-step state.
#include "common/browser_watch.hpp"
#include "suite_runtime/lifecycle.hpp"

#include <utility>

namespace py = pybind11;

namespace vx::sr {
namespace {

using lc::apply_mobile_tag;
using lc::cat;
using lc::has_truthy;
using lc::log_to;
using lc::reset_step_flags;
using lc::run_context_helpers;

bool answers_open(py::handle page) { return !holds(page.attr("is_closed")()); }

// A page of a persistent browser context that still answers: the current one, or the last open
// one of its pages, which then becomes the current page.
bool persistent_context_alive(py::handle context) {
    py::object persistent = get(context, "_persistent_context");
    if (persistent.is_none()) return false;

    py::object current = get(context, "page");
    if (!current.is_none()) {
        bool open = false;
        quietly([&] { open = answers_open(current); });
        if (open) return true;
    }

    bool alive = false;
    quietly([&] {
        py::list pages(persistent.attr("pages"));
        for (auto i = static_cast<Py_ssize_t>(py::len(pages)) - 1; i >= 0; --i) {
            py::object candidate = pages[i];
            bool open = false;
            quietly([&] { open = answers_open(candidate); });
            if (!open) continue;
            py::setattr(context, "page", candidate);
            alive = true;
            break;
        }
    });
    return alive;
}

// The first browser context of a browser, or None.
py::object first_browser_context(py::handle browser) {
    if (!holds(browser)) return py::none();
    py::object contexts = browser.attr("contexts");
    if (!holds(contexts)) return py::none();
    return contexts[py::int_(0)];
}

// The run context's logger, read on the first line written: every read of a name on behave's
// context walks its layers.
class ScenarioLog {
public:
    explicit ScenarioLog(py::handle context) : context_(context) {}
    void operator()(const char *level, py::handle message) {
        if (!logger_) logger_ = context_.attr("logger");
        logger_.attr(level)(message);
    }

private:
    py::handle context_;
    py::object logger_;
};

// What the scenario set-up has read of the run context so far. A name that may change on the
// way (the browser after a relaunch, the page) is written back here whenever the set-up writes
// it on the context.
struct Scenario {
    explicit Scenario(py::object run_context) : context(std::move(run_context)), log(context) {}

    py::object context;
    py::object framework_config;      // null when the run context has none
    py::object browser = py::none();  // None when there is none
    py::object first_context;         // the browser's first context when it was read, else null
    ScenarioLog log;

    // context.framework_config, raising AttributeError as reading it would when it is absent.
    py::object config_owner() const {
        return framework_config ? framework_config : context.attr("framework_config");
    }
    // The browser's first context (None when it has none), read once until the browser changes.
    py::object browser_first_context() {
        if (!first_context) first_context = first_browser_context(browser);
        return first_context;
    }

    // A page found not answering, closed so that no later step takes it again.
    py::object rejected;
};

// A page that did not answer (crashed, busy, or of a browser that stopped) is closed, so that
// neither the browser's first page nor the first-tab switch hands it on. On a stopped browser the
// close meets the watch's bound, which ends that browser.
void discard(Scenario &s, py::handle page) {
    s.rejected = py::reinterpret_borrow<py::object>(page);
    quietly([&] { within_bound("cierre de la página", page, [&] { page.attr("close")(); }); });
}

// The page's renderer answers within a short bound (see probe_renderer); a page that does not is
// discarded.
void probe(Scenario &s, py::handle page) {
    try {
        probe_renderer(page);
    } catch (py::error_already_set &e) {
        if (is_ordinary(e) && !interrupted()) discard(s, page);
        throw;
    }
}

// The current page, while it still answers. `unanswered` tells that a page was there and did
// not answer.
py::object reuse_current_page(Scenario &s, bool &unanswered) {
    py::object page = get(s.context, "page");
    if (!holds(page)) return {};
    bool reused = false;
    guarded(
        [&] {
            py::object url = page.attr("url");
            // Playwright still answers the address of a closed page, so reading it proves
            // nothing: a page that says it is closed counts as gone too.
            if (has(page, "is_closed") && holds(page.attr("is_closed")()))
                throw py::value_error("page closed");
            probe(s, page);
            reused = true;
            s.log("info", cat("Reutilizando página existente (URL: ", url, ")"));
        },
        [&](py::str, const py::object &) {
            s.log("debug", py::str("Página anterior cerrada o inválida"));
            reused = false;
            unanswered = true;
        });
    return reused ? page : py::object();
}

// The first page of the shared browser's first context, while it still answers.
py::object reuse_browser_page(Scenario &s, bool &unanswered) {
    if (!holds(s.browser)) return {};
    py::object reused;
    guarded(
        [&] {
            py::object contexts = s.browser.attr("contexts");
            if (!holds(contexts)) return;
            s.first_context = contexts[py::int_(0)];
            py::object pages = s.first_context.attr("pages");
            if (!holds(pages)) return;
            py::object first = pages[py::int_(0)];
            if (s.rejected && first.is(s.rejected)) {
                unanswered = true;
                return;
            }
            bool answered = quietly([&] {
                py::object url = first.attr("url");
                probe(s, first);
                py::setattr(s.context, "page", first);
                reused = first;
                s.log("info", cat("Reutilizando página del browser (URL: ", url, ")"));
            });
            if (!answered) unanswered = true;
        },
        [&](py::str msg, const py::object &) {
            s.log("debug", cat("No se pudo verificar páginas existentes: ", msg));
        });
    return reused;
}

void apply_timeouts(Scenario &s, py::handle page) {
    py::object config = s.config_owner().attr("config");
    py::object timeout = config.attr("get")("timeout", 30000);
    py::object navigation_timeout = config.attr("get")("navigation_timeout", 30000);
    page.attr("set_default_timeout")(timeout);
    page.attr("set_default_navigation_timeout")(navigation_timeout);
    s.log("debug", cat({py::str("Timeout configurado: "), timeout, py::str("ms, navegación: "),
                        navigation_timeout, py::str("ms")}));
}

void switch_to_first_tab(Scenario &s) {
    guarded(
        [&] {
            py::object browser_context = s.browser_first_context();
            if (browser_context.is_none()) return;
            py::object pages = browser_context.attr("pages");
            if (!holds(pages) || py::len(pages) <= 1) return;
            py::object first = pages[py::int_(0)];
            within_bound("cambio al primer tab", first, [&] { first.attr("bring_to_front")(); });
            py::setattr(s.context, "page", first);
            s.log("info",
                  cat("Cambiado al primer tab (total: ", py::int_(py::len(pages)), " tabs abiertos)"));
        },
        [&](py::str msg, const py::object &) {
            s.log("debug", cat("No se pudo cambiar al primer tab: ", msg));
        });
}

// The page for the scenario, in the browser's first context when it has one. A browser whose
// process died since the last Playwright call still looks connected: the driver's notice of the
// disconnection is only read during the next call. So the first call to that browser, the new
// page, is where the death shows, as it does when the browser watch ends a browser that stopped
// while the page was being made; relaunch then and make the page in a context of the new browser.
py::object new_scenario_page(Scenario &s, py::handle browser_context, py::handle options) {
    py::object framework_config = s.config_owner();
    try {
        return framework_config.attr("create_page")(py::arg("context") = browser_context,
                                                    py::arg("custom_context_options") = options);
    } catch (py::error_already_set &e) {
        if (!is_ordinary(e) || !holds(bound("_es_target_cerrado")(e.value()))) throw;
        // A browser closed by an interrupt's end of the driver is not relaunched.
        if (interrupted()) raise_keyboard_interrupt(e.value());
    }
    framework_config.attr("ensure_browser")();
    s.browser = framework_config.attr("browser");
    py::setattr(s.context, "browser", s.browser);
    s.first_context = py::object();
    return framework_config.attr("create_page")(py::arg("context") = py::none(),
                                                py::arg("custom_context_options") = options);
}

// The shared browser, relaunched when it is no longer connected; the page of a dead browser is
// forgotten. The context's browser is written only when it is another one: behave records the
// caller's stack at every write.
void refresh_shared_browser(Scenario &s) {
    if (!holds(s.framework_config.attr("is_browser_alive")())) {
        stop_if_interrupted();
        s.framework_config.attr("ensure_browser")();
        py::setattr(s.context, "page", py::none());
    }
    py::object browser = s.framework_config.attr("browser");
    py::object current = lookup(s.context, "browser");
    if (!current || !current.is(browser)) py::setattr(s.context, "browser", browser);
    s.browser = std::move(browser);
    s.first_context = py::object();
}

void setup_scenario_context(py::object context, py::object scenario) {
    // behave starts no step after an interrupt, and the browser is gone with the driver.
    if (interrupted()) return;

    lc::announce_scenario(context, scenario);

    Scenario s(context);
    if (has_truthy(context, "browser_disabled")) {
        s.log("info", py::str("Navegador desactivado - saltando inicialización"));
        run_context_helpers(context);
        return;
    }

    bool persistent_alive = persistent_context_alive(context);

    s.framework_config = lookup(context, "framework_config");
    const bool shared_browser = s.framework_config && holds(s.framework_config) && !persistent_alive;
    if (shared_browser)
        refresh_shared_browser(s);
    else
        s.browser = get(context, "browser");

    bool unanswered = false;
    py::object page = reuse_current_page(s, unanswered);
    if (!page) page = reuse_browser_page(s, unanswered);
    // A kept page that did not answer may belong to a browser that died after the last call: the
    // failed probe made Playwright read the driver's notice, so the browser now shows as gone.
    if (!page && unanswered && shared_browser) refresh_shared_browser(s);

    if (!page) {
        stop_if_interrupted();
        py::object browser_context = s.browser_first_context();
        py::object options = get(context, "browser_context_options");
        page = new_scenario_page(s, browser_context, options);
        // A page made without a context made the browser's first one.
        if (browser_context.is_none()) s.first_context = py::object();
        py::setattr(context, "page", page);
        s.log("info", py::str("Nueva página creada para el escenario"));
    }

    if (holds(page)) apply_timeouts(s, page);

    run_context_helpers(context);
    apply_mobile_tag(context, scenario);
    switch_to_first_tab(s);
    reset_step_flags(context);

    if (holds(get(context, "nimbra_enabled", py::bool_(false))) && has(context, "nimbra_hooks")) {
        guarded([&] { context.attr("nimbra_hooks").attr("before_scenario")(context, scenario); },
                [&](py::str msg, const py::object &) {
                    say(cat("AVISO: Error en before_scenario Nimbra: ", msg));
                });
    }

    s.log("info", cat("Iniciando escenario: ", scenario.attr("name")));
}

Registrar r_setup_scenario(kFunctions, "setup_scenario_context", [](py::object target) {
    auto m = py::reinterpret_borrow<py::module_>(target);
    add_function(m, "setup_scenario_context", &setup_scenario_context,
                 "Prepara el contexto y la página para un escenario", py::arg("context"),
                 py::arg("scenario"));
});

}  // namespace
}  // namespace vx::sr
