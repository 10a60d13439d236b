"""A run as behave drives it, in real Chromium: the framework set up once per module on behave's
real context (FrameworkConfig with its own driver and shared browser, the package's own
services), then features and scenarios played in their own layers through the lifecycle."""

from __future__ import annotations

import logging

import pytest

import vornex_framework.core.suite_runtime as sr
from browser.lifecycle.browser_kit import Suite
from unit.lifecycle.lifecycle_kit import PACKAGE_LOGGER, Run

SETTINGS = [
    "HEADLESS",
    "BROWSER",
    "RECORD_VIDEO",
    "RETRY_FAILED_SCENARIOS",
    "BROWSER_ARGS",
    "STEALTH_MODE",
    "GENERATE_AI_REPORT",
    "GENERATE_AI_ANALYSIS_REPORT",
    "NIMBRA_ENABLED",
    "RUVO_TM_ENABLED",
    "BROWSER_CONFIG_PRESET",
    "BROWSER_CONFIG_FILE",
    "GEOLOCATION_ENABLED",
    "DOWNLOADS_DIR",
]


@pytest.fixture(scope="module")
def started(_driver_session, tmp_path_factory):
    _driver_session.stop()  # one driver per thread: this run's FrameworkConfig starts its own
    mp = pytest.MonkeyPatch()
    for name in SETTINGS:
        mp.delenv(name, raising=False)
    mp.setenv("HEADLESS", "true")
    mp.setenv("LOG_LEVEL", "DEBUG")
    mp.chdir(tmp_path_factory.mktemp("lifecycle-run"))
    logger = logging.getLogger(PACKAGE_LOGGER)
    saved = (logger.level, list(logger.handlers))
    run = Run()
    run.hook(sr.setup_framework_context)
    yield Suite(run)
    run.context.framework_config.cleanup()
    for handler in list(logger.handlers):
        if handler not in saved[1]:
            logger.removeHandler(handler)
    logger.setLevel(saved[0])
    mp.undo()


@pytest.fixture
def suite(started, caplog):
    """The module's run, with a browser holding no context and no page at the start of each test."""
    caplog.set_level(logging.DEBUG, logger=PACKAGE_LOGGER)
    config = started.config
    config.ensure_browser()
    for context in config.browser.contexts:
        context.close()
    ctx = started.context
    for name in ("_persistent_context", "_persistent_profile_dir", "_failed_scenarios_for_retry"):
        ctx.__dict__.pop(name, None)
    with ctx.use_with_user_mode():
        ctx.browser = config.browser  # what the run set-up left, as if it had just run
    caplog.clear()
    yield started
    config.ensure_browser()
    for context in config.browser.contexts:
        context.close()
