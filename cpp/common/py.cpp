#include "common/py.hpp"

namespace vx {

py::object lookup(py::handle obj, const char *name) {
    PyObject *r = PyObject_GetAttrString(obj.ptr(), name);
    if (r) return py::reinterpret_steal<py::object>(r);
    if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        return {};
    }
    throw py::error_already_set();
}

bool has(py::handle obj, const char *name) { return static_cast<bool>(lookup(obj, name)); }

py::object get(py::handle obj, const char *name, py::handle dflt) {
    py::object found = lookup(obj, name);
    return found ? found : py::reinterpret_borrow<py::object>(dflt);
}

bool holds(py::handle obj) {
    int r = PyObject_IsTrue(obj.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

void say(py::handle line) {
    py::module_ builtins = py::module_::import("builtins");
    builtins.attr("print")(line);
}

py::object environ() { return py::module_::import("os").attr("environ"); }

py::object env_get(const char *name, py::handle dflt) { return environ().attr("get")(name, dflt); }

bool is_true_text(py::handle value) { return py::str(value.attr("lower")()).equal(py::str("true")); }

bool env_flag(const char *name, const char *dflt) { return is_true_text(env_get(name, dflt)); }

py::object logger(const char *name) { return py::module_::import("logging").attr("getLogger")(name); }

void log(const char *logger_name, const char *level, py::handle message) {
    logger(logger_name).attr(level)(message);
}

py::object module_attr(const char *module, const char *name) {
    py::object modules = py::module_::import("sys").attr("modules");
    return modules[py::str(module)].attr(name);
}

std::string type_name(py::handle obj) { return py::str(py::type::handle_of(obj).attr("__name__")); }

void require_str(py::handle value, const char *arg) {
    if (!PyUnicode_Check(value.ptr()))
        throw py::type_error(std::string(arg) + " must be str, not " + type_name(value));
}

py::str cat(std::initializer_list<py::handle> pieces) {
    py::list parts;
    for (py::handle piece : pieces) parts.append(py::str(piece));
    return py::str("").attr("join")(parts);
}

py::object from_import(const char *module, const char *name) {
    py::object mod = py::module_::import(module);
    if (py::object found = lookup(mod, name)) return found;
    std::string where = py::str(get(mod, "__file__", py::str("unknown location")));
    std::string msg = std::string("cannot import name '") + name + "' from '" + module + "' (" + where + ")";
    PyErr_SetString(PyExc_ImportError, msg.c_str());
    throw py::error_already_set();
}

py::str error_text(const py::error_already_set &e) { return {e.value()}; }

bool is_ordinary(const py::error_already_set &e) { return e.matches(PyExc_Exception); }

std::string os_error_words(const py::error_already_set &e) {
    py::object words = get(e.value(), "strerror");
    return py::str(words.is_none() ? e.value() : words).cast<std::string>();
}

bool guarded(const std::function<void()> &body,
             const std::function<void(py::str, const py::object &)> &on_error) {
    try {
        if (interrupted_during(body)) raise_keyboard_interrupt(py::object());
        return true;
    } catch (py::error_already_set &e) {
        if (!is_ordinary(e)) throw;
        const py::object &exc = e.value();
        py::str msg = error_text(e);
        on_error(msg, exc);
        return false;
    } catch (py::builtin_exception &e) {
        // pybind11's own translated errors (cast_error, type_error, ...) are ordinary errors too.
        py::str msg(e.what());
        on_error(msg, py::none());
        return false;
    }
}

namespace {

// The mark lives on the package module: each extension module has its own copy of this library,
// and the mark is the process's.
// Every guard reads the mark twice, so the names are made once (and never freed).
PyObject *interned(const char *text) {
    PyObject *name = PyUnicode_InternFromString(text);
    if (name == nullptr) throw py::error_already_set();
    return name;
}

py::object package() {
    static PyObject *const name = interned("vornex_framework");
    if (PyObject *found = PyImport_GetModule(name)) return py::reinterpret_steal<py::object>(found);
    if (PyErr_Occurred() != nullptr) throw py::error_already_set();
    return py::module_::import("vornex_framework");
}

PyObject *interrupted_mark() {
    static PyObject *const name = interned("_interrupted");
    return name;
}

}  // namespace

[[noreturn]] void raise_keyboard_interrupt(const py::object &cause) {
    PyErr_SetNone(PyExc_KeyboardInterrupt);
    if (cause && !cause.is_none()) {
        // Shown under the interrupt, as Python shows an error raised while another is handled.
        PyObject *type = nullptr;
        PyObject *value = nullptr;
        PyObject *traceback = nullptr;
        PyErr_Fetch(&type, &value, &traceback);
        PyErr_NormalizeException(&type, &value, &traceback);
        PyException_SetContext(value, cause.inc_ref().ptr());
        PyErr_Restore(type, value, traceback);
    }
    throw py::error_already_set();
}

bool interrupted() {
    auto mark = py::reinterpret_steal<py::object>(PyObject_GetAttr(package().ptr(), interrupted_mark()));
    if (!mark) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();
        return false;
    }
    return holds(mark);
}

void mark_interrupted(bool value) {
    if (PyObject_SetAttr(package().ptr(), interrupted_mark(), value ? Py_True : Py_False) != 0)
        throw py::error_already_set();
}

bool interrupted_during(const std::function<void()> &body, const std::function<void()> &settle) {
    const bool interrupted_before = interrupted();
    auto came_now = [&] {
        if (interrupted_before || !interrupted()) return false;
        if (settle) settle();
        return true;
    };
    try {
        body();
    } catch (py::error_already_set &e) {
        if (!came_now()) throw;
        if (is_ordinary(e)) raise_keyboard_interrupt(e.value());
        throw;
    } catch (py::builtin_exception &) {
        if (came_now()) raise_keyboard_interrupt(py::object());
        throw;
    }
    return came_now();
}

void stop_if_interrupted() {
    if (interrupted()) raise_keyboard_interrupt(py::object());
}

bool quietly(const std::function<void()> &body) {
    return guarded(body, [](py::str, const py::object &) {});
}

py::object forwarder(const std::string &qualname, const std::string &params, const py::cpp_function &impl,
                     const char *doc, py::handle globals) {
    std::string name = qualname.substr(qualname.rfind('.') + 1);
    // A factory that takes the C++ callable and returns `def name(params)` calling it: the
    // function reaches impl through its closure, so its globals can be the namespace it belongs to.
    std::string text = "def _vx_make(_vx_impl):\n    def ";
    text.append(name).append("(").append(params).append("):\n        return _vx_impl(");
    text.append(params).append(")\n    return ").append(name).append("\n");
    py::str source(text);
    py::list lines = source.attr("splitlines")(true);
    // behave records the caller's source line at every context attribute set, and the caller is
    // often this function. A file name in angle brackets is never looked up on disk (a bare module
    // name made the line cache stat every sys.path entry each time), and the lines are put in the
    // cache, as for any loaded source, so tracebacks and behave show them.
    py::str file("<" + py::str(globals["__name__"]).cast<std::string>() + "." + qualname + ">");
    py::module_::import("linecache").attr("cache")[file] =
        py::make_tuple(py::len(source), py::none(), lines, file);
    py::module_ builtins = py::module_::import("builtins");
    py::dict local;
    builtins.attr("exec")(builtins.attr("compile")(source, file, "exec"), globals, local);
    py::object fn = local["_vx_make"](impl);
    // Named as if defined where it belongs (module level, or in its class body), tracebacks too.
    fn.attr("__qualname__") = qualname;
    fn.attr("__code__") = fn.attr("__code__").attr("replace")(py::arg("co_qualname") = qualname);
    // As for a function without a docstring, an empty text leaves __doc__ None.
    fn.attr("__doc__") = (doc != nullptr && doc[0] != '\0') ? py::object(py::str(doc)) : py::none();
    return fn;
}

py::object forwarding_function(const std::string &qualname, const std::vector<Param> &params,
                               const py::cpp_function &impl, const char *doc, py::handle globals) {
    std::string names;
    py::list defaults;
    for (const Param &p : params) {
        if (!names.empty()) names += ", ";
        names += p.name;
        if (p.dflt) defaults.append(p.dflt);
    }
    py::object fn = forwarder(qualname, names, impl, doc, globals);
    if (!defaults.empty()) fn.attr("__defaults__") = py::tuple(defaults);
    return fn;
}

py::object make_plain_class(const char *name, const char *module, const char *doc) {
    py::dict ns;
    ns["__module__"] = module;
    ns["__qualname__"] = name;
    ns["__doc__"] = doc;
    auto type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&PyType_Type));
    return type(
        name,
        py::make_tuple(py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&PyBaseObject_Type))),
        ns);
}

}  // namespace vx
