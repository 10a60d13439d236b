"""Test-manager integration with Ruvo TM (stand-in).

No Ruvo TM service is reached from here. ``is_configured`` is true only when ``RUVO_TM_URL``
and ``RUVO_TM_API_TOKEN`` are both set; the callers then give it the run's start, each finished
scenario and the run's end, and it keeps the scenario results in memory (``results``). The
token is kept private and never logged or shown.
"""

from __future__ import annotations

import logging
import os
from typing import Any

logger = logging.getLogger(__name__)


class RuvoTestManagerIntegration:
    """Collects scenario results for Ruvo TM."""

    def __init__(self) -> None:
        self.url = os.environ.get("RUVO_TM_URL", "")
        self._token = os.environ.get("RUVO_TM_API_TOKEN", "")
        self.project = os.environ.get("RUVO_TM_PROJECT", "")
        self.is_configured = bool(self.url and self._token)
        self.results: list[dict[str, str]] = []

    def __repr__(self) -> str:
        return (
            f"RuvoTestManagerIntegration(url={self.url!r}, project={self.project!r}, "
            f"is_configured={self.is_configured})"
        )

    def before_all(self, context: Any) -> None:
        self.results = []

    def after_scenario(self, context: Any, scenario: Any) -> None:
        status = getattr(scenario, "status", "")
        self.results.append(
            {"name": getattr(scenario, "name", ""), "status": str(getattr(status, "name", status))}
        )

    def after_all(self, context: Any) -> None:
        logger.info("[RUVO-TM] %d resultado(s) de escenario registrados (sin envío)", len(self.results))
