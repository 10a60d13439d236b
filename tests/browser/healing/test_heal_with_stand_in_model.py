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


@pytest.fixture
def fencing_model(clean_env, monkeypatch):
    """An OpenAI-compatible stand-in that answers as chat models often do: the demo model's
    selector inside a fence that names its language. `requests` counts the prompts."""
    import json

    from support import LocalServer, QuietHandler

    class Handler(QuietHandler):
        requests = 0

        def do_POST(self):  # noqa: N802 (http.server's name)
            request = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
            Handler.requests += 1
            selector = stand_in_model.answer(request["messages"][0]["content"])
            content = f"```css\n{selector}\n```"
            body = json.dumps({"choices": [{"message": {"role": "assistant", "content": content}}]})
            self.reply(200, body.encode("utf-8"), "application/json")

    server = LocalServer(Handler)
    monkeypatch.setenv("SELF_HEALING_ENABLED", "true")
    monkeypatch.setenv("AI_PROVIDER", "openai")
    monkeypatch.setenv("OPENAI_API_KEY", "clave-local")
    monkeypatch.setenv("OPENAI_BASE_URL", server.base + "/v1")
    yield Handler
    server.close()


VISIBLE_PAGE = (
    "<!doctype html><html><body><form><input name='nombre'>"
    "<button id='guardar' type='button'>Guardar</button></form></body></html>"
)


def test_fenced_answer_heals_at_the_first_call_and_the_heal_is_reused_at_once(
    fencing_model, site, page, capsys, monkeypatch
):
    from vornex_framework.core.element_locator import ElementLocator

    page.goto(site.add("/stand-in/fenced.html", VISIBLE_PAGE))
    locator = ElementLocator()
    waits = []
    wait = ElementLocator._matches
    monkeypatch.setattr(
        ElementLocator, "_matches", staticmethod(lambda loc, ms: waits.append(ms) or wait(loc, ms))
    )

    assert locator.find(page, "#btn-save", "guardar", wait_ms=200).text_content() == "Guardar"
    assert fencing_model.requests == 1
    assert capsys.readouterr().out.splitlines()[:3] == [
        "   🔍 SELF-HEALING: Buscando selector alternativo (máx 3 intentos con IA)...",
        "   🤖 Llamada IA #1...",
        "   💡 IA sugiere: #guardar",
    ]

    # Healed before on this address: no wait for the stale selector, no model call.
    assert locator.find(page, "#btn-save", "guardar", wait_ms=200).text_content() == "Guardar"
    assert (waits, fencing_model.requests) == ([200], 1)

    # A page that now has the original element is used as it is.
    page.evaluate(
        "document.querySelector('#guardar').insertAdjacentHTML('afterend', '<b id=\"btn-save\">Nuevo</b>')"
    )
    assert locator.find(page, "#btn-save", "guardar", wait_ms=200).text_content() == "Nuevo"
    assert len(locator.locator_repair.healing_log) == 1

    # Another address is a new key: the stale selector is waited for again.
    page.goto(site.add("/stand-in/fenced.html?otra=1", VISIBLE_PAGE))
    assert locator.find(page, "#btn-save", "guardar", wait_ms=200).text_content() == "Guardar"
    assert (waits, fencing_model.requests) == ([200, 200], 2)
