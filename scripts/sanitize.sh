#!/usr/bin/env bash
# `make sanitize`: the three extension modules built with AddressSanitizer and
# UndefinedBehaviorSanitizer into build/sanitize, a package tree there (the Python sources and the
# sanitized modules) first on PYTHONPATH, and the unit and real-Chromium tests run against it.
# Arguments go to pytest (the Makefile passes the test folders).
set -euo pipefail
cd "$(dirname "$0")/.."
VENV=${VENV:-.venv}
BIN="$(cd "$VENV/bin" && pwd)"
out=build/sanitize
pkg="$PWD/$out/pkg"

# -O1 -g: files and lines in the reports, and a third less compile time than -O2 (with the
# sanitizers a translation unit costs about twice what it does in the release build).
"$BIN/cmake" -S . -B "$out/cmake" -G Ninja -DCMAKE_MAKE_PROGRAM="$BIN/ninja" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" -DVX_SANITIZE=ON \
  -DPython_EXECUTABLE="$BIN/python" -Dpybind11_DIR="$("$BIN/python" -m pybind11 --cmakedir)" >/dev/null
"$BIN/cmake" --build "$out/cmake"
rm -rf "$pkg"
mkdir -p "$pkg"
cp -r src/vornex_framework "$pkg/"
"$BIN/cmake" --install "$out/cmake" --prefix "$pkg" >/dev/null

# A sanitized extension module loads only where the ASan runtime came first. The C++ runtime comes
# with it: the interpreter does not link it, and ASan's hook for C++ throws finds the real one only
# in what was loaded at start-up (without it the first exception a module throws aborts the run).
# The harness's sitecustomize takes LD_PRELOAD away again from what the tests start (see there).
runtime="$(realpath "$(gcc -print-file-name=libasan.so)") $(realpath "$(gcc -print-file-name=libstdc++.so)")"
export VX_SANITIZE_RUNTIME="$runtime" LD_PRELOAD="$runtime"
# Reports go to files, read at the end: pytest captures a test's stderr, and a process that a
# finding ends takes what it captured with it.
reports="$PWD/$out/reports"
rm -rf "$reports"
mkdir -p "$reports"
# Leak detection stays off: the interpreter keeps much of what it allocates until exit (interned
# strings, static types), which it would report on every run; memory errors are what this run is for.
export ASAN_OPTIONS="detect_leaks=0:log_path=$reports/asan"
export UBSAN_OPTIONS=print_stacktrace=1 VX_SANITIZE_UBSAN_LOG="$reports/ubsan"
export PYTHONPATH="$PWD/scripts/sanitize:$pkg${PYTHONPATH:+:$PYTHONPATH}"

# The modules the tests import are the sanitized ones, in this process and in a Python child.
check='
import os, subprocess, sys
import vornex_framework.bdd_bridge, vornex_framework.core.locator_repair, vornex_framework.core.suite_runtime
for m in ("bdd_bridge", "core.locator_repair", "core.suite_runtime"):
    path = sys.modules["vornex_framework." + m].__file__
    assert path.startswith(sys.argv[1] + "/"), path
    assert "libasan" in subprocess.run(["readelf", "-d", path], capture_output=True, text=True).stdout, path
assert "LD_PRELOAD" not in os.environ
'
"$BIN/python" -c "$check" "$pkg"
"$BIN/python" -c 'import subprocess, sys; subprocess.run([sys.executable, "-c", sys.argv[1], sys.argv[2]], check=True)' "$check" "$pkg"
echo "sanitize: modules from $out/pkg, built with AddressSanitizer and UndefinedBehaviorSanitizer"

status=0
"$BIN/python" -m pytest -p no:cacheprovider "$@" || status=$?
if [ -n "$(ls -A "$reports")" ]; then
  cat "$reports"/*
  echo "sanitize: the sanitizers reported the findings above (files in $out/reports)"
  status=1
fi
exit $status
