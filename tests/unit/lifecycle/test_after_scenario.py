"""After-scenario handling: the tag rule, no_close, persistent sessions, retry registration, the
integrations and the page close, on behave's real layered context."""

from __future__ import annotations

import logging
import types

import pytest

import vornex_framework.core.suite_runtime as sr
from unit.lifecycle.fake_browser import FakeBrowser, FakeBrowserContext, FakePage
from unit.lifecycle.lifecycle_kit import PACKAGE_LOGGER, log_lines, make_feature, make_scenario

KEPT = "@no_close: se conserva el navegador abierto tras el escenario '%s'"
IGNORED = (
    "@no_close ignorado: el escenario '%s' terminó en estado '%s', se cierra el navegador para que "
    "el siguiente inicie limpio"
)
PAGE_KEPT = "@no_close: la página se mantiene abierta para el escenario siguiente"


# --- tag rule -------------------------------------------------------------------------------


class Unprintable:
    def __str__(self):
        raise ValueError("no text")


@pytest.mark.parametrize(
    "scenario, tag_name, expected",
    [
        (make_scenario(tags=["No_Close"]), "no_close", True),
        (make_scenario(tags=["no_close"]), "NO_CLOSE", True),
        (make_scenario(feature=make_feature(tags=["no_close"])), "no_close", True),
        (make_scenario(tags=["no_close"]), "@no_close", False),
        (make_scenario(tags=["no_close"]), "no_clos", False),
        (make_scenario(tags=["no_close_later"]), "no_close", False),
        (types.SimpleNamespace(effective_tags=set(), tags=["no_close"]), "no_close", True),
        (types.SimpleNamespace(effective_tags=["smoke"], tags=["no_close"]), "no_close", False),
        (types.SimpleNamespace(), "no_close", False),
        (types.SimpleNamespace(tags=5), "no_close", False),
        (types.SimpleNamespace(tags=[Unprintable(), "no_close"]), "no_close", False),
        (make_scenario(tags=["no_close"]), 5, False),
        (make_scenario(tags=["no_close"]), None, False),
    ],
)
def test_scenario_has_tag(scenario, tag_name, expected):
    assert sr._scenario_has_tag(scenario, tag_name) is expected


def test_scenario_has_tag_arguments():
    scenario = make_scenario(tags=["x"])
    assert sr._scenario_has_tag(scenario=scenario, tag_name="x") is True
    for args, kwargs in [((scenario,), {}), ((scenario, "x", "y"), {}), ((scenario,), {"tag": "x"})]:
        with pytest.raises(TypeError):
            sr._scenario_has_tag(*args, **kwargs)


# --- the run as behave drives it --------------------------------------------------------------


@pytest.fixture
def ended(run, services, logs):
    """A run whose set-up left a logger and settings; returns a function that plays one scenario
    whose scenario layer holds `page` (and whatever `prepare` writes), then runs the after-scenario
    handling."""
    ctx = run.context
    with ctx.use_with_user_mode():
        ctx.logger = logging.getLogger(PACKAGE_LOGGER)
        ctx.framework_config = types.SimpleNamespace(config={"retry_failed_scenarios": True})
        ctx.nimbra_enabled = False
        ctx.ruvo_tm_hooks = None

    def play(scenario, page=None, prepare=None, fn=sr.auto_after_scenario):
        with run.scenario():
            with ctx.use_with_user_mode():
                if page is not None:
                    ctx.page = page
                if prepare:
                    prepare(ctx)
            run.hook(fn, scenario)
            return {"page": getattr(ctx, "page", "absent")}

    run.play = play
    run.services = services
    return run


@pytest.mark.parametrize(
    "tags, status, page_closed, lines",
    [
        (["no_close"], "passed", False, [("INFO", KEPT % "S"), ("INFO", PAGE_KEPT)]),
        (["No_Close"], "passed", False, [("INFO", KEPT % "S"), ("INFO", PAGE_KEPT)]),
        (
            ["no_close"],
            "failed",
            True,
            [
                ("WARNING", IGNORED % ("S", "Status.failed")),
                ("INFO", "Escenario fallido registrado para reintento: S"),
            ],
        ),
        (["no_close"], "error", True, [("WARNING", IGNORED % ("S", "Status.error"))]),
        (["no_close"], "hook_error", True, [("WARNING", IGNORED % ("S", "Status.hook_error"))]),
        ([], "passed", True, []),
        ([], "failed", True, [("INFO", "Escenario fallido registrado para reintento: S")]),
    ],
)
def test_no_close_rule(ended, logs, tags, status, page_closed, lines):
    calls = []
    page = FakePage("p", calls)
    scenario = make_scenario("S", tags=tags, status=status)
    left = ended.play(scenario, page)
    assert calls == ([("close", "p")] if page_closed else [])
    assert left["page"] is (None if page_closed else page)
    assert log_lines(logs) == lines


