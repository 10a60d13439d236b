"""The element locator holds the run's healing object and the step's healing context."""

import sys
import types

import pytest

from vornex_framework.core.element_locator import ElementLocator


@pytest.fixture
def fake_repair_module(monkeypatch):
    module = types.ModuleType("vornex_framework.core.locator_repair")

    class LocatorRepair:
        def attempt_heal(
            self,
            page,
            failed_selector,
            element_name,
            action_context="",
            step_text="",
            scenario_name="",
            feature_name="",
        ):
            return (failed_selector, action_context, step_text, scenario_name, feature_name)

    module.LocatorRepair = LocatorRepair
    monkeypatch.setitem(sys.modules, "vornex_framework.core.locator_repair", module)
    return module


def test_holds_a_new_locator_repair_when_the_class_exists(fake_repair_module):
    first, second = ElementLocator(), ElementLocator()
    assert isinstance(first.locator_repair, fake_repair_module.LocatorRepair)
    assert first.locator_repair is not second.locator_repair


def test_no_locator_repair_when_the_module_offers_none(monkeypatch):
    monkeypatch.setitem(sys.modules, "vornex_framework.core.locator_repair", types.ModuleType("empty"))
    assert ElementLocator().locator_repair is None


def test_malformed_healing_setting_stops_the_construction(fake_repair_module):
    def fail(self):
        raise ValueError("invalid literal for int() with base 10: 'x'")

    fake_repair_module.LocatorRepair.__init__ = fail
    with pytest.raises(ValueError):
        ElementLocator()


def test_healing_context_matches_attempt_heal_keywords(fake_repair_module):
    locator = ElementLocator()
    locator.set_healing_context(
        step_text="hago clic en Guardar",
        scenario_name="Alta",
        feature_name="Clientes",
        action_context="click",
    )
    healed = locator.locator_repair.attempt_heal(None, "#save", "Guardar", **locator.healing_context)
    assert healed == ("#save", "click", "hago clic en Guardar", "Alta", "Clientes")


def test_clear_namespaces_forgets_the_previous_scenario():
    locator = ElementLocator()
    locator.namespaces["login"] = {"user": "#user"}
    locator.clear_namespaces()
    assert locator.namespaces == {}
