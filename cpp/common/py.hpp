#pragma once
// Python semantics spoken the way the rest of the code speaks them: presence tests, defaults,
// truth, console lines, logging, environment reads and guards around optional steps.
#include <pybind11/pybind11.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace vx {
namespace py = pybind11;

// hasattr(obj, name): only AttributeError means "absent"; anything else propagates.
bool has(py::handle obj, const char *name);
// obj.name, or a null object when it is absent (AttributeError); anything else propagates. One
// lookup where `has` and then `attr` would make two: on behave's context every read of a name
// that lives in its layers first fails the ordinary lookup and builds an AttributeError.
py::object lookup(py::handle obj, const char *name);
// getattr(obj, name, dflt)
py::object get(py::handle obj, const char *name, py::handle dflt);
inline py::object get(py::handle obj, const char *name) { return get(obj, name, py::none()); }
// bool(obj): the truth test, errors propagate.
bool holds(py::handle obj);

// One console line: one call of Python's print() with the text, looked up in builtins each time
// so that redirection and capture by behave or a test see it.
void say(py::handle line);
inline void say(const std::string &utf8) { say(py::str(utf8)); }

// The os.environ mapping; reads go through it so that python-dotenv, tests and the process agree.
py::object environ();
// os.environ.get(name, dflt)
py::object env_get(const char *name, py::handle dflt);
inline py::object env_get(const char *name, const char *dflt) { return env_get(name, py::str(dflt)); }
// os.environ.get(name, dflt).lower() == "true"
bool env_flag(const char *name, const char *dflt = "false");
// value.lower() == "true" for a str value
bool is_true_text(py::handle value);

// logging.getLogger(name)
py::object logger(const char *name);
// logger.<level>(message)
void log(const char *logger_name, const char *level, py::handle message);

// sys.modules[module].<name>: names a module bound at import are looked up where Python code
// would look them up, so a project or a test can replace them.
py::object module_attr(const char *module, const char *name);

// type(obj).__name__
std::string type_name(py::handle obj);
// Refuses a value that is not a str with a TypeError naming the argument.
void require_str(py::handle value, const char *arg);

// "".join(str(piece) for piece in pieces): console and log lines built the way an f-string
// builds them, so numbers, selectors and error texts print as their plain text.
py::str cat(std::initializer_list<py::handle> pieces);
inline py::str cat(const char *a, py::handle b) { return cat({py::str(a), b}); }
inline py::str cat(const char *a, py::handle b, const char *c) { return cat({py::str(a), b, py::str(c)}); }

// The hook bridge's own SIGINT handler received an interrupt during this run, or a step of the
// end-of-run retry raised KeyboardInterrupt (the package module's `_interrupted`). From then on
// the framework makes no browser call: the handler ended Playwright's driver, and a call to it
// could wait for ever. Other aborts of behave's run (a project's context.abort(), a failed
// before_all) are not interrupts.
bool interrupted();
// Sets or clears that mark: the handler sets it, a new run clears it.
void mark_interrupted(bool value);
// Raises KeyboardInterrupt when an interrupt was received.
void stop_if_interrupted();
// Raises KeyboardInterrupt, with `cause` (when given) as the error it came during.
[[noreturn]] void raise_keyboard_interrupt(const py::object &cause);
// Runs body and tells whether an interrupt came while it ran. When one came and body raised,
// `settle` (when given) runs first, and an ordinary error (inside a browser call the interrupt
// shows as that call's error) is replaced by KeyboardInterrupt, with that error as its context.
bool interrupted_during(const std::function<void()> &body, const std::function<void()> &settle = {});

// from <module> import <name>: a missing name raises the ImportError that statement raises.
py::object from_import(const char *module, const char *name);

// The text of the exception being handled (str(exc)).
py::str error_text(const py::error_already_set &e);
// True for exceptions of the ordinary Exception family.
bool is_ordinary(const py::error_already_set &e);
// The system's words for an OSError ("Permission denied"), its whole text when it has none.
std::string os_error_words(const py::error_already_set &e);

// Runs body; an ordinary error (Exception family, or one of pybind11's own translated errors)
// goes to on_error with its text; BaseException outside that family (KeyboardInterrupt,
// SystemExit, GeneratorExit) propagates. Returns true when body completed. An interrupt received
// while body ran ends the guard with KeyboardInterrupt, whatever body did: inside a browser call
// the interrupt shows as that call's error, which no guard may swallow.
bool guarded(const std::function<void()> &body,
             const std::function<void(py::str error_text, const py::object &exc)> &on_error);
// The same, silent.
bool quietly(const std::function<void()> &body);

// One parameter of a function bound from C++: its name and, when it has one, its default value
// (a null object when it has none).
struct Param {
    std::string name;
    py::object dflt;
};
inline void collect_param(std::vector<Param> &out, const py::arg_v &a) { out.push_back({a.name, a.value}); }
inline void collect_param(std::vector<Param> &out, const py::arg &a) {
    out.push_back({a.name, py::object()});
}

// A plain Python function `def name(params): return impl(params)`, named after the last part of
// `qualname`, with `globals` as its namespace and `doc` as its documentation text. `params` is a
// plain list of names ("context, step").
py::object forwarder(const std::string &qualname, const std::string &params, const py::cpp_function &impl,
                     const char *doc, py::handle globals);

// A plain Python function named after the last part of `qualname`, with `params` (names and
// defaults) and `doc`, that passes its arguments on by position to `impl`. Python binds the
// arguments, so wrong calls fail with Python's own TypeError under the function's qualified name,
// and inspect.signature and help() show the parameters. `globals` is the function's namespace.
py::object forwarding_function(const std::string &qualname, const std::vector<Param> &params,
                               const py::cpp_function &impl, const char *doc, py::handle globals);

// Adds a method to a plain Python class, so the class stays an ordinary class whose methods run
// C++: `extra` names the parameters after self (py::arg, with defaults as py::arg_v).
template <typename Func, typename... Extra>
void add_method(py::object cls, const char *name, Func &&f, const char *doc, const Extra &...extra) {
    std::vector<Param> params{{"self", py::object()}};
    (collect_param(params, extra), ...);
    // pybind11 treats a function called __init__ as one of its own constructors; the C++ side is
    // only reached through the Python method, so it can carry another name.
    std::string impl_name = std::string(name) == "__init__" ? "_vx_init" : name;
    py::cpp_function impl(std::forward<Func>(f), py::name(impl_name.c_str()));
    py::dict globals;
    globals["__name__"] = cls.attr("__module__");
    std::string qualname = py::str(cls.attr("__qualname__")).cast<std::string>() + "." + name;
    py::setattr(cls, name, forwarding_function(qualname, params, impl, doc, globals));
}

// type(name, (object,), {"__module__": module, "__doc__": doc, "__qualname__": name})
py::object make_plain_class(const char *name, const char *module, const char *doc);

// A module-level function with its own documentation text, in the module's namespace.
template <typename Func, typename... Extra>
void add_function(py::module_ &m, const char *name, Func &&f, const char *doc, const Extra &...extra) {
    std::vector<Param> params;
    (collect_param(params, extra), ...);
    py::cpp_function impl(std::forward<Func>(f), py::name(name));
    py::setattr(m, name, forwarding_function(name, params, impl, doc, m.attr("__dict__")));
}

}  // namespace vx
