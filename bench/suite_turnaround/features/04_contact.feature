Feature: Contact form

  Scenario Outline: a message to <topic> from <email>
    Given I open the "/contact" page
    When I fill "#email" with "<email>"
    And I choose "<topic>" in "#topic"
    And I fill "#message" with "Hola, tengo una pregunta."
    And I click "#send"
    Then "#result" shows "Mensaje para <topic> desde <email>"

    Examples:
      | email           | topic    |
      | ana@example.org | Ventas   |
      | bea@example.org | Soporte  |
      | cai@example.org | Facturas |
      | dan@example.org | Ventas   |
      | eva@example.org | Soporte  |
      | fer@example.org | Facturas |
      | gil@example.org | Ventas   |
      | ho@example.org  | Soporte  |
      | ivo@example.org | Facturas |
      | jon@example.org | Ventas   |
