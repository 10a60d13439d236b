"""Browsers, pages and drivers that crash or stop answering, in real behave runs with a page
timeout of 3 s: the run goes on, the next scenario that needs a page gets a working one, the run
ends, and nothing of it is left. Every signal goes to a process of the test's own run."""

from __future__ import annotations

import os
import signal
import time

import pytest

from fault.fault_kit import (
    RELAUNCH,
    OllamaStandIn,
    browser_pids,
    environment_requesting_after,
    marked_chromium,
    own_drivers,
)
from support import pids_with_env

pytestmark = pytest.mark.browser

# The test's requests come from the project: a step or, after the framework's own after_scenario,
# the environment asks, and waits until the test has acted.
ENVIRONMENT = environment_requesting_after("stop_after", "stop-browser")

STEPS = r'''
from behave import step

import fault_signals


@step("the page's renderer crashes")
def crash(context):
    try:
        context.page.goto("chrome://crash")
    except Exception:
        pass  # the navigation fails with the crash; the scenario goes on


@step("the browser stops answering")
def stop_browser(context):
    fault_signals.request("stop-browser", wait=True)


@step("the page starts a script that never yields")
def busy(context):
    context.page.evaluate("setTimeout(() => { for (;;) {} }, 0)")


@step("the step clicks a button whose selector went stale")
def click_stale(context):
    locator = context.element_locator.find(context.page, "#gone-button", "Enviar")
    locator.click()


@step("the driver is killed during this step")
def kill_driver(context):
    fault_signals.request("kill-driver")
    context.page.wait_for_selector("#never-there", timeout=30000)
'''

WORKS = """
    Given I open the form
    When I send the name "{0}"
    Then the form greets "{0}"
"""

STOPPED_NOTICE = "AVISO: El navegador no respondió en "

CASES = {
    "crashed kept page": (
        """
  @no_close
  Scenario: first
    Given I open the form
    When the page's renderer crashes
""",
        {"first": "passed", "next": "passed", "last": "passed"},
    ),
    "stopped browser behind a kept page": (
        """
  @no_close @stop_after
  Scenario: first
"""
        + WORKS.format("uno"),
        # the next scenario's set-up finds the kept page silent, and its close ends the browser
        {"first": "passed", "next": "passed", "last": "passed"},
    ),
    "stopped browser before the page close": (
        """
  Scenario: first
"""
        + WORKS.format("uno")
        + """
    And the browser stops answering
""",
        {"first": "passed", "next": "passed", "last": "passed"},
    ),
    "driver killed during a step": (
        """
  Scenario: first
    Given I open the form
    When the driver is killed during this step
""",
        # the step's wait ends with the driver; the next set-up starts a new driver and browser
        {"first": "error", "next": "passed", "last": "passed"},
    ),
}


def feature(first: str) -> str:
    return (
        "Feature: A browser that crashes or stops answering\n"
        + first
        + "\n  Scenario: next\n"
        + WORKS.format("dos")
        + "\n  Scenario: last\n"
        + WORKS.format("tres")
    )


def actions(acted: list[str]):
    """Answers the run's requests, only ever on the processes below its own behave process."""

    def act(name, behave_pid):
        if name == "stop-browser":
            (browser,) = browser_pids(behave_pid)
            os.kill(browser, signal.SIGSTOP)
        elif name == "kill-driver":
            (driver,) = own_drivers(behave_pid)
            time.sleep(0.3)  # the step is waiting on the browser by now
            os.kill(driver, signal.SIGKILL)
        acted.append(name)

    return act


@pytest.fixture
def runs(project):
    """Runs the project; whatever of a run is still alive afterwards (a stopped browser the
    framework failed to end) is killed, so that a failing test leaves nothing behind."""
    project.environment(ENVIRONMENT)
    (project.features / "steps" / "unresponsive_steps.py").write_text(STEPS, encoding="utf-8")
    marks = []

    def run(text: str, **env):
        acted: list[str] = []
        extra = {"TIMEOUT": "3000", "LOG_LEVEL": "INFO", **env}
        project.feature(text)
        result = project.run(extra_env=extra, on_request=actions(acted), timeout=60)
        marks.append(result.mark)
        return result, acted

    yield run
    for mark in marks:
        for pid in pids_with_env(mark, "1"):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


