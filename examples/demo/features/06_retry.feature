Feature: End-of-run retry of failed scenarios
  With RETRY_FAILED_SCENARIOS=true, failed scenarios are run again after the last feature and
  the console reports whether they pass. Run with DEMO_FLAKY=true to see it.

  Scenario: A stock check that needs a second attempt
    Given I open the demo shop
    Then the stock check should pass, at the latest on its second attempt
