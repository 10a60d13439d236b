"""The healing loop in real Chromium, with a scripted AI provider in place of the model."""

from __future__ import annotations

import logging

import pytest

from vornex_framework.core.locator_repair import LocatorRepair

pytestmark = pytest.mark.browser

HIDDEN = 'style="display:none"'
LOGIN = (
    "<!doctype html><html><head><title>Acceso</title></head><body>"
    '<form><input id="user-name" name="username" placeholder="Usuario">'
    f'<div id="ghost" {HIDDEN}>fantasma</div>'
    f'<button class="btn" {HIDDEN}>Entrar (viejo)</button><button class="btn">Entrar</button>'
    '<button class="btn">Cancelar</button>'
    + "".join(f'<span class="tag" {"" if n == 3 else HIDDEN}>{n}</span>' for n in range(1, 6))
    + "</form></body></html>"
)

OPEN = "   🔍 SELF-HEALING: Buscando selector alternativo (máx {} intentos con IA)..."
PIDIENDO = "   🔄 Pidiendo alternativa a IA..."
NO_ANSWER = "   ❌ IA no pudo sugerir un selector"
FAILED = "#old-user"
LOGGER = "vornex_framework.core.locator_repair"


def call(n: int) -> str:
    return f"   🤖 Llamada IA #{n}..."


def says(selector: str) -> str:
    return f"   💡 IA sugiere: {selector}"


def success_block(final: str, *extra: str) -> list[str]:
    return [
        "",
        "🔧 SELF-HEALING ACTIVADO",
        f"   Selector original (fallido): {FAILED}",
        f"   Selector sugerido por IA:    {final}",
        "   Elemento: campo_usuario",
        "   Acción: fill",
        *extra,
        "   ✅ Selector verificado - elemento encontrado e interactuable",
        "",
    ]


def closing_report(used: int, *items: str) -> list[str]:
    return [
        "",
        f"⚠️ SELF-HEALING: No se encontró selector válido después de {used} intento(s)",
        f"   Original: {FAILED}",
        "   Intentos fallidos:",
        *[f"     - {item}" for item in items],
        "   💡 Sugerencia: Verificar que la página cargó completamente",
        "",
    ]


class ScriptedProvider:
    """Answers the prompts from a script, one answer per call; nothing once the script is used up."""

    def __init__(self):
        self.answers: list[str | None] = []
        self.prompts: list[str] = []
        self.temperatures: list[float] = []

    def script(self, *answers):
        self.answers.extend(answers)

    def generate(self, prompt, temperature=None):
        self.prompts.append(prompt)
        self.temperatures.append(temperature)
        return self.answers.pop(0) if self.answers else None


class CountingPage:
    """The real page, counting the operations that go to the browser."""

    ROUND_TRIPS = ("locator", "evaluate", "title", "content", "query_selector")

    def __init__(self, page):
        self._page = page
        self.round_trips: list[str] = []

    def __getattr__(self, name):
        value = getattr(self._page, name)
        if name in self.ROUND_TRIPS:
            self.round_trips.append(name)
        return value


@pytest.fixture
def provider():
    return ScriptedProvider()


@pytest.fixture
def make_repair(clean_env, monkeypatch, provider):
    def make(**env):
        monkeypatch.setenv("SELF_HEALING_ENABLED", "true")
        for name, value in env.items():
            monkeypatch.setenv(f"SELF_HEALING_{name}", value)
        repair = LocatorRepair()
        repair._provider = provider
        return repair

    return make


@pytest.fixture
def repair(make_repair):
    return make_repair()


@pytest.fixture
def login(site, page):
    url = site.add("/heal/login.html", LOGIN)
    page.goto(url)
    return url


def heal(repair, page):
    return repair.attempt_heal(
        page,
        FAILED,
        "campo_usuario",
        "fill",
        step_text="When escribo el usuario",
        scenario_name="Acceso válido",
        feature_name="Acceso",
    )


def console(capsys) -> list[str]:
    return capsys.readouterr().out.splitlines()


def outcomes(repair) -> list[tuple[str, bool]]:
    return [(e["suggested_selector"], e["success"]) for e in repair.healing_log]


