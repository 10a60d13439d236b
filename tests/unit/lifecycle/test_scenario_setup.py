"""Scenario set-up on behave's layered context, for the branches a real browser cannot reach or
where the exact calls matter. The page behaviour itself is tested in real Chromium
(tests/browser/lifecycle)."""

from __future__ import annotations

import logging

import pytest

import vornex_framework
import vornex_framework.core.suite_runtime as sr
from unit.lifecycle.fake_browser import FakeBrowser, FakeBrowserContext, FakePage
from unit.lifecycle.lifecycle_kit import PACKAGE_LOGGER, log_lines, make_feature, make_scenario

HELPERS = ["setup_context_helpers", "add_bulk_operations", "setup_advanced_helpers"]


class FakeFactory:
    """The browser part of FrameworkConfig that the set-up calls."""

    def __init__(self, calls, browser, alive=True, relaunched=None):
        self.calls = calls
        self.browser = browser
        self.alive = alive
        self.relaunched = relaunched
        self.config = {"timeout": 5000, "navigation_timeout": 7000}
        self.created = []

    def is_browser_alive(self):
        self.calls.append(("is_browser_alive",))
        return self.alive

    def ensure_browser(self):
        self.calls.append(("ensure_browser",))
        self.browser = self.relaunched
        return self.browser

    def create_page(self, context=None, custom_context_options=None):
        self.calls.append(("create_page", context, custom_context_options))
        page = FakePage(f"new{len(self.created)}", self.calls)
        self.created.append(page)
        return page


@pytest.fixture
def scenario_start(run, services, logs):
    """A run set up with the recording services and a factory over a browser whose first context
    starts empty; `play` runs the set-up in a fresh scenario layer and reports what it left."""
    ctx = run.context
    calls = services.calls
    browser = FakeBrowser([FakeBrowserContext()])
    factory = FakeFactory(calls, browser)
    with ctx.use_with_user_mode():
        ctx.logger = logging.getLogger(PACKAGE_LOGGER)
        ctx.framework_config = factory
        ctx.browser = browser
        ctx.data_snapshot = services.DataSnapshotManager()
        ctx.element_locator = services.ElementLocator()
        ctx.nimbra_enabled = False
        ctx._current_step_is_api = True
    calls.clear()

    def play(scenario=None, prepare=None, after=None):
        scenario = scenario or make_scenario("S")
        with run.scenario():
            with ctx.use_with_user_mode():
                if prepare:
                    prepare(ctx)
            run.hook(sr.setup_scenario_context, scenario)
            left = {"page": getattr(ctx, "page", "absent"), "browser": getattr(ctx, "browser", "absent")}
            if after:
                after(ctx)
            return left

    run.play = play
    run.factory = factory
    run.browser = browser
    run.services = services
    run.calls = calls
    return run


def test_new_page_in_the_browsers_first_context(scenario_start, logs):
    s = scenario_start
    options = {"locale": "es-ES"}
    left = s.play(make_scenario("Alta"), prepare=lambda ctx: setattr(ctx, "browser_context_options", options))
    first_context = s.browser.contexts[0]
    assert left["page"] is s.factory.created[0] and left["browser"] is s.browser
    assert s.calls == [
        ("set_scenario", "Alta"),
        ("clear_namespaces",),
        ("is_browser_alive",),
        ("create_page", first_context, options),
        ("set_default_timeout", "new0", 5000),
        ("set_default_navigation_timeout", "new0", 7000),
        *[(h,) for h in HELPERS],
    ]
    assert log_lines(logs) == [
        ("INFO", "Nueva página creada para el escenario"),
        ("DEBUG", "Timeout configurado: 5000ms, navegación: 7000ms"),
        ("INFO", "Iniciando escenario: Alta"),
    ]


