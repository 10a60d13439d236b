Feature: Order form

  Scenario Outline: <qty> x <product>
    Given I open the "/order" page
    When I choose "<product>" in "#product"
    And I fill "#qty" with "<qty>"
    And I tick "#gift"
    And I click "#add"
    Then "#result" shows "Pedido: <qty> x <product> (regalo)"

    Examples:
      | product | qty |
      | Café    | 1   |
      | Té      | 2   |
      | Cacao   | 3   |
      | Café    | 4   |
      | Té      | 5   |
      | Cacao   | 6   |
      | Café    | 7   |
      | Té      | 8   |
      | Cacao   | 9   |
      | Café    | 10  |