def test_tagged_scenario_without_status_cannot_be_reported(ended):
    scenario = types.SimpleNamespace(name="S", tags=["no_close"])
    with pytest.raises(AttributeError, match="status"):
        ended.play(scenario)


def test_ignored_warning_carries_name_and_status(ended, logs):
    scenario = make_scenario("S", tags=["no_close"], status="failed")
    ended.play(scenario)
    [record] = [r for r in logs.records if r.levelname == "WARNING"]
    assert record.msg == IGNORED and record.args == ("S", scenario.status)


def test_no_close_on_the_feature_keeps_every_passed_scenario(ended):
    feature = make_feature(tags=["no_close"])
    for name in ("A", "B"):
        page = FakePage(name)
        assert ended.play(make_scenario(name, feature=feature, status="passed"), page)["page"] is page
        assert page.calls == []


# --- persistent session -----------------------------------------------------------------------


def persistent(ctx, close_error=None, profile_dir="absent"):
    pc = FakeBrowserContext(close_error=close_error)
    ctx._persistent_context = pc
    if profile_dir != "absent":
        ctx._persistent_profile_dir = profile_dir
    return pc


def test_persistent_session_closed_and_released(ended, logs):
    ctx = ended.context
    pc = persistent(ctx, profile_dir="/tmp/perfil")
    ended.play(make_scenario("S", status="passed"), FakePage("p"))
    assert pc.calls == [("context.close",)]
    assert ctx._persistent_context is None and ctx._persistent_profile_dir is None
    assert ended.services.calls == [("wait_for_profile_release", "/tmp/perfil")]
    assert log_lines(logs) == [("INFO", "Contexto de sesión persistente cerrado")]


def test_persistent_session_kept_under_no_close(ended):
    ctx = ended.context
    pc = persistent(ctx, profile_dir="/tmp/perfil")
    page = FakePage("p")
    assert ended.play(make_scenario("S", tags=["no_close"], status="passed"), page)["page"] is page
    assert pc.calls == [] and ctx._persistent_context is pc and ctx._persistent_profile_dir == "/tmp/perfil"
    assert ended.services.calls == []


def test_persistent_close_failure_still_resets_and_waits(ended, logs):
    ctx = ended.context
    persistent(ctx, close_error=RuntimeError("ya cerrado"), profile_dir="")
    page = FakePage("p")
    left = ended.play(make_scenario("S", status="passed"), page)
    # page was reset by the session step, so the page close had nothing left to close
    assert left["page"] is None and page.calls == []
    assert ctx._persistent_context is None and ctx._persistent_profile_dir is None
    assert ended.services.calls == [("wait_for_profile_release", "")]
    assert log_lines(logs) == [("DEBUG", "Error cerrando contexto persistente: ya cerrado")]


def test_without_profile_dir_there_is_no_wait_and_no_reset(ended):
    ctx = ended.context
    persistent(ctx)
    ended.play(make_scenario("S", status="passed"))
    assert ended.services.calls == [] and not hasattr(ctx, "_persistent_profile_dir")


def test_missing_session_manager_only_logs(ended, logs):
    ctx = ended.context
    persistent(ctx, profile_dir="/tmp/perfil")
    ended.services.missing("session_manager")
    ended.play(make_scenario("S", status="passed"))
    assert ctx._persistent_profile_dir is None
    [(level, line)] = [entry for entry in log_lines(logs) if entry[0] == "DEBUG"]
    assert line.startswith("Error esperando liberación del perfil: ") and "session_manager" in line


def test_persistent_session_without_logger(run, services):
    ctx = run.context
    with ctx.use_with_user_mode():
        ctx.framework_config = types.SimpleNamespace(config={})
    pc = persistent(ctx, close_error=RuntimeError("x"), profile_dir="/p")
    with run.scenario():
        run.hook(sr.auto_after_scenario, make_scenario("S", status="passed"))
    assert pc.calls == [("context.close",)] and ctx._persistent_context is None
    assert services.calls == [("wait_for_profile_release", "/p")]


