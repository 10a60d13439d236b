#pragma once
// Text building for the healing console and log lines: pieces joined the way an f-string joins
// them (each piece as its str()), so numbers, selectors and error texts print as plain text.
#include "locator_repair/locator_repair.hpp"

#include <initializer_list>

namespace vx::lr {

inline py::str joined(std::initializer_list<py::object> parts) {
    py::list pieces;
    for (const py::object &p : parts) pieces.append(py::str(p));
    return py::str("").attr("join")(pieces);
}

// A literal piece of such a line.
inline py::object lit(const char *utf8) { return py::str(utf8); }

}  // namespace vx::lr
