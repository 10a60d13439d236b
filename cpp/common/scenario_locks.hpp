#pragma once
// The resource locks that a scenario's tags name, taken and released through the package's
// resource-lock manager. A scenario start takes them, and so does the end-of-run re-run of a
// failed scenario, so that both use a named resource only while no other run holds it.
#include <pybind11/pybind11.h>

namespace vx {
namespace py = pybind11;

// When the scenario names locks: a new ResourceLockManager (given the run context's logger) becomes
// the run context's `_resource_lock_manager` and takes the scenario's locks. A lock not obtained
// raises the lock error naming the scenario; the manager stays on the run context for
// release_scenario_locks.
void take_scenario_locks(py::handle context, py::handle scenario);
// The text of the lock error that take_scenario_locks raises for this scenario.
py::str lock_error_message(py::handle scenario);
// Frees the locks of the run context's `_resource_lock_manager`, when there is one, and forgets it.
void release_scenario_locks(py::handle context);

}  // namespace vx
