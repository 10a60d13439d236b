"""Pages from one scenario to the next in real Chromium: reuse under no_close, extra windows,
a page closed by a step, a killed browser, the mobile viewport and the first tab."""

from __future__ import annotations

import pytest

from browser.lifecycle.browser_kit import kill_browser_of, open_pages
from unit.lifecycle.lifecycle_kit import log_lines

pytestmark = pytest.mark.browser

RELAUNCH = "El navegador compartido estaba cerrado, relanzando para el nuevo escenario..."


def goto(url):
    def step(ctx):
        ctx.page.goto(url)

    return step


def test_page_kept_under_no_close_is_found_again_through_the_first_context(suite, site, caplog):
    url = site.add("/carrito.html", "<title>Carrito</title><input id=q>")
    first = suite.scenario("Llenar carrito", tags=["no_close"], steps=goto(url))
    assert not hasattr(suite.context, "page")  # the scenario's page fell back with its layer
    assert log_lines(caplog)[-2:] == [
        ("INFO", "@no_close: se conserva el navegador abierto tras el escenario 'Llenar carrito'"),
        ("INFO", "@no_close: la página se mantiene abierta para el escenario siguiente"),
    ]
    caplog.clear()

    second = suite.scenario("Pagar", steps=lambda ctx: ctx.page.fill("#q", "ok"))
    assert second is first and second.is_closed()  # the second scenario closed it at its end
    assert log_lines(caplog)[:3] == [
        ("INFO", f"Reutilizando página del browser (URL: {url})"),
        ("DEBUG", "Timeout configurado: 30000ms, navegación: 30000ms"),
        ("INFO", "Iniciando escenario: Pagar"),
    ]


def test_new_page_then_closed_at_the_scenario_end(suite, site, caplog):
    url = site.add("/uno.html", "<title>Uno</title>")
    page = suite.scenario("Uno", steps=goto(url))
    assert page.is_closed() and open_pages(suite.config.browser) == []
    assert len(suite.config.browser.contexts) == 1  # the browser context stays for the next scenario
    assert log_lines(caplog)[:3] == [
        ("INFO", "Nueva página creada para el escenario"),
        ("DEBUG", "Timeout configurado: 30000ms, navegación: 30000ms"),
        ("INFO", "Iniciando escenario: Uno"),
    ]


@pytest.mark.parametrize("tags, kept", [(["no_close"], True), ([], False)])
def test_extra_windows_are_closed_and_the_first_kept(suite, site, caplog, tags, kept):
    url = site.add("/ventanas.html", "<title>Principal</title>")

    def open_windows(ctx):
        ctx.page.goto(url)
        ctx.page.context.new_page()
        with ctx.page.expect_popup():
            ctx.page.evaluate("window.open('about:blank')")
        assert len(ctx.page.context.pages) == 3

    first = suite.scenario("Ventanas", tags=tags, steps=open_windows)
    remaining = open_pages(suite.config.browser)
    assert remaining == ([first] if kept else [])
    assert ("INFO", "Cerradas 2 ventana(s) extra del escenario") in log_lines(caplog)


@pytest.mark.parametrize("tags", [["no_close"], []])
def test_page_closed_by_a_step_is_replaced(suite, site, caplog, tags):
    url = site.add("/cerrar.html", "<title>Otra</title>")
    closed = suite.scenario("Cierra su página", tags=tags, steps=lambda ctx: ctx.page.close())
    assert closed.is_closed()
    caplog.clear()
    page = suite.scenario("Sigue", steps=goto(url), after=False)
    assert page is not closed and page.title() == "Otra"
    assert ("INFO", "Nueva página creada para el escenario") in log_lines(caplog)
    page.close()


def test_killed_browser_is_relaunched_for_the_next_scenario(suite, site, capsys, caplog):
    url = site.add("/vivo.html", "<title>Vivo</title>")
    suite.scenario("Antes", tags=["no_close"], steps=goto(url))
    old = suite.config.browser
    kill_browser_of(suite.config)
    capsys.readouterr()

    titles = []
    page = suite.scenario("Después", steps=lambda ctx: (ctx.page.goto(url), titles.append(ctx.page.title())))
    assert titles == ["Vivo"] and page.is_closed()
    assert suite.config.browser is not old and suite.config.is_browser_alive()
    assert capsys.readouterr().out.splitlines()[:2] == [RELAUNCH, "Usando Chromium"]
    assert "Nueva página creada para el escenario" in [line for _, line in log_lines(caplog)]


