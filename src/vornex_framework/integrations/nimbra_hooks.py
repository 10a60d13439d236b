"""Test-results integration with Nimbra (stand-in).

No Nimbra service is reached from here. The hooks keep the results of the run in memory
(``results``) when the integration is configured, that is when ``NIMBRA_URL`` and
``NIMBRA_API_TOKEN`` are both set; otherwise ``is_configured`` is false and every hook does
nothing. The token is kept private and never logged or shown.
"""

from __future__ import annotations

import logging
import os
from typing import Any

logger = logging.getLogger(__name__)


def _status_text(obj: Any) -> str:
    status = getattr(obj, "status", "")
    return str(getattr(status, "name", status))


class NimbraHooks:
    """Collects scenario and step results for Nimbra."""

    def __init__(self) -> None:
        self.url = os.environ.get("NIMBRA_URL", "")
        self._token = os.environ.get("NIMBRA_API_TOKEN", "")
        self.project = os.environ.get("NIMBRA_PROJECT", "")
        self.is_configured = bool(self.url and self._token)
        self.results: list[dict[str, Any]] = []
        self._current: dict[str, Any] | None = None

    def __repr__(self) -> str:
        return f"NimbraHooks(url={self.url!r}, project={self.project!r}, is_configured={self.is_configured})"

    def before_all(self, context: Any) -> None:
        if not self.is_configured:
            logger.debug("Nimbra sin configurar (NIMBRA_URL, NIMBRA_API_TOKEN): no se registran resultados")

    def before_scenario(self, context: Any, scenario: Any) -> None:
        if self.is_configured:
            self._current = {"name": getattr(scenario, "name", ""), "steps": [], "status": None}

    def after_step(self, context: Any, step: Any) -> None:
        if self.is_configured and self._current is not None:
            self._current["steps"].append({"name": getattr(step, "name", ""), "status": _status_text(step)})

    def after_scenario(self, context: Any, scenario: Any) -> None:
        if not self.is_configured:
            return
        entry = self._current or {"name": getattr(scenario, "name", ""), "steps": []}
        entry["status"] = _status_text(scenario)
        self.results.append(entry)
        self._current = None

    def after_all(self, context: Any) -> None:
        if self.is_configured:
            logger.info("Nimbra: %d resultado(s) de escenario registrados (sin envío)", len(self.results))
