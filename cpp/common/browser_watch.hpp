#pragma once
// Bounds on the framework's own browser calls. A browser whose main process stopped answering
// (hung, or stopped with SIGSTOP) leaves Playwright's calls that the browser process answers (a
// new page, a close, a context's cookies) waiting for ever. One watch for the run, a thread that
// never touches Python, keeps the deadline of the call under way: when it passes, the watch ends
// the browsers that this process's own Playwright drivers launched, so that the pending call
// fails at once and the next scenario relaunches; should the call still wait one more bound, it
// ends those drivers too, which fails every pending call. The three extension modules share the
// one watch through the package module.
#include <pybind11/pybind11.h>

#include <functional>
#include <type_traits>

namespace vx {
namespace py = pybind11;

// The bound of a framework browser call, in milliseconds, from the page timeout (milliseconds):
// the time the user allows one page action, and never under 2 s, so that a slow but healthy
// browser on a loaded machine is left alone.
double call_bound_ms(py::handle page_timeout_ms);
// The bound within which a reused page's renderer must answer, in milliseconds: the page timeout,
// kept between 0.5 and 2 s (a healthy page answers in a few milliseconds).
double probe_bound_ms(py::handle page_timeout_ms);
// The page timeout the settings give (TIMEOUT, 30000 when unset or not a number), for code that
// has no settings object at hand.
py::object page_timeout_from_environment();

// Runs body, a browser call of the framework on `target` (the Playwright page, context or browser
// it asks) that `what` names (Spanish, e.g. "cierre de la página"), under the run's watch with
// the bound `bound_ms`. When the bound passed, one console line "AVISO: El navegador no respondió
// a <what> en <N> s; ..." is printed once body returned or raised; body's error, if any, then
// propagates as it came. When the driver behind `target` has ended, body does not run (the call
// would spin for ever): Playwright's closed-target error is raised instead, as a call to a closed
// browser raises it.
void within_bound(const char *what, double bound_ms, py::handle target, const std::function<void()> &body);

// The same for a call whose result is wanted: returns what body returns (None for nothing).
template <typename Body>
py::object within_bound_value(const char *what, double bound_ms, py::handle target, Body &&body) {
    py::object result = py::none();
    within_bound(what, bound_ms, target, [&] {
        if constexpr (std::is_void_v<decltype(body())>)
            body();
        else
            result = body();
    });
    return result;
}

// Asks the page's renderer to answer within `probe_ms`, under the watch with `bound_ms`; raises
// Playwright's error when it does not. What Playwright tells without a round trip (the address,
// the closed flag, the browser's connected flag) is what it last heard: a browser killed since
// then still shows as it was until the driver's notice is read, during the next call; a renderer
// that crashed leaves its page open at "about:blank" while the browser still answers for its
// context; a script that never yields leaves the renderer answering nothing. The driver keeps
// this call's time, so a stopped browser makes it fail at `probe_ms` too.
void probe_renderer(py::handle page, double probe_ms, double bound_ms);

// True when the driver behind a Playwright object (`sync_playwright().start()`, or any browser,
// context or page it made) has ended: its process is gone. Every call to it would then wait for ever, so none
// may be made. False when that cannot be told.
bool driver_ended(py::handle playwright);

}  // namespace vx
