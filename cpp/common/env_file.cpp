#include "common/env_file.hpp"

#include <initializer_list>
#include <string>

#include "common/py.hpp"

namespace vx {

namespace {

// One line per file and process: the hook bridge and the configuration both look at the
// working directory's .env in one run. The set lives on the package module because each
// extension module has its own copy of this library.
bool first_warning(const py::str &path) {
    py::object package = py::module_::import("vornex_framework");
    py::object warned = get(package, "_skipped_env_files", py::none());
    if (warned.is_none()) {
        warned = py::set();
        py::setattr(package, "_skipped_env_files", warned);
    }
    if (PySequence_Contains(warned.ptr(), path.ptr()) == 1) return false;
    warned.attr("add")(path);
    return true;
}

long long number(py::handle value) { return value.cast<long long>(); }

// O_NONBLOCK: a FIFO without a writer, or a device, would otherwise hold the open up; O_NOCTTY: a
// terminal does not become the process's own by being opened; O_BINARY: Windows hands the bytes
// as they are.
py::int_ open_flags(py::handle os) {
    auto flags = os.attr("O_RDONLY").cast<unsigned long long>();
    for (const char *name : {"O_NONBLOCK", "O_NOCTTY", "O_BINARY"})
        flags |= get(os, name, py::int_(0)).cast<unsigned long long>();
    return {flags};
}

// The user's private group: their primary group, listing no other member and the primary group of
// no other user, so that its write permission reaches nobody else.
bool private_group(long long gid, long long uid) {
    py::module_ pwd = py::module_::import("pwd");
    py::object me;
    py::object group;
    try {
        me = pwd.attr("getpwuid")(uid);
        group = py::module_::import("grp").attr("getgrgid")(gid);
    } catch (py::error_already_set &e) {
        // A user or group without an entry: nothing shows that the group is the user's alone.
        if (!e.matches(PyExc_KeyError)) throw;
        return false;
    }
    if (number(me.attr("pw_gid")) != gid) return false;
    py::object name = me.attr("pw_name");
    for (py::handle member : group.attr("gr_mem"))
        if (!member.equal(name)) return false;
    for (py::handle entry : pwd.attr("getpwall")())
        if (number(entry.attr("pw_gid")) == gid && number(entry.attr("pw_uid")) != uid) return false;
    return true;
}

// Why a .env file (its os.fstat result) that another user could have written is not trusted;
// empty when it is ours or root's and only we can change it.
std::string distrust(py::handle info) {
    py::module_ os = py::module_::import("os");
    if (!has(os, "geteuid")) return {};
    const long long uid = number(os.attr("geteuid")());
    const long long owner = number(info.attr("st_uid"));
    const long long gid = number(info.attr("st_gid"));
    const auto mode = info.attr("st_mode").cast<unsigned long long>();
    if (owner != uid && owner != 0) return "pertenece a otro usuario (uid " + std::to_string(owner) + ")";
    if ((mode & 0002U) != 0U) return "cualquier usuario puede modificarlo";
    if ((mode & 0020U) != 0U && !private_group(gid, uid))
        return "otros usuarios de su grupo pueden modificarlo (gid " + std::to_string(gid) + ")";
    return {};
}

// What Path.exists() takes for no file (a NUL in the path included): no search stops there.
bool absent(const py::error_already_set &e) {
    if (e.matches(PyExc_FileNotFoundError) || e.matches(PyExc_NotADirectoryError)) return true;
    if (e.matches(PyExc_ValueError)) return true;
    if (!e.matches(PyExc_OSError)) return false;
    return e.value().attr("errno").equal(py::module_::import("errno").attr("ELOOP"));
}

// Whether a count of env_expansion over text (given the cap as its limit) passes the cap.
bool counted_past_cap(const char *count, py::handle text, const py::dict &options = {}) {
    py::object size = from_import("vornex_framework.core.env_expansion", count)(
        text, **options, py::arg("limit") = kMaxSettingsFileBytes);
    return size.cast<std::size_t>() > kMaxSettingsFileBytes;
}

void read_open_file(py::handle os, py::handle fd, const std::function<std::string(py::handle)> &check,
                    SettingsFile &file) {
    py::object info = os.attr("fstat")(fd);
    py::module_ stat = py::module_::import("stat");
    py::object mode = info.attr("st_mode");
    if (holds(stat.attr("S_ISDIR")(mode))) {
        file.directory = true;
        file.why = "es un directorio";
        return;
    }
    if (!holds(stat.attr("S_ISREG")(mode))) {
        file.why = "no es un archivo regular";
        return;
    }
    if (check) {
        file.why = check(info);
        if (!file.why.empty()) return;
    }
    const std::string too_large = std::string("ocupa más de ") + kMaxSettingsFileText;
    if (number(info.attr("st_size")) > static_cast<long long>(kMaxSettingsFileBytes)) {
        file.why = too_large;
        return;
    }
    // Up to one byte past the cap, so that a file that grew after the fstat is caught too.
    py::object read = os.attr("read");
    try {
        while (file.content.size() <= kMaxSettingsFileBytes) {
            py::object chunk = read(fd, kMaxSettingsFileBytes + 1 - file.content.size());
            const auto size = static_cast<std::size_t>(PyBytes_GET_SIZE(chunk.ptr()));
            if (size == 0) break;
            file.content.append(PyBytes_AS_STRING(chunk.ptr()), size);
        }
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_OSError)) throw;
        file.content.clear();
        file.why = "no se puede leer (" + os_error_words(e) + ")";
        return;
    }
    if (file.content.size() > kMaxSettingsFileBytes) {
        file.content.clear();
        file.why = too_large;
    }
}

}  // namespace

