#include "common/browser_watch.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/processes.hpp"
#include "common/py.hpp"

namespace vx {
namespace {

using Clock = std::chrono::steady_clock;

// The page timeout of a call whose driver no run of the framework launched a browser on.
constexpr double kDefaultPageTimeoutMs = 30000.0;
// How often the watch looks: the bounds are seconds, so a tenth of one is precise enough.
constexpr std::chrono::milliseconds kTick{100};
// How long a browser that is working on a call past its bound is watched before the next look. A
// browser that the system keeps stopped most of the time still runs within that time.
constexpr std::chrono::seconds kWindow{2};
// A working browser is waited for until the call has lasted four bounds, and at least this long.
constexpr std::chrono::seconds kShortestCeiling{30};

// One framework call under way.
struct Call {
    std::uint64_t id = 0;
    Clock::time_point start;
    Clock::duration bound{};
    Clock::time_point next_look;  // when the watch looks at the call again
    long driver = 0;              // the driver behind the call's target; 0 when it cannot be told
    std::vector<long> browsers;   // the framework's browser behind the target; empty when not known
    std::uint64_t cpu = 0;        // the CPU time of the browsers behind the call at the last look
    bool sampled = false;
    bool browsers_ended = false;
    bool driver_ended = false;
    bool done = false;  // the watch has nothing more to do for it
};

// A driver the framework launched a browser on: the page timeout of that run's settings, and the
// processes of each browser it launched there, by the browser's guid.
struct Driver {
    long pid = 0;
    double page_timeout_ms = kDefaultPageTimeoutMs;
    std::vector<std::pair<std::string, std::vector<long>>> browsers;
};

// What the watch knows, shared by the three modules (each has its own copy of this code, so the
// state lives behind a capsule on the package module). Never freed: the thread outlives every
// Python object at exit. Arming and disarming a call only write it under an uncontended lock: the
// watch looks every tick, so a browser call costs no system call and no thread switch.
struct WatchState {
    std::mutex mutex;
    std::uint64_t last = 0;  // the newest call's number
    std::vector<Call> calls;
    std::vector<Driver> drivers;
    long watcher_pid = 0;    // the process whose thread watches (a forked child needs its own)
    long unwatched_pid = 0;  // the process in which the thread could not start
};

constexpr const char *kCapsule = "vornex_framework._browser_watch";

// Node keeps no timer longer than this many milliseconds.
constexpr double kLongestTimer = 2147483647.0;

Clock::duration from_ms(double ms) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms));
}

// The bound of a call: the time the user allows one page action, and never under 2 s, so that a
// slow but healthy browser on a loaded machine is left alone.
double call_bound_ms(double page_timeout_ms) { return std::clamp(page_timeout_ms, 2000.0, kLongestTimer); }
// The bound within which a reused page's renderer must answer (a healthy page answers in a few
// milliseconds).
double probe_bound_ms(double page_timeout_ms) { return std::clamp(page_timeout_ms, 500.0, 2000.0); }

// The browser processes behind a call: the framework's browser while it still runs on the call's
// driver, else the driver's browsers that the framework did not launch.
std::vector<long> behind(const Call &call, const std::vector<long> &claimed) {
    std::vector<long> pids;
    if (!call.browsers.empty()) {
        for (long pid : call.browsers)
            if (proc::child_of(pid, call.driver)) pids.push_back(pid);
        return pids;
    }
    for (long pid : proc::browsers_of({call.driver}))
        if (std::ranges::find(claimed, pid) == claimed.end()) pids.push_back(pid);
    return pids;
}

// One look at a call that is due: the first takes the CPU time of the browsers behind it; past
// the bound, a browser that gained none since the last look, or that is past the ceiling, is
// ended; should the call still wait one more bound, its driver is ended too.
void look(Call &call, const std::vector<long> &claimed) {
    const Clock::time_point now = Clock::now();
    if (call.driver == 0) {  // nothing of it can be told: it waits as Playwright waits
        call.done = true;
        return;
    }
    if (call.browsers_ended) {
        if (proc::own_child_alive(call.driver)) proc::kill_all({call.driver});
        call.driver_ended = true;
        call.done = true;
        return;
    }
    const std::vector<long> pids = behind(call, claimed);
    std::uint64_t cpu = 0;
    for (long pid : pids) cpu += proc::cpu_time_ns(pid);
    if (!call.sampled) {
        call.sampled = true;
        call.cpu = cpu;
        call.next_look = std::max(call.start + call.bound, now + kWindow);
        return;
    }
    const Clock::time_point ceiling =
        call.start + std::max<Clock::duration>(4 * call.bound,
                                               std::chrono::duration_cast<Clock::duration>(kShortestCeiling));
    if (cpu > call.cpu && now < ceiling) {  // slow, but working on it
        call.cpu = cpu;
        call.next_look = now + kWindow;
        return;
    }
    proc::kill_all(pids);
    call.browsers_ended = true;
    call.next_look = now + call.bound;
}

