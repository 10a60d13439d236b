"""Playing scenarios and features through the lifecycle on a run set up in real Chromium, and
looking at the browser processes behind it (importable as `browser.lifecycle.browser_kit`)."""

from __future__ import annotations

import os
import signal
import time

from behave.model_core import Status

import vornex_framework.core.suite_runtime as sr
from support import children, program
from unit.lifecycle.lifecycle_kit import Run, make_feature, make_scenario


class Suite:
    """One run of the framework; plays scenarios and features through the lifecycle."""

    def __init__(self, run: Run):
        self.run = run
        self.context = run.context

    @property
    def config(self):
        return self.context.framework_config

    def scenario(self, name="S", tags=(), status="passed", steps=None, feature=None, after=True):
        """before_scenario, the steps (user code on the context), then after_scenario; returns the
        scenario's page as its steps saw it."""
        scenario = make_scenario(name, tags=tags, feature=feature)
        with self.run.scenario():
            self.run.hook(sr.setup_scenario_context, scenario)
            page = self.context.page
            if steps is not None:
                with self.context.use_with_user_mode():
                    steps(self.context)
            scenario.set_status(Status[status])
            if after:
                self.run.hook(sr.auto_after_scenario, scenario)
        return page

    def feature_end(self, feature=None):
        self.run.hook(sr.auto_after_feature, feature or make_feature())


def open_pages(browser):
    return [page for context in browser.contexts for page in context.pages]


def kill_browser_of(config):
    """SIGKILL to the main process of the browser that config's own driver launched, then one
    round trip to the driver so that the disconnection has been seen."""
    driver = config.playwright._impl_obj._connection._transport._proc.pid
    [pid] = [p for p in children(driver) if "chrom" in program(p)]
    os.kill(pid, signal.SIGKILL)
    deadline = time.monotonic() + 10
    while config.browser.is_connected() and time.monotonic() < deadline:
        config.playwright.request.new_context().dispose()
        time.sleep(0.05)
    assert not config.browser.is_connected()