SettingsFile read_settings_file(py::handle path, const std::function<std::string(py::handle)> &check) {
    py::module_ os = py::module_::import("os");
    py::object fd = os.attr("open")(path, open_flags(os));
    SettingsFile file;
    try {
        read_open_file(os, fd, check, file);
    } catch (py::error_already_set &) {
        quietly([&] { os.attr("close")(fd); });
        throw;
    } catch (std::exception &) {
        // pybind11's own translated errors (cast errors and the like).
        quietly([&] { os.attr("close")(fd); });
        throw;
    }
    os.attr("close")(fd);
    return file;
}

bool load_env_file(py::handle load_dotenv, py::handle path, bool found) {
    SettingsFile file;
    try {
        file = read_settings_file(path, found ? distrust : std::function<std::string(py::handle)>());
    } catch (py::error_already_set &e) {
        if (absent(e)) return false;
        // Not ours to read (a neighbour's private file, a socket): skipped like any other file
        // that cannot be loaded, so that it stops no run below it.
        if (!e.matches(PyExc_OSError)) throw;
        file.why = "no se puede abrir (" + os_error_words(e) + ")";
    }
    py::object text;
    if (file.why.empty() && file.content.find('\0') != std::string::npos) file.why = "contiene un byte nulo";
    if (file.why.empty()) {
        PyObject *decoded =
            PyUnicode_DecodeUTF8(file.content.data(), static_cast<Py_ssize_t>(file.content.size()), "strict");
        if (decoded != nullptr) {
            text = py::reinterpret_steal<py::object>(decoded);
        } else if (PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) {
            PyErr_Clear();
            file.why = "no es texto UTF-8";
        } else {
            throw py::error_already_set();
        }
    }
    // Checked before anything parses the text: python-dotenv's own pattern for ${NAME} takes time
    // that grows with the square of a run of "${" that nothing closes (64 KiB: minutes).
    if (file.why.empty() && counted_past_cap("reference_span", text))
        file.why = std::string("el texto entre cada \"${\" y el \"}\" siguiente suma más de ") +
                   kMaxSettingsFileText;
    // Whether the values that load_dotenv(override=False) would build pass the cap; counted without
    // building them.
    const py::dict process_wins(py::arg("override") = false);
    if (file.why.empty() && counted_past_cap("expanded_size", text, process_wins))
        file.why = std::string("sus valores expandidos ocuparían más de ") + kMaxSettingsFileText;
    if (!file.why.empty()) {
        py::str name(py::module_::import("os").attr("fspath")(path));
        if (first_warning(name))
            say(cat({py::str("AVISO: Se ignora el archivo "), name, py::str(": " + file.why)}));
        return false;
    }
    // Universal newlines, as python-dotenv's own open of a path reads the file.
    py::object stream = py::module_::import("io").attr("StringIO")(text, py::arg("newline") = py::none());
    load_dotenv(py::arg("stream") = stream, py::arg("override") = false);
    return true;
}

}  // namespace vx
