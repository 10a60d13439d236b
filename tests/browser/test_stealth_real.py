"""Stealth mode with the real playwright-stealth package, in real Chromium."""

from support import run_python

CODE = r"""
from vornex_framework.core.suite_runtime import FrameworkConfig
config = FrameworkConfig()
config.setup_playwright()
page = config.create_page()
page.goto(URL)
print(page.evaluate("navigator.webdriver"))
config.cleanup()
"""


def test_stealth_hides_the_automation_flag(site, tmp_path):
    url = site.add("/stealth.html", "<title>stealth</title>")
    proc = run_python(
        CODE.replace("URL", repr(url)), cwd=tmp_path, env={"HEADLESS": "true", "STEALTH_MODE": "true"}
    )
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == [
        "Usando Chromium",
        "Modo stealth activado - Propiedades de automatización ocultas",
        "False",
    ]
