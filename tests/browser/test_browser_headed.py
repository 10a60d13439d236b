"""A headed launch of the shared browser on a virtual display, in a process of its own."""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys

import pytest

pytestmark = [
    pytest.mark.browser,
    pytest.mark.skipif(shutil.which("xvfb-run") is None, reason="xvfb-run is not installed"),
]

CODE = """
import json, sys
from vornex_framework.core.suite_runtime import FrameworkConfig
cfg = FrameworkConfig()
try:
    cfg.setup_playwright()
    page = cfg.create_page()
    page.goto(sys.argv[1])
    facts = page.evaluate("[navigator.userAgent, window.outerWidth, window.outerHeight, document.title]")
    print(json.dumps(facts))
finally:
    cfg.cleanup()
"""


def test_headed_chromium_under_xvfb(clean_env, site, tmp_path):
    url = site.add("/headed.html", "<title>Con ventana</title>")
    from vornex_framework.core.suite_runtime import FrameworkConfig

    settings = {key.upper() for key in FrameworkConfig().config} | {"BROWSER_USER_AGENT", "USER_AGENT"}
    env = {k: v for k, v in os.environ.items() if k not in settings and k != "DISPLAY"}
    env["HEADLESS"] = "false"
    proc = subprocess.run(
        ["xvfb-run", "-a", sys.executable, "-c", CODE, url],
        cwd=tmp_path,
        env=env,
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert proc.returncode == 0, proc.stderr
    lines = proc.stdout.splitlines()
    assert lines[0] == "Usando Chromium"
    user_agent, width, height, title = json.loads(lines[1])
    assert "HeadlessChrome" not in user_agent and "Chrome/" in user_agent
    assert width > 0 and height > 0 and title == "Con ventana"
