"""Element locator of the package (stand-in).

This is a small stand-in for the element-locating layer: it keeps the run's variable store,
the run's healing object and per-scenario namespaces, remembers the healing context of the
current step, and finds elements on the live page with `find`. When a selector finds no
element, `find` asks the healing object for a replacement with the healing context of the
current step and uses the verified selector it returns; when there is none, the original
selector is used, so the step fails with Playwright's own error.

The healing object is the run's ``LocatorRepair`` from
``vornex_framework.core.locator_repair``, built with the locator; when that module or class is
not available the attribute ``locator_repair`` holds ``None``.
"""

from __future__ import annotations

from typing import Any

from playwright.sync_api import TimeoutError as PlaywrightTimeoutError

# How long `find` waits for a selector to match before it counts as finding nothing, in ms.
# Short: a stale selector should reach healing quickly; the action itself still waits its own
# (page) timeout for the element to become usable.
FIND_WAIT_MS = 2000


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

    def set_healing_context(
        self, step_text: str = "", scenario_name: str = "", feature_name: str = "", action_context: str = ""
    ) -> None:
        """Remembers what the current step is about, for a repair of a selector that finds nothing."""
        self.healing_context = {
            "step_text": step_text,
            "scenario_name": scenario_name,
            "feature_name": feature_name,
            "action_context": action_context,
        }

    def find(self, page: Any, selector: str, element_name: str = "", wait_ms: float = FIND_WAIT_MS) -> Any:
        """A Playwright locator for the page-object element `element_name` at `selector`.

        When the selector matches nothing within `wait_ms`, the healing object is asked for a
        verified replacement, which is used instead; without one the original selector stays.
        A selector already healed on the page's current address is not waited for: when it matches
        nothing at once, the healed selector is used straight away.
        """
        locator = page.locator(selector)
        if self.locator_repair is None:
            return locator
        if self._healed_before(page, selector):
            if locator.count() > 0:  # the page was fixed: use it as it is
                return locator
        elif self._matches(locator, wait_ms):
            return locator
        healed = self.locator_repair.attempt_heal(
            page=page, failed_selector=selector, element_name=element_name, **self.healing_context
        )
        return page.locator(healed) if healed else locator

    def _healed_before(self, page: Any, selector: str) -> bool:
        """Whether the healing object holds a heal of `selector` for the page's current address,
        which its next `attempt_heal` answers from its cache."""
        repair = self.locator_repair
        cache = getattr(repair, "_cache", None)
        return (
            bool(getattr(repair, "enabled", False))
            and isinstance(cache, dict)
            and f"{selector}|{page.url}" in cache
        )

    @staticmethod
    def _matches(locator: Any, wait_ms: float) -> bool:
        try:
            locator.first.wait_for(state="attached", timeout=wait_ms)
        except PlaywrightTimeoutError:
            return False
        return True
