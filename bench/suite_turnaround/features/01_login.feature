Feature: Log-in form

  Scenario Outline: <user> logs in
    Given I open the "/login" page
    When I fill "#user" with "<user>"
    And I fill "#password" with "<password>"
    And I click "#enter"
    Then "#result" shows "Hola, <user>"

    Examples:
      | user    | password |
      | ana     | a1       |
      | bruno   | b2       |
      | carla   | c3       |
      | diego   | d4       |
      | elena   | e5       |
      | fabio   | f6       |
      | gloria  | g7       |
      | hugo    | h8       |
      | irene   | i9       |
      | julio   | j10      |
