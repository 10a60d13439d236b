// behave's eight hooks: each is a fixed sequence of calls into the lifecycle functions, the
// plugin manager, the soft assertions, the API response state and the resource locks.
#include "bdd_bridge/bdd_bridge.hpp"

#include <functional>

#include "common/browser_watch.hpp"
#include "common/env_file.hpp"
#include "common/scenario_locks.hpp"

namespace py = pybind11;
using namespace pybind11::literals;

namespace vx::bb {
namespace {

// A strong reference that is never released: the hooks may be called until the interpreter ends.
PyObject *module_namespace = nullptr;

// Borrowing adds a reference of its own, so the returned dict can be dropped freely. It is the
// live namespace and not a copy: an item set through it is what the next bound() finds.
py::dict bound_namespace() { return py::reinterpret_borrow<py::dict>(module_namespace); }

// Goes through bound() at each call, so a `_get_plugin_manager` replaced in the module's namespace
// is the one every hook uses.
py::object plugin_manager() { return bound("_get_plugin_manager")(); }

// try: body() finally: cleanup(). An error of the clean-up replaces the body's one, which it
// keeps as its context, as Python chains an error raised while another is handled.
void with_finally(const std::function<void()> &body, const std::function<void()> &cleanup) {
    try {
        // When the body succeeds, control falls through to the last cleanup() call, whose error
        // then propagates on its own with no context added here.
        body();
    } catch (py::error_already_set &original) {
        try {
            cleanup();
        } catch (py::error_already_set &later) {
            // PyException_SetContext takes over the reference it is given, hence the inc_ref:
            // `original` still drops its own one when the handler ends.
            PyException_SetContext(later.value().ptr(), original.value().inc_ref().ptr());
            throw;
        }
        throw;
    } catch (std::exception &) {
        // pybind11's own translated errors (cast errors and the like).
        cleanup();
        throw;
    }
    cleanup();
}

// Runs a hook's work. An interrupt that comes meanwhile stops the framework's Playwright
// connection before the hook ends, and a browser call that the interrupt made fail ends the hook
// with KeyboardInterrupt (behave's interrupted ending) instead of that call's error.
void interruptible(py::handle context, const std::function<void()> &body) {
    interrupted_during(body, [&] { settle_interrupted_run(context); });
}

py::object get_plugin_manager() {
    // Created on first use, because the module starts with `_plugin_manager` as None. The instance
    // lives in the namespace, not in a C++ static, so setting the name back to None makes the next
    // call build a new one.
    if (bound("_plugin_manager").is_none()) bound_namespace()["_plugin_manager"] = bound("PluginManager")();
    return bound("_plugin_manager");
}

void load_working_directory_env() {
    try {
        py::object load_dotenv = from_import("dotenv", "load_dotenv");
        py::object path_type = from_import("pathlib", "Path");
        // Only the working directory's own file: no search of parent directories here.
        py::object env_path = path_type(bound("os").attr("getcwd")()).attr("__truediv__")(".env");
        load_env_file(load_dotenv, env_path, true);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_ImportError)) throw;
    }
}

void before_all(py::object context) {
    watch_interrupts(context);
    interruptible(context, [&] {
        load_working_directory_env();
        bound("setup_framework_context")(context);
        py::setattr(context, "_using_plugin_system", py::bool_(true));
        plugin_manager().attr("before_all")(context);
    });
}

void before_feature(py::object context, py::object feature) {
    interruptible(context, [&] {
        bound("auto_before_feature")(context, feature);
        plugin_manager().attr("before_feature")(context, feature);
    });
}

bool has_no_browser_tag(py::handle scenario) {
    py::object tags = get(scenario, "effective_tags", py::none());
    // Falls back to the scenario's own tags when effective_tags is missing, None or empty.
    if (!holds(tags)) tags = get(scenario, "tags", py::list());
    for (py::handle tag : tags) {
        // The whole tag is compared, ignoring case: "No_Browser" matches, "no_browser_extra" does
        // not.
        if (py::str(py::str(tag).attr("lower")()).equal(py::str("no_browser"))) return true;
    }
    return false;
}

void regrant_geolocation_on_windows(py::handle context) {
    if (!py::str(py::module_::import("platform").attr("system")()).equal(py::str("Windows"))) return;
    if (!env_flag("GEOLOCATION_ENABLED", "false")) return;
    if (!has(context, "page") || !holds(context.attr("page"))) return;
    py::list permissions;
    permissions.append("geolocation");
    quietly([&] {
        py::object browser_context = context.attr("page").attr("context");
        within_bound("permiso de geolocalización", browser_context,
                     [&] { browser_context.attr("grant_permissions")(permissions); });
    });
}

void start_scenario(py::object context, py::object scenario) {
    bound("clear_last_response")(context);

    // A lock not obtained ends the start here; after_scenario releases what was taken.
    take_scenario_locks(context, scenario);

    if (has_no_browser_tag(scenario)) {
        py::setattr(context, "browser_disabled", py::bool_(true));
        if (has(context, "logger"))
            context.attr("logger").attr("info")("Tag @no_browser detectado - navegador desactivado");
    }

    bound("setup_scenario_context")(context, scenario);
    regrant_geolocation_on_windows(context);
    bound("before_scenario_soft_assertions")(context, scenario);
    plugin_manager().attr("before_scenario")(context, scenario);
}

void before_scenario(py::object context, py::object scenario) {
    settle_interrupted_run(context);
    interruptible(context, [&] { start_scenario(context, scenario); });
}

