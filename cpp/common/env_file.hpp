#pragma once
// Settings files read from a path the framework found or was given (.env, the JSON flag file).
// Each is opened once, checked on the open descriptor and read from it: what is checked is what is
// read, even when a symlink on the path is swapped between the two. Only a regular file of a few
// KB is read; a FIFO or a device is opened without waiting and never read.
#include <pybind11/pybind11.h>

#include <cstddef>
#include <functional>
#include <string>

namespace vx {
namespace py = pybind11;

// Largest settings file read, and largest sum of the values a .env expands to. A real .env is a few
// KB; python-dotenv's parse takes time that grows faster than the file (short lines: 64 KiB about
// 1.5 s, 256 KiB about 18 s), and its ${NAME} expansion lets a few hundred bytes grow into
// gigabytes.
constexpr std::size_t kMaxSettingsFileBytes = std::size_t{64} * 1024;
constexpr const char *kMaxSettingsFileText = "64 KiB";

struct SettingsFile {
    std::string content;  // the bytes read, when `why` is empty
    std::string why;      // why it was not read, in the words of the AVISO lines
    bool directory = false;
};

// Opens path (a path object or text) once, without blocking, and reads it when the open file is a
// regular file that `check` (given its os.fstat result) has no objection to and that holds at most
// kMaxSettingsFileBytes. The OSError of the open or the read propagates.
SettingsFile read_settings_file(py::handle path, const std::function<std::string(py::handle)> &check = {});

// Loads the .env file at path with load_dotenv(stream=..., override=False); true when it was
// loaded. A missing file gives false silently. A file that cannot be opened or read, is not a
// regular file, is larger than the cap, is not UTF-8, holds a NUL byte, gives python-dotenv's
// ${NAME} pattern more than the cap to scan (env_expansion.reference_span), expands to values
// larger than the cap, or, when `found` (the search's or the working directory's file rather than one the
// caller named), could have been written by another user, gives false after printing, once per file
// and process, "AVISO: Se ignora el archivo <path>: <why>". Hosts without user ids (Windows) trust
// every file they can read.
bool load_env_file(py::handle load_dotenv, py::handle path, bool found);

}  // namespace vx
