#pragma once
// Shared by the source files of locator_repair: the module's name, the registry key of
// LocatorRepair's operations, and the small helpers several operations use.
#include "common/py.hpp"
#include "common/registry.hpp"

#include <string>

namespace vx::lr {

inline constexpr const char *kModule = "vornex_framework.core.locator_repair";
// Registry key of the operations of LocatorRepair.
inline constexpr const char *kMethods = "locator_repair.LocatorRepair";

// The two domain texts of the Salesforce platform: its main domain and its Lightning domain.
inline constexpr const char *kSalesforceDomains[] = {"salesforce.com", "lightning.force.com"};

// A line on the module logger ("debug", "info", "warning", "error").
inline void say_log(const char *level, py::handle message) { vx::log(kModule, level, message); }

// True when the lower-cased address contains one of the Salesforce domain texts.
inline bool is_salesforce_address(py::handle url) {
    py::object lowered = py::str(url).attr("lower")();
    for (const char *domain : kSalesforceDomains)
        if (PySequence_Contains(lowered.ptr(), py::str(domain).ptr()) == 1) return true;
    return false;
}

}  // namespace vx::lr
