#include "common/env_file.hpp"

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

}  // namespace

bool trusted_env_file(py::handle path) {
    py::module_ os = py::module_::import("os");
    if (!has(os, "geteuid")) return true;
    py::object info = os.attr("stat")(path);
    const auto owner = info.attr("st_uid").cast<long long>();
    const auto mode = info.attr("st_mode").cast<unsigned long long>();
    std::string why;
    if (owner != os.attr("geteuid")().cast<long long>() && owner != 0) {
        why = "pertenece a otro usuario (uid " + std::to_string(owner) + ")";
    } else if ((mode & 0002U) != 0U) {
        why = "cualquier usuario puede modificarlo";
    } else {
        return true;
    }
    py::str name(os.attr("fspath")(path));
    if (first_warning(name)) say(cat({py::str("AVISO: Se ignora el archivo "), name, py::str(": " + why)}));
    return false;
}

}  // namespace vx