def test_browser_disabled_only_tells_the_services(scenario_start, logs):
    s = scenario_start
    left = s.play(make_scenario("Api"), prepare=lambda ctx: setattr(ctx, "browser_disabled", True))
    assert left["page"] == "absent"
    assert s.calls == [("set_scenario", "Api"), ("clear_namespaces",), *[(h,) for h in HELPERS]]
    assert log_lines(logs) == [("INFO", "Navegador desactivado - saltando inicialización")]
    assert s.context._current_step_is_api is True  # no flag reset on this path


def test_persistent_context_with_open_current_page(scenario_start, logs):
    s = scenario_start
    page = FakePage("persist", s.calls, url="http://127.0.0.1/perfil")

    def prepare(ctx):
        ctx._persistent_context = FakeBrowserContext([page])
        ctx.page = page

    left = s.play(prepare=prepare)
    assert left["page"] is page
    assert ("is_browser_alive",) not in s.calls
    assert log_lines(logs)[0] == ("INFO", "Reutilizando página existente (URL: http://127.0.0.1/perfil)")


def test_persistent_context_takes_its_last_open_page(scenario_start):
    s = scenario_start
    pages = [
        FakePage("p0"),
        FakePage("p1", closed=True),
        FakePage("p2"),
        FakePage("p3", probe_error=RuntimeError()),
    ]

    def prepare(ctx):
        ctx._persistent_context = FakeBrowserContext(pages)
        ctx.page = FakePage("old", probe_error=RuntimeError("gone"))

    left = s.play(prepare=prepare)
    assert left["page"] is pages[2]
    assert ("is_browser_alive",) not in s.calls


def test_persistent_context_without_open_pages_is_ignored(scenario_start):
    s = scenario_start
    left = s.play(
        prepare=lambda ctx: setattr(
            ctx, "_persistent_context", FakeBrowserContext([FakePage("x", closed=True)])
        ),
    )
    assert ("is_browser_alive",) in s.calls and left["page"] is s.factory.created[0]


def test_dead_browser_is_relaunched_and_the_page_forgotten(scenario_start, logs):
    s = scenario_start
    relaunched = FakeBrowser([])
    s.factory.alive = False
    s.factory.relaunched = relaunched
    old = FakePage("old", s.calls)
    left = s.play(prepare=lambda ctx: setattr(ctx, "page", old))
    assert [c for c in s.calls if c[0] in ("ensure_browser", "create_page")] == [
        ("ensure_browser",),
        ("create_page", None, None),
    ]
    assert left["browser"] is relaunched and left["page"] is s.factory.created[0]
    assert "Reutilizando" not in " ".join(line for _, line in log_lines(logs))


class TargetClosedError(Exception):
    pass


@pytest.mark.parametrize(
    "error, relaunched",
    [
        (TargetClosedError("BrowserContext.new_page: Target page, context or browser has been closed"), True),
        (RuntimeError("new_page: Timeout 30000ms exceeded"), False),
    ],
)
def test_new_page_in_a_context_of_a_browser_that_died_unnoticed(scenario_start, error, relaunched):
    s = scenario_start
    s.factory.relaunched = FakeBrowser([])
    first_context = s.browser.contexts[0]
    plain_create = s.factory.create_page

    def create_page(context=None, custom_context_options=None):
        if context is first_context:
            s.calls.append(("create_page", context, custom_context_options))
            raise error
        return plain_create(context, custom_context_options)

    s.factory.create_page = create_page
    if not relaunched:
        with pytest.raises(RuntimeError, match="Timeout"):
            s.play()
        return
    left = s.play()
    assert [c for c in s.calls if c[0] in ("ensure_browser", "create_page")] == [
        ("create_page", first_context, None),
        ("ensure_browser",),
        ("create_page", None, None),
    ]
    assert left["browser"] is s.factory.relaunched and left["page"] is s.factory.created[0]


def page_of_a_killed_browser(name, calls, factory):
    """A kept page whose browser was killed since Playwright's last call: its address still reads,
    and the first round trip fails and makes the browser show as gone."""

    def gone():
        factory.alive = False
        raise TargetClosedError("Page.wait_for_function: Target page, context or browser has been closed")

    return FakePage(name, calls, on_probe=gone)


