"""The bridge imported in this process, with recorders in place of everything it calls."""

from __future__ import annotations

import importlib
import sys
import types
from types import SimpleNamespace

import pytest

# What the bridge imports by name. Modules or names that are not available in this checkout are
# given inert stand-ins, so that the bridge can be imported; the tests replace them anyway.
_IMPORTS = {
    "vornex_framework.core.suite_runtime": [
        "setup_framework_context",
        "setup_scenario_context",
        "auto_before_feature",
        "auto_after_feature",
        "auto_after_scenario",
        "auto_after_all",
    ],
    "vornex_framework.core.soft_assertion_hooks": [
        "before_scenario_soft_assertions",
        "after_step_soft_assertions",
        "after_scenario_soft_assertions",
    ],
    "vornex_framework.core.api_response_state": ["clear_last_response"],
    "vornex_framework.plugins": ["PluginManager"],
}


def _inert(*args, **kwargs):
    return None


def _import_bridge():
    for name, attrs in _IMPORTS.items():
        try:
            mod = importlib.import_module(name)
        except ImportError:
            mod = sys.modules[name] = types.ModuleType(name)
        for attr in attrs:
            if not hasattr(mod, attr):
                setattr(mod, attr, type(attr, (), {}) if attr == "PluginManager" else _inert)
    return importlib.import_module("vornex_framework.bdd_bridge")


@pytest.fixture(scope="session")
def bdd_bridge():
    return _import_bridge()


class Recorder:
    def __init__(self):
        self.calls: list[tuple] = []

    def fn(self, name, result=None, error=None):
        def call(*args, **kwargs):
            self.calls.append((name, args, kwargs))
            if error is not None:
                raise error
            return result

        return call

    def names(self):
        return [c[0] for c in self.calls]


class RecordingPlugins:
    def __init__(self, rec):
        for hook in (
            "before_all",
            "after_all",
            "before_feature",
            "after_feature",
            "before_scenario",
            "after_scenario",
            "before_step",
            "after_step",
        ):
            setattr(self, hook, rec.fn("plugin." + hook))


@pytest.fixture
def rec(bdd_bridge, monkeypatch):
    """Every collaborator of the hooks replaced by a recorder; no resource locks named."""
    r = Recorder()
    for attrs in _IMPORTS.values():
        for attr in attrs:
            if attr != "PluginManager":
                monkeypatch.setattr(bdd_bridge, attr, r.fn(attr))
    monkeypatch.setattr(bdd_bridge, "_plugin_manager", RecordingPlugins(r))
    locks = types.ModuleType("vornex_framework.core.resource_lock_manager")
    locks.extract_lock_names = r.fn("extract_lock_names", result=[])
    locks.ResourceLockManager = r.fn("ResourceLockManager")
    monkeypatch.setitem(sys.modules, locks.__name__, locks)
    return r


@pytest.fixture
def scenario():
    return SimpleNamespace(name="Escenario", tags=[], effective_tags=set())