[[noreturn]] void watch(WatchState *s) {
    for (;;) {
        std::this_thread::sleep_for(kTick);
        std::vector<Call> due;
        std::vector<long> claimed;
        {
            std::scoped_lock lock(s->mutex);
            const Clock::time_point now = Clock::now();
            for (const Call &call : s->calls)
                if (!call.done && now >= call.next_look) due.push_back(call);
            if (due.empty()) continue;
            for (const Driver &driver : s->drivers)
                for (const auto &browser : driver.browsers)
                    claimed.insert(claimed.end(), browser.second.begin(), browser.second.end());
        }
        // The looks read /proc and may signal: outside the lock, so that no call waits for them.
        for (Call &call : due) look(call, claimed);
        std::scoped_lock lock(s->mutex);
        for (const Call &looked : due)
            for (Call &call : s->calls)
                if (call.id == looked.id) call = looked;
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

// What the target of a call tells of its driver without a round trip.
struct Target {
    long driver = 0;     // its driver's process, 0 when it cannot be told
    bool ended = false;  // that driver has ended
};

// Read through Playwright's private attributes, under a guard: an object of another kind (a
// stand-in of a test) tells nothing, and its calls are made as they come.
Target resolve(py::handle obj) {
    Target target;
    if (obj.is_none()) return target;
    bool closed = false;
    quietly([&] {
        py::object connection = obj.attr("_impl_obj").attr("_connection");
        py::object transport = connection.attr("_transport");
        // The connection failed (the driver's pipe closed) or was shut down.
        py::object failed = get(transport, "on_error_future");
        closed = !get(connection, "_closed_error").is_none() ||
                 (!failed.is_none() && holds(failed.attr("done")()));
        py::object process = get(transport, "_proc");
        if (!process.is_none()) target.driver = process.attr("pid").cast<long>();
    });
    target.ended = closed || (target.driver > 0 && !proc::own_child_alive(target.driver));
    return target;
}

// The guid of the browser behind a page, context or browser; empty when it has none (a persistent
// context) or cannot be told.
std::string browser_guid(py::handle obj) {
    std::string guid;
    quietly([&] {
        const std::string kind = type_name(obj);
        py::object browser;
        if (kind == "Browser")
            browser = py::reinterpret_borrow<py::object>(obj);
        else if (kind == "BrowserContext")
            browser = obj.attr("browser");
        else if (kind == "Page")
            browser = obj.attr("context").attr("browser");
        if (browser && !browser.is_none())
            guid = py::str(browser.attr("_impl_obj").attr("_guid")).cast<std::string>();
    });
    return guid;
}

// The page timeout of the run that launched a browser on `driver`.
double page_timeout_of(WatchState *s, long driver) {
    std::scoped_lock lock(s->mutex);
    for (const Driver &known : s->drivers)
        if (known.pid == driver) return known.page_timeout_ms;
    return kDefaultPageTimeoutMs;
}

// Watches one call while it lives, unless the watch cannot run in this process.
class Armed {
public:
    // The call's bound and the browser processes behind it come from what the launch on its driver
    // noted (see launch_browser).
    Armed(WatchState *s, const Target &target, const std::string &browser) : s_(s) {
        std::scoped_lock lock(s_->mutex);
        const long self = static_cast<long>(getpid());
        if (s_->watcher_pid != self && s_->unwatched_pid != self) {
            try {
                std::thread(watch, s_).detach();
                s_->watcher_pid = self;
                s_->calls.clear();  // a forked child's copy of its parent's calls
            } catch (const std::system_error &e) {
                s_->unwatched_pid = self;
                start_failure_ = e.what();
            }
        }
        if (s_->unwatched_pid == self) return;
        Call call;
        call.id = id_ = ++s_->last;
        call.start = Clock::now();
        call.next_look = call.start + kTick;
        call.driver = target.driver;
        double page_timeout_ms = kDefaultPageTimeoutMs;
        for (const Driver &known : s_->drivers) {
            if (known.pid != target.driver) continue;
            page_timeout_ms = known.page_timeout_ms;
            for (const auto &noted : known.browsers)
                if (!browser.empty() && noted.first == browser) call.browsers = noted.second;
        }
        call.bound = from_ms(call_bound_ms(page_timeout_ms));
        s_->calls.push_back(std::move(call));
    }
    ~Armed() { disarm(); }
    Armed(const Armed &) = delete;
    Armed &operator=(const Armed &) = delete;

    // Why the watch could not start, when this call found that out; empty otherwise.
    const std::string &start_failure() const { return start_failure_; }

    // Ends the watch of this call (once); tells what the watch ended for it.
    std::pair<bool, bool> disarm() {
        if (id_ == 0) return {ended_browsers_, ended_driver_};
        std::scoped_lock lock(s_->mutex);
        for (auto it = s_->calls.begin(); it != s_->calls.end(); ++it) {
            if (it->id != id_) continue;
            ended_browsers_ = it->browsers_ended;
            ended_driver_ = it->driver_ended;
            s_->calls.erase(it);
            break;
        }
        id_ = 0;
        return {ended_browsers_, ended_driver_};
    }

private:
    WatchState *s_;
    std::uint64_t id_ = 0;
    bool ended_browsers_ = false;
    bool ended_driver_ = false;
    std::string start_failure_;
};

// Playwright's own error for a call to a browser that is gone, so that every caller treats it as
// such (relaunch, or the close that has nothing left to close); `cause` is the error it replaces.
[[noreturn]] void raise_driver_ended(const py::object &cause) {
    const char *const text = "El driver de Playwright terminó: no se le puede pedir nada más";
    py::object error_type;
    quietly([&] { error_type = py::module_::import("playwright._impl._errors").attr("TargetClosedError"); });
    if (!error_type) throw std::runtime_error(text);
    py::object error = error_type(py::str(text));
    if (cause && !cause.is_none()) PyException_SetCause(error.ptr(), cause.inc_ref().ptr());
    PyErr_SetObject(error_type.ptr(), error.ptr());
    throw py::error_already_set();
}

double milliseconds(py::handle value, double fallback) {
    double ms = fallback;
    quietly([&] { ms = py::float_(py::reinterpret_borrow<py::object>(value)).cast<double>(); });
    return std::isfinite(ms) && ms > 0 ? ms : fallback;
}

void run_bounded(const char *what, py::handle target_object, const Target &target,
                 const std::function<void()> &body) {
    if (target.ended) raise_driver_ended(py::object());
    const Clock::time_point start = Clock::now();
    auto report = [&] {
        const double waited = std::chrono::duration<double>(Clock::now() - start).count();
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", waited);
        // After an interrupt the run ends: nothing is relaunched.
        const char *done =
            interrupted() ? "; se terminan sus procesos" : "; se terminan sus procesos para relanzarlo";
        say(cat({py::str("AVISO: El navegador no respondió en "), py::str(seconds), py::str(" s ("),
                 py::str(what), py::str(")"), py::str(done)}));
    };
    WatchState *s = state();
    Armed armed(s, target, browser_guid(target_object));
    if (!armed.start_failure().empty())
        quietly([&] {
            say(cat({py::str("AVISO: No se pudo iniciar la vigilancia del navegador ("),
                     py::str(armed.start_failure()),
                     py::str("); sus llamadas quedan sin límite de tiempo en esta ejecución")}));
        });
    try {
        body();
    } catch (py::error_already_set &e) {
        // An interrupt passes as it came; the browser's error of an ended call first gets its line,
        // whose own print may not replace it.
        if (!is_ordinary(e)) throw;
        const auto [browsers, driver] = armed.disarm();
        if (browsers || driver) quietly(report);
        // The driver's end shows as whatever the pending call met (a closed connection): it is a
        // closed browser for every caller, and no later call may be made to that driver.
        if (driver || (target.driver > 0 && driver_ended(target_object))) raise_driver_ended(e.value());
        throw;
    }
    const auto [browsers, driver] = armed.disarm();
    if (browsers || driver) report();
}

}  // namespace

void within_bound(const char *what, py::handle target, const std::function<void()> &body) {
    run_bounded(what, target, resolve(target), body);
}

void check_driver(py::handle target) {
    if (resolve(target).ended) raise_driver_ended(py::object());
}

py::object launch_browser(py::handle playwright, py::handle page_timeout_ms,
                          const std::function<py::object()> &launch) {
    const Target driver = resolve(playwright);
    if (driver.ended) raise_driver_ended(py::object());
    std::vector<long> before;
    if (driver.driver > 0) before = proc::browsers_of({driver.driver});
    py::object browser = launch();
    if (driver.driver == 0) return browser;

    std::vector<long> started;
    for (long pid : proc::browsers_of({driver.driver}))
        if (std::ranges::find(before, pid) == before.end()) started.push_back(pid);
    const std::string guid = browser_guid(browser);
    const double timeout = milliseconds(page_timeout_ms, kDefaultPageTimeoutMs);
    WatchState *s = state();
    std::scoped_lock lock(s->mutex);
    // Drivers that ended are forgotten, so that a new process with the same number starts afresh.
    std::erase_if(s->drivers, [](const Driver &known) { return !proc::own_child_alive(known.pid); });
    auto known = std::ranges::find_if(s->drivers, [&](const Driver &d) { return d.pid == driver.driver; });
    if (known == s->drivers.end()) {
        s->drivers.push_back(Driver{driver.driver, timeout, {}});
        known = s->drivers.end() - 1;
    }
    known->page_timeout_ms = timeout;
    // Browsers of that driver that ended are forgotten too: their numbers may come back.
    std::erase_if(known->browsers, [&](const auto &noted) {
        return std::ranges::none_of(noted.second,
                                    [&](long pid) { return proc::child_of(pid, driver.driver); });
    });
    if (!guid.empty() && !started.empty()) known->browsers.emplace_back(guid, std::move(started));
    return browser;
}

void probe_renderer(py::handle page) {
    const Target target = resolve(page);
    const double page_timeout = page_timeout_of(state(), target.driver);
    py::dict options;
    options["timeout"] = probe_bound_ms(page_timeout);
    options["polling"] = 100;  // no animation frame: a page in the background gets none
    run_bounded("comprobación de la página", page, target,
                [&] { page.attr("wait_for_function")("true", **options); });
}

bool driver_ended(py::handle playwright) { return resolve(playwright).ended; }

}  // namespace vx
