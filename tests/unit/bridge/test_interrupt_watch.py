"""The run's SIGINT handler comes with before_all and goes with after_all, where Python's own was
in place, and the hooks that run after an interrupt stop the framework's Playwright connection
first. What the handler does in a real run is tested with behave and Chromium
(tests/fault/test_interrupts.py); it is never called here, where it would end this process's own
Playwright drivers."""

from __future__ import annotations

import signal
from types import SimpleNamespace

import pytest

import vornex_framework


@pytest.fixture
def sigint_restored():
    before = signal.getsignal(signal.SIGINT)
    yield before
    signal.signal(signal.SIGINT, before)


def projects_handler(signum, frame):
    pass


@pytest.mark.parametrize(
    "previous", [signal.SIG_IGN, projects_handler], ids=["SIGINT ignored", "the project's handler"]
)
def test_a_sigint_that_is_not_pythons_own_stays_as_it_was(bdd_bridge, rec, sigint_restored, previous):
    signal.signal(signal.SIGINT, previous)
    context = SimpleNamespace()

    bdd_bridge.before_all(context)
    during = signal.getsignal(signal.SIGINT)
    bdd_bridge.after_all(context)

    assert during is previous
    assert signal.getsignal(signal.SIGINT) is previous


@pytest.mark.parametrize("after_all_fails", [False, True], ids=["after_all passes", "after_all raises"])
def test_before_all_installs_the_handler_and_after_all_puts_the_previous_back(
    bdd_bridge, rec, monkeypatch, sigint_restored, after_all_fails
):
    signal.signal(signal.SIGINT, signal.default_int_handler)
    if after_all_fails:
        monkeypatch.setattr(
            bdd_bridge, "auto_after_all", rec.fn("auto_after_all", error=RuntimeError("roto"))
        )
    context = SimpleNamespace()

    bdd_bridge.before_all(context)
    during = signal.getsignal(signal.SIGINT)
    bdd_bridge.before_all(context)  # a second set-up keeps the handler it already has
    assert signal.getsignal(signal.SIGINT) is during
    if after_all_fails:
        with pytest.raises(RuntimeError, match="roto"):
            bdd_bridge.after_all(context)
    else:
        bdd_bridge.after_all(context)

    assert callable(during) and during is not signal.default_int_handler
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler


class Driver:
    def __init__(self):
        self.stops = 0

    def stop(self):
        self.stops += 1


@pytest.mark.parametrize(
    "hook, args",
    [
        ("before_scenario", ("scenario",)),
        ("after_step", ("step",)),
        ("after_scenario", ("scenario",)),
        ("after_feature", ("feature",)),
        ("after_all", ()),
    ],
)
@pytest.mark.parametrize("aborted", [False, True])
def test_hooks_after_an_interrupt_stop_the_playwright_connection_first(
    bdd_bridge, rec, monkeypatch, hook, args, aborted
):
    driver = Driver()
    monkeypatch.setattr(vornex_framework, "_interrupted", aborted)
    # behave's own abort alone (a project's context.abort()) is no interrupt
    context = SimpleNamespace(aborted=True, framework_config=SimpleNamespace(playwright=driver))
    stops_seen_by_the_framework = []
    for name in ("auto_after_all", "auto_after_feature", "auto_after_scenario", "setup_scenario_context"):
        monkeypatch.setattr(bdd_bridge, name, lambda *a: stops_seen_by_the_framework.append(driver.stops))
    scenario = SimpleNamespace(name="S", tags=[], effective_tags=set())

    getattr(bdd_bridge, hook)(
        context, *[scenario if a == "scenario" else SimpleNamespace(name=a) for a in args]
    )

    assert (driver.stops > 0) is aborted
    # the framework's own work in the hook comes after the stop
    assert stops_seen_by_the_framework == ([] if hook == "after_step" else [1 if aborted else 0])


@pytest.mark.parametrize("interrupted", [False, True], ids=["plain error", "error of an interrupted call"])
def test_a_browser_call_that_an_interrupt_made_fail_ends_the_hook_as_an_interrupt(
    bdd_bridge, rec, monkeypatch, interrupted
):
    driver = Driver()
    monkeypatch.setattr(vornex_framework, "_interrupted", False)

    def set_up_waiting_on_the_browser(context, scenario):
        # The handler runs during the set-up's browser call, which then fails.
        vornex_framework._interrupted = interrupted
        raise RuntimeError("BrowserContext.cookies: Connection closed")

    monkeypatch.setattr(bdd_bridge, "setup_scenario_context", set_up_waiting_on_the_browser)
    context = SimpleNamespace(framework_config=SimpleNamespace(playwright=driver))
    scenario = SimpleNamespace(name="S", tags=[], effective_tags=set())

    with pytest.raises(KeyboardInterrupt if interrupted else RuntimeError) as raised:
        bdd_bridge.before_scenario(context, scenario)

    assert driver.stops == (1 if interrupted else 0)
    if interrupted:
        assert "Connection closed" in str(raised.value.__context__)
