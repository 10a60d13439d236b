Feature: Mobile viewport

  @mobile
  Scenario: A phone-sized page shows the mobile menu
    Given I open the demo shop
    Then the page should show the mobile menu
