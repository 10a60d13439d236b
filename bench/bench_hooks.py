"""Overhead of the framework's own code: behave's eight hooks of `vornex_framework.bdd_bridge` and
the lifecycle functions of `suite_runtime` they call, driven with stand-ins that do nothing (a
framework configuration without a browser, pages and browser contexts that only keep lists, a
logger that writes nothing) so that what is measured is the framework's work alone. The
package's neighbouring services (element locator, plugin manager, soft assertions, ...) are the
real ones.

Two run contexts: a plain object, and behave's own Context with its layers (the one a real run
has). Each scenario has five steps; a feature holds ten scenarios. Prints microseconds per call
(median over the rounds of the mean within a round) and per scenario; asserts nothing.

    .venv/bin/python bench/bench_hooks.py [--rounds N] [--scenarios N]
"""

from __future__ import annotations

import argparse
import contextlib
import io
import logging
import os
import statistics
import sys
import tempfile
import time

STEPS_PER_SCENARIO = 5
SCENARIOS_PER_FEATURE = 10
HOOKS = (
    "before_all",
    "before_feature",
    "before_scenario",
    "before_step",
    "after_step",
    "after_scenario",
    "after_feature",
    "after_all",
)
# The lifecycle function that stands in each hook's place when the lifecycle is measured alone.
LIFECYCLE = {
    "before_all": "setup_framework_context",
    "before_feature": "auto_before_feature",
    "before_scenario": "setup_scenario_context",
    "after_scenario": "auto_after_scenario",
    "after_feature": "auto_after_feature",
    "after_all": "auto_after_all",
}


# --- stand-ins ---------------------------------------------------------------------------------


class FakePage:
    url = "http://127.0.0.1/bench"

    def __init__(self, browser_context):
        self.context = browser_context
        self._closed = False

    def is_closed(self):
        return self._closed

    def close(self):
        if not self._closed:
            self._closed = True
            self.context.pages.remove(self)

    def set_default_timeout(self, timeout):
        pass

    def set_default_navigation_timeout(self, timeout):
        pass

    def set_viewport_size(self, size):
        pass

    def bring_to_front(self):
        pass


class FakeBrowserContext:
    def __init__(self, browser):
        self.browser = browser
        self.pages: list[FakePage] = []

    def new_page(self):
        page = FakePage(self)
        self.pages.append(page)
        return page

    def close(self):
        for page in list(self.pages):
            page.close()
        if self in self.browser.contexts:
            self.browser.contexts.remove(self)


class FakeBrowser:
    def __init__(self):
        self.contexts: list[FakeBrowserContext] = []

    def is_connected(self):
        return True

    def new_context(self, **options):
        browser_context = FakeBrowserContext(self)
        self.contexts.append(browser_context)
        return browser_context

    def close(self):
        for browser_context in list(self.contexts):
            browser_context.close()


class FakeFrameworkConfig:
    """What the lifecycle asks of FrameworkConfig, with the real settings dictionary and no browser."""

    settings: dict = {}

    def __init__(self, env_file=None):
        self.config = dict(self.settings)
        self.playwright = None
        self.browser = None

    def setup_logging(self):
        logger = logging.getLogger("vornex_bench_hooks")
        logger.setLevel(logging.WARNING)
        logger.propagate = False
        return logger

    def setup_playwright(self):
        self.browser = FakeBrowser()
        return self.browser

    def is_browser_alive(self):
        return self.browser is not None and self.browser.is_connected()

    def ensure_browser(self):
        if not self.is_browser_alive():
            self.setup_playwright()
        return self.browser

    def create_context(self, custom_options=None):
        return self.ensure_browser().new_context()

    def create_page(self, context=None, custom_context_options=None):
        return (context or self.create_context(custom_context_options)).new_page()

    def get_test_data(self):
        return {"email": "", "password": "", "user_name": "", "api_base_url": "", "base_url": ""}


class Model:
    """The few attributes of behave's feature, scenario and step that the hooks read."""

    def __init__(self, name, **attrs):
        self.name = name
        self.tags: list[str] = []
        self.effective_tags: set[str] = set()
        self.__dict__.update(attrs)


class PlainContext:
    """A run context that is an ordinary object: no layers."""


# --- the runs ----------------------------------------------------------------------------------


class Clock:
    def __init__(self):
        self.total: dict[str, float] = {}
        self.calls: dict[str, int] = {}

    def call(self, name, fn, context, *args):
        with user_mode(context):  # behave runs every hook in user mode
            start = time.perf_counter()
            fn(context, *args)
            elapsed = time.perf_counter() - start
        self.total[name] = self.total.get(name, 0.0) + elapsed
        self.calls[name] = self.calls.get(name, 0) + 1

    def mean_us(self, name):
        return self.total[name] / self.calls[name] * 1e6


def behave_context():
    from behave.configuration import Configuration
    from behave.runner import Context

    class Runner:
        config = Configuration(command_args=[], load_config=False)

    runner = Runner()
    context = Context(runner)
    context._bench_runner = runner  # the context holds only a weak proxy to its runner
    return context


@contextlib.contextmanager
def layer(context, name):
    if hasattr(context, "_push"):
        context._push(layer=name)
        try:
            yield
        finally:
            context._pop()
    else:
        yield


@contextlib.contextmanager
def user_mode(context):
    with context.use_with_user_mode() if hasattr(context, "use_with_user_mode") else contextlib.nullcontext():
        yield


