#include "common/browser_watch.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

#include "common/processes.hpp"
#include "common/py.hpp"

namespace vx {
namespace {

using Clock = std::chrono::steady_clock;

// What the watch knows, shared by the three modules (each has its own copy of this code, so the
// state lives behind a capsule on the package module). Never freed: the thread outlives every
// Python object at exit. Arming and disarming only write it under an uncontended lock: the watch
// looks every tick, so a browser call costs no system call and no thread switch.
struct WatchState {
    std::mutex mutex;
    std::uint64_t last = 0;   // the newest call's number
    std::uint64_t armed = 0;  // the number of the call under way, 0 when none
    Clock::time_point deadline;
    Clock::duration bound{};
    std::uint64_t fired = 0;          // the last call whose bound passed
    Clock::time_point second;         // when that call, still waiting, ends the drivers too
    std::uint64_t drivers_ended = 0;  // the last call for which the drivers were ended
    long watcher_pid = 0;             // the process whose thread watches (a forked child needs its own)
};

constexpr const char *kCapsule = "vornex_framework._browser_watch";
// How often the watch looks: the bounds are seconds, so a tenth of one is precise enough.
constexpr std::chrono::milliseconds kTick{100};

// Ends the browsers once a call's bound passed, then, when the call still waits one more bound,
// the drivers as well.
[[noreturn]] void watch(WatchState *s) {
    for (;;) {
        std::this_thread::sleep_for(kTick);
        std::unique_lock lock(s->mutex);
        const std::uint64_t call = s->armed;
        const Clock::time_point now = Clock::now();
        if (call == 0 || now < s->deadline) continue;
        if (s->fired != call) {
            s->fired = call;
            s->second = now + s->bound;
            lock.unlock();
            proc::kill_all(proc::browsers_of(proc::own_drivers()));
        } else if (s->drivers_ended != call && now >= s->second) {
            s->drivers_ended = call;
            lock.unlock();
            const std::vector<long> drivers = proc::own_drivers();
            proc::kill_all(proc::browsers_of(drivers));
            proc::kill_all(drivers);
        }
    }
}

WatchState *state() {
    static WatchState *cached = nullptr;
    if (cached == nullptr) {
        py::module_ package = py::module_::import("vornex_framework");
        py::object capsule = get(package, "_browser_watch");
        if (capsule.is_none()) {
            capsule = py::capsule(new WatchState(), kCapsule);
            py::setattr(package, "_browser_watch", capsule);
        }
        auto *found = static_cast<WatchState *>(PyCapsule_GetPointer(capsule.ptr(), kCapsule));
        if (found == nullptr) throw py::error_already_set();
        cached = found;
    }
    return cached;
}

// Arms the watch for one call and puts back the call around it (if any) when it ends.
class Armed {
public:
    Armed(WatchState *s, double bound_ms) : s_(s) {
        const auto bound =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(bound_ms));
        std::scoped_lock lock(s_->mutex);
        const long self = static_cast<long>(getpid());
        if (s_->watcher_pid != self) {
            std::thread(watch, s_).detach();
            s_->watcher_pid = self;
        }
        outer_ = s_->armed;
        outer_deadline_ = s_->deadline;
        outer_bound_ = s_->bound;
        call_ = ++s_->last;
        s_->armed = call_;
        s_->bound = bound;
        s_->deadline = Clock::now() + bound;
    }
    ~Armed() { disarm(); }
    Armed(const Armed &) = delete;
    Armed &operator=(const Armed &) = delete;

    // Ends the watch of this call (once) and tells whether its bound passed.
    bool disarm() {
        std::scoped_lock lock(s_->mutex);
        if (!disarmed_) {
            s_->armed = outer_;
            s_->deadline = outer_deadline_;
            s_->bound = outer_bound_;
            disarmed_ = true;
        }
        return s_->fired == call_;
    }

private:
    WatchState *s_;
    std::uint64_t call_ = 0;
    std::uint64_t outer_ = 0;
    Clock::time_point outer_deadline_;
    Clock::duration outer_bound_{};
    bool disarmed_ = false;
};

// The driver process behind an object of Playwright's sync API, 0 when it cannot be told (an
// object of another kind, a stand-in of a test).
long driver_pid_of(py::handle playwright_object) {
    long pid = 0;
    if (playwright_object.is_none()) return pid;
    quietly([&] {
        py::object process =
            playwright_object.attr("_impl_obj").attr("_connection").attr("_transport").attr("_proc");
        if (!process.is_none()) pid = process.attr("pid").cast<long>();
    });
    return pid;
}

// Playwright's own error for a call to a browser that is gone, so that every caller treats it as
// such (relaunch, or the close that has nothing left to close).
[[noreturn]] void raise_driver_ended() {
    const char *const text = "El driver de Playwright terminó: no se le puede pedir nada más";
    py::object error_type;
    quietly([&] { error_type = py::module_::import("playwright._impl._errors").attr("TargetClosedError"); });
    if (!error_type) throw std::runtime_error(text);
    PyErr_SetObject(error_type.ptr(), py::str(text).ptr());
    throw py::error_already_set();
}

double milliseconds(py::handle value, double fallback) {
    double ms = fallback;
    quietly([&] { ms = py::float_(py::reinterpret_borrow<py::object>(value)).cast<double>(); });
    return std::isfinite(ms) && ms > 0 ? ms : fallback;
}

// Node keeps no timer longer than this many milliseconds.
constexpr double kLongestTimer = 2147483647.0;

}  // namespace

double call_bound_ms(py::handle page_timeout_ms) {
    return std::clamp(milliseconds(page_timeout_ms, 30000.0), 2000.0, kLongestTimer);
}

double probe_bound_ms(py::handle page_timeout_ms) {
    return std::clamp(milliseconds(page_timeout_ms, 30000.0), 500.0, 2000.0);
}

py::object page_timeout_from_environment() {
    py::object timeout = py::int_(30000);
    quietly([&] { timeout = py::int_(env_get("TIMEOUT", "30000")); });
    return timeout;
}

void within_bound(const char *what, double bound_ms, py::handle target, const std::function<void()> &body) {
    if (driver_ended(target)) raise_driver_ended();
    const Clock::time_point start = Clock::now();
    auto report = [&] {
        const double waited = std::chrono::duration<double>(Clock::now() - start).count();
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", waited);
        say(cat({py::str("AVISO: El navegador no respondió en "), py::str(seconds), py::str(" s ("),
                 py::str(what), py::str("); se terminan sus procesos para relanzarlo")}));
    };
    Armed armed(state(), bound_ms);
    try {
        body();
    } catch (py::error_already_set &e) {
        // An interrupt passes as it came; the browser's error of an ended call first gets its line,
        // whose own print may not replace it.
        if (is_ordinary(e) && armed.disarm()) quietly(report);
        throw;
    }
    if (armed.disarm()) report();
}

void probe_renderer(py::handle page, double probe_ms, double bound_ms) {
    py::dict options;
    options["timeout"] = probe_ms;
    options["polling"] = 100;  // no animation frame: a page in the background gets none
    within_bound("comprobación de la página", bound_ms, page,
                 [&] { page.attr("wait_for_function")("true", **options); });
}

bool driver_ended(py::handle playwright) {
    const long pid = driver_pid_of(playwright);
    return pid > 0 && !proc::own_child_alive(pid);
}

}  // namespace vx
