#!/usr/bin/env bash
# The house checks: ruff (lint and format) for the Python, clang-format and clang-tidy for the C++.
# `scripts/lint.sh` checks and changes nothing; `scripts/lint.sh --fix` applies the formatters
# (and ruff's safe fixes). clang-tidy reads the compile commands of a build of its own, configured
# without the precompiled header (clang cannot read GCC's), so the real build is left alone.
set -euo pipefail
cd "$(dirname "$0")/.."
VENV=${VENV:-.venv}
BIN="$(cd "$VENV/bin" && pwd)"
fix=0
[ "${1:-}" = "--fix" ] && fix=1

mapfile -t cxx < <(git ls-files 'cpp/*.cpp' 'cpp/*.hpp')

if [ $fix = 1 ]; then
  "$BIN/ruff" check --fix .
  "$BIN/ruff" format .
  "$BIN/clang-format" -i "${cxx[@]}"
  exit 0
fi

status=0
"$BIN/ruff" check --no-fix . || status=1
"$BIN/ruff" format --check . || status=1
"$BIN/clang-format" --dry-run --Werror "${cxx[@]}" || status=1

lint_build=build/lint
"$BIN/cmake" -S . -B "$lint_build" -G Ninja -DCMAKE_MAKE_PROGRAM="$BIN/ninja" \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON \
  -DPython_EXECUTABLE="$BIN/python" -Dpybind11_DIR="$("$BIN/python" -m pybind11 --cmakedir)" >/dev/null
"$BIN/python" "$BIN/run-clang-tidy.py" -clang-tidy-binary "$BIN/clang-tidy" -p "$lint_build" \
  -j "$(nproc)" -quiet 'cpp/' >"$lint_build/clang-tidy.log" 2>&1 || {
  grep -E 'error:|warning:' "$lint_build/clang-tidy.log" | sort -u
  echo "clang-tidy found the problems above (whole output: $lint_build/clang-tidy.log)"
  status=1
}
[ $status = 0 ] && echo "lint: ruff, clang-format and clang-tidy found nothing"
exit $status