@pytest.mark.parametrize("kept_as", ["current page", "browser's first page"])
def test_kept_page_of_a_killed_browser_leads_to_the_relaunch(scenario_start, logs, kept_as):
    s = scenario_start
    s.factory.relaunched = FakeBrowser([])
    kept = page_of_a_killed_browser("kept", s.calls, s.factory)
    if kept_as == "current page":
        left = s.play(prepare=lambda ctx: setattr(ctx, "page", kept))
    else:
        s.browser.contexts[0].pages = [kept]
        left = s.play()
    assert [c for c in s.calls if c[0] in ("probe", "is_browser_alive", "ensure_browser", "create_page")] == [
        ("is_browser_alive",),
        ("probe", "kept"),
        ("is_browser_alive",),
        ("ensure_browser",),
        ("create_page", None, None),
    ]
    assert left["browser"] is s.factory.relaunched and left["page"] is s.factory.created[0]
    assert "Reutilizando" not in " ".join(line for _, line in log_lines(logs))


def test_unreadable_current_page_falls_back_to_the_browsers_first_page(scenario_start, logs):
    s = scenario_start
    first = FakePage("first", s.calls, url="http://127.0.0.1/primera")
    s.browser.contexts[0].pages = [first]
    left = s.play(prepare=lambda ctx: setattr(ctx, "page", FakePage("old", url_error=RuntimeError("closed"))))
    assert left["page"] is first
    assert log_lines(logs)[:2] == [
        ("DEBUG", "Página anterior cerrada o inválida"),
        ("INFO", "Reutilizando página del browser (URL: http://127.0.0.1/primera)"),
    ]


def test_browser_page_probe_failures(scenario_start, logs):
    s = scenario_start
    s.browser.contexts[0].pages = [FakePage("first", url_error=RuntimeError("silencio"))]
    left = s.play()
    assert left["page"] is s.factory.created[0]
    assert [line for _, line in log_lines(logs)][0] == "Nueva página creada para el escenario"

    class Unreadable:
        @property
        def contexts(self):
            raise RuntimeError("sin conexión")

    s.factory.browser = Unreadable()
    with pytest.raises(RuntimeError, match="sin conexión"):  # the new-page step is not guarded
        s.play()
    assert ("DEBUG", "No se pudo verificar páginas existentes: sin conexión") in log_lines(logs)


def test_timeouts_fall_back_to_30000(scenario_start, logs):
    s = scenario_start
    s.factory.config = {}
    s.play()
    assert ("set_default_timeout", "new0", 30000) in s.calls
    assert ("set_default_navigation_timeout", "new0", 30000) in s.calls
    assert ("DEBUG", "Timeout configurado: 30000ms, navegación: 30000ms") in log_lines(logs)


@pytest.mark.parametrize(
    "tags, feature_tags, resized",
    [
        (["Mobile", "smoke"], [], True),
        (["MOBILE"], [], True),
        (["mobile_web"], [], False),
        ([], ["mobile"], False),
    ],
)
def test_mobile_viewport(scenario_start, tags, feature_tags, resized):
    s = scenario_start
    s.play(make_scenario(tags=tags, feature=make_feature(tags=feature_tags)))
    expected = [("set_viewport_size", "new0", {"width": 375, "height": 667})] if resized else []
    assert [c for c in s.calls if c[0] == "set_viewport_size"] == expected


def test_viewport_failure_is_a_warning(scenario_start, logs):
    s = scenario_start

    def broken(size):
        raise RuntimeError("viewport roto")

    def prepare(ctx):
        page = FakePage("cur", url="http://127.0.0.1/")
        page.set_viewport_size = broken
        ctx.page = page

    s.play(make_scenario("S", tags=["mobile"]), prepare=prepare)
    lines = log_lines(logs)
    assert ("WARNING", "Error configurando tags: viewport roto") in lines
    assert lines[-1] == ("INFO", "Iniciando escenario: S")


