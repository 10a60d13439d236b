// Deletes recordings in the video directory older than the configured age, keeping the intro
// recording "base.mp4". Never fails its caller.
#include "suite_runtime/browser.hpp"

namespace py = pybind11;

namespace vx::sr {
namespace {

void cleanup_old_videos(py::object self, py::object video_dir) {
    require_str(video_dir, "video_dir");
    guarded(
        [&] {
            py::object max_age_seconds = setting(self, "video_max_age_hours") * py::int_(3600);
            // One instant for every file, read from the clock as the time module gives it.
            py::object current_time = py::module_::import("time").attr("time")();
            py::object os_path = py::module_::import("os").attr("path");
            if (!holds(os_path.attr("exists")(video_dir))) return;

            py::object glob = py::module_::import("glob").attr("glob");
            long deleted_count = 0;
            for (const char *pattern : {"*.webm", "*.mp4"}) {
                // root_dir keeps glob characters in the directory's own name literal.
                for (py::handle name : glob(pattern, py::arg("root_dir") = video_dir)) {
                    if (py::reinterpret_borrow<py::object>(name).equal(py::str("base.mp4"))) continue;
                    py::object path = os_path.attr("join")(video_dir, name);
                    py::object file_age = current_time - os_path.attr("getmtime")(path);
                    if (!(file_age > max_age_seconds)) continue;
                    guarded(
                        [&] {
                            py::module_::import("os").attr("remove")(path);
                            ++deleted_count;
                        },
                        [&](py::str error, const py::object &) {
                            say(py::str("AVISO: No se pudo eliminar video antiguo ") + py::str(path) +
                                py::str(": ") + error);
                        });
                }
            }
            if (deleted_count > 0)
                say("Videos antiguos eliminados: " + std::to_string(deleted_count) + " archivos");
        },
        [&](py::str error, const py::object &) {
            say(py::str("AVISO: Error limpiando videos antiguos: ") + error);
        });
}

Registrar r_videos(kConfigMethods, "_cleanup_old_videos", [](py::object cls) {
    add_method(cls, "_cleanup_old_videos", &cleanup_old_videos, "Limpia videos antiguos del directorio",
               py::arg("video_dir"));
});

}  // namespace
}  // namespace vx::sr