def test_answer_on_the_first_try(repair, provider, page, login, capsys):
    provider.script("#user-name")
    assert heal(repair, page) == "#user-name"
    assert console(capsys) == [OPEN.format(3), call(1), says("#user-name"), *success_block("#user-name")]
    assert provider.temperatures == [0.1]
    assert "SELECTORES YA INTENTADOS" not in provider.prompts[0]
    assert repair._cache == {f"{FAILED}|{login}": "#user-name"}
    [entry] = repair.healing_log
    assert {k: entry[k] for k in list(entry)[1:]} == {
        "feature": "Acceso",
        "scenario": "Acceso válido",
        "step": "When escribo el usuario",
        "element_name": "campo_usuario",
        "action": "fill",
        "original_selector": FAILED,
        "suggested_selector": "#user-name",
        "page_url": login,
        "success": True,
    }


def test_after_rejections_then_from_the_cache_then_a_new_key(repair, provider, page, login, capsys, caplog):
    provider.script("#missing", "#ghost", ".btn")
    assert heal(repair, page) == ".btn >> nth=1"
    assert console(capsys) == [
        OPEN.format(3),
        call(1),
        says("#missing"),
        "   ❌ Rechazado: 0 elementos encontrados en la página",
        PIDIENDO,
        call(2),
        says("#ghost"),
        "   ❌ Rechazado: elemento encontrado pero no visible/interactuable",
        PIDIENDO,
        call(3),
        says(".btn"),
        *success_block(
            ".btn >> nth=1",
            "   🔄 Resuelto en intento #3 de IA",
            "   ℹ️  Múltiples elementos, usando el #2 (visible)",
        ),
    ]
    # The retry prompts list what was rejected so far, in order.
    assert "SELECTORES YA INTENTADOS" not in provider.prompts[0]
    assert "  1. `#missing` → ❌ 0 elementos encontrados en la página\n" in provider.prompts[1]
    assert "  2. `#ghost`" not in provider.prompts[1]
    assert "  2. `#ghost` → ❌ elemento encontrado pero no visible/interactuable\n" in provider.prompts[2]
    key = f"{FAILED}|{login}"
    assert outcomes(repair) == [("#missing", False), ("#ghost", False), (".btn >> nth=1", True)]
    assert repair._failed_suggestions == {key: ["#missing", "#ghost"]}
    assert repair._cache == {key: ".btn >> nth=1"}

    # Same failed selector and URL: served from the cache, no AI call and no check on the page.
    counting = CountingPage(page)
    logger = logging.getLogger(LOGGER)
    logger.addHandler(caplog.handler)  # whatever the package logger's propagation
    try:
        with caplog.at_level(logging.INFO, logger=LOGGER):
            assert heal(repair, counting) == ".btn >> nth=1"
    finally:
        logger.removeHandler(caplog.handler)
    assert counting.round_trips == []
    assert len(provider.prompts) == 3
    assert console(capsys) == []
    assert len(repair.healing_log) == 3
    assert (
        LOGGER,
        logging.INFO,
        "SELF_HEALING: Usando selector cacheado: .btn >> nth=1",
    ) in caplog.record_tuples

    # A URL that differs only in its fragment is another key: the whole loop runs again.
    page.goto(login + "#otra")
    provider.script("#user-name")
    assert heal(repair, page) == "#user-name"
    assert len(provider.prompts) == 4
    assert set(repair._cache) == {key, f"{FAILED}|{login}#otra"}


def test_repeated_answer_uses_an_attempt_and_is_listed_once(repair, provider, page, login, capsys):
    provider.script("#missing", "#missing", None)
    assert heal(repair, page) is None
    assert console(capsys) == [
        OPEN.format(3),
        call(1),
        says("#missing"),
        "   ❌ Rechazado: 0 elementos encontrados en la página",
        PIDIENDO,
        call(2),
        says("#missing"),
        "   ⚠️ IA repitió el mismo selector, pidiendo otro...",
        call(3),
        NO_ANSWER,
        *closing_report(3, "'#missing' → 0 elementos encontrados en la página"),
    ]
    assert provider.prompts[2].count("`#missing`") == 1
    assert outcomes(repair) == [("#missing", False)]
    assert repair._cache == {}


