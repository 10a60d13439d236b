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

// from <module> import <name>: a missing name raises the ImportError that statement raises.
py::object from_import(const char *module, const char *name);

// The text of the exception being handled (str(exc)).
py::str error_text(const py::error_already_set &e);
// True for exceptions of the ordinary Exception family.
bool is_ordinary(const py::error_already_set &e);

// Runs body; an ordinary error (Exception family, or one of pybind11's own translated errors)
// goes to on_error with its text; BaseException outside that family (KeyboardInterrupt,
// SystemExit, GeneratorExit) propagates. Returns true when body completed.
bool guarded(const std::function<void()> &body,
             const std::function<void(py::str error_text, const py::object &exc)> &on_error);
// The same, silent.
bool quietly(const std::function<void()> &body);

// Adds a method to a plain Python class: the function is a C++ callable bound with
// py::is_method, so self arrives as first argument and the class stays an ordinary class.
template <typename Func, typename... Extra>
void add_method(py::object cls, const char *name, Func &&f, const char *doc, const Extra &...extra) {
    // pybind11 treats a function called __init__ as a pybind11 constructor; bind under a private
    // name and attach it under the public one.
    std::string bound = std::string(name) == "__init__" ? "_vx_init" : name;
    py::cpp_function fn(std::forward<Func>(f), py::name(bound.c_str()), py::is_method(cls), py::doc(doc),
                        extra...);
    py::setattr(cls, name, fn);
}

// type(name, (object,), {"__module__": module, "__doc__": doc, "__qualname__": name})
py::object make_plain_class(const char *name, const char *module, const char *doc);

// Module-level function with its own documentation text.
template <typename Func, typename... Extra>
void add_function(py::module_ &m, const char *name, Func &&f, const char *doc, const Extra &...extra) {
    m.def(name, std::forward<Func>(f), py::doc(doc), extra...);
}

}  // namespace vx
