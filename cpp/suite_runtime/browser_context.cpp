// Browser contexts and pages on the shared browser: options from the settings merged with the
// project's own, video recording, geolocation, one relaunch-and-retry when the browser turns out
// to be closed, default timeouts and optional stealth.
#include "suite_runtime/browser.hpp"

namespace py = pybind11;

namespace vx::sr {

void require_mapping_or_none(py::handle value, const char *arg) {
    if (value.is_none()) return;
    py::object mapping = py::module_::import("collections.abc").attr("Mapping");
    if (!py::isinstance(value, mapping))
        throw py::type_error(std::string(arg) + " must be dict or None, not " + type_name(value));
}

namespace {

bool contains(py::handle text, const char *part) { return text.attr("__contains__")(part).cast<bool>(); }

py::dict shallow_copy(py::handle mapping) { return {py::module_::import("builtins").attr("dict")(mapping)}; }

[[noreturn]] void raise_value_error(const std::string &msg) {
    PyErr_SetString(PyExc_ValueError, msg.c_str());
    throw py::error_already_set();
}

// "WxH" with a lower-case x; each part read by int(), so blanks around a number are fine.
py::dict parse_video_size(py::handle video_size) {
    py::list parts = video_size.attr("split")("x");
    auto n = static_cast<Py_ssize_t>(py::len(parts));
    if (n < 2) raise_value_error("not enough values to unpack (expected 2, got " + std::to_string(n) + ")");
    if (n > 2) raise_value_error("too many values to unpack (expected 2)");
    py::object to_int = py::module_::import("builtins").attr("int");
    py::dict size;
    size["width"] = to_int(parts[0]);
    size["height"] = to_int(parts[1]);
    return size;
}

// Why video_dir cannot take recordings, once it is created when missing; empty when it can. Write
// access is asked of the system for the effective user, so that root, ACLs and read-only mounts
// count as they do for the recorder.
std::string video_dir_problem(py::handle video_dir) {
    py::object path = bound("Path")(video_dir);
    try {
        path.attr("mkdir")(py::arg("parents") = true, py::arg("exist_ok") = true);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_OSError)) throw;
        // An entry that is there but is no directory (a plain file, a FIFO, a dangling link);
        // os.path.lexists answers where a folder on the way cannot be searched.
        if (holds(py::module_::import("os.path").attr("lexists")(path))) return "no es un directorio";
        return "no se puede crear (" + os_error_words(e) + ")";
    }
    py::module_ os = py::module_::import("os");
    py::object mode = os.attr("W_OK") | os.attr("X_OK");
    py::object access = os.attr("access");
    py::object effective = os.attr("supports_effective_ids").attr("__contains__")(access);
    py::object writable = access(path, mode, py::arg("effective_ids") = effective);
    return holds(writable) ? std::string() : std::string("no se puede escribir en él");
}

// Whether contexts record into video_dir; when not, one line for the run (per directory) says so.
bool can_record_into(py::handle video_dir) {
    const std::string why = video_dir_problem(video_dir);
    if (why.empty()) return true;
    // Never freed: it lives as long as the module's functions can be called.
    static auto *warned = new py::set();
    py::str name(video_dir);
    if (PySequence_Contains(warned->ptr(), name.ptr()) != 1) {
        warned->add(name);
        say(cat({py::str("AVISO: Se ejecuta sin grabar video: VIDEO_DIR "), name, py::str(" " + why)}));
    }
    return false;
}

py::dict context_options(py::object self, py::handle custom_options) {
    py::dict options;
    py::dict viewport;
    viewport["width"] = setting(self, "viewport_width");
    viewport["height"] = setting(self, "viewport_height");
    options["viewport"] = viewport;
    options["device_scale_factor"] = setting(self, "device_scale_factor");
    options["ignore_https_errors"] = setting(self, "ignore_https_errors");

    // Only the flags the user lists directly decide a maximised window without a fixed viewport.
    py::object joined = py::str(",").attr("join")(setting_or(self, "browser_args", py::list()));
    if (contains(joined, "--start-maximized") || contains(joined, "--start-fullscreen")) {
        options.attr("pop")("viewport", py::none());
        options.attr("pop")("device_scale_factor", py::none());
        options["no_viewport"] = true;
    }

    // A directory that cannot take the videos makes the context as without recording: the browser
    // would otherwise record nothing without a word, or fail every scenario.
    if (holds(setting(self, "record_video")) && can_record_into(setting(self, "video_dir"))) {
        py::object video_dir = setting(self, "video_dir");
        if (holds(setting(self, "cleanup_old_videos"))) self.attr("_cleanup_old_videos")(video_dir);
        py::dict size = parse_video_size(setting(self, "video_size"));
        options["record_video_dir"] = video_dir;
        options["record_video_size"] = size;
    }

    py::object user_agent = setting(self, "user_agent");
    if (holds(user_agent)) options["user_agent"] = user_agent;

    if (holds(setting_or(self, "geolocation_enabled", py::bool_(false)))) {
        py::dict where;
        where["latitude"] = setting_or(self, "geolocation_latitude", py::int_(0));
        where["longitude"] = setting_or(self, "geolocation_longitude", py::int_(0));
        where["accuracy"] = setting_or(self, "geolocation_accuracy", py::int_(100));
        options["geolocation"] = where;
        py::list permissions;
        permissions.append("geolocation");
        options["permissions"] = permissions;
    }

    if (!custom_options.is_none() && holds(custom_options)) {
        py::dict custom = shallow_copy(custom_options);
        if (custom.contains("permissions") && options.contains("permissions")) {
            py::object builtins = py::module_::import("builtins");
            py::object merged =
                builtins.attr("set")(options["permissions"]).attr("union")(custom["permissions"]);
            options["permissions"] = builtins.attr("list")(merged);
            custom.attr("pop")("permissions");
        }
        options.attr("update")(custom);
    }
    return options;
}

