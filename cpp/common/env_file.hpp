#pragma once
// Trust of a .env file that was found rather than named: a file another user could have written
// would put that user's endpoints and switches (and so where our keys go) into our environment.
#include <pybind11/pybind11.h>

namespace vx {
namespace py = pybind11;

// True when the .env file at path (a path object or text naming an existing file) may be
// loaded: owned by the current user or root, and not writable by every user. Otherwise prints,
// once per file and process, "AVISO: Se ignora el archivo <path>: <why>" and returns false.
// Hosts without user ids (Windows) trust every file.
bool trusted_env_file(py::handle path);

}  // namespace vx
