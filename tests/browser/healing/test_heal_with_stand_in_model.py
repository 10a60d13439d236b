"""A whole heal through the real provider code, against the stand-in model server on 127.0.0.1."""

from __future__ import annotations

import pytest

from support import load_stand_in_model
from vornex_framework.core.locator_repair import LocatorRepair

pytestmark = pytest.mark.browser

stand_in_model = load_stand_in_model()

PAGE = (
    "<!doctype html><html><head><title>Ficha</title></head><body>"
    '<form><button name="guardar" style="display:none">Guardar (antiguo)</button>'
    '<input name="nombre"><button id="guardar" type="button">Guardar</button></form></body></html>'
)


@pytest.fixture
def model(clean_env, monkeypatch):
    """The stand-in server, reached through the real provider code (AI_PROVIDER=ollama)."""
    with stand_in_model.StandInModel() as server:
        monkeypatch.setenv("SELF_HEALING_ENABLED", "true")
        monkeypatch.setenv("AI_PROVIDER", "ollama")
        monkeypatch.setenv("OLLAMA_HOST", server.url)
        yield server


def test_stale_selector_healed_after_one_rejection(model, site, page, capsys):
    page.goto(site.add("/stand-in/ficha.html", PAGE))
    repair = LocatorRepair()

    # The model's first pick is hidden; the retry prompt lists it, and the second pick is used.
    assert repair.attempt_heal(page, "#btn-save", "guardar", "click") == "#guardar"
    assert model.requests == 2
    out = capsys.readouterr().out.splitlines()
    assert out[:5] == [
        "   🔍 SELF-HEALING: Buscando selector alternativo (máx 3 intentos con IA)...",
        "   🤖 Llamada IA #1...",
        '   💡 IA sugiere: button[name="guardar"]',
        "   ❌ Rechazado: elemento encontrado pero no visible/interactuable",
        "   🔄 Pidiendo alternativa a IA...",
    ]
    assert "   🔄 Resuelto en intento #2 de IA" in out
    assert page.locator("#guardar").count() == 1

    # The next lookup of the same stale selector on the same page costs no model call.
    assert repair.attempt_heal(page, "#btn-save", "guardar", "click") == "#guardar"
    assert model.requests == 2


def test_no_matching_element_means_no_selector(model, site, page, capsys):
    page.goto(site.add("/stand-in/ficha-sin.html", PAGE))
    assert LocatorRepair().attempt_heal(page, "#btn-borrar", "borrar", "click") is None
    assert capsys.readouterr().out.splitlines()[-1] == "   ❌ IA no pudo sugerir un selector"
