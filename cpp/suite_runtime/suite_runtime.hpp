#pragma once
#include "common/py.hpp"
#include "common/registry.hpp"

namespace vx::sr {

inline constexpr const char *kModule = "vornex_framework.core.suite_runtime";
inline constexpr const char *kPackageLogger = "vornex_framework";
// Registry keys: module-level functions, and the operations of FrameworkConfig.
inline constexpr const char *kFunctions = "suite_runtime";
inline constexpr const char *kConfigMethods = "suite_runtime.FrameworkConfig";

// A name the module bound at import (sync_playwright, load_dotenv, Path, ...).
inline py::object bound(const char *name) { return module_attr(kModule, name); }

}  // namespace vx::sr
