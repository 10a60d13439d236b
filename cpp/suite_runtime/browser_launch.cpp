// Launch flags of the shared browser: configured flags, named presets, the JSON flag file, the
// per-browser switches, the headless set, the proxy and the Windows geolocation pair; and how
// they are handed to a Chromium launch.
#include "suite_runtime/browser.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "common/env_file.hpp"

namespace py = pybind11;

namespace vx::sr {
namespace {

struct Preset {
    const char *name;
    std::vector<const char *> flags;
};

const std::vector<Preset> &presets() {
    static const std::vector<Preset> table = {
        {"performance",
         {"--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu", "--disable-software-rasterizer",
          "--disable-background-timer-throttling", "--disable-backgrounding-occluded-windows",
          "--disable-renderer-backgrounding", "--disable-field-trial-config", "--disable-back-forward-cache",
          "--disable-ipc-flooding-protection", "--aggressive-cache-discard", "--memory-pressure-off"}},
        {"mobile",
         {"--use-mobile-user-agent", "--touch-events=enabled", "--enable-viewport-meta",
          "--disable-desktop-notifications", "--force-device-scale-factor=2"}},
        {"cicd",
         {"--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu", "--disable-software-rasterizer",
          "--disable-background-timer-throttling", "--disable-backgrounding-occluded-windows",
          "--disable-renderer-backgrounding", "--disable-extensions", "--disable-plugins",
          "--disable-default-apps", "--disable-sync", "--metrics-recording-only", "--no-first-run",
          "--safebrowsing-disable-auto-update", "--disable-background-networking"}},
        {"security_disabled",
         {"--disable-web-security", "--disable-features=VizDisplayCompositor",
          "--disable-ipc-flooding-protection", "--disable-xss-auditor", "--ignore-certificate-errors",
          "--ignore-ssl-errors", "--ignore-certificate-errors-spki-list",
          "--allow-running-insecure-content"}},
    };
    return table;
}

void append_all(py::list &out, std::initializer_list<const char *> flags) {
    for (const char *f : flags) out.append(py::str(f));
}

bool equals(py::handle value, const char *text) { return value.equal(py::str(text)); }

// Each item with surrounding blanks stripped; blank items dropped.
std::vector<py::object> stripped_items(py::handle items) {
    std::vector<py::object> out;
    for (py::handle item : items) {
        py::object v = item.attr("strip")();
        if (holds(v)) out.push_back(v);
    }
    return out;
}

py::list get_preset_config(py::object, py::object preset) {
    require_str(preset, "preset");
    py::list flags;
    for (const Preset &p : presets())
        if (equals(preset, p.name))
            for (const char *f : p.flags) flags.append(py::str(f));
    return flags;
}

py::object load_config_file(py::object, py::object config_file) {
    require_str(config_file, "config_file");
    py::object result = py::list();
    guarded(
        [&] {
            SettingsFile file = read_settings_file(config_file);
            if (file.directory) {
                // The error that opening a directory as a file gives.
                errno = EISDIR;
                PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, config_file.ptr());
                throw py::error_already_set();
            }
            if (!file.why.empty()) {
                PyErr_SetString(PyExc_OSError, file.why.c_str());
                throw py::error_already_set();
            }
            py::object text = py::bytes(file.content).attr("decode")("utf-8");
            py::object data = py::module_::import("json").attr("loads")(text);
            py::object args = data.attr("get")("args", py::list());
            if (!args.is_none() && !PyList_Check(args.ptr())) {
                PyErr_SetString(PyExc_TypeError, ("args must be a list, not " + type_name(args)).c_str());
                throw py::error_already_set();
            }
            // Every flag is a text: the browser launch refuses anything else, without naming the file.
            if (!args.is_none()) {
                Py_ssize_t index = 0;
                for (py::handle item : args) {
                    if (!PyUnicode_Check(item.ptr())) {
                        const std::string msg =
                            "args[" + std::to_string(index) + "] must be str, not " + type_name(item);
                        PyErr_SetString(PyExc_TypeError, msg.c_str());
                        throw py::error_already_set();
                    }
                    ++index;
                }
            }
            result = std::move(args);
        },
        [&](py::str error, const py::object &) {
            say(py::str("AVISO: Error cargando archivo de configuración ") + py::str(config_file) +
                py::str(": ") + error);
            result = py::list();
        });
    return result;
}

py::list get_browser_specific_args(py::object self) {
    py::list flags;
    py::object browser = setting(self, "browser");
    if (equals(browser, "chromium") || equals(browser, "chrome")) {
        if (holds(setting(self, "chrome_disable_security")))
            append_all(flags, {"--disable-web-security", "--disable-features=VizDisplayCompositor",
                               "--ignore-certificate-errors", "--ignore-ssl-errors"});
        if (holds(setting(self, "chrome_disable_extensions"))) append_all(flags, {"--disable-extensions"});
        if (holds(setting(self, "chrome_disable_plugins"))) append_all(flags, {"--disable-plugins"});
        if (holds(setting(self, "chrome_disable_images")))
            append_all(flags, {"--blink-settings=imagesEnabled=false"});
        if (holds(setting(self, "chrome_disable_javascript"))) append_all(flags, {"--disable-javascript"});
        if (holds(setting(self, "chrome_enable_logging"))) {
            append_all(flags, {"--enable-logging"});
            flags.append(py::str("--log-level=") +
                         py::str(setting(self, "chrome_log_level").attr("lower")()));
        }
    } else if (equals(browser, "firefox")) {
        if (holds(setting(self, "firefox_private_mode"))) append_all(flags, {"--private-window"});
        if (holds(setting(self, "firefox_disable_addons"))) append_all(flags, {"--safe-mode"});
    } else if (equals(browser, "webkit")) {
        py::object features = setting(self, "webkit_disable_features");
        if (holds(features))
            for (const py::object &item : stripped_items(features))
                flags.append(py::str("--disable-") + py::str(item));
    }
    return flags;
}

Registrar r_preset(kConfigMethods, "_get_preset_config", [](py::object cls) {
    add_method(cls, "_get_preset_config", &get_preset_config,
               "Retorna configuraciones predefinidas de argumentos", py::arg("preset"));
});
Registrar r_file(kConfigMethods, "_load_config_file", [](py::object cls) {
    add_method(cls, "_load_config_file", &load_config_file,
               "Carga argumentos del navegador desde un archivo JSON", py::arg("config_file"));
});
Registrar r_specific(kConfigMethods, "_get_browser_specific_args", [](py::object cls) {
    add_method(cls, "_get_browser_specific_args", &get_browser_specific_args,
               "Retorna argumentos específicos según el tipo de navegador");
});

constexpr const char *kDisableFeatures = "--disable-features=";

// The items of `disabledFeatures = [ "A", // comment
// "B", ... ].filter(Boolean)` in the driver's bundle. Anything else between the brackets (a
// condition, a spread, another list) means the list changed form: then nothing is trusted.
std::vector<std::string> parse_disabled_features(const std::string &bundle) {
    const std::string opening = "disabledFeatures = [";
    size_t begin = bundle.find(opening);
    if (begin == std::string::npos) return {};
    begin += opening.size();
    size_t end = bundle.find("].filter(Boolean)", begin);
    if (end == std::string::npos) return {};
    std::vector<std::string> features;
    std::istringstream lines(bundle.substr(begin, end - begin));
    for (std::string line; std::getline(lines, line);) {
        line = line.substr(0, line.find("//"));
        line.erase(0, line.find_first_not_of(" \t\r"));
        line.erase(line.find_last_not_of(" \t\r,") + 1);
        if (line.empty()) continue;
        if (line.size() < 3 || line.front() != '"' || line.back() != '"' ||
            line.find_first_of("\\\",", 1) != line.size() - 1)
            return {};
        features.push_back(line.substr(1, line.size() - 2));
    }
    return features;
}

std::vector<std::string> read_disabled_features() {
    std::vector<std::string> features;
    quietly([&] {
        py::object os_path = py::module_::import("os.path");
        py::object package = os_path.attr("dirname")(py::module_::import("playwright").attr("__file__"));
        auto path =
            os_path.attr("join")(package, "driver", "package", "lib", "coreBundle.js").cast<std::string>();
        // In one read: the bundle is several megabytes, which a character-by-character copy takes
        // tens of milliseconds of the run's start to read.
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
        if (size < 0) return;
        std::string bundle(static_cast<size_t>(size), '\0');
        in.seekg(0);
        if (in.read(bundle.data(), static_cast<std::streamsize>(size)))
            features = parse_disabled_features(bundle);
    });
    return features;
}

// Read once per process: the driver does not change under a running suite.
const std::vector<std::string> &playwright_disabled_features() {
    static const std::vector<std::string> features = read_disabled_features();
    return features;
}

std::string join(const std::vector<std::string> &items) {
    std::string out;
    for (const std::string &item : items) out += (out.empty() ? "" : ",") + item;
    return out;
}

}  // namespace

