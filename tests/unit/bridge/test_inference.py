"""The action text told to the element locator for every step."""

from __future__ import annotations

import pytest

CLICK = "hacer click en el elemento"
WRITE = "escribir texto en el campo"
CHECK = "verificar/validar el elemento"
SELECT = "seleccionar una opción"
WAIT = "esperar a que el elemento esté disponible"
GET = "obtener/extraer información del elemento"
SCROLL = "hacer scroll hacia el elemento"
HOVER = "pasar el mouse sobre el elemento"
DRAG = "arrastrar el elemento"


def fallback(text):
    return "interactuar con el elemento (paso: " + text + ")"


@pytest.mark.parametrize(
    "step_text, action",
    [
        ("Hago CLICK en Guardar", CLICK),
        ("el usuario abre la tapa", CLICK),  # "tap" inside a longer word
        ("I open the target page", GET),  # "get" inside "target"
        ("presiono el botón y espero", CLICK),  # group 1 before group 5
        ("the page should show the target", CHECK),  # group 3 before group 6
        ("el botón DEBERÍA estar visible", CHECK),  # Unicode lower-casing
        ("el boton deberia estar visible", fallback("el boton deberia estar visible")),  # no accent folding
        ("paso el mouse por el menú", HOVER),
        ("Navego a la Página de Inicio", fallback("Navego a la Página de Inicio")),  # capitals kept
        ("", fallback("")),
        ("PULSO Intro", CLICK),
        ("ingreso mi clave", WRITE),
        ("the prototype loads", WRITE),  # "type" inside "prototype"
        ("elijo la opción 2", SELECT),
        ("aguardo la respuesta", WAIT),
        ("leo el saldo", GET),
        ("me desplazo al pie", SCROLL),
        ("muevo el cursor", HOVER),
        ("arrastro la tarjeta", DRAG),
        ("drag and drop the card with a click", CLICK),  # the earlier group wins
        ("  CLIC  ", CLICK),  # no trimming needed to match
        ("ﬁll the form", fallback("ﬁll the form")),  # a ligature is not "fi"
    ],
)
def test_action_of_a_step(bdd_bridge, step_text, action):
    assert bdd_bridge._infer_action_from_step(step_text) == action


@pytest.mark.parametrize(
    "text",
    [
        "n" * 120,
        "ñandú " * 20,  # two-byte letters
        "🙂" * 100,  # outside the basic plane: still one character each
        "\ud800" * 90,  # a lone surrogate is a character of text too
    ],
)
def test_fallback_quotes_the_first_80_characters(bdd_bridge, text):
    assert bdd_bridge._infer_action_from_step(step_text=text) == fallback(text[:80])


@pytest.mark.parametrize("value", [None, b"click", 5, ["click"]])
def test_non_text_is_refused(bdd_bridge, value):
    with pytest.raises(TypeError, match="step_text"):
        bdd_bridge._infer_action_from_step(value)


def test_documentation_line(bdd_bridge):
    assert bdd_bridge._infer_action_from_step.__doc__ == (
        "Infiere la acción que se quiere realizar basándose en el texto del step."
    )
