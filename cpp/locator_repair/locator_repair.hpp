#pragma once
// Shared by the source files of locator_repair: the module's name, the registry key of
// LocatorRepair's operations, and the small helpers several operations use.
#include "common/browser_watch.hpp"
#include "common/py.hpp"
#include "common/registry.hpp"

#include <string>
#include <utility>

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

// A read of the live page (its title, markup, matches), under the run's browser watch; returns
// what body returns.
template <typename Body>
py::object page_read(py::handle page, Body &&body) {
    return within_bound_value("lectura de la página para la reparación", page, std::forward<Body>(body));
}

// True when the page's renderer answers within a short bound. A page that does not (busy, crashed,
// or of a browser that stopped) cannot be read for a prompt nor verify a suggestion, and healing
// ends: this logs the one line that says so. When the page's driver has ended, Playwright's
// closed-target error propagates instead: the step's own next call to that driver would spin for
// ever, so the step must fail with it.
bool page_answers(py::handle page);

}  // namespace vx::lr
