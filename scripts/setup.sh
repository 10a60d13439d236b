#!/usr/bin/env bash
# Prepares this checkout on a fresh machine: Debian's browser packages (as root, when missing),
# a virtual environment with the pinned packages, the package itself built and installed, and
# Chromium builds that Playwright can find (the headless shell for headless runs, the full
# browser for headed ones). Safe to run again: each step does only what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
VENV=${VENV:-.venv}
PY=${PYTHON:-python3.11}
command -v "$PY" >/dev/null || PY=python3

need_pkgs=()
command -v chromium >/dev/null || need_pkgs+=(chromium)
# Headless runs start the headless shell: about twice as fast per page as the full browser.
[ -x /usr/lib/chromium/chromium-headless-shell ] || need_pkgs+=(chromium-headless-shell)
command -v ffmpeg >/dev/null || need_pkgs+=(ffmpeg)
command -v xvfb-run >/dev/null || need_pkgs+=(xvfb)
command -v xauth >/dev/null || need_pkgs+=(xauth)  # xvfb-run needs it
if [ ${#need_pkgs[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    echo "setup: installing ${need_pkgs[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need_pkgs[@]}" >/dev/null
  else
    echo "setup: ${need_pkgs[*]} missing and cannot be installed here (needs root and apt-get); browser tests will not run"
  fi
fi

if [ ! -x "$VENV/bin/python" ]; then
  "$PY" -m venv "$VENV"
fi
stamp="$VENV/.requirements.sha"
want=$(sha256sum requirements-dev.txt | cut -d' ' -f1)
if [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
  "$VENV/bin/pip" install -q -r requirements-dev.txt
  echo "$want" > "$stamp"
fi

# Build once into build/ (kept between runs, so a rebuild only compiles what changed).
"$VENV/bin/pip" install -q --no-deps --no-build-isolation .

"$VENV/bin/python" scripts/link_browsers.py
