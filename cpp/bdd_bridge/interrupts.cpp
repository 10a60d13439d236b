// Ctrl-C during a run. Python's own SIGINT handling raises KeyboardInterrupt wherever the main
// thread happens to be, and while a step waits on the browser that is inside the greenlet that
// runs Playwright's event loop: the loop dies there, and every later Playwright call (the hooks'
// page close first) waits for it for ever. The run's own handler instead
// - ends the Playwright drivers of this process and their browsers, so that a pending call fails
//   at once and nothing of the run is left,
// - tells behave that the run is aborted, so that it starts nothing new and ends with its own
//   "ABORTED" report,
// - raises KeyboardInterrupt only where behave code or a step runs (the thread's root
//   greenlet), never inside Playwright's dispatcher.
// The mark it leaves makes every guard of the framework end with KeyboardInterrupt when the
// interrupt came while it ran (inside a browser call the interrupt shows as that call's error),
// and the hook stops the framework's Playwright connection, which closes its event loop: from
// then on every Playwright call, the project's own included, fails at once, and the framework
// makes none. The handler is the run's only where Python's own was in place at its start.
#include "bdd_bridge/bdd_bridge.hpp"

#include <vector>

#include "common/processes.hpp"

namespace py = pybind11;
using namespace pybind11::literals;

namespace vx::bb {
namespace {

// What the watch keeps from before_all to after_all. Never freed: it may outlive the
// interpreter's objects at exit.
struct Watch {
    py::object context = py::none();
    py::object previous = py::none();  // the SIGINT handler that was in place before the run
    py::object handler = py::none();
};
Watch *watch = nullptr;

// The Playwright drivers of this process and the browsers they launched: a browser that hangs
// or was stopped would not notice the driver's end, and would stay behind.
void end_drivers() {
    std::vector<long> doomed = proc::own_drivers();
    if (doomed.empty()) return;  // also where there is no /proc
    // Read before the drivers end: their browsers then belong to another parent.
    for (long browser : proc::browsers_of(doomed)) doomed.push_back(browser);
    proc::kill_all(doomed);
}

// True in the thread's root greenlet; false inside Playwright's dispatcher (or any greenlet
// below the root), where an exception would end the event loop.
bool in_root_greenlet() {
    return py::module_::import("greenlet").attr("getcurrent")().attr("parent").is_none();
}

void on_interrupt(py::object signum, py::object frame) {
    (void)signum;
    (void)frame;
    // First, so that whatever the ended driver makes fail sees it.
    mark_interrupted(true);
    end_drivers();
    if (watch != nullptr && !watch->context.is_none())
        quietly([&] { watch->context.attr("abort")("reason"_a = "KeyboardInterrupt"); });
    if (in_root_greenlet()) {
        PyErr_SetNone(PyExc_KeyboardInterrupt);
        throw py::error_already_set();
    }
}

bool in_main_thread() {
    py::module_ threading = py::module_::import("threading");
    return threading.attr("current_thread")().is(threading.attr("main_thread")());
}

}  // namespace

void watch_interrupts(py::object context) {
    mark_interrupted(false);  // a new run
    // Signal handlers belong to the main thread; a run driven from another thread keeps Python's.
    if (!in_main_thread()) return;
    py::module_ signal = py::module_::import("signal");
    py::object sigint = signal.attr("SIGINT");
    if (watch == nullptr) watch = new Watch();
    py::object current = signal.attr("getsignal")(sigint);
    if (!watch->handler.is_none() && current.is(watch->handler)) {  // a second run set-up
        watch->context = std::move(context);
        return;
    }
    // Ctrl-C stays the project's choice: an ignored SIGINT stays ignored (a job started with `&`
    // by a shell without job control), and a handler of the project's own stays in charge.
    if (!current.is(signal.attr("default_int_handler"))) return;
    watch->context = std::move(context);
    watch->previous = std::move(current);
    watch->handler = py::cpp_function(&on_interrupt, py::name("_on_interrupt"));
    signal.attr("signal")(sigint, watch->handler);
}

void stop_watching_interrupts() {
    if (watch == nullptr || watch->handler.is_none()) return;
    if (in_main_thread()) {
        py::module_ signal = py::module_::import("signal");
        py::object sigint = signal.attr("SIGINT");
        // None: a handler installed outside Python, which cannot be put back from here.
        if (signal.attr("getsignal")(sigint).is(watch->handler) && !watch->previous.is_none())
            signal.attr("signal")(sigint, watch->previous);
    }
    watch->context = py::none();
    watch->previous = py::none();
    watch->handler = py::none();
}

void settle_interrupted_run(py::handle context) {
    if (!interrupted()) return;
    py::object framework_config = get(context, "framework_config");
    if (framework_config.is_none()) return;
    py::object playwright = get(framework_config, "playwright");
    // stop() is Playwright's own shutdown; a second call does nothing.
    if (!playwright.is_none()) quietly([&] { playwright.attr("stop")(); });
}

}  // namespace vx::bb
