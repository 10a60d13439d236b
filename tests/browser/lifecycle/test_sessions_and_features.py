"""Persistent, profile-bound sessions between scenarios, the end of a feature, and a long run,
in real Chromium."""

from __future__ import annotations

import os

import pytest

from browser.lifecycle.browser_kit import open_pages
from unit.lifecycle.lifecycle_kit import log_lines, make_feature
from vornex_framework.core.session_manager import PROFILE_LOCK_FILES

pytestmark = pytest.mark.browser


def launch_profile(suite, profile):
    # The full browser, which marks the profile it uses with lock entries (the headless shell
    # that headless launches start does not).
    chromium = suite.config.playwright.chromium
    return chromium.launch_persistent_context(
        profile, headless=True, executable_path=chromium.executable_path
    )


@pytest.fixture
def persistent(suite, tmp_path):
    """A profile-bound browser context opened by a step, as the package's session steps do."""
    profile = str(tmp_path / "perfil")
    opened = []

    def open_session(ctx):
        pc = launch_profile(suite, profile)
        opened.append(pc)
        ctx._persistent_context = pc
        ctx._persistent_profile_dir = profile
        ctx.page = pc.pages[0]

    yield open_session, profile, opened
    for pc in opened:
        try:
            pc.close()
        except Exception:
            pass


def locks(profile):
    return [name for name in PROFILE_LOCK_FILES if os.path.lexists(os.path.join(profile, name))]


def test_persistent_session_survives_no_close_then_is_closed_and_released(suite, site, persistent, caplog):
    open_session, profile, opened = persistent
    url = site.add("/sesion.html", "<title>Sesión</title>")

    session_pages = []

    def login(ctx):
        open_session(ctx)
        ctx.page.goto(url)
        session_pages.append(ctx.page)

    suite.scenario("Login", tags=["no_close"], steps=login)
    ctx = suite.context
    assert ctx._persistent_context is opened[0] and locks(profile)
    caplog.clear()

    seen = []
    suite.scenario("Usa la sesión", steps=lambda c: seen.append((c.page, c.page.url)))
    assert seen == [(session_pages[0], url)]
    lines = log_lines(caplog)
    assert lines[0] == ("INFO", f"Reutilizando página existente (URL: {url})")
    assert ("INFO", "Contexto de sesión persistente cerrado") in lines
    assert ctx._persistent_context is None and ctx._persistent_profile_dir is None
    assert locks(profile) == []
    # released: the same profile can be opened again at once
    again = launch_profile(suite, profile)
    again.close()


def test_persistent_session_with_its_page_closed_gives_its_last_open_page(suite, persistent):
    open_session, profile, opened = persistent
    tabs = []

    def two_tabs(ctx):
        open_session(ctx)
        tabs.append(ctx._persistent_context.new_page())
        ctx.page.close()

    suite.scenario("Dos pestañas", tags=["no_close"], steps=two_tabs)
    seen = []
    suite.scenario("Sigue", steps=lambda c: seen.append(c.page))
    assert seen == tabs
    assert suite.context._persistent_context is None and locks(profile) == []


def test_failed_no_close_scenario_closes_the_session(suite, persistent, caplog):
    open_session, profile, _ = persistent
    suite.scenario("Falla", tags=["no_close"], status="failed", steps=open_session)
    assert suite.context._persistent_context is None and locks(profile) == []
    assert (
        "WARNING",
        "@no_close ignorado: el escenario 'Falla' terminó en estado 'Status.failed', se cierra "
        "el navegador para que el siguiente inicie limpio",
    ) in log_lines(caplog)


def test_feature_end_closes_every_page_of_every_context(suite, caplog):
    browser = suite.config.browser
    contexts = [browser.new_context() for _ in range(2)]
    for context in contexts:
        context.new_page()
        context.new_page()
    with suite.run.feature():
        with suite.context.use_with_user_mode():
            suite.context.page = contexts[0].pages[0]
        suite.feature_end()
        assert suite.context.page is None
    assert open_pages(browser) == [] and len(browser.contexts) == 2
    assert log_lines(caplog) == [("INFO", "Páginas cerradas al finalizar el feature")]


def test_fifty_scenarios_leave_no_pages_behind(suite, site):
    url = site.add("/larga.html", "<title>Larga</title>")
    browser = suite.config.browser
    during = []

    def step(ctx):
        ctx.page.goto(url)
        if len(during) % 3 == 0:
            ctx.page.context.new_page()  # a step that opens a window and forgets it
        during.append(len(open_pages(browser)))

    for f in range(5):
        feature = make_feature(name=f"F{f}")
        with suite.run.feature():
            for s in range(10):
                suite.scenario(f"S{f}-{s}", feature=feature, steps=step)
                assert open_pages(browser) == []
            suite.feature_end(feature)
    assert len(during) == 50 and max(during) <= 2
    assert len(browser.contexts) == 1
