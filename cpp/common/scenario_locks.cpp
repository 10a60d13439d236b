/*
 * Turns the lock names of a scenario into held locks by driving the Python lock manager, and keeps
 * that manager on the run context between taking and releasing. The take step stores the manager
 * before asking it for locks, so the release step still finds it after a failed acquisition.
 * Release returns early when no manager is stored.
 */
#include "common/scenario_locks.hpp"

#include "common/py.hpp"

namespace vx {

namespace {

const char *const kLocksModule = "vornex_framework.core.resource_lock_manager";
const char *const kManager = "_resource_lock_manager";

[[noreturn]] void raise_exception(const py::str &message) {
    PyErr_SetObject(PyExc_Exception, message.ptr());
    throw py::error_already_set();
}

}  // namespace

py::str lock_error_message(py::handle scenario) {
    return py::str("ERROR: No se pudieron adquirir los locks de recurso del escenario '") +
           py::str(scenario.attr("name")) +
           py::str("'. Revisa LOCK_TIMEOUT o los escenarios que mantienen el recurso ocupado.");
}

void take_scenario_locks(py::handle context, py::handle scenario) {
    // Imported at every call, as a project may replace the module's names.
    py::object lock_manager_type = from_import(kLocksModule, "ResourceLockManager");
    py::object extract_lock_names = from_import(kLocksModule, "extract_lock_names");
    if (!holds(extract_lock_names(scenario))) return;
    py::setattr(context, kManager, lock_manager_type(py::arg("logger") = get(context, "logger", py::none())));
    py::object acquired = context.attr(kManager).attr("acquire_for_scenario")(scenario);
    if (!holds(acquired)) raise_exception(lock_error_message(scenario));
}

void release_scenario_locks(py::handle context) {
    py::object manager = get(context, kManager, py::none());
    if (manager.is_none()) return;
    manager.attr("release_all")();
    // Reached only when release_all did not raise; after an error the context keeps the manager,
    // so another release can call it again.
    py::setattr(context, kManager, py::none());
}

}  // namespace vx
