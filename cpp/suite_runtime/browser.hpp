#pragma once
// Shared by the browser factory's files: settings access, argument checks and the launch flag
// list that setup_playwright hands to the browser type.
#include "common/browser_watch.hpp"
#include "suite_runtime/suite_runtime.hpp"

#include <string>
#include <utility>

namespace vx::sr {

// self.config[key]: every browser setting is read without a fallback unless said otherwise.
inline py::object setting(py::handle self, const char *key) { return self.attr("config")[py::str(key)]; }
// self.config.get(key, dflt)
inline py::object setting_or(py::handle self, const char *key, py::handle dflt) {
    return self.attr("config").attr("get")(key, dflt);
}

// Refuses anything but a mapping or None with a TypeError naming the argument.
void require_mapping_or_none(py::handle value, const char *arg);

// The ordered launch flags of one launch, rebuilt from the settings at every call.
py::list launch_flags(py::object self);

// Chromium keeps only the last --disable-features switch, and Playwright puts its own list
// before the launch's flags, so a flag of ours would turn Playwright's features back on. Every
// such flag in options["args"] becomes one switch in place of the first, Playwright's features
// first, and options["ignore_default_args"] leaves Playwright's own switch out.
void merge_disabled_features(py::dict &options);

}  // namespace vx::sr