def test_first_of_several_tabs_is_brought_to_front(scenario_start, logs):
    s = scenario_start
    pages = [FakePage(f"t{i}", s.calls, url=f"http://127.0.0.1/{i}") for i in range(3)]
    s.browser.contexts[0].pages = pages
    left = s.play(prepare=lambda ctx: setattr(ctx, "page", pages[2]))
    assert left["page"] is pages[0]
    assert ("bring_to_front", "t0") in s.calls
    # timeouts were applied to the page current before the switch
    assert ("set_default_timeout", "t2", 5000) in s.calls
    assert log_lines(logs)[-2:] == [
        ("INFO", "Cambiado al primer tab (total: 3 tabs abiertos)"),
        ("INFO", "Iniciando escenario: S"),
    ]


def test_step_flags_are_reset(scenario_start):
    s = scenario_start
    ctx = s.context
    ctx._jira_config_scenario_results = ["kept"]
    with ctx.use_with_user_mode():
        ctx.api_listening_active = True

    def check(ctx):
        assert ctx.api_listening_active is False
        assert (ctx._current_step_is_desktop, ctx._current_step_is_api, ctx._current_step_is_mobile) == (
            False,
        ) * 3

    s.play(after=check)
    assert ctx._jira_config_scenario_results == ["kept"]
    with ctx.use_with_user_mode():
        del ctx.api_listening_active
    del ctx.__dict__["_jira_config_scenario_results"]
    s.play(after=lambda ctx: check_absent(ctx))
    assert ctx._jira_config_scenario_results == []


def check_absent(ctx):
    assert not hasattr(ctx, "api_listening_active")


def test_nimbra_before_scenario(scenario_start, capsys, logs):
    s = scenario_start
    ctx = s.context
    with ctx.use_with_user_mode():
        ctx.nimbra_enabled = True
        ctx.nimbra_hooks = s.services.NimbraHooks()
    s.play(make_scenario("S"))
    assert s.calls[-1] == ("nimbra.before_scenario", "S")

    def broken(self, context, scenario):
        raise RuntimeError("nimbra caído")

    s.services.NimbraHooks.before_scenario = broken
    s.play(make_scenario("T"))
    assert capsys.readouterr().out == "AVISO: Error en before_scenario Nimbra: nimbra caído\n"
    assert log_lines(logs)[-1] == ("INFO", "Iniciando escenario: T")


def test_context_helpers_are_imported_together(scenario_start):
    s = scenario_start
    del s.services.modules["context_helpers"].setup_advanced_helpers
    with pytest.raises(ImportError, match="setup_advanced_helpers"):
        s.play()
    assert not any(c[0] in HELPERS for c in s.calls)


def test_no_configuration_and_no_page_fails_on_creation(run, services):
    with run.scenario():
        with pytest.raises(AttributeError, match="framework_config"):
            run.hook(sr.setup_scenario_context, make_scenario("S"))


def test_page_falls_back_when_the_scenario_ends(scenario_start):
    s = scenario_start
    s.play()
    assert not hasattr(s.context, "page") and s.context.browser is s.browser


def interrupted_wait():
    """A kept page's probe was waiting on a stopped browser when Ctrl-C came: the handler marks the
    interrupt and ends the driver, and the pending call fails with Playwright's error."""
    vornex_framework._interrupted = True
    raise RuntimeError("Page.wait_for_function: Connection closed")


def test_an_interrupt_during_the_set_up_ends_it_before_the_next_browser_call(scenario_start, monkeypatch):
    s = scenario_start
    monkeypatch.setattr(vornex_framework, "_interrupted", False)
    kept = FakePage("kept", s.calls, on_probe=interrupted_wait)

    with pytest.raises(KeyboardInterrupt) as raised:
        s.play(prepare=lambda ctx: setattr(ctx, "page", kept))

    # the browser call the interrupt made fail is kept as what the interrupt came during
    assert "Connection closed" in str(raised.value.__context__)
    calls = [c[0] for c in s.calls]
    assert calls[calls.index("probe") :] == ["probe"]  # no new page, no relaunch, no timeout
