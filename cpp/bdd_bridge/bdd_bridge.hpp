#pragma once
#include "common/py.hpp"
#include "common/registry.hpp"

namespace vx::bb {

inline constexpr const char *kModule = "vornex_framework.bdd_bridge";
// Registry keys: behave's hooks, and the module's other functions.
inline constexpr const char *kHooks = "bdd_bridge.hooks";
inline constexpr const char *kFunctions = "bdd_bridge";

// The module's namespace: the globals of its functions, kept by them as a Python module's
// functions keep theirs, so they go on working when the module leaves sys.modules.
void set_namespace(py::dict globals);
// A name of the module's namespace (an import, a hook, an internal function), looked up when used
// so that a project or a test can replace it; a missing one raises NameError as in Python.
py::object bound(const char *name);

// Binds `impl` on the module as a plain Python function `name(params)` that forwards to it: behave
// users set attributes such as `capture` on the hooks they import, which a builtin refuses.
void add_hook(py::object module, const char *name, const char *params, py::cpp_function impl,
              const char *doc);

// Ctrl-C during a run (interrupts.cpp): before_all installs the run's SIGINT handler, after_all
// puts the previous one back, and every hook that may run after an interrupt first settles it:
// once behave's run is aborted, the framework's Playwright connection is stopped, so that no
// Playwright call can wait for a driver that is gone.
void watch_interrupts(py::object context);
void stop_watching_interrupts();
void settle_interrupted_run(py::handle context);

}  // namespace vx::bb