def one_run(calls, context, scenarios, clock):
    """before_all ... after_all over `scenarios` scenarios, each call timed under its name;
    `calls` maps the eight hook names to the functions to call."""
    features = [
        Model(f"Feature {n}", filename=f"features/f{n}.feature")
        for n in range((scenarios + SCENARIOS_PER_FEATURE - 1) // SCENARIOS_PER_FEATURE)
    ]
    steps = [
        Model(text)
        for text in (
            'I open the "/login" page',
            'I fill "#user" with "ana"',
            'I fill "#password" with "a1"',
            'I click "#enter"',
            '"#result" shows "Hola, ana"',
        )
    ][:STEPS_PER_SCENARIO]
    clock.call("before_all", calls["before_all"], context)
    done = 0
    for feature in features:
        with layer(context, "feature"):
            context.feature = feature  # behave's own attributes, set as behave sets them
            clock.call("before_feature", calls["before_feature"], context, feature)
            for n in range(min(SCENARIOS_PER_FEATURE, scenarios - done)):
                scenario = Model(
                    f"Scenario {done}",
                    feature=feature,
                    filename=feature.filename,
                    line=n + 3,
                    status="passed",
                )
                with layer(context, "scenario"):
                    context.scenario = scenario
                    clock.call("before_scenario", calls["before_scenario"], context, scenario)
                    for step in steps:
                        clock.call("before_step", calls["before_step"], context, step)
                        clock.call("after_step", calls["after_step"], context, step)
                    clock.call("after_scenario", calls["after_scenario"], context, scenario)
                done += 1
            clock.call("after_feature", calls["after_feature"], context, feature)
    clock.call("after_all", calls["after_all"], context)


def lifecycle_calls(sr):
    """The six lifecycle functions in the hooks' places; the step hooks do nothing."""
    calls = {hook: getattr(sr, function) for hook, function in LIFECYCLE.items()}
    calls["before_step"] = calls["after_step"] = lambda context, step: None
    return calls


def per_scenario_us(clock):
    """Microseconds per scenario: the scenario's hooks and its steps' hooks, and its share of the
    feature's hooks."""
    total = sum(clock.total[name] for name in HOOKS[1:7])
    return total / clock.calls["before_scenario"] * 1e6


def measure(calls, make_context, rounds, scenarios, names):
    """names maps the hook names to the names to report; returns the median microseconds per
    call of each, and per scenario."""
    per_call = {name: [] for name in names.values()}
    per_scenario = []
    for _ in range(rounds):
        clock = Clock()
        with contextlib.redirect_stdout(io.StringIO()):
            one_run(calls, make_context(), scenarios, clock)
        for hook, name in names.items():
            per_call[name].append(clock.mean_us(hook))
        per_scenario.append(per_scenario_us(clock))
    return (
        {name: statistics.median(values) for name, values in per_call.items()},
        statistics.median(per_scenario),
    )


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--scenarios", type=int, default=500, help="scenarios per round (default 500)")
    args = parser.parse_args()

    for name in list(os.environ):
        if name in (
            "RETRY_FAILED_SCENARIOS",
            "NIMBRA_ENABLED",
            "RUVO_TM_ENABLED",
            "GENERATE_AI_REPORT",
            "GENERATE_AI_ANALYSIS_REPORT",
            "GEOLOCATION_ENABLED",
        ) or name.startswith("SELF_HEALING_"):
            del os.environ[name]
    os.chdir(tempfile.mkdtemp(prefix="vornex-bench-hooks-"))  # reports written at the end land here

    from vornex_framework import bdd_bridge
    from vornex_framework.core import suite_runtime as sr

    FakeFrameworkConfig.settings = sr.FrameworkConfig.__new__(sr.FrameworkConfig)._load_config()
    sr.FrameworkConfig = FakeFrameworkConfig  # looked up by name when the run set-up runs

    hooks = {name: getattr(bdd_bridge, name) for name in HOOKS}
    contexts = {"plain object": PlainContext, "behave Context": behave_context}
    results = {}
    for label, make in contexts.items():
        results[("hooks", label)] = measure(hooks, make, args.rounds, args.scenarios, {h: h for h in HOOKS})
        results[("lifecycle", label)] = measure(
            lifecycle_calls(sr), make, args.rounds, args.scenarios, LIFECYCLE
        )

    print(
        f"Hook overhead with do-nothing stand-ins: {args.scenarios} scenarios per round "
        f"({STEPS_PER_SCENARIO} steps each, {SCENARIOS_PER_FEATURE} per feature), {args.rounds} rounds, "
        f"microseconds per call"
    )
    header = f"  {'':<26}" + "".join(f"{label:>16}" for label in contexts)
    for kind, names in (("hooks", HOOKS), ("lifecycle", tuple(LIFECYCLE.values()))):
        print(
            f"\n{'behave hooks of bdd_bridge' if kind == 'hooks' else 'lifecycle functions of suite_runtime'}:"
        )
        print(header)
        for name in names:
            print(f"  {name:<26}" + "".join(f"{results[(kind, label)][0][name]:16.1f}" for label in contexts))
        print(f"  {'per scenario':<26}" + "".join(f"{results[(kind, label)][1]:16.1f}" for label in contexts))
    print(
        "\nPer scenario: before_scenario, after_scenario, the step hooks of its five steps and its share of the "
        "feature hooks (the lifecycle rows have no step work).\nbehave's Context records the caller's stack frame "
        "for every attribute set on it: the difference between the two columns is mostly that."
    )


if __name__ == "__main__":
    sys.exit(main())
