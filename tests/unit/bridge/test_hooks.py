"""The hooks called directly, with recorders in place of their collaborators."""

from __future__ import annotations

import inspect
import platform
import sys
import types
from types import SimpleNamespace

import pytest
from tests.unit.bridge.conftest import RecordingPlugins

HOOKS = {
    "before_all": (["context"], "Hook ejecutado antes de todas las features"),
    "before_feature": (["context", "feature"], "Hook ejecutado antes de cada feature"),
    "before_scenario": (["context", "scenario"], "Hook ejecutado antes de cada escenario"),
    "before_step": (["context", "step"], "Hook ejecutado antes de cada step"),
    "after_step": (["context", "step"], "Hook ejecutado después de cada step"),
    "after_scenario": (["context", "scenario"], "Hook ejecutado despues de cada escenario"),
    "after_feature": (["context", "feature"], "Hook ejecutado después de cada feature"),
    "after_all": (["context"], "Hook ejecutado despues de todas las features"),
}


@pytest.mark.parametrize("name", HOOKS)
def test_hooks_are_plain_functions_users_can_mark(bdd_bridge, name):
    hook = getattr(bdd_bridge, name)
    params, doc = HOOKS[name]
    assert isinstance(hook, types.FunctionType)
    assert (hook.__name__, hook.__qualname__, hook.__module__, hook.__doc__) == (
        name,
        name,
        "vornex_framework.bdd_bridge",
        doc,
    )
    assert list(inspect.signature(hook).parameters) == params
    hook.capture = False  # what behave users write to see a hook's output
    try:
        assert hook.capture is False
    finally:
        del hook.capture
    with pytest.raises(TypeError):
        hook(*([None] * (len(params) + 1)))


def test_hooks_take_their_arguments_by_name(bdd_bridge, rec):
    feature = SimpleNamespace(name="F")
    bdd_bridge.before_feature(feature=feature, context="ctx")
    assert rec.calls == [
        ("auto_before_feature", ("ctx", feature), {}),
        ("plugin.before_feature", ("ctx", feature), {}),
    ]


def test_star_import_brings_the_hooks_and_the_imported_names(bdd_bridge):
    assert not hasattr(bdd_bridge, "__all__")
    namespace: dict = {}
    exec("from vornex_framework.bdd_bridge import *", namespace)
    namespace.pop("__builtins__")
    assert set(HOOKS) <= set(namespace)
    assert {
        "os",
        "PluginManager",
        "setup_framework_context",
        "auto_after_all",
        "clear_last_response",
        "after_scenario_soft_assertions",
    } <= set(namespace)
    assert not [n for n in namespace if n.startswith("_")]


def test_plugin_manager_is_created_once_and_kept_even_when_falsy(bdd_bridge, monkeypatch):
    made = []

    class Empty:
        def __init__(self):
            made.append(self)

        def __len__(self):  # falsy: the test for "not created yet" is by identity
            return 0

    monkeypatch.setattr(bdd_bridge, "_plugin_manager", None)
    monkeypatch.setattr(bdd_bridge, "PluginManager", Empty)
    first = bdd_bridge._get_plugin_manager()
    assert bdd_bridge._get_plugin_manager() is first is bdd_bridge._plugin_manager
    assert made == [first]
    assert bdd_bridge._get_plugin_manager.__doc__ == "Obtiene o crea la instancia del gestor de plugins."


def test_hooks_keep_working_through_their_globals_when_the_module_leaves_sys_modules(
    bdd_bridge, rec, monkeypatch
):
    assert bdd_bridge.before_feature.__globals__ is vars(bdd_bridge)
    monkeypatch.delitem(sys.modules, "vornex_framework.bdd_bridge")
    monkeypatch.setattr(bdd_bridge, "_plugin_manager", None)
    monkeypatch.setattr(bdd_bridge, "PluginManager", lambda: RecordingPlugins(rec))
    bdd_bridge.before_feature("ctx", "feat")
    assert rec.names() == ["auto_before_feature", "plugin.before_feature"]
    # A name missing from the module fails as a missing global does.
    monkeypatch.delattr(bdd_bridge, "auto_before_feature")
    with pytest.raises(NameError, match="^name 'auto_before_feature' is not defined$"):
        bdd_bridge.before_feature("ctx", "feat")


