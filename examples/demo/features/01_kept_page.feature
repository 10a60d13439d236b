Feature: A page kept open between scenarios
  A scenario tagged @no_close that passes leaves its page open: the next scenario finds it.

  @no_close
  Scenario: Log in and keep the page
    Given I open the demo shop
    When I type "Ana" into the name field
    And I click the log-in button
    Then the greeting should say "Hello, Ana"

  Scenario: The next scenario continues on the same page
    Then the greeting should say "Hello, Ana"