# --- extra windows (a real browser covers the ordinary case) ----------------------------------


def test_extra_window_failures(ended, logs):
    calls = []
    pages = [FakePage("a", calls), FakePage("b", calls, close_error=RuntimeError("x")), FakePage("c", calls)]
    browser = FakeBrowser([FakeBrowserContext(pages)])
    left = ended.play(
        make_scenario("S", tags=["no_close"], status="passed"),
        FakePage("cur", calls),
        prepare=lambda ctx: setattr(ctx, "browser", browser),
    )
    assert calls == [("close", "b"), ("close", "c")]
    assert left["page"] is pages[0]
    assert ("INFO", "Cerradas 2 ventana(s) extra del escenario") in log_lines(logs)


def test_extra_windows_without_logger_are_still_closed(run, services):
    ctx = run.context
    with ctx.use_with_user_mode():
        ctx.framework_config = types.SimpleNamespace(config={})
    pages = [FakePage("a"), FakePage("b")]
    with run.scenario():
        with ctx.use_with_user_mode():
            ctx.browser = FakeBrowser([FakeBrowserContext(pages)])
        run.hook(sr.auto_after_scenario, make_scenario("S", status="passed"))
    assert pages[1].closed and pages[0].closed  # the kept first page is then closed as the page


def test_broken_browser_is_logged_and_the_rest_goes_on(ended, logs):
    class Broken:
        @property
        def contexts(self):
            raise RuntimeError("desconectado")

    page = FakePage("p")
    ended.play(
        make_scenario("S", status="passed"), page, prepare=lambda ctx: setattr(ctx, "browser", Broken())
    )
    assert log_lines(logs) == [("DEBUG", "Error cerrando ventanas extra: desconectado")]
    assert page.closed


# --- retry registration -----------------------------------------------------------------------


def test_retry_entries_outlive_their_scenarios(ended, logs):
    ctx = ended.context
    feature = make_feature(filename="features/login.feature")
    first = make_scenario("Login", feature=feature, status="failed", line=12)
    second = make_scenario("Logout", feature=feature, status="failed", line=30)
    ended.play(first)
    ended.play(make_scenario("Ok", feature=feature, status="passed"))
    ended.play(make_scenario("Roto", feature=feature, status="error"))
    ended.play(second)
    entries = ctx._failed_scenarios_for_retry
    assert [list(e) for e in entries] == [["file", "line", "name", "scenario_obj"]] * 2
    assert entries[0] == {
        "file": "features/login.feature",
        "line": 12,
        "name": "Login",
        "scenario_obj": first,
    }
    assert entries[1]["scenario_obj"] is second
    assert [line for _, line in log_lines(logs)] == [
        "Escenario fallido registrado para reintento: Login",
        "Escenario fallido registrado para reintento: Logout",
    ]


def test_retries_off_creates_no_list(ended):
    ended.context.framework_config.config = {}
    ended.play(make_scenario("S", status="failed"))
    assert not hasattr(ended.context, "_failed_scenarios_for_retry")


def test_missing_settings_stop_the_handling_before_the_integrations(run, services):
    ctx = run.context
    calls = []
    with ctx.use_with_user_mode():
        ctx.nimbra_enabled = True
        ctx.nimbra_hooks = services.NimbraHooks()
    with run.scenario():
        with ctx.use_with_user_mode():
            ctx.page = FakePage("p", calls)
        with pytest.raises(AttributeError, match="framework_config"):
            run.hook(sr.auto_after_scenario, make_scenario("S", status="passed"))
    assert calls == [] and services.names() == ["NimbraHooks"]


def test_failed_scenario_without_logger_raises_after_registering(run, services):
    ctx = run.context
    with ctx.use_with_user_mode():
        ctx.framework_config = types.SimpleNamespace(config={"retry_failed_scenarios": True})
    with run.scenario():
        with pytest.raises(AttributeError, match="logger"):
            run.hook(sr.auto_after_scenario, make_scenario("S", status="failed"))
    assert len(ctx._failed_scenarios_for_retry) == 1


# --- integrations, AI record and page close ---------------------------------------------------


