"""A step that closes the scenario's page, or its whole browser context, behind the framework's
back: the next scenario still gets a working page."""

from __future__ import annotations

import pytest

from fault.fault_kit import RELAUNCH

pytestmark = pytest.mark.browser

FEATURE = """
Feature: Steps that close what the framework handed them

  Scenario: closes its page
    Given I open the form
    When the step closes its page

  Scenario: after a closed page
    Given I open the form
    When I send the name "dos"
    Then the form greets "dos"

  Scenario: closes its browser context
    Given I open the form
    When the step closes its whole browser context

  Scenario: after a closed context
    Given I open the form
    When I send the name "cuatro"
    Then the form greets "cuatro"

  @no_close
  Scenario: keeps its page and closes its context
    Given I open the form
    When the step closes its whole browser context

  Scenario: after a kept page whose context is gone
    Given I open the form
    When I send the name "seis"
    Then the form greets "seis"
"""


def test_next_scenario_gets_a_working_page(project):
    project.feature(FEATURE)

    result = project.run()

    assert result.statuses == {
        "closes its page": "passed",
        "after a closed page": "passed",
        "closes its browser context": "passed",
        "after a closed context": "passed",
        "keeps its page and closes its context": "passed",
        "after a kept page whose context is gone": "passed",
    }, result.stdout + result.stderr
    assert result.returncode == 0
    assert RELAUNCH not in result.lines()  # closing a page or a context leaves the browser alone
    assert result.left_behind == []
