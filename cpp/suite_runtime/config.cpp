// FrameworkConfig: construction, the .env search, the configuration-problem report, the
// settings dictionary, the package logger and the test data.
#include "suite_runtime/suite_runtime.hpp"

#include <cstdint>
#include <string>
#include <string_view>

#include "common/env_file.hpp"

namespace py = pybind11;

namespace vx::sr {
namespace {

// Says how convert turns a variable's text into the stored value. IntOr, List and UserAgent treat
// a variable that is set but empty as if it were unset; the other conversions work on the empty
// text itself.
enum class Conv : std::uint8_t { Text, Lower, Flag, Int, Float, IntOr, List, UserAgent };

// One setting: `key` is its name in the dictionary, `var` the environment variable it comes from,
// and `dflt` the text used when that variable is absent. The default goes through the same
// conversion as a value the user sets, so it must be text that `conv` accepts, such as "30000" for
// Int. List and UserAgent do not read `dflt`.
struct Row {
    const char *key;
    const char *var;
    const char *dflt;
    Conv conv;
    int fallback = 0;  // for IntOr
};

// The settings table, in the order the dictionary holds its keys.
const Row kRows[] = {
    {"browser", "BROWSER", "chromium", Conv::Lower},
    {"headless", "HEADLESS", "false", Conv::Flag},
    {"timeout", "TIMEOUT", "30000", Conv::Int},
    {"navigation_timeout", "NAVIGATION_TIMEOUT", "30000", Conv::Int},
    {"viewport_width", "VIEWPORT_WIDTH", "", Conv::IntOr, 1920},
    {"viewport_height", "VIEWPORT_HEIGHT", "", Conv::IntOr, 1080},
    {"device_scale_factor", "DEVICE_SCALE_FACTOR", "1", Conv::Float},
    {"slow_mo", "SLOW_MO", "0", Conv::Int},
    {"browser_args", "BROWSER_ARGS", "", Conv::List},
    {"browser_config_preset", "BROWSER_CONFIG_PRESET", "", Conv::Text},
    {"browser_config_file", "BROWSER_CONFIG_FILE", "", Conv::Text},
    {"browser_memory_limit", "BROWSER_MEMORY_LIMIT", "4096", Conv::Int},
    {"browser_proxy", "BROWSER_PROXY", "", Conv::Text},
    {"browser_downloads_dir", "BROWSER_DOWNLOADS_DIR", "downloads", Conv::Text},
    {"browser_download_behavior", "BROWSER_DOWNLOAD_BEHAVIOR", "auto", Conv::Text},
    {"chrome_disable_security", "CHROME_DISABLE_SECURITY", "false", Conv::Flag},
    {"chrome_enable_logging", "CHROME_ENABLE_LOGGING", "false", Conv::Flag},
    {"chrome_log_level", "CHROME_LOG_LEVEL", "INFO", Conv::Text},
    {"chrome_disable_extensions", "CHROME_DISABLE_EXTENSIONS", "true", Conv::Flag},
    {"chrome_disable_plugins", "CHROME_DISABLE_PLUGINS", "true", Conv::Flag},
    {"chrome_disable_images", "CHROME_DISABLE_IMAGES", "false", Conv::Flag},
    {"chrome_disable_javascript", "CHROME_DISABLE_JAVASCRIPT", "false", Conv::Flag},
    {"firefox_profile_path", "FIREFOX_PROFILE_PATH", "", Conv::Text},
    {"firefox_disable_addons", "FIREFOX_DISABLE_ADDONS", "true", Conv::Flag},
    {"firefox_private_mode", "FIREFOX_PRIVATE_MODE", "false", Conv::Flag},
    {"webkit_disable_features", "WEBKIT_DISABLE_FEATURES", "", Conv::List},
    {"record_video", "RECORD_VIDEO", "false", Conv::Flag},
    {"video_dir", "VIDEO_DIR", "videos", Conv::Text},
    {"video_size", "VIDEO_SIZE", "1280x720", Conv::Text},
    {"video_mode", "VIDEO_MODE", "retain-on-failure", Conv::Text},
    {"cleanup_old_videos", "CLEANUP_OLD_VIDEOS", "true", Conv::Flag},
    {"video_max_age_hours", "VIDEO_MAX_AGE_HOURS", "168", Conv::Int},
    {"base_url", "BASE_URL", "", Conv::Text},
    {"json_poms_path", "JSON_POMS_PATH", "json_poms", Conv::Text},
    {"allure_results_dir", "ALLURE_RESULTS_DIR", "allure-results", Conv::Text},
    {"html_reports_dir", "HTML_REPORTS_DIR", "html-reports", Conv::Text},
    {"screenshots_dir", "SCREENSHOTS_DIR", "screenshots", Conv::Text},
    {"downloads_dir", "DOWNLOADS_DIR", "downloads", Conv::Text},
    {"log_level", "LOG_LEVEL", "INFO", Conv::Text},
    {"log_file", "LOG_FILE", "", Conv::Text},
    {"ignore_https_errors", "IGNORE_HTTPS_ERRORS", "false", Conv::Flag},
    {"user_agent", "BROWSER_USER_AGENT", "", Conv::UserAgent},
    {"auto_screenshot_on_failure", "AUTO_SCREENSHOT_ON_FAILURE", "true", Conv::Flag},
    {"auto_wait_for_load", "AUTO_WAIT_FOR_LOAD", "true", Conv::Flag},
    {"retry_failed_steps", "RETRY_FAILED_STEPS", "0", Conv::Int},
    {"retry_failed_scenarios", "RETRY_FAILED_SCENARIOS", "false", Conv::Flag},
    {"max_scenario_retries", "MAX_SCENARIO_RETRIES", "1", Conv::Int},
    {"stealth_mode", "STEALTH_MODE", "false", Conv::Flag},
    {"geolocation_enabled", "GEOLOCATION_ENABLED", "false", Conv::Flag},
    {"geolocation_latitude", "GEOLOCATION_LATITUDE", "0", Conv::Float},
    {"geolocation_longitude", "GEOLOCATION_LONGITUDE", "0", Conv::Float},
    {"geolocation_accuracy", "GEOLOCATION_ACCURACY", "100", Conv::Float},
    {"parallel_workers", "PARALLEL_WORKERS", "4", Conv::Int},
    {"max_browser_instances", "MAX_BROWSER_INSTANCES", "10", Conv::Int},
    {"browser_pool_size", "BROWSER_POOL_SIZE", "5", Conv::Int},
    {"worker_timeout", "WORKER_TIMEOUT", "300", Conv::Int},
    {"test_email", "TEST_EMAIL", "", Conv::Text},
    {"test_password", "TEST_PASSWORD", "", Conv::Text},
    {"test_user_name", "TEST_USER_NAME", "", Conv::Text},
    {"api_base_url", "API_BASE_URL", "", Conv::Text},
};
// Adding or removing a row stops the build until this count is changed too.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == 60);

const char *const kTestData[][2] = {
    {"email", "test_email"},          {"password", "test_password"}, {"user_name", "test_user_name"},
    {"api_base_url", "api_base_url"}, {"base_url", "base_url"},
};

// Python's own int and float do the parsing, so " 42 " and "1_000" are accepted and malformed text
// raises ValueError.
py::object builtin(const char *name) { return py::module_::import("builtins").attr(name); }

bool empty_text(py::handle v) { return py::len(v) == 0; }

// The default replaces an absent variable only. TIMEOUT unset gives 30000, but TIMEOUT set to
// nothing reaches int("") and raises ValueError, which leaves the construction through
// load_config.
py::object convert(const Row &row) {
    py::object environ = vx::environ();
    auto read = [&](const char *dflt) { return environ.attr("get")(row.var, dflt); };
    switch (row.conv) {
        case Conv::Text:
            return read(row.dflt);
        case Conv::Lower:
            return read(row.dflt).attr("lower")();
        case Conv::Flag:
            return py::bool_(is_true_text(read(row.dflt)));
        case Conv::Int:
            return builtin("int")(read(row.dflt));
        case Conv::Float:
            return builtin("float")(read(row.dflt));
        case Conv::IntOr: {
            py::object v = read(row.dflt);
            // Only empty text takes the fallback: VIEWPORT_WIDTH unset or empty gives 1920, while
            // "0" is parsed and gives 0.
            if (empty_text(v)) return py::int_(row.fallback);
            return builtin("int")(v);
        }
        case Conv::List: {
            py::object v = environ.attr("get")(row.var);
            // Python splits an empty text into a list with one empty item, so this case returns an
            // empty list first. Items are not trimmed: "--a, --b" gives "--a" and " --b".
            if (v.is_none() || empty_text(v)) return py::list();
            return read("").attr("split")(",");
        }
        case Conv::UserAgent: {
            // BROWSER_USER_AGENT wins when it holds text; otherwise USER_AGENT is read, and the
            // setting is empty text when neither is set.
            py::object v = read("");
            if (!empty_text(v)) return v;
            return environ.attr("get")("USER_AGENT", "");
        }
    }
    return py::none();
}

// Runs before env_file is used, as load_env takes its length. A str subclass passes; a
// pathlib.Path does not and raises TypeError.
void check_env_file(py::handle env_file) {
    if (env_file.is_none() || PyUnicode_Check(env_file.ptr())) return;
    throw py::type_error("env_file must be str or None, not " + type_name(env_file));
}

// A non-empty env_file is the only file tried, whether or not it loads. None or empty text starts
// the search instead, which stops at the first file that load_env_file answers with true.
void load_env(py::handle env_file) {
    py::object load_dotenv = bound("load_dotenv");
    if (!env_file.is_none() && !empty_text(env_file)) {
        load_env_file(load_dotenv, env_file, false);
        return;
    }
    py::object cwd = bound("Path").attr("cwd")();
    py::list candidates;
    // The nearest directory comes first, and the order decides which file wins: from /a/b the
    // search tries /a/b/.env, /a/.env and /.env.
    candidates.append(cwd);
    for (py::handle parent : cwd.attr("parents")) candidates.append(parent);
    for (py::handle dir : candidates) {
        // A file that is not ours to trust, or not one to read, counts as absent: the search goes
        // on above it.
        if (load_env_file(load_dotenv, dir.attr("__truediv__")(".env"), true)) return;
    }
}

// Prints errors for a LOG_LEVEL of DEBUG, INFO or WARNING, and warnings for DEBUG alone. The level
// comes straight from the environment because the settings dictionary is not built yet when init
// calls the validation.
void report(py::object result) {
    py::object errors = result.attr("errors");
    if (holds(errors)) {
        // Compared as Python text: a level holding a byte that is not UTF-8 (os.environ keeps it as
        // a lone surrogate) is just another level, not an error of the check.
        py::str level = py::str(env_get("LOG_LEVEL", "INFO").attr("upper")());
        if (level.equal(py::str("DEBUG")) || level.equal(py::str("INFO")) ||
            level.equal(py::str("WARNING"))) {
            // With 7 problems the first 5 are listed and the closing line counts the other 2; with
            // exactly 5 that line is left out.
            auto n = static_cast<Py_ssize_t>(py::len(errors));
            say("\nAVISO: Configuración: " + std::to_string(n) + " problema(s) detectado(s):");
            for (py::handle item : errors[py::slice(0, 5, 1)]) say(py::str("   - ") + py::str(item));
            if (n > 5)
                say("   ... y " + std::to_string(n - 5) + " más. Ejecuta 'ruvo-validate' para ver todos.");
            say("");
        }
    }
    py::object warnings = result.attr("warnings");
    if (holds(warnings)) {
        py::str level = py::str(env_get("LOG_LEVEL", "").attr("upper")());
        if (level.equal(py::str("DEBUG")))
            for (py::handle item : warnings[py::slice(0, 3, 1)]) say(py::str("   ") + py::str(item));
    }
}

// Returns the validation result, or None when importing, validating or reporting fails in a way
// the guard catches; that failure goes to the debug log. The type check stands outside the guard,
// so a wrong env_file still raises.
py::object validate_environment(py::object self, py::object env_file) {
    check_env_file(env_file);
    py::object result = py::none();
    guarded(
        [&] {
            py::object validate = from_import("vornex_framework.core.config_schema", "validate_config");
            py::object r = validate(py::arg("env_file") = env_file, py::arg("strict") = false);
            report(r);
            // Set after report, so a result whose report failed is not returned.
            result = std::move(r);
        },
        [&](py::str msg, const py::object &) {
            log(kModule, "debug", py::str("Config validation skipped: ") + msg);
        });
    (void)self;
    return result;
}

// Raises ValueError with the variable's raw text: TIMEOUT=3000000000 gives "TIMEOUT: '3000000000'
// supera el máximo de 2147483647 ms".
[[noreturn]] void refuse(const char *var, const std::string &problem) {
    py::str text = py::str(env_get(var, ""));
    PyErr_SetObject(PyExc_ValueError,
                    cat({py::str(var), py::str(": '"), text, py::str("' "), py::str(problem)}).ptr());
    throw py::error_already_set();
}

// Values that parse but that Playwright's driver cannot take: a NaN or infinite number ends the
// driver (its JSON has no such numbers), and Node cuts a timer longer than 2147483647 ms to 1 ms,
// so that every page action would fail at once. They stop the construction as a malformed number
// does, the first of them in the table's order; the configuration report has named them already.
void refuse_what_the_driver_cannot_take(const py::dict &config) {
    py::object isfinite = py::module_::import("math").attr("isfinite");
    const py::int_ longest(2147483647);
    // Coordinates are checked only while geolocation is on, so a NaN latitude is let through when
    // it is off.
    const bool geolocation = holds(config["geolocation_enabled"]);
    for (const Row &row : kRows) {
        const std::string_view var = row.var;
        py::object value = config[row.key];
        if (var == "TIMEOUT" || var == "NAVIGATION_TIMEOUT") {
            // Compared as Python integers, so a value too large for a C++ integer is refused like
            // any other. 2147483647 itself passes.
            if (value > longest) refuse(row.var, "supera el máximo de 2147483647 ms");
        } else if (var == "DEVICE_SCALE_FACTOR" ||
                   (geolocation && row.conv == Conv::Float && var.starts_with("GEOLOCATION_"))) {
            // Python's float accepts "nan" and "inf", so such text gets past convert and is
            // stopped here.
            if (!holds(isfinite(value))) refuse(row.var, "no es un número finito");
        }
    }
}

// The whole table is converted before the limits are tested, since the test looks values up by
// key. A number that cannot be parsed is therefore reported ahead of one that is out of range,
// wherever their rows stand.
py::object load_config(py::object) {
    py::dict config;
    for (const Row &row : kRows) config[row.key] = convert(row);
    refuse_what_the_driver_cannot_take(config);
    return config;
}

// The order matters: the .env file must be in the environment before the validation and the
// settings read it. Both are called through self, so a subclass override takes effect. A
// validation result is only kept in _validation_result, while a ValueError from _load_config ends
// the construction and leaves config unset.
void init(py::object self, py::object env_file) {
    check_env_file(env_file);
    load_env(env_file);
    self.attr("_validation_result") = self.attr("_validate_environment")(env_file);
    self.attr("config") = self.attr("_load_config")();
    self.attr("playwright") = py::none();
    self.attr("browser") = py::none();
}

// Sets the level on the package logger, which logging shares across the process, so
// FrameworkConfig objects share it too. A handler is added only when there is none, as a second
// one would print every line twice. A handler already there keeps its own level.
py::object setup_logging(py::object self) {
    py::object logging = py::module_::import("logging");
    py::object lg = logging.attr("getLogger")(kPackageLogger);
    py::object name = self.attr("config").attr("get")("log_level", "WARNING").attr("upper")();
    // An unknown level name falls back to WARNING instead of raising.
    py::object level = logging.attr("getLevelNamesMapping")().attr("get")(name, logging.attr("WARNING"));
    lg.attr("setLevel")(level);
    if (!holds(lg.attr("handlers"))) {
        py::object formatter =
            logging.attr("Formatter")("%(asctime)s - %(name)s - %(levelname)s - %(message)s");
        py::object handler = logging.attr("StreamHandler")();
        handler.attr("setFormatter")(formatter);
        handler.attr("setLevel")(level);
        lg.attr("addHandler")(handler);
    }
    return lg;
}

// Builds a new dictionary on each call, so adding or replacing keys in it leaves config as it was.
py::object get_test_data(py::object self) {
    py::object config = self.attr("config");
    py::dict data;
    for (const auto &entry : kTestData) data[entry[0]] = config.attr("get")(entry[1], "");
    return data;
}

const char *const kInitDoc = "Inicializa la configuración MINIMA del framework";
const char *const kValidateDoc =
    "Valida la configuración del entorno contra el schema definido.\n"
    "Muestra advertencias en consola pero no bloquea la ejecución.\n\n"
    "En modo CI (variables del sistema) funciona igual que con .env local.";

// Default values are Python objects: make them when the class is built, not at library load.
Registrar r_init(kConfigMethods, "__init__", [](py::object cls) {
    add_method(cls, "__init__", &init, kInitDoc, py::arg("env_file") = py::none());
});
Registrar r_validate(kConfigMethods, "_validate_environment", [](py::object cls) {
    add_method(cls, "_validate_environment", &validate_environment, kValidateDoc,
               py::arg("env_file") = py::none());
});
// init looks this method up on self by the name registered here, as it does _validate_environment,
// so a rename must be made in both places.
Registrar r_load(kConfigMethods, "_load_config", [](py::object cls) {
    add_method(cls, "_load_config", &load_config, "Carga la configuración desde variables de entorno");
});
Registrar r_logging(kConfigMethods, "setup_logging", [](py::object cls) {
    add_method(cls, "setup_logging", &setup_logging,
               "Configura el sistema de logging respetando LOG_LEVEL del .env");
});
Registrar r_test_data(kConfigMethods, "get_test_data", [](py::object cls) {
    add_method(cls, "get_test_data", &get_test_data, "Retorna los datos de prueba configurados");
});

}  // namespace
}  // namespace vx::sr