def _raise(exc):
    def fn(*args, **kwargs):
        raise exc

    return fn


def integrations(ctx, services):
    ctx.nimbra_enabled = True
    ctx.nimbra_hooks = services.NimbraHooks()
    ctx.ruvo_tm_hooks = services.RuvoTestManagerIntegration()
    ctx.ai_analysis_report = services.AIAnalysisReport()
    services.calls.clear()


def test_integrations_then_page_close_in_order(ended):
    s = ended.services
    page = FakePage("p", s.calls)
    ended.play(make_scenario("S", status="passed"), page, prepare=lambda ctx: integrations(ctx, s))
    assert s.calls == [
        ("nimbra.after_scenario", "S"),
        ("ruvo.after_scenario", "S"),
        ("record_scenario", "S"),
        ("close", "p"),
    ]


def test_failing_integrations_do_not_stop_the_rest(ended, capsys):
    s = ended.services
    s.NimbraHooks.after_scenario = _raise(RuntimeError("nimbra caído"))
    s.RuvoTestManagerIntegration.after_scenario = _raise(RuntimeError("tm caído"))
    s.AIAnalysisReport.record_scenario = _raise(RuntimeError("silencio"))
    page = FakePage("p", s.calls)
    ended.play(make_scenario("S", status="passed"), page, prepare=lambda ctx: integrations(ctx, s))
    assert s.calls == [("close", "p")]
    assert capsys.readouterr().out.splitlines() == [
        "AVISO: Error en after_scenario Nimbra: nimbra caído",
        "[RUVO-TM] Error en after_scenario: tm caído",
    ]


def test_integrations_that_are_off_are_not_called(ended, capsys):
    s = ended.services

    def prepare(ctx):
        integrations(ctx, s)
        ctx.nimbra_enabled = False
        ctx.ruvo_tm_hooks.is_configured = False
        ctx.ai_analysis_report = None

    ended.play(make_scenario("S", status="passed"), prepare=prepare)
    assert s.calls == [] and capsys.readouterr().out == ""


def test_ruvo_is_configured_is_read_not_called(ended, capsys):
    s = ended.services

    class Flag:
        def __bool__(self):
            return True

        def __call__(self):
            raise AssertionError("is_configured must not be called")

    def prepare(ctx):
        integrations(ctx, s)
        ctx.ruvo_tm_hooks.is_configured = Flag()

    ended.play(make_scenario("S", status="passed"), prepare=prepare)
    assert ("ruvo.after_scenario", "S") in s.calls and capsys.readouterr().out == ""


def test_close_page_after_scenario_on_its_own(run, logs):
    ctx = run.context
    scenario = make_scenario("S", status="passed")
    with run.scenario():
        run.hook(sr.close_page_after_scenario, scenario)  # no page attribute
        assert not hasattr(ctx, "page")
        with ctx.use_with_user_mode():
            ctx.page = None
        run.hook(sr.close_page_after_scenario, scenario)
        broken = FakePage("p", close_error=RuntimeError("x"))
        with ctx.use_with_user_mode():
            ctx.page = broken
        run.hook(sr.close_page_after_scenario, scenario)
        assert ctx.page is broken
    assert log_lines(logs) == []


def test_close_page_keeps_a_passed_no_close_page_even_without_logger(run):
    page = FakePage("p")
    with run.scenario():
        with run.context.use_with_user_mode():
            run.context.page = page
        run.hook(sr.close_page_after_scenario, make_scenario("S", tags=["no_close"], status="passed"))
        assert run.context.page is page and not page.closed


def test_disabled_browser_goes_through_the_same_steps(ended):
    page = FakePage("p")
    ended.play(
        make_scenario("S", status="passed"), page, prepare=lambda ctx: setattr(ctx, "browser_disabled", True)
    )
    assert page.closed


@pytest.mark.parametrize("fn", [sr.auto_after_scenario, sr.close_page_after_scenario])
def test_arguments_are_exactly_context_and_scenario(ended, fn):
    run = ended
    scenario = make_scenario("S", tags=["no_close"], status="passed")
    fn(context=run.context, scenario=scenario)
    for args, kwargs in [
        ((run.context,), {}),
        ((run.context, scenario, 1), {}),
        ((run.context,), {"escenario": scenario}),
    ]:
        with pytest.raises(TypeError):
            fn(*args, **kwargs)