void merge_disabled_features(py::dict &options) {
    if (!options.contains("args")) return;
    std::vector<std::string> features = playwright_disabled_features();
    const size_t own = features.size();
    py::list merged;
    py::ssize_t slot = -1;
    for (py::handle flag : options["args"]) {
        if (!py::isinstance<py::str>(flag) || !flag.cast<std::string>().starts_with(kDisableFeatures)) {
            merged.append(flag);
            continue;
        }
        std::istringstream names(flag.cast<std::string>().substr(std::string(kDisableFeatures).size()));
        for (std::string name; std::getline(names, name, ',');)
            if (!name.empty() && std::ranges::find(features, name) == features.end())
                features.push_back(name);
        if (slot < 0) {
            slot = static_cast<py::ssize_t>(py::len(merged));
            merged.append(py::none());
        }
    }
    if (slot < 0) return;
    merged[slot] = py::str(kDisableFeatures + join(features));
    options["args"] = merged;
    if (own > 0) {
        py::list ignored;
        ignored.append(py::str(kDisableFeatures + join(playwright_disabled_features())));
        options["ignore_default_args"] = ignored;
    }
}

py::list launch_flags(py::object self) {
    py::list args;
    py::object configured = setting(self, "browser_args");
    if (holds(configured))
        for (const py::object &item : stripped_items(configured)) args.append(item);

    py::object preset = setting(self, "browser_config_preset");
    if (holds(preset)) args.attr("extend")(self.attr("_get_preset_config")(preset));

    py::object config_file = setting(self, "browser_config_file");
    if (holds(config_file)) {
        // A file whose "args" is null comes back as None: it adds no flags rather than
        // stopping the launch.
        py::object from_file = self.attr("_load_config_file")(config_file);
        if (!from_file.is_none()) args.attr("extend")(from_file);
    }

    args.attr("extend")(self.attr("_get_browser_specific_args")());

    if (holds(setting(self, "headless"))) {
        append_all(args, {"--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                          "--disable-web-security", "--disable-features=VizDisplayCompositor"});
        args.append(py::str("--max_old_space_size=") + py::str(setting(self, "browser_memory_limit")));
    }

    py::object proxy = setting(self, "browser_proxy");
    if (holds(proxy)) args.append(py::str("--proxy-server=") + py::str(proxy));

    if (holds(setting_or(self, "geolocation_enabled", py::bool_(false)))) {
        py::object browser = setting(self, "browser");
        if (equals(browser, "chromium") || equals(browser, "chrome")) {
            py::object system = py::module_::import("platform").attr("system")();
            if (equals(system, "Windows"))
                append_all(args,
                           {"--enable-geolocation", "--disable-features=WinrtGeolocationImplementation"});
        }
    }
    return args;
}

}  // namespace vx::sr
