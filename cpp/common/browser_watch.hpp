#pragma once
// Bounds on the framework's own browser calls. A browser whose main process stopped answering
// (hung, or stopped with SIGSTOP) leaves Playwright's calls that the browser answers (a new page,
// a close, a context's cookies) waiting for ever, and a call to a Playwright driver that has ended
// spins for ever. So every framework call is first checked for an ended driver, and runs under
// one watch for the run: a thread that never touches Python and keeps one entry per call under
// way, with its own deadline and the browser behind it.
//
// Past a call's bound, the watch looks at that browser's main process: one that gained CPU time
// since the last look is slow but working and is waited for, two seconds at a time, up to a ceiling
// of four bounds (at least 30 s) from the call's start; one that gained none is not working on the
// call and is ended (SIGKILL), so that the call fails with Playwright's closed-target error and
// the next scenario relaunches. Only the browser behind the call is ended: the one the framework
// launched when the call is on it, otherwise the browsers of the call's own driver that the
// framework did not launch. Should the call still wait one more bound, its own driver is ended
// too. The call then prints one line, "AVISO: El navegador no respondió en <N> s (<what>); se
// terminan sus procesos para relanzarlo" (after an interrupt, without "para relanzarlo": nothing is
// relaunched then). The three extension modules share the one watch through the package module.
#include <pybind11/pybind11.h>

#include <functional>
#include <type_traits>

namespace vx {
namespace py = pybind11;

// Runs body, a browser call of the framework on `target` (the Playwright page, context or browser
// it asks) that `what` names (Spanish, e.g. "cierre de la página"), under the run's watch. Its
// bound is the page timeout of the settings of the run that launched the browser (see
// launch_browser), never under 2 s; 30 s for a target of another driver. When the driver behind
// `target` has ended, body does not run (the call would spin for ever): Playwright's closed-target
// error is raised instead, as a call to a closed browser raises it; an error of body that comes
// from the driver's end becomes that error too, so that every caller takes it for a closed
// browser. When the watch ended the browser or its driver, the console line above is printed once
// body returned or raised; body's error, if any, then propagates.
void within_bound(const char *what, py::handle target, const std::function<void()> &body);

// The same for a call whose result is wanted: returns what body returns (None for nothing).
template <typename Body>
py::object within_bound_value(const char *what, py::handle target, Body &&body) {
    py::object result = py::none();
    within_bound(what, target, [&] {
        if constexpr (std::is_void_v<decltype(body())>)
            body();
        else
            result = body();
    });
    return result;
}

// Raises Playwright's closed-target error when the driver behind `target` has ended; for the
// calls whose time the driver keeps itself (a launch).
void check_driver(py::handle target);

// Launches the run's browser with `launch` on the driver `playwright`, and notes which of that
// driver's browser processes it started and the page timeout (milliseconds, from the run's
// settings) that bounds the calls to that driver. Returns the browser.
py::object launch_browser(py::handle playwright, py::handle page_timeout_ms,
                          const std::function<py::object()> &launch);

// Asks the page's renderer to answer within a short bound (the page timeout kept between 0.5 and
// 2 s), under the watch; raises Playwright's error when it does not. What Playwright tells without
// a round trip (the address, the closed flag, the browser's connected flag) is what it last heard:
// a browser killed since then still shows as it was until the driver's notice is read, during the
// next call; a renderer that crashed leaves its page open at "about:blank" while the browser still
// answers for its context; a script that never yields leaves the renderer answering nothing. The
// driver keeps this call's time, so a stopped browser makes it fail at that bound too.
void probe_renderer(py::handle page);

// True when the driver behind a Playwright object (`sync_playwright().start()`, or any browser,
// context or page it made) has ended: its process is gone, or its connection closed (Playwright
// then answers the first call with "Connection closed while reading from the driver" and spins in
// every later one). Every call to it would then wait for ever, so none may be made. False when
// that cannot be told.
bool driver_ended(py::handle playwright);

}  // namespace vx
