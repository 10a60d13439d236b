Feature: Search form

  Scenario Outline: search for <query>
    Given I open the "/search" page
    When I fill "#q" with "<query>"
    And I click "#go"
    Then "#result" shows "<words> palabra(s): <query>"

    Examples:
      | query              | words |
      | zapatos            | 1     |
      | zapatos rojos      | 2     |
      | mesa de roble      | 3     |
      | lámpara            | 1     |
      | silla plegable     | 2     |
      | taza grande blanca | 3     |
      | cuaderno           | 1     |
      | bolígrafo azul     | 2     |
      | mochila            | 1     |
      | reloj de pared     | 3     |
