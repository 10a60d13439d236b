Feature: Scenarios without a browser

  @no_browser
  Scenario: Check the shop's API without opening a page
    When I get the status from the shop's API
    Then the status should be "ok"
    And no browser page should have been opened
