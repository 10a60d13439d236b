"""The run's SIGINT handler comes with before_all and goes with after_all, and the hooks that run
after an interrupt stop the framework's Playwright connection first. What the handler does in a
real run is tested with behave and Chromium (tests/fault/test_interrupts.py); it is never called
here, where it would end this process's own Playwright drivers."""

from __future__ import annotations

import signal
from types import SimpleNamespace

import pytest


@pytest.fixture
def sigint_restored():
    before = signal.getsignal(signal.SIGINT)
    yield before
    signal.signal(signal.SIGINT, before)


@pytest.mark.parametrize("after_all_fails", [False, True], ids=["after_all passes", "after_all raises"])
def test_before_all_installs_the_handler_and_after_all_puts_the_previous_back(
    bdd_bridge, rec, monkeypatch, sigint_restored, after_all_fails
):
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

    assert callable(during) and during is not sigint_restored
    assert signal.getsignal(signal.SIGINT) is sigint_restored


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
    context = SimpleNamespace(aborted=aborted, framework_config=SimpleNamespace(playwright=driver))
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