@pytest.mark.parametrize("case", CASES)
def test_the_run_goes_on_on_a_working_page(runs, case):
    first, statuses = CASES[case]

    result, acted = runs(feature(first))

    output = result.stdout + result.stderr
    assert result.statuses == statuses, output
    assert result.left_behind == [], output
    assert "Target crashed" not in output
    # a crashed page is never handed on, whatever its address says
    assert "Reutilizando página del browser (URL: about:blank)" not in output
    if case.startswith("stopped"):
        assert acted == ["stop-browser"]
        notices = [line for line in result.lines() if line.startswith(STOPPED_NOTICE)]
        assert len(notices) == 1, output
        assert result.lines().count(RELAUNCH) == 1, output
    if case.startswith("driver"):
        assert acted == ["kill-driver"]
        assert result.lines().count(RELAUNCH) == 1, output


def test_a_browser_stopped_in_the_last_scenario_still_lets_the_run_end(runs):
    result, acted = runs(
        "Feature: The last scenario\n\n  Scenario: only\n"
        + WORKS.format("uno")
        + "    And the browser stops answering\n"
    )

    assert acted == ["stop-browser"]
    assert result.statuses == {"only": "passed"}, result.stdout + result.stderr
    assert [line for line in result.lines() if line.startswith(STOPPED_NOTICE)] != []
    assert result.left_behind == [] and marked_chromium(result.mark) == []


@pytest.mark.parametrize(
    "variables, named",
    [
        ({"DEVICE_SCALE_FACTOR": "nan"}, "DEVICE_SCALE_FACTOR: 'nan' no es un número finito"),
        ({"DEVICE_SCALE_FACTOR": "inf"}, "DEVICE_SCALE_FACTOR: 'inf' no es un número finito"),
        (
            {"GEOLOCATION_ENABLED": "true", "GEOLOCATION_LATITUDE": "nan"},
            "GEOLOCATION_LATITUDE: 'nan' no es un número finito",
        ),
        ({"TIMEOUT": "2147483648"}, "TIMEOUT: '2147483648' supera el máximo de 2147483647 ms"),
        (
            {"NAVIGATION_TIMEOUT": "9999999999"},
            "NAVIGATION_TIMEOUT: '9999999999' supera el máximo de 2147483647 ms",
        ),
    ],
)
def test_settings_the_driver_cannot_take_are_named_and_stop_the_set_up(runs, variables, named):
    result, _ = runs(feature("\n  Scenario: first\n" + WORKS.format("uno")), **variables)

    assert f"   - {named}" in result.lines(), result.stdout
    # the set-up stops as for a malformed number: before_all fails, no scenario runs, no driver
    # was ever given the value
    assert f"ValueError: {named}" in result.stdout + result.stderr
    assert result.returncode != 0 and result.statuses.get("first") in (None, "skipped", "untested")
    assert result.left_behind == []


def test_healing_on_a_busy_page_ends_and_the_step_fails_as_without_healing(runs):
    with OllamaStandIn() as model:
        result, _ = runs(
            """
Feature: Healing on a page that does not answer

  Scenario: stale selector on a busy page
    Given I open the form
    When the page starts a script that never yields
    And the step clicks a button whose selector went stale

  Scenario: next
"""
            + WORKS.format("dos"),
            **model.settings,
        )

    output = result.stdout + result.stderr
    assert result.statuses == {"stale selector on a busy page": "error", "next": "passed"}, output
    assert output.count("SELF_HEALING: La página no responde, se abandona la reparación: ") == 1, output
    assert model.requests == 0
    assert result.left_behind == []
