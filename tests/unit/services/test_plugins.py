"""The plugin manager passes behave's hooks on to its plugins."""

import sys
from types import SimpleNamespace

import pytest

from vornex_framework.plugins import HOOK_NAMES, PluginManager


class Recorder:
    def __init__(self, calls, label):
        self.calls, self.label = calls, label
        for hook in HOOK_NAMES:
            setattr(self, hook, lambda *args, hook=hook: self.calls.append((self.label, hook, args)))


@pytest.fixture
def manager(monkeypatch):
    monkeypatch.delenv("VORNEX_PLUGINS", raising=False)
    return PluginManager()


def test_every_hook_reaches_every_plugin_in_order(manager):
    calls = []
    manager.register(Recorder(calls, "a"))
    manager.register(
        SimpleNamespace(after_step=lambda context, step: calls.append(("partial", "after_step")))
    )
    manager.register(Recorder(calls, "b"))
    ctx, feature, scenario, step = object(), object(), object(), object()
    manager.before_all(ctx)
    manager.before_feature(ctx, feature)
    manager.before_scenario(ctx, scenario)
    manager.before_step(ctx, step)
    manager.after_step(ctx, step)
    manager.after_scenario(ctx, scenario)
    manager.after_feature(ctx, feature)
    manager.after_all(ctx)
    args = {
        "before_all": (ctx,),
        "after_all": (ctx,),
        "before_feature": (ctx, feature),
        "after_feature": (ctx, feature),
        "before_scenario": (ctx, scenario),
        "after_scenario": (ctx, scenario),
        "before_step": (ctx, step),
        "after_step": (ctx, step),
    }
    order = [
        "before_all",
        "before_feature",
        "before_scenario",
        "before_step",
        "after_step",
        "after_scenario",
        "after_feature",
        "after_all",
    ]
    expected = []
    for hook in order:
        expected.append(("a", hook, args[hook]))
        if hook == "after_step":
            expected.append(("partial", "after_step"))
        expected.append(("b", hook, args[hook]))
    assert calls == expected


def test_plugin_error_reaches_the_caller(manager):
    def boom(context):
        raise RuntimeError("plugin roto")

    calls = []
    manager.register(SimpleNamespace(before_all=boom))
    manager.register(Recorder(calls, "later"))
    with pytest.raises(RuntimeError, match="plugin roto"):
        manager.before_all(object())
    assert calls == []


def test_plugins_named_in_the_environment(tmp_path, monkeypatch):
    (tmp_path / "vx_test_plugin_mod.py").write_text(
        "calls = []\ndef before_all(context):\n    calls.append(context)\n"
    )
    (tmp_path / "vx_test_plugin_obj.py").write_text(
        "class P:\n    calls = []\n    def after_all(self, context):\n        self.calls.append(context)\nplugin = P()\n"
    )
    monkeypatch.syspath_prepend(str(tmp_path))
    monkeypatch.setenv("VORNEX_PLUGINS", " vx_test_plugin_mod, ,vx_test_plugin_obj")
    manager = PluginManager()
    manager.before_all("ctx")
    manager.after_all("ctx")
    assert sys.modules["vx_test_plugin_mod"].calls == ["ctx"]
    assert sys.modules["vx_test_plugin_obj"].plugin.calls == ["ctx"]
    for name in ("vx_test_plugin_mod", "vx_test_plugin_obj"):
        monkeypatch.delitem(sys.modules, name)


def test_unknown_plugin_module_is_an_import_error(monkeypatch):
    monkeypatch.setenv("VORNEX_PLUGINS", "vx_no_such_plugin_module")
    with pytest.raises(ImportError):
        PluginManager()
