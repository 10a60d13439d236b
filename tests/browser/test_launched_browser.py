"""The browser process that a launch really starts: its binary and its command line, read from
/proc while it runs, in a process of its own."""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

pytestmark = pytest.mark.browser

HEADLESS_SHELL = Path("/usr/lib/chromium/chromium-headless-shell")
FULL_CHROMIUM = Path("/usr/lib/chromium/chromium")

# Launches the way argv[1] names (the framework's shared browser, or plain Playwright with no
# option), opens the page argv[2], and prints the browser process's binary and its
# --disable-features switches.
CODE = r"""
import json, os, sys
sys.path.insert(0, sys.argv[3])
from support import descendants

def browser_process():
    for pid in descendants(os.getpid()):
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            argv = [a.decode() for a in f.read().split(b"\0") if a]
        if "--remote-debugging-pipe" in argv and not any(a.startswith("--type=") for a in argv):
            return os.readlink(f"/proc/{pid}/exe"), argv
    raise SystemExit("no browser process below this one")

if sys.argv[1] == "framework":
    from vornex_framework.core.suite_runtime import FrameworkConfig
    cfg = FrameworkConfig()
    cfg.setup_playwright()
    page = cfg.create_page()
    stop = cfg.cleanup
else:
    from playwright.sync_api import sync_playwright
    driver = sync_playwright().start()
    browser = driver.chromium.launch()
    page = browser.new_page()
    stop = lambda: (browser.close(), driver.stop())
page.goto(sys.argv[2])
exe, argv = browser_process()
print(json.dumps({"exe": exe, "disabled": [a for a in argv if a.startswith("--disable-features=")]}))
stop()
"""


def launched(way: str, url: str, cwd: Path, env: dict | None = None, wrapper: tuple = ()) -> dict:
    full_env = {name: value for name, value in os.environ.items() if name != "DISPLAY"}
    proc = subprocess.run(
        [*wrapper, sys.executable, "-c", CODE, way, url, str(Path(__file__).resolve().parents[1])],
        cwd=cwd,
        env={**full_env, **(env or {})},
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert proc.returncode == 0, proc.stdout + proc.stderr
    return json.loads(proc.stdout.splitlines()[-1])


def features(switch: str) -> list[str]:
    return switch.split("=", 1)[1].split(",")


@pytest.mark.skipif(not HEADLESS_SHELL.exists(), reason="chromium-headless-shell is not installed")
def test_headless_runs_start_the_headless_shell(clean_env, site):
    url = site.add("/binary.html", "<title>binary</title>")
    assert launched("framework", url, clean_env, {"HEADLESS": "true"})["exe"] == str(HEADLESS_SHELL)


@pytest.mark.skipif(shutil.which("xvfb-run") is None, reason="xvfb-run is not installed")
def test_headed_runs_start_the_full_browser(clean_env, site):
    url = site.add("/headed-binary.html", "<title>headed</title>")
    facts = launched("framework", url, clean_env, {"HEADLESS": "false"}, wrapper=("xvfb-run", "-a"))
    assert facts["exe"] == str(FULL_CHROMIUM)


def test_browser_gets_playwrights_disabled_features_and_ours_in_one_switch(clean_env, site):
    url = site.add("/features.html", "<title>features</title>")
    (playwrights,) = launched("plain", url, clean_env)["disabled"]
    assert "HttpsUpgrades" in features(playwrights)
    framework = launched(
        "framework", url, clean_env, {"HEADLESS": "true", "BROWSER_ARGS": "--disable-features=FromUser"}
    )
    # Two switches here mean Playwright's list was not found where the launch reads it (an
    # upgrade of Playwright moved it): Chromium then keeps only the last, ours.
    assert len(framework["disabled"]) == 1, framework["disabled"]
    assert features(framework["disabled"][0]) == [*features(playwrights), "FromUser", "VizDisplayCompositor"]
