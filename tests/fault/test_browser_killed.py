"""The shared browser killed with a signal, between two scenarios and in the middle of a step:
the scenarios that follow get a relaunched browser and pass."""

from __future__ import annotations

import os
import signal

import pytest

from fault.fault_kit import RELAUNCH, browser_pids, environment_requesting_after, wait_until
from support import alive

pytestmark = pytest.mark.browser

# after_scenario of a scenario tagged @kill_after asks the test to kill the browser once the
# framework's own after_scenario is done, and waits until it is dead: the kill falls between the
# scenario's last browser call and the next scenario's first.
ENVIRONMENT = environment_requesting_after("kill_after", "between-scenarios")

BETWEEN = """
Feature: A browser that dies between two scenarios

  Scenario: before any kill
    Given I open the form
    When I send the name "uno"
    Then the form greets "uno"

  @kill_after
  Scenario: the browser is killed after this one
    Given I open the form
    When I send the name "dos"
    Then the form greets "dos"

  Scenario: right after the kill
    Given I open the form
    When I send the name "tres"
    Then the form greets "tres"

  Scenario: and the one after that
    Given I open the form
    When I send the name "cuatro"
    Then the form greets "cuatro"
"""

DURING = """
Feature: A browser that dies in the middle of a step

  Scenario: before any kill
    Given I open the form
    When I send the name "uno"
    Then the form greets "uno"

  Scenario: killed during a step
    Given I open the form
    When the browser is killed during this step

  Scenario: right after the kill
    Given I open the form
    When I send the name "tres"
    Then the form greets "tres"

  Scenario: and the one after that
    Given I open the form
    When I send the name "cuatro"
    Then the form greets "cuatro"
"""


def killer(signum, killed):
    """Answers the run's kill requests: the signal to the main process of the one browser that
    the run's own driver launched, found below the behave process; returns once it is dead."""

    def kill(name, behave_pid):
        pids = browser_pids(behave_pid)
        assert len(pids) == 1, pids
        os.kill(pids[0], signum)
        assert wait_until(lambda: not alive(pids[0]))
        killed.append(name)

    return kill


@pytest.mark.parametrize("signum", [signal.SIGKILL, signal.SIGTERM], ids=["SIGKILL", "SIGTERM"])
def test_browser_killed_during_a_step(project, signum):
    project.feature(DURING)
    killed = []

    result = project.run(on_request=killer(signum, killed))

    assert killed == ["during-step"], result.stdout
    assert result.statuses == {
        "before any kill": "passed",
        "killed during a step": "error",  # the step's wait ends with the closed-target error
        "right after the kill": "passed",
        "and the one after that": "passed",
    }, result.stdout + result.stderr
    assert result.lines().count(RELAUNCH) == 1, result.stdout
    assert result.left_behind == []


# With @no_close the killed browser's page is kept for the next scenario, and Playwright still
# gives its address until its next call: the set-up must see that it no longer answers.
@pytest.mark.parametrize("kept", [False, True], ids=["page closed", "page kept by @no_close"])
def test_browser_killed_between_scenarios(project, kept):
    project.environment(ENVIRONMENT)
    project.feature(BETWEEN.replace("@kill_after", "@kill_after @no_close") if kept else BETWEEN)
    killed = []

    result = project.run(on_request=killer(signal.SIGKILL, killed))

    assert killed == ["between-scenarios"], result.stdout
    assert result.statuses["and the one after that"] == "passed"
    assert result.lines().count(RELAUNCH) == 1, result.stdout
    assert "Reutilizando página del browser" not in result.stderr, result.stderr
    assert result.left_behind == []
    assert result.statuses == {
        "before any kill": "passed",
        "the browser is killed after this one": "passed",
        "right after the kill": "passed",
        "and the one after that": "passed",
    }, result.stdout + result.stderr
