#pragma once
// VX_MODULE(name, m) { ... }: like PYBIND11_MODULE, except that an error raised while the module
// initialises reaches the importer as itself (a missing dependency's own ImportError), rather
// than wrapped in a generic "initialization failed".
#include <pybind11/pybind11.h>

// The module variable is a parameter name, which cannot stand in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define VX_MODULE(name, variable)                                                        \
    PYBIND11_MODULE_PYINIT(name)                                                         \
    static void PYBIND11_CONCAT(vx_init_, name)(::pybind11::module_ &);                  \
    int PYBIND11_CONCAT(pybind11_exec_, name)(PyObject * pm) {                           \
        try {                                                                            \
            pybind11::detail::ensure_internals();                                        \
            auto m = pybind11::reinterpret_borrow<::pybind11::module_>(pm);              \
            if (!pybind11::detail::get_cached_module(m.attr("__spec__").attr("name"))) { \
                PYBIND11_CONCAT(vx_init_, name)(m);                                      \
                pybind11::detail::cache_completed_module(m);                             \
            }                                                                            \
            return 0;                                                                    \
        } catch (pybind11::error_already_set & e) {                                      \
            e.restore();                                                                 \
        } catch (const std::exception &e) {                                              \
            ::pybind11::set_error(PyExc_ImportError, e.what());                          \
        }                                                                                \
        return -1;                                                                       \
    }                                                                                    \
    void PYBIND11_CONCAT(vx_init_, name)(::pybind11::module_ & variable)
// NOLINTEND(bugprone-macro-parentheses)
