"""Start-up of every Python process in the sanitizer run (first on PYTHONPATH; not part of the package).

The sanitized extension modules need the AddressSanitizer runtime (and the C++ runtime beside it)
loaded before any other library, which only LD_PRELOAD achieves; VX_SANITIZE_RUNTIME names them.
Playwright's driver (node) and Chromium hang when they inherit LD_PRELOAD, so each Python process
drops it from its environment at start-up, and a Python child started without it (a test's
`sys.executable -c ...`, a behave run) starts itself again with the runtime preloaded.
"""

import ctypes
import os
import sys

_runtime = os.environ.get("VX_SANITIZE_RUNTIME")


def _runtime_loaded() -> bool:
    with open("/proc/self/maps") as maps:
        loaded = {line.split()[-1] for line in maps}
    return all(lib in loaded for lib in _runtime.split())


if _runtime:
    if _runtime_loaded():
        os.environ.pop("LD_PRELOAD", None)
        os.environ.pop("VX_SANITIZE_RESTARTED", None)
        # gcc's UBSan runtime ignores log_path in UBSAN_OPTIONS; it takes the path through its API.
        if os.environ.get("VX_SANITIZE_UBSAN_LOG"):
            ubsan = ctypes.CDLL("libubsan.so.1")
            ubsan.__sanitizer_set_report_path(os.environ["VX_SANITIZE_UBSAN_LOG"].encode())
    elif os.environ.get("VX_SANITIZE_RESTARTED"):
        sys.exit(f"sanitize: {_runtime} did not load through LD_PRELOAD")
    else:
        os.environ["LD_PRELOAD"] = _runtime
        os.environ["VX_SANITIZE_RESTARTED"] = "1"
        os.execv(sys.executable, sys.orig_argv)
