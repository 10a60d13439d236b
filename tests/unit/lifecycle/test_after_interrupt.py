"""After an interrupt that the hooks' Ctrl-C handler received, the lifecycle functions make no
browser call: the handler ended the driver, and a call to it could wait for ever. What needs no
browser still happens. behave's run aborted for any other reason (a project's context.abort(), a
failed before_all) is no interrupt: the browser work goes on as usual."""

from __future__ import annotations

import logging
import types

import pytest

import vornex_framework
import vornex_framework.core.suite_runtime as sr
from unit.lifecycle.fake_browser import FakeBrowser, FakeBrowserContext, FakePage
from unit.lifecycle.lifecycle_kit import PACKAGE_LOGGER, make_scenario


class Tripwire:
    """A browser, page or configuration object that records every use of it."""

    def __init__(self, name, touched):
        self._name = name
        self._touched = touched

    def __getattr__(self, attr):
        if attr.startswith("__"):
            raise AttributeError(attr)
        self._touched.append(f"{self._name}.{attr}")
        return Tripwire(f"{self._name}.{attr}", self._touched)

    def __call__(self, *args, **kwargs):
        self._touched.append(f"{self._name}()")
        return Tripwire(f"{self._name}()", self._touched)

    def __iter__(self):
        self._touched.append(f"iter({self._name})")
        return iter(())


def interrupt(monkeypatch):
    """What the hooks' handler leaves when it receives an interrupt (besides behave's abort)."""
    monkeypatch.setattr(vornex_framework, "_interrupted", True)


@pytest.fixture
def aborted(run, services, logs, capsys, monkeypatch):
    """behave's run context of an interrupted run, inside a scenario layer, with a browser, a page,
    a persistent session and the configuration that all record any use."""
    touched: list[str] = []
    ctx = run.context
    ctx.abort(reason="KeyboardInterrupt")
    interrupt(monkeypatch)
    capsys.readouterr()  # behave's own "ABORTED: ..." line
    with run.scenario(), ctx.use_with_user_mode():
        ctx.logger = logging.getLogger(PACKAGE_LOGGER)
        ctx.browser = Tripwire("browser", touched)
        ctx.page = Tripwire("page", touched)
        ctx._persistent_context = Tripwire("persistent", touched)
        ctx._persistent_profile_dir = "/tmp/perfil"
        ctx.framework_config = types.SimpleNamespace(
            config={"retry_failed_scenarios": True, "record_video": False}, browser=ctx.browser
        )
        yield types.SimpleNamespace(context=ctx, touched=touched, calls=services.calls)


@pytest.mark.parametrize(
    "call",
    [
        lambda ctx, scenario: sr.setup_scenario_context(ctx, scenario),
        lambda ctx, scenario: sr.auto_after_scenario(ctx, scenario),
        lambda ctx, scenario: sr.close_page_after_scenario(ctx, scenario),
        lambda ctx, scenario: sr.auto_after_feature(ctx, scenario.feature),
    ],
    ids=["setup_scenario_context", "auto_after_scenario", "close_page_after_scenario", "auto_after_feature"],
)
def test_no_browser_call_after_an_interrupt(aborted, call):
    call(aborted.context, make_scenario("Interrumpido", status="failed"))

    assert aborted.touched == []
    # the profile of a killed browser is never released: no wait for it
    assert [c for c in aborted.calls if c[0] == "wait_for_profile_release"] == []


def test_after_an_interrupt_a_failed_scenario_is_still_registered_and_reported(aborted):
    aborted.context.nimbra_enabled = True
    aborted.context.nimbra_hooks = types.SimpleNamespace(
        after_scenario=lambda context, scenario: aborted.calls.append(
            ("nimbra.after_scenario", scenario.name)
        )
    )

    sr.auto_after_scenario(aborted.context, make_scenario("Interrumpido", status="failed"))

    assert [entry["name"] for entry in aborted.context._failed_scenarios_for_retry] == ["Interrumpido"]
    assert ("nimbra.after_scenario", "Interrumpido") in aborted.calls


def test_the_retry_pass_does_not_start_after_an_interrupt(aborted, monkeypatch, capsys):
    monkeypatch.setenv("RETRY_FAILED_SCENARIOS", "true")
    monkeypatch.setenv("MAX_SCENARIO_RETRIES", "2")
    aborted.context.framework_config = Tripwire("framework_config", aborted.touched)
    scenario = make_scenario("Fallido", status="failed")
    aborted.context._failed_scenarios_for_retry = [{"name": "Fallido", "scenario_obj": scenario}]
    aborted.context._soft_assertion_failed_scenarios_count = 1

    sr.auto_after_all(aborted.context)

    assert aborted.touched == []
    lines = capsys.readouterr().out.splitlines()
    assert lines[0] == "REINTENTOS omitidos: la ejecución fue interrumpida"
    # the end-of-run reports need no browser and still run
    assert "AVISO: SOFT ASSERTIONS: 1 escenario(s) fallaron" in lines


def test_a_projects_own_abort_is_no_interrupt(run, services, logs, capsys):
    """behave's run aborted by a step's context.abort(): the page is still closed after the
    scenario, and the retry pass runs."""
    ctx = run.context
    ctx.abort(reason="the project's own reason")
    calls: list = []
    page = FakePage("page", calls)
    with run.scenario(), ctx.use_with_user_mode():
        ctx.logger = logging.getLogger(PACKAGE_LOGGER)
        ctx.page = page
        ctx.browser = FakeBrowser([FakeBrowserContext([page])])
        ctx.framework_config = types.SimpleNamespace(
            config={"retry_failed_scenarios": False}, browser=ctx.browser
        )
        sr.auto_after_scenario(ctx, make_scenario("Abortado", status="failed"))
    assert ("close", "page") in calls
