"""Element locator of the package (stand-in).

This is a small stand-in for the element-locating layer: it keeps the run's variable store,
the run's healing object and per-scenario namespaces, and remembers the healing context of the
current step. Finding elements, and asking the healing object for a repair when a selector
finds nothing, are not done here yet.

The healing object is the run's ``LocatorRepair`` from
``vornex_framework.core.locator_repair``, built with the locator; when that module or class is
not available the attribute ``locator_repair`` holds ``None``.
"""

from __future__ import annotations

from typing import Any


def _new_locator_repair() -> Any:
    """The run's healing object, or None when the healing module offers no LocatorRepair."""
    try:
        from vornex_framework.core.locator_repair import LocatorRepair
    except ImportError:
        return None
    # A malformed SELF_HEALING_ number is a configuration error: let it stop the set-up.
    return LocatorRepair()


class ElementLocator:
    """Keeps the state that locating elements needs during a run."""

    def __init__(self) -> None:
        self.variable_manager: Any = None
        self.locator_repair: Any = _new_locator_repair()
        # Page-object namespaces loaded by the steps of the current scenario: name -> {element: selector}.
        self.namespaces: dict[str, dict[str, str]] = {}
        # Keys are the keyword names of LocatorRepair.attempt_heal, so the map can be passed on as is.
        self.healing_context: dict[str, str] = {
            "step_text": "",
            "scenario_name": "",
            "feature_name": "",
            "action_context": "",
        }

    def clear_namespaces(self) -> None:
        """Forgets the namespaces of the previous scenario."""
        self.namespaces.clear()

    def set_healing_context(self, step_text: str = "", scenario_name: str = "", feature_name: str = "",
                            action_context: str = "") -> None:
        """Remembers what the current step is about, for a repair of a selector that finds nothing."""
        self.healing_context = {
            "step_text": step_text,
            "scenario_name": scenario_name,
            "feature_name": feature_name,
            "action_context": action_context,
        }
