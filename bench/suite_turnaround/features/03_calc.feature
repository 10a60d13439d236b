Feature: Calculator

  Scenario Outline: <a> plus <b>
    Given I open the "/calc" page
    When I fill "#a" with "<a>"
    And I fill "#b" with "<b>"
    And I click "#sum"
    Then "#result" shows "Total: <total>"

    Examples:
      | a   | b   | total |
      | 1   | 2   | 3     |
      | 10  | 5   | 15    |
      | 7   | 8   | 15    |
      | 100 | 1   | 101   |
      | 0   | 0   | 0     |
      | 21  | 21  | 42    |
      | 3   | 4   | 7     |
      | 50  | 25  | 75    |
      | 9   | 9   | 18    |
      | 12  | 30  | 42    |
