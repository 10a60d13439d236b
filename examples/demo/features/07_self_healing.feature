Feature: Self-healing of a stale locator
  The shop renamed its basket button, and the page object still names the old id. The element
  locator finds nothing there, asks the AI model for a replacement, checks it on the live page and
  uses it: the scenario passes, and the run ends with the healing summary.

  Scenario: Add a scarf to the basket through a stale page-object selector
    Given I open the demo shop
    When I click the add-to-basket button
    Then the basket should hold 1 item(s)