def test_suggestion_rejected_in_an_earlier_call_is_not_verified_again(repair, provider, page, login, capsys):
    provider.script("#ghost", None)
    assert heal(repair, page) is None
    console(capsys)

    provider.script("#ghost", "#user-name")
    counting = CountingPage(page)
    assert heal(repair, counting) == "#user-name"
    assert console(capsys) == [
        OPEN.format(3),
        call(1),
        says("#ghost"),
        "   ⚠️ Selector ya fue rechazado anteriormente, pidiendo otro...",
        call(2),
        says("#user-name"),
        *success_block("#user-name", "   🔄 Resuelto en intento #2 de IA"),
    ]
    assert "  1. `#ghost` → ❌ ya rechazado en ejecución anterior\n" in provider.prompts[3]
    # Only the new suggestion was checked on the page; #ghost never reached it.
    assert counting.round_trips.count("locator") == 1
    assert outcomes(repair) == [("#ghost", False), ("#user-name", True)]
    assert repair._failed_suggestions == {f"{FAILED}|{login}": ["#ghost"]}

    # After clear_cache the earlier rejection is forgotten and the suggestion is checked again.
    repair.clear_cache()
    provider.script("#ghost", None)
    assert heal(repair, page) is None
    assert outcomes(repair)[-1] == ("#ghost", False)


def test_no_answer_at_all(repair, provider, page, login, capsys):
    assert repair.attempt_heal(page, FAILED, "campo_usuario", "fill") is None
    assert console(capsys) == [OPEN.format(3), call(1), NO_ANSWER]
    assert len(provider.prompts) == 1
    assert repair._cache == {} and repair._failed_suggestions == {} and repair.healing_log == []


def test_budget_used_up_by_rejections(repair, provider, page, login, capsys):
    # "div[[[" is not a valid selector: the check and the fresh count both fail.
    provider.script("#missing", "#ghost", "div[[[")
    assert heal(repair, page) is None
    assert console(capsys) == [
        OPEN.format(3),
        call(1),
        says("#missing"),
        "   ❌ Rechazado: 0 elementos encontrados en la página",
        PIDIENDO,
        call(2),
        says("#ghost"),
        "   ❌ Rechazado: elemento encontrado pero no visible/interactuable",
        PIDIENDO,
        call(3),
        says("div[[["),
        "   ❌ Rechazado: 0 elementos encontrados en la página",
        *closing_report(
            3,
            "'#missing' → 0 elementos encontrados en la página",
            "'#ghost' → elemento encontrado pero no visible/interactuable",
            "'div[[[' → 0 elementos encontrados en la página",
        ),
    ]
    assert repair._cache == {}


@pytest.mark.parametrize(
    "max_retries, script, expected",
    [
        pytest.param(
            "0",
            ["#missing", "#user-name"],
            [
                OPEN.format(1),
                call(1),
                says("#missing"),
                "   ❌ Rechazado: 0 elementos encontrados en la página",
                *closing_report(1, "'#missing' → 0 elementos encontrados en la página"),
            ],
            id="zero-one-call",
        ),
        pytest.param("-1", ["#user-name"], [OPEN.format(0)], id="negative-no-call"),
    ],
)
def test_budget_of_zero_and_of_a_negative_number(
    make_repair, provider, page, login, capsys, max_retries, script, expected
):
    repair = make_repair(MAX_RETRIES=max_retries)
    provider.script(*script)
    assert heal(repair, page) is None
    assert console(capsys) == expected
    assert len(provider.prompts) == int(max_retries) + 1


def test_fallback_to_the_first_of_several_matches(repair, provider, page, login, capsys):
    provider.script("span.tag")
    assert heal(repair, page) == "span.tag >> nth=0"
    assert console(capsys)[3:] == success_block(
        "span.tag >> nth=0", "   ℹ️  Múltiples elementos, usando el #1 (visible)"
    )


def test_quiet_mode_keeps_the_progress_lines_only(make_repair, provider, page, login, capsys):
    repair = make_repair(LOG_SUGGESTIONS="false")
    provider.script("#missing", "#user-name")
    assert heal(repair, page) == "#user-name"
    assert console(capsys) == [
        OPEN.format(3),
        call(1),
        says("#missing"),
        "   ❌ Rechazado: 0 elementos encontrados en la página",
        PIDIENDO,
        call(2),
        says("#user-name"),
    ]
    page.goto(login + "?otra=1")
    provider.script("#missing")
    assert heal(repair, page) is None
    # A new key (the query differs): rejected, then no answer; no closing report in quiet mode.
    assert console(capsys) == [
        OPEN.format(3),
        call(1),
        says("#missing"),
        "   ❌ Rechazado: 0 elementos encontrados en la página",
        PIDIENDO,
        call(2),
        NO_ANSWER,
    ]


def test_switched_off_returns_nothing_even_for_a_cached_key(repair, provider, page, login, capsys):
    provider.script("#user-name")
    assert heal(repair, page) == "#user-name"
    console(capsys)
    repair.enabled = False
    counting = CountingPage(page)
    assert heal(repair, counting) is None
    assert console(capsys) == [] and counting.round_trips == []
