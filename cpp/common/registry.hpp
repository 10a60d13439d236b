#pragma once
// Each concern's source file registers the operations it implements; the module's registering
// file then binds them in the documented order. This keeps one file per concern and the order
// in one place.
#include <pybind11/pybind11.h>

#include <functional>
#include <map>
#include <string>

namespace vx {
namespace py = pybind11;

using Binder = std::function<void(py::object target)>;

class Registry {
public:
    static Registry &of(const std::string &module);
    void add(const std::string &name, Binder b) { binders_[name] = std::move(b); }
    // Binds `name` on target when registered; returns whether it was.
    bool bind(const std::string &name, py::object target) const;

private:
    std::map<std::string, Binder> binders_;
};

// Static registration: `static vx::Registrar r("module", "name", binder);`
struct Registrar {
    Registrar(const char *module, const char *name, Binder b) {
        Registry::of(module).add(name, std::move(b));
    }
};

}  // namespace vx