def test_no_browser_falls_back_to_the_scenarios_own_tags(bdd_bridge, rec):
    context = SimpleNamespace()
    scenario = SimpleNamespace(name="S", effective_tags=set(), tags=["api", "No_Browser"])
    bdd_bridge.before_scenario(context, scenario)
    assert context.browser_disabled is True
    scenario = SimpleNamespace(name="S", tags=["no_browser_api"])  # no effective_tags at all
    context = SimpleNamespace()
    bdd_bridge.before_scenario(context, scenario)
    assert not hasattr(context, "browser_disabled")


class Page:
    def __init__(self, error=None):
        self.granted = []
        outer = self

        class BrowserContext:
            def grant_permissions(self, permissions):
                outer.granted.append(permissions)
                if error:
                    raise error

        self.context = BrowserContext()


@pytest.mark.parametrize(
    "system, value, granted",
    [
        ("Windows", "TRUE", True),
        ("Windows", "true", True),
        ("Windows", " true", False),
        ("Windows", None, False),
        ("Linux", "true", False),
        ("windows", "true", False),
    ],
)
def test_geolocation_regranted_on_windows_only(
    bdd_bridge, rec, monkeypatch, scenario, system, value, granted
):
    monkeypatch.setattr(platform, "system", lambda: system)
    if value is None:
        monkeypatch.delenv("GEOLOCATION_ENABLED", raising=False)
    else:
        monkeypatch.setenv("GEOLOCATION_ENABLED", value)
    page = Page()
    bdd_bridge.before_scenario(SimpleNamespace(page=page), scenario)
    assert page.granted == ([["geolocation"]] if granted else [])


@pytest.mark.parametrize(
    "context",
    [
        SimpleNamespace(),
        SimpleNamespace(page=None),
        SimpleNamespace(page=Page(error=RuntimeError("sin permiso"))),
    ],
)
def test_geolocation_without_page_or_failing_grant_is_silent(
    bdd_bridge, rec, monkeypatch, scenario, capsys, context
):
    monkeypatch.setattr(platform, "system", lambda: "Windows")
    monkeypatch.setenv("GEOLOCATION_ENABLED", "true")
    bdd_bridge.before_scenario(context, scenario)
    assert rec.names()[-2:] == ["before_scenario_soft_assertions", "plugin.before_scenario"]
    assert capsys.readouterr().out == ""


class Locator:
    def __init__(self):
        self.contexts = []

    def set_healing_context(self, **kwargs):
        self.contexts.append(kwargs)


class BrokenScenario:
    @property
    def name(self):
        raise RuntimeError("sin nombre")


@pytest.mark.parametrize(
    "scenario, feature, expected",
    [
        (None, SimpleNamespace(name="F"), ("", "F")),
        ("absent", SimpleNamespace(name="F"), ("", "F")),
        (SimpleNamespace(name="S"), None, ("S", "")),
        (BrokenScenario(), SimpleNamespace(name="F"), ("", "")),  # an error keeps what was read before it
    ],
)
def test_healing_context_names_fall_back_to_empty(bdd_bridge, rec, scenario, feature, expected):
    context = SimpleNamespace(element_locator=Locator(), feature=feature)
    if scenario != "absent":
        context.scenario = scenario
    step = SimpleNamespace(name="espero el aviso")
    bdd_bridge.before_step(context, step)
    assert context.element_locator.contexts == [
        {
            "step_text": "espero el aviso",
            "scenario_name": expected[0],
            "feature_name": expected[1],
            "action_context": "esperar a que el elemento esté disponible",
        }
    ]
    assert rec.names() == ["plugin.before_step"]