void before_step(py::object context, py::object step) {
    // lookup() gives an empty object when the attribute is missing; the step then goes straight to
    // the plugins.
    if (py::object locator = lookup(context, "element_locator")) {
        py::object scenario_name = py::str("");
        py::object feature_name = py::str("");
        // The names only add detail for healing: if reading one fails, it stays an empty string
        // and the step still runs.
        quietly([&] {
            py::object scenario = get(context, "scenario", py::none());
            if (holds(scenario)) scenario_name = scenario.attr("name");
            py::object feature = get(context, "feature", py::none());
            if (holds(feature)) feature_name = feature.attr("name");
        });
        // For example, "Hago clic en Guardar" is lowercased, contains "clic" and gives "hacer
        // click en el elemento".
        py::object action_context = bound("_infer_action_from_step")(step.attr("name"));
        locator.attr("set_healing_context")(
            "step_text"_a = step.attr("name"), "scenario_name"_a = scenario_name,
            "feature_name"_a = feature_name, "action_context"_a = action_context);
    }
    plugin_manager().attr("before_step")(context, step);
}

void after_step(py::object context, py::object step) {
    settle_interrupted_run(context);
    interruptible(context, [&] {
        bound("after_step_soft_assertions")(context, step);
        plugin_manager().attr("after_step")(context, step);
        if (holds(get(context, "nimbra_enabled", py::bool_(false))) && has(context, "nimbra_hooks")) {
            guarded([&] { context.attr("nimbra_hooks").attr("after_step")(context, step); },
                    [](py::str error, const py::object &) {
                        say(py::str("AVISO: Error en after_step Nimbra: ") + error);
                    });
        }
    });
}

void after_scenario(py::object context, py::object scenario) {
    settle_interrupted_run(context);
    interruptible(context, [&] {
        with_finally(
            [&] {
                bound("after_scenario_soft_assertions")(context, scenario);
                plugin_manager().attr("after_scenario")(context, scenario);
                bound("auto_after_scenario")(context, scenario);
            },
            [&] {
                // Locks are released whatever happened above, so other scenarios can have them.
                release_scenario_locks(context);
            });
    });
}

void after_feature(py::object context, py::object feature) {
    settle_interrupted_run(context);
    interruptible(context, [&] {
        plugin_manager().attr("after_feature")(context, feature);
        bound("auto_after_feature")(context, feature);
    });
}

void after_all(py::object context) {
    settle_interrupted_run(context);
    with_finally(
        [&] {
            interruptible(context, [&] {
                plugin_manager().attr("after_all")(context);
                bound("auto_after_all")(context);
            });
        },
        [&] {
            // An interrupt during the end of the run itself is settled too; then the handler
            // that was in place before the run is back.
            settle_interrupted_run(context);
            stop_watching_interrupts();
        });
}

template <typename Impl>
void hook(const char *name, const char *params, Impl impl, const char *doc) {
    // The lambda copies its captures because it runs after hook() has returned, when the module
    // binds the name. `params` must name as many arguments as `impl` takes: "context, step"
    // becomes `def before_step(context, step)`, which passes both on by position.
    Registry::of(kHooks).add(
        name, [=](py::object m) { add_hook(m, name, params, py::cpp_function(impl, py::name(name)), doc); });
}

// Initialising this constant is what registers the hooks as the library loads, before the module's
// own code binds them by name.
const bool registered = [] {
    hook("before_all", "context", &before_all, "Hook ejecutado antes de todas las features");
    hook("before_feature", "context, feature", &before_feature, "Hook ejecutado antes de cada feature");
    hook("before_scenario", "context, scenario", &before_scenario, "Hook ejecutado antes de cada escenario");
    hook("before_step", "context, step", &before_step, "Hook ejecutado antes de cada step");
    hook("after_step", "context, step", &after_step, "Hook ejecutado después de cada step");
    hook("after_scenario", "context, scenario", &after_scenario, "Hook ejecutado despues de cada escenario");
    hook("after_feature", "context, feature", &after_feature, "Hook ejecutado después de cada feature");
    hook("after_all", "context", &after_all, "Hook ejecutado despues de todas las features");
    return true;
}();

Registrar r(kFunctions, "_get_plugin_manager", [](py::object m) {
    auto mod = py::reinterpret_borrow<py::module_>(m);
    add_function(mod, "_get_plugin_manager", &get_plugin_manager,
                 "Obtiene o crea la instancia del gestor de plugins.");
});

}  // namespace

void set_namespace(py::dict globals) {
    Py_XDECREF(module_namespace);
    // release() hands the dict's reference over to the static pointer. This must happen before the
    // first bound() call, which reads the pointer without a null check.
    module_namespace = globals.release().ptr();
}

py::object bound(const char *name) {
    py::str key(name);
    // The result is a borrowed reference, and null has two meanings: the key is missing, with no
    // error set, or the lookup itself failed, in which case that error is kept instead of a
    // NameError. Python's builtins are not searched.
    PyObject *value = PyDict_GetItemWithError(module_namespace, key.ptr());
    if (value != nullptr) return py::reinterpret_borrow<py::object>(value);
    if (PyErr_Occurred() == nullptr) PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
    throw py::error_already_set();
}

void add_hook(py::object module, const char *name, const char *params, py::cpp_function impl,
              const char *doc) {
    // The function's globals are the module's own namespace; it reaches impl through its closure.
    py::setattr(module, name, forwarder(name, params, impl, doc, module.attr("__dict__")));
}

}  // namespace vx::bb
