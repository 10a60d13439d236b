// The run's Playwright driver and shared browser: launch (reusing a running driver), probe,
// relaunch of a browser that stopped answering, and stop.
#include "common/browser_watch.hpp"
#include "suite_runtime/browser.hpp"

namespace py = pybind11;

namespace vx::sr {
namespace {

// A launch on the run's driver, noted by the watch: the browser's processes and the page timeout
// that bounds the calls to it.
py::object launch(py::handle self, py::object browser_type, const py::dict &options) {
    return launch_browser(self.attr("playwright"), setting_or(self, "timeout", py::none()),
                          [&] { return browser_type.attr("launch")(**options); });
}

py::object setup_playwright(py::object self) {
    if (self.attr("playwright").is_none())
        self.attr("playwright") = bound("sync_playwright")().attr("start")();
    py::object driver = self.attr("playwright");

    py::dict options;
    options["headless"] = setting(self, "headless");
    options["slow_mo"] = setting(self, "slow_mo");
    py::object downloads = setting(self, "downloads_dir");
    if (holds(downloads)) options["downloads_path"] = downloads;
    py::list args = launch_flags(self);
    if (py::len(args) > 0) options["args"] = args;

    py::object name = setting(self, "browser");
    if (!name.equal(py::str("firefox")) && !name.equal(py::str("webkit"))) merge_disabled_features(options);
    if (name.equal(py::str("firefox"))) {
        self.attr("browser") = launch(self, driver.attr("firefox"), options);
    } else if (name.equal(py::str("webkit"))) {
        self.attr("browser") = launch(self, driver.attr("webkit"), options);
    } else if (name.equal(py::str("chrome"))) {
        guarded(
            [&] {
                options["channel"] = "chrome";
                self.attr("browser") = launch(self, driver.attr("chromium"), options);
                say("Usando Google Chrome instalado en el sistema");
            },
            [&](py::str error, const py::object &) {
                say(py::str("AVISO: No se pudo iniciar Chrome instalado: ") + error);
                say("Usando Chromium como alternativa");
                options.attr("pop")("channel", py::none());
                self.attr("browser") = launch(self, driver.attr("chromium"), options);
            });
    } else {
        self.attr("browser") = launch(self, driver.attr("chromium"), options);
        if (name.equal(py::str("chromium"))) say("Usando Chromium");
    }
    return self.attr("browser");
}

// The driver of self.playwright has ended (killed, or crashed on a value it could not read):
// the browser still says it is connected, and every call to it would wait for ever.
bool driver_gone(py::handle self) { return driver_ended(get(self, "playwright")); }

bool is_browser_alive(py::object self) {
    bool alive = false;
    quietly([&] {
        py::object browser = self.attr("browser");
        alive = !browser.is_none() && holds(browser.attr("is_connected")()) && !driver_gone(self);
    });
    return alive;
}

// Closes the browser under the watch's bound; nothing is asked of an ended driver.
void close_browser(py::object self, py::handle browser) {
    if (driver_gone(self)) return;
    quietly([&] { within_bound("cierre del navegador", browser, [&] { browser.attr("close")(); }); });
}

// An ended driver is stopped (Playwright's own shutdown, which returns at once then), so that a
// new one can start: Playwright refuses a second driver while the first is still open.
void drop_ended_driver(py::object self) {
    py::object driver = self.attr("playwright");
    if (driver.is_none() || !driver_ended(driver)) return;
    quietly([&] { driver.attr("stop")(); });
    self.attr("playwright") = py::none();
}

py::object ensure_browser(py::object self) {
    py::object browser = self.attr("browser");
    if (!browser.is_none() && holds(self.attr("is_browser_alive")())) return browser;
    if (!browser.is_none()) {
        close_browser(self, browser);
        self.attr("browser") = py::none();
    }
    drop_ended_driver(self);
    say("El navegador compartido estaba cerrado, relanzando para el nuevo escenario...");
    return self.attr("setup_playwright")();
}

void cleanup(py::object self) {
    py::object browser = self.attr("browser");
    if (!browser.is_none()) {
        close_browser(self, browser);
        self.attr("browser") = py::none();
    }
    py::object driver = self.attr("playwright");
    if (!driver.is_none()) {
        quietly([&] { driver.attr("stop")(); });
        self.attr("playwright") = py::none();
    }
}

Registrar r_setup(kConfigMethods, "setup_playwright", [](py::object cls) {
    add_method(cls, "setup_playwright", &setup_playwright,
               "Configura Playwright con argumentos personalizables");
});
Registrar r_alive(kConfigMethods, "is_browser_alive", [](py::object cls) {
    add_method(cls, "is_browser_alive", &is_browser_alive,
               "Verifica si el navegador compartido sigue conectado");
});
Registrar r_ensure(kConfigMethods, "ensure_browser", [](py::object cls) {
    add_method(cls, "ensure_browser", &ensure_browser,
               "Garantiza un navegador utilizable, relanzándolo si estaba cerrado");
});
Registrar r_cleanup(kConfigMethods, "cleanup",
                    [](py::object cls) { add_method(cls, "cleanup", &cleanup, "Limpia recursos"); });

}  // namespace
}  // namespace vx::sr