py::object new_context(py::object self, const py::dict &options) {
    py::object browser = self.attr("browser");
    return within_bound_value("creación de un contexto", browser,
                              [&] { return browser.attr("new_context")(**options); });
}

py::object create_context(py::object self, py::object custom_options) {
    require_mapping_or_none(custom_options, "custom_options");
    if (self.attr("browser").is_none())
        throw std::runtime_error("Browser not initialized. Call setup_playwright() first.");
    py::dict options = context_options(self, custom_options);

    self.attr("ensure_browser")();
    try {
        return new_context(self, options);
    } catch (py::error_already_set &e) {
        if (!is_ordinary(e)) throw;
        if (!holds(bound("_es_target_cerrado")(e.value()))) throw;
    }
    say("El navegador murió al crear el contexto, relanzando y reintentando...");
    self.attr("browser") = py::none();
    self.attr("ensure_browser")();
    return new_context(self, options);
}

// Both playwright-stealth APIs: 1.x exports stealth_sync(page), 2.x only
// Stealth().apply_stealth_sync(page).
void apply_stealth(py::handle page) {
    py::object module = py::module_::import("playwright_stealth");
    if (has(module, "stealth_sync")) {
        module.attr("stealth_sync")(page);
        return;
    }
    if (has(module, "Stealth")) {
        module.attr("Stealth")().attr("apply_stealth_sync")(page);
        return;
    }
    PyErr_SetString(PyExc_ImportError, "cannot import name 'stealth_sync' from 'playwright_stealth'");
    throw py::error_already_set();
}

// Only the package itself being absent earns the install hint; an import error from inside it
// (a missing dependency of its own) is an error of the stealth set-up like any other.
bool package_missing(const py::object &exc) {
    if (exc.is_none()) return false;
    if (!PyErr_GivenExceptionMatches(exc.ptr(), PyExc_ModuleNotFoundError)) return false;
    py::object name = get(exc, "name");
    return !name.is_none() && name.equal(py::str("playwright_stealth"));
}

void stealth(py::handle page) {
    guarded(
        [&] {
            check_driver(page);
            apply_stealth(page);
            say("Modo stealth activado - Propiedades de automatización ocultas");
        },
        [&](py::str error, const py::object &exc) {
            if (package_missing(exc))
                say("AVISO: playwright-stealth no está instalado. Ejecuta: pip install playwright-stealth");
            else
                say(py::str("AVISO: Error activando modo stealth: ") + error);
        });
}

py::object create_page(py::object self, py::object context, py::object custom_context_options) {
    require_mapping_or_none(custom_context_options, "custom_context_options");
    if (context.is_none()) {
        context = self.attr("create_context")(py::arg("custom_options") = custom_context_options);
    } else if (!custom_context_options.is_none() && holds(custom_context_options)) {
        py::dict custom = shallow_copy(custom_context_options);
        check_driver(context);
        if (custom.contains("geolocation")) context.attr("set_geolocation")(custom["geolocation"]);
        if (custom.contains("permissions")) context.attr("grant_permissions")(custom["permissions"]);
    }
    py::object page =
        within_bound_value("creación de una página", context, [&] { return context.attr("new_page")(); });
    page.attr("set_default_timeout")(setting(self, "timeout"));
    page.attr("set_default_navigation_timeout")(setting(self, "navigation_timeout"));
    if (holds(setting_or(self, "stealth_mode", py::bool_(false)))) stealth(page);
    return page;
}

bool es_target_cerrado(py::object exc) {
    if (!PyExceptionInstance_Check(exc.ptr()))
        throw py::type_error("exc must be an exception, not " + type_name(exc));
    if (py::str(py::type::handle_of(exc).attr("__name__")).equal(py::str("TargetClosedError"))) return true;
    py::object mensaje = py::str(exc).attr("lower")();
    return contains(mensaje, "has been closed") || contains(mensaje, "target closed");
}

Registrar r_context(kConfigMethods, "create_context", [](py::object cls) {
    add_method(cls, "create_context", &create_context,
               "Crea un contexto de navegador con configuración personalizada",
               py::arg("custom_options") = py::none());
});
Registrar r_page(kConfigMethods, "create_page", [](py::object cls) {
    add_method(cls, "create_page", &create_page, "Crea una nueva página con configuración personalizada",
               py::arg("context") = py::none(), py::arg("custom_context_options") = py::none());
});
Registrar r_target(kFunctions, "_es_target_cerrado", [](py::object m) {
    auto mod = py::reinterpret_borrow<py::module_>(m);
    add_function(mod, "_es_target_cerrado", &es_target_cerrado,
                 "Detecta si una excepción indica que el navegador o la página ya estaban cerrados",
                 py::arg("exc"));
});

}  // namespace
}  // namespace vx::sr