def test_feature_end_closes_the_pages_of_a_browser_relaunched_during_the_feature(suite, site, caplog):
    url = site.add("/relanzado.html", "<title>Relanzado</title>")
    suite.scenario("Antes", steps=goto(url))
    kill_browser_of(suite.config)
    kept = suite.scenario("Después", tags=["no_close"], steps=goto(url))
    assert not kept.is_closed()
    suite.feature_end()
    assert kept.is_closed()
    assert open_pages(suite.config.browser) == []
    assert ("INFO", "Páginas cerradas al finalizar el feature") in log_lines(caplog)


def test_mobile_tag_sets_the_phone_viewport(suite):
    sizes = []
    suite.scenario("Móvil", tags=["Mobile", "smoke"], steps=lambda ctx: sizes.append(ctx.page.viewport_size))
    suite.scenario("Escritorio", tags=["mobile_web"], steps=lambda ctx: sizes.append(ctx.page.viewport_size))
    assert sizes == [{"width": 375, "height": 667}, {"width": 1920, "height": 1080}]


def test_first_of_several_tabs_is_brought_to_the_front(suite, site, caplog):
    url = site.add("/tabs.html", "<title>Tab</title>")

    def open_tabs(ctx):
        ctx.page.goto(url)
        for _ in range(2):
            ctx.page.context.new_page()

    first = suite.scenario("Abre tabs", steps=open_tabs, after=False)
    caplog.clear()
    seen = []
    suite.scenario("Usa el primero", steps=lambda ctx: seen.append(ctx.page))
    assert seen == [first]
    lines = log_lines(caplog)
    assert lines[0] == ("INFO", f"Reutilizando página del browser (URL: {url})")
    assert ("INFO", "Cambiado al primer tab (total: 3 tabs abiertos)") in lines


def test_run_set_up_with_the_real_framework(started):
    ctx = started.context
    from vornex_framework.core.data_snapshot_manager import DataSnapshotManager
    from vornex_framework.core.element_locator import ElementLocator
    from vornex_framework.core.variable_manager import VariableManager

    assert type(ctx.framework_config).__name__ == "FrameworkConfig"
    assert ctx.framework_config.is_browser_alive()
    assert isinstance(ctx.element_locator, ElementLocator)
    assert isinstance(ctx.variable_manager, VariableManager)
    assert ctx.element_locator.variable_manager is ctx.variable_manager
    assert isinstance(ctx.data_snapshot, DataSnapshotManager)
    assert ctx.locator_repair is ctx.element_locator.locator_repair
    assert ctx.test_data == ctx.framework_config.get_test_data()
    assert ctx.logger.name == "vornex_framework"
    assert ctx.nimbra_enabled is False and ctx.ruvo_tm_hooks is None
    assert hasattr(ctx, "ai_report_generator") and not hasattr(ctx, "ai_analysis_report")


def test_closed_page_left_by_the_project_is_not_reused(suite, site, caplog):
    # A project that opens its own page in before_all: after a scenario closed it, the run
    # layer's page object is closed, though Playwright still answers its address.
    url = site.add("/proyecto.html", "<title>Proyecto</title>")
    project_page = suite.config.create_page()
    project_page.goto(url)
    with suite.context.use_with_user_mode():
        suite.context.page = project_page
    try:
        assert suite.scenario("Usa la del proyecto") is project_page
        assert project_page.is_closed() and suite.context.page is project_page
        caplog.clear()
        titles = []
        page = suite.scenario(
            "Siguiente", steps=lambda ctx: (ctx.page.goto(url), titles.append(ctx.page.title()))
        )
        assert page is not project_page and titles == ["Proyecto"]
        assert log_lines(caplog)[:2] == [
            ("DEBUG", "Página anterior cerrada o inválida"),
            ("INFO", "Nueva página creada para el escenario"),
        ]
    finally:
        with suite.context.use_with_user_mode():
            del suite.context.page
