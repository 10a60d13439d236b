"""Recording stand-ins for everything the hook bridge calls, installed into sys.modules before
`vornex_framework.bdd_bridge` is imported (a test project's environment.py imports this first).

Every call is appended as one JSON line to the file named by BRIDGE_RECORD. Switches:
- BRIDGE_FAKES: comma-separated subset of suite_runtime, soft, api, plugins, locks (default all);
- BRIDGE_RAISE: "<where>" makes that recorded call raise RuntimeError("<where> falló"),
  e.g. "plugin.after_scenario", "soft.after_scenario", "locks.acquire", "locks.release";
- BRIDGE_ECHO: "<where>" makes that recorded call print "ECO <where>";
- BRIDGE_NO_DOTENV=1: python-dotenv cannot be imported;
- BRIDGE_LOCKS_MISSING=1: the resource-lock module cannot be imported;
- BRIDGE_NIMBRA=1: the fake set-up enables a test-results integration (BRIDGE_RAISE=nimbra.after_step
  makes it fail).
Lock names come from tags "lock_<name>"; a lock named "busy" can never be acquired.
"""

from __future__ import annotations

import json
import os
import sys
import types

_RECORD = os.environ.get("BRIDGE_RECORD", "record.jsonl")
_FAKES = set(os.environ.get("BRIDGE_FAKES", "suite_runtime,soft,api,plugins,locks").split(","))
_RAISE = os.environ.get("BRIDGE_RAISE", "")
_ECHO = os.environ.get("BRIDGE_ECHO", "")


def record(what: str, **details) -> None:
    with open(_RECORD, "a", encoding="utf-8") as f:
        f.write(json.dumps({"call": what, **details}, ensure_ascii=False) + "\n")
    if what == _ECHO:
        print(f"ECO {what}")
    if what == _RAISE:
        raise RuntimeError(f"{what} falló")


def _name(obj) -> str:
    return str(getattr(obj, "name", ""))


def _module(name: str, **attrs) -> types.ModuleType:
    mod = types.ModuleType(name)
    mod.__dict__.update(attrs)
    sys.modules[name] = mod
    return mod


class HealingLocator:
    def set_healing_context(self, **kwargs):
        record("locator.set_healing_context", keys=list(kwargs), **kwargs)


class RecordingLogger:
    def info(self, message, *args):
        record("logger.info", message=message)

    def debug(self, message, *args):
        pass


class Nimbra:
    def after_step(self, context, step):
        record("nimbra.after_step", step=_name(step))


def setup_framework_context(context):
    record(
        "setup_framework_context",
        env_value=os.environ.get("BRIDGE_ENV_PROBE"),
        dotenv_only=os.environ.get("BRIDGE_DOTENV_ONLY"),
    )
    context.element_locator = HealingLocator()
    context.logger = RecordingLogger()
    if os.environ.get("BRIDGE_NIMBRA") == "1":
        context.nimbra_enabled = True
        context.nimbra_hooks = Nimbra()


def setup_scenario_context(context, scenario):
    record(
        "setup_scenario_context",
        scenario=_name(scenario),
        browser_disabled=getattr(context, "browser_disabled", None),
    )


def _lifecycle(what):
    def call(context, model=None):
        record(what, name=_name(model))

    call.__name__ = what
    return call


if "suite_runtime" in _FAKES:
    _module(
        "vornex_framework.core.suite_runtime",
        setup_framework_context=setup_framework_context,
        setup_scenario_context=setup_scenario_context,
        auto_before_feature=_lifecycle("auto_before_feature"),
        auto_after_feature=_lifecycle("auto_after_feature"),
        auto_after_scenario=_lifecycle("auto_after_scenario"),
        auto_after_all=lambda context: record("auto_after_all"),
    )

if "soft" in _FAKES:
    _module(
        "vornex_framework.core.soft_assertion_hooks",
        before_scenario_soft_assertions=lambda c, s: record("soft.before_scenario", name=_name(s)),
        after_step_soft_assertions=lambda c, s: record("soft.after_step", name=_name(s)),
        after_scenario_soft_assertions=lambda c, s: record("soft.after_scenario", name=_name(s)),
    )

if "api" in _FAKES:
    _module(
        "vornex_framework.core.api_response_state",
        clear_last_response=lambda c: record("clear_last_response"),
    )


class PluginManager:
    def __init__(self):
        record("plugin.__init__")

    def before_all(self, context):
        record("plugin.before_all", using_plugin_system=getattr(context, "_using_plugin_system", None))

    def after_all(self, context):
        record("plugin.after_all")


for _hook in (
    "before_feature",
    "after_feature",
    "before_scenario",
    "after_scenario",
    "before_step",
    "after_step",
):

    def _method(self, context, model, _hook=_hook):
        record("plugin." + _hook, name=_name(model))

    setattr(PluginManager, _hook, _method)

if "plugins" in _FAKES:
    _module("vornex_framework.plugins", PluginManager=PluginManager)


def _lock_names(scenario):
    return [str(t)[5:] for t in scenario.tags if str(t).startswith("lock_")]


def extract_lock_names(scenario):
    names = _lock_names(scenario)
    record("locks.extract", names=names)
    return names


class ResourceLockManager:
    def __init__(self, logger=None):
        record("locks.__init__", logger=type(logger).__name__)

    def acquire_for_scenario(self, scenario):
        names = _lock_names(scenario)
        record("locks.acquire", names=names)
        return "busy" not in names

    def release_all(self):
        record("locks.release")


if os.environ.get("BRIDGE_NO_DOTENV") == "1":
    sys.modules["dotenv"] = None  # python-dotenv not installed

if os.environ.get("BRIDGE_LOCKS_MISSING") == "1":
    sys.modules["vornex_framework.core.resource_lock_manager"] = None  # import fails
elif "locks" in _FAKES:
    _module(
        "vornex_framework.core.resource_lock_manager",
        extract_lock_names=extract_lock_names,
        ResourceLockManager=ResourceLockManager,
    )