def test_before_step_without_locator_runs_only_the_plugins(bdd_bridge, rec):
    bdd_bridge.before_step(SimpleNamespace(), SimpleNamespace(name=None))
    assert rec.names() == ["plugin.before_step"]


@pytest.mark.parametrize(
    "context, error",
    [
        (SimpleNamespace(element_locator=Locator()), TypeError),  # step text that is not text
        (SimpleNamespace(element_locator=None), AttributeError),  # a locator that is none
    ],
)
def test_before_step_errors_reach_behave_before_the_plugins(bdd_bridge, rec, context, error):
    name = None if error is TypeError else "hago click"
    with pytest.raises(error):
        bdd_bridge.before_step(context, SimpleNamespace(name=name))
    assert rec.names() == []


def test_release_error_replaces_the_blocks_error_and_keeps_it_as_context(
    bdd_bridge, rec, monkeypatch, scenario
):
    monkeypatch.setattr(
        bdd_bridge, "auto_after_scenario", rec.fn("auto_after_scenario", error=ValueError("bloque"))
    )

    class Manager:
        def release_all(self):
            raise OSError("liberación")

    context = SimpleNamespace(_resource_lock_manager=Manager())
    with pytest.raises(OSError, match="liberación") as raised:
        bdd_bridge.after_scenario(context, scenario)
    assert isinstance(raised.value.__context__, ValueError)


def test_interrupt_in_after_scenario_still_releases(bdd_bridge, rec, monkeypatch, scenario):
    monkeypatch.setattr(
        bdd_bridge, "after_scenario_soft_assertions", rec.fn("soft", error=KeyboardInterrupt())
    )
    released = []
    context = SimpleNamespace(_resource_lock_manager=SimpleNamespace(release_all=lambda: released.append(1)))
    with pytest.raises(KeyboardInterrupt):
        bdd_bridge.after_scenario(context, scenario)
    assert released == [1] and context._resource_lock_manager is None


def test_lock_manager_gets_none_without_logger(bdd_bridge, rec, monkeypatch, scenario):
    locks = sys.modules["vornex_framework.core.resource_lock_manager"]
    made = []

    class Manager:
        def __init__(self, **kwargs):
            made.append(kwargs)

        def acquire_for_scenario(self, scenario):
            return 1  # any true value

    monkeypatch.setattr(locks, "extract_lock_names", lambda s: ["caja"])
    monkeypatch.setattr(locks, "ResourceLockManager", Manager)
    context = SimpleNamespace()
    bdd_bridge.before_scenario(context, scenario)
    assert made == [{"logger": None}]
    assert isinstance(context._resource_lock_manager, Manager)
    assert "setup_scenario_context" in rec.names()


def test_context_attributes_set_by_a_hook_record_its_line_without_touching_the_disk(
    bdd_bridge, rec, monkeypatch
):
    # behave looks up the source line of every attribute set on its context; an unresolvable
    # code file name made that stat every sys.path entry at each set.
    import linecache
    import os

    from behave.runner import Context

    class Runner:
        class config:  # noqa: N801 (behave's attribute name)
            @staticmethod
            def should_capture_hooks():
                return False

    runner = Runner()
    context = Context(runner)
    missed = []
    real_stat = os.stat

    def stat(path, *args, **kwargs):
        try:
            return real_stat(path, *args, **kwargs)
        except OSError:
            missed.append(path)
            raise

    monkeypatch.setattr(linecache.os, "stat", stat)
    scenario = SimpleNamespace(name="S", effective_tags={"no_browser"})
    bdd_bridge.before_scenario(context, scenario)
    assert context.browser_disabled is True
    record = context._record["browser_disabled"]
    assert (record.name, record.line) == ("before_scenario", "return _vx_impl(context, scenario)")
    assert missed == []
