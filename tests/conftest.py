"""Fixtures shared by every test directory.

Playwright's sync API allows one driver per thread at a time, so the browser tests share one
driver and one headless Chromium for the session; a test that needs a driver of its own (one
that FrameworkConfig starts itself) runs in a subprocess, or asks for `own_driver`, which stops
the shared one first.
"""

from __future__ import annotations

import os

import pytest

from support import LocalServer, QuietHandler, run_python  # noqa: F401  (run_python re-exported for tests)

# Every variable the settings read, so that each test starts from the defaults.
SETTINGS_VARIABLES = [
    "BROWSER",
    "HEADLESS",
    "TIMEOUT",
    "NAVIGATION_TIMEOUT",
    "VIEWPORT_WIDTH",
    "VIEWPORT_HEIGHT",
    "DEVICE_SCALE_FACTOR",
    "SLOW_MO",
    "BROWSER_ARGS",
    "BROWSER_CONFIG_PRESET",
    "BROWSER_CONFIG_FILE",
    "BROWSER_MEMORY_LIMIT",
    "BROWSER_PROXY",
    "BROWSER_DOWNLOADS_DIR",
    "BROWSER_DOWNLOAD_BEHAVIOR",
    "CHROME_DISABLE_SECURITY",
    "CHROME_ENABLE_LOGGING",
    "CHROME_LOG_LEVEL",
    "CHROME_DISABLE_EXTENSIONS",
    "CHROME_DISABLE_PLUGINS",
    "CHROME_DISABLE_IMAGES",
    "CHROME_DISABLE_JAVASCRIPT",
    "FIREFOX_PROFILE_PATH",
    "FIREFOX_DISABLE_ADDONS",
    "FIREFOX_PRIVATE_MODE",
    "WEBKIT_DISABLE_FEATURES",
    "RECORD_VIDEO",
    "VIDEO_DIR",
    "VIDEO_SIZE",
    "VIDEO_MODE",
    "CLEANUP_OLD_VIDEOS",
    "VIDEO_MAX_AGE_HOURS",
    "BASE_URL",
    "JSON_POMS_PATH",
    "ALLURE_RESULTS_DIR",
    "HTML_REPORTS_DIR",
    "SCREENSHOTS_DIR",
    "DOWNLOADS_DIR",
    "LOG_LEVEL",
    "LOG_FILE",
    "IGNORE_HTTPS_ERRORS",
    "BROWSER_USER_AGENT",
    "USER_AGENT",
    "AUTO_SCREENSHOT_ON_FAILURE",
    "AUTO_WAIT_FOR_LOAD",
    "RETRY_FAILED_STEPS",
    "RETRY_FAILED_SCENARIOS",
    "MAX_SCENARIO_RETRIES",
    "STEALTH_MODE",
    "GEOLOCATION_ENABLED",
    "GEOLOCATION_LATITUDE",
    "GEOLOCATION_LONGITUDE",
    "GEOLOCATION_ACCURACY",
    "PARALLEL_WORKERS",
    "MAX_BROWSER_INSTANCES",
    "BROWSER_POOL_SIZE",
    "WORKER_TIMEOUT",
    "TEST_EMAIL",
    "TEST_PASSWORD",
    "TEST_USER_NAME",
    "API_BASE_URL",
]
OTHER_VARIABLES = [
    "HIDE_TRANSFORMERS_WARNINGS",
    "HIDE_HF_WARNINGS",
    "HIDE_BEHAVE_WARNINGS",
    "GENERATE_AI_REPORT",
    "GENERATE_AI_ANALYSIS_REPORT",
    "NIMBRA_ENABLED",
    "RUVO_TM_ENABLED",
    "AI_PROVIDER",
]


@pytest.fixture
def clean_env(monkeypatch, tmp_path):
    """No settings variable set, and a working directory with no .env above it."""
    for name in SETTINGS_VARIABLES + OTHER_VARIABLES:
        monkeypatch.delenv(name, raising=False)
    for name in list(os.environ):
        if name.startswith("SELF_HEALING_"):
            monkeypatch.delenv(name, raising=False)
    work = tmp_path / "work"
    work.mkdir()
    monkeypatch.chdir(work)
    return work


class Site(LocalServer):
    """Pages served on 127.0.0.1 from memory: site.add('/x.html', '<html>...') -> URL."""

    def __init__(self):
        self.pages: dict[str, tuple[str, bytes]] = {}
        site = self

        class Handler(QuietHandler):
            def do_GET(self):  # noqa: N802 (http.server's name)
                path = self.path.split("?", 1)[0]
                if path not in site.pages:
                    self.send_error(404)
                    return
                ctype, body = site.pages[path]
                self.reply(200, body, ctype)

        super().__init__(Handler)

    def add(self, path: str, html: str, ctype: str = "text/html; charset=utf-8") -> str:
        self.pages[path] = (ctype, html.encode("utf-8"))
        return self.base + path


@pytest.fixture(scope="session")
def site():
    s = Site()
    yield s
    s.close()


class _Driver:
    def __init__(self):
        self.pw = None
        self.browser = None

    def start(self):
        if self.pw is None:
            from playwright.sync_api import sync_playwright

            self.pw = sync_playwright().start()
        return self.pw

    def shared_browser(self):
        if self.browser is None or not self.browser.is_connected():
            self.browser = self.start().chromium.launch(headless=True)
        return self.browser

    def stop(self):
        if self.browser is not None:
            try:
                self.browser.close()
            except Exception:
                pass
            self.browser = None
        if self.pw is not None:
            self.pw.stop()
            self.pw = None


_driver = _Driver()


@pytest.fixture(scope="session")
def _driver_session():
    yield _driver
    _driver.stop()


@pytest.fixture
def pw(_driver_session):
    """The session's Playwright driver."""
    return _driver_session.start()


@pytest.fixture
def shared_browser(_driver_session):
    """One headless Chromium for every test that does not need its own."""
    return _driver_session.shared_browser()


@pytest.fixture
def page(shared_browser):
    context = shared_browser.new_context()
    pg = context.new_page()
    yield pg
    context.close()


@pytest.fixture
def own_driver(_driver_session):
    """Stops the shared driver so that the test may start one of its own (FrameworkConfig's)."""
    _driver_session.stop()
    yield
