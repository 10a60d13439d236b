/*
 * Keeps one binder map per module key in a function-local static, so Registrars in any source file
 * can fill it during static initialization.
 */
#include "common/registry.hpp"

namespace vx {

Registry &Registry::of(const std::string &module) {
    static std::map<std::string, Registry> all;
    return all[module];
}

bool Registry::bind(const std::string &name, py::object target) const {
    auto it = binders_.find(name);
    if (it == binders_.end()) return false;
    it->second(std::move(target));
    return true;
}

}  // namespace vx
