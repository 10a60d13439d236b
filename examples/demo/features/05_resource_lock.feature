Feature: Resource locks
  A tag @lock:<name> (or @resource_lock:<name>) gives the scenario exclusive use of a shared
  resource across every behave run of this user on the machine, for the length of the scenario.

  @lock:demo_account
  Scenario: Only one run at a time logs in with the shared account
    Given I hold the "demo_account" resource lock
    And I open the demo shop
    When I type "Shared account" into the name field
    And I click the log-in button
    Then the greeting should say "Hello, Shared account"
