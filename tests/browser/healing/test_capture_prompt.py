"""Capturing the page's body markup in real Chromium, and the prompt built from it."""

from __future__ import annotations

import logging

import pytest

from vornex_framework.core.locator_repair import LocatorRepair

pytestmark = pytest.mark.browser

LOGGER = "vornex_framework.core.locator_repair"
MARKER = "\n<!-- [HTML TRUNCADO - se muestran los primeros elementos] -->"
ERROR_TEXT = "<error>No se pudo capturar el HTML de la página</error>"

PAGE = """<!doctype html>
<html><head><title>Formulario</title>
<style>.x{color:red}</style><link rel="stylesheet" href="data:text/css,">
<script>window.headScript = 1;</script></head>
<body class="app">
<div id="main" data-gtm-click="hero" data-analytics="a1" data-testid="main">
  <h1>Acción rápida — ñandú 😀</h1>
  <script>window.bodyScript = 1;</script>
  <style>h1{}</style>
  <noscript><p>sin js</p></noscript>
  <svg width="10" height="10"><circle r="4"></circle></svg>
  <link rel="stylesheet" href="data:text/css,">
  <link rel="preload" href="data:text/css,">
  <button id="save" data-analytics="b" aria-label="Guardar">Guardar</button>
  <span data-gtm-click="s">texto</span>
</div>
</body></html>"""

LIVE_COUNTS = """() => ({
  scripts: document.querySelectorAll('script').length,
  styles: document.querySelectorAll('style').length,
  svgs: document.querySelectorAll('svg').length,
  noscripts: document.querySelectorAll('noscript').length,
  tracked: document.querySelectorAll('[data-gtm-click], [data-analytics]').length,
})"""


@pytest.fixture
def repair(clean_env):
    return LocatorRepair()


@pytest.fixture
def form_page(page, site):
    page.goto(site.add("/healing/form.html", PAGE))
    return page


def test_capture_drops_noise_and_leaves_the_live_page_alone(repair, form_page):
    before = form_page.evaluate(LIVE_COUNTS)
    html = repair._capture_relevant_html(form_page)
    for gone in (
        "<script",
        "<style",
        "<noscript",
        "<svg",
        "<circle",
        'rel="stylesheet"',
        "data-gtm-click",
        "data-analytics",
        "bodyScript",
        "sin js",
    ):
        assert gone not in html
    for kept in (
        '<div id="main" data-testid="main">',
        "Acción rápida — ñandú 😀",
        'rel="preload"',
        '<button id="save" aria-label="Guardar">Guardar</button>',
        "<span>texto</span>",
    ):
        assert kept in html
    assert "<title>" not in html and "headScript" not in html  # only the body
    assert (
        form_page.evaluate(LIVE_COUNTS)
        == before
        == {"scripts": 2, "styles": 2, "svgs": 1, "noscripts": 1, "tracked": 3}
    )


def test_cut_at_exactly_the_limit_counts_characters(repair, form_page):
    full = repair._capture_relevant_html(form_page)
    assert "😀" in full and len(full.encode()) > len(full)
    repair.max_html_length = len(full)
    assert repair._capture_relevant_html(form_page) == full
    repair.max_html_length = len(full) - 1
    cut = repair._capture_relevant_html(form_page)
    assert cut == full[:-1] + MARKER
    assert len(cut) == repair.max_html_length + 62
    limit = full.index("😀") + 1
    repair.max_html_length = limit
    assert repair._capture_relevant_html(form_page) == full[:limit] + MARKER
    repair.max_html_length = 0
    assert repair._capture_relevant_html(form_page) == MARKER


def test_empty_body_stays_empty_with_limit_zero(repair, page, site):
    page.goto(site.add("/healing/empty.html", "<html><body></body></html>"))
    repair.max_html_length = 0
    assert repair._capture_relevant_html(page) == ""


def test_closed_page_gives_the_error_text_in_the_prompt(repair, shared_browser, site, caplog):
    context = shared_browser.new_context()
    closed = context.new_page()
    closed.goto(site.add("/healing/gone.html", "<html><body><p>x</p></body></html>"))
    url = closed.url
    closed.close()
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    html = repair._capture_relevant_html(closed)
    context.close()
    assert html == ERROR_TEXT
    [line] = [r for r in caplog.records if r.name == LOGGER]
    assert line.levelname == "WARNING"
    assert line.getMessage().startswith("SELF_HEALING: Error capturando HTML: ")
    prompt = repair._build_prompt(
        failed_selector="#x",
        element_name="e",
        action_context="click",
        step_text="s",
        scenario_name="sc",
        feature_name="f",
        page_url=url,
        page_title="t",
        html_content=html,
    )
    assert "\n```html\n" + ERROR_TEXT + "\n```\n\n## RESPUESTA" in prompt


def test_page_without_body_gives_the_error_text(repair, page, caplog):
    page.set_content("<html><body></body></html>")
    page.evaluate("() => document.documentElement.removeChild(document.body)")
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    assert repair._capture_relevant_html(page) == ERROR_TEXT
    assert caplog.records[0].getMessage().startswith("SELF_HEALING: Error capturando HTML: ")


def test_page_answering_something_else_than_text_gives_the_error_text(repair, caplog):
    class OddPage:
        def evaluate(self, script):
            return None

    caplog.set_level(logging.DEBUG, logger=LOGGER)
    assert repair._capture_relevant_html(OddPage()) == ERROR_TEXT
    assert (
        caplog.records[0].getMessage()
        == "SELF_HEALING: Error capturando HTML: page HTML must be str, not NoneType"
    )


def test_prompt_carries_the_captured_markup(repair, form_page):
    html = repair._capture_relevant_html(form_page)
    prompt = repair._build_prompt(
        failed_selector="#guardar",
        element_name="save_button",
        action_context="click",
        step_text="When I save",
        scenario_name="sc",
        feature_name="f",
        page_url=form_page.url,
        page_title=form_page.title(),
        html_content=html,
    )
    assert prompt.endswith(
        "```html\n" + html + "\n```\n\n## RESPUESTA\n\n"
        "Responde ÚNICAMENTE con el selector (CSS o XPath), sin explicaciones, sin comillas, "
        "sin formato markdown. Solo el selector en una línea.\n"
        "Si es XPath, debe empezar con // o /\n"
        "Si es CSS, debe ser un selector CSS válido.\n"
        "Si es ambiguo o no encuentras exactamente 1 elemento, responde: NO_MATCH"
    )
    assert "- **Título de la página:** Formulario\n- **¿Es Salesforce?**: No\n" in prompt
