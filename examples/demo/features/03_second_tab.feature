Feature: Links that open a second tab

  Scenario: Help opens in a new tab
    Given I open the demo shop
    When I click the help link that opens a new tab
    Then the new tab should show "How can we help?"
