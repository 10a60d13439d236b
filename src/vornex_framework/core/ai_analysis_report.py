"""AI analysis report of the package (stand-in).

It records every finished scenario (feature, name, status, duration, tags) from ``start`` on,
and ``generate`` writes them as one small JSON file under the reports directory, returning its
path, or None when no scenario was recorded. This stand-in does no AI analysis of its own.
"""

from __future__ import annotations

from datetime import datetime
from typing import Any

from .ai_report_generator import DEFAULT_REPORTS_DIR, write_json_report


def _status_text(status: Any) -> str:
    # behave's Status enum compares equal to its name; other callers may pass plain text.
    return str(getattr(status, "name", status))


class AIAnalysisReport:
    """The scenarios of a run, for an analysis after it."""

    def __init__(self, reports_dir: str = DEFAULT_REPORTS_DIR) -> None:
        self.reports_dir = reports_dir
        self.started_at: datetime | None = None
        self.scenarios: list[dict[str, Any]] = []

    def start(self) -> None:
        self.started_at = datetime.now()
        self.scenarios = []

    def record_scenario(self, scenario: Any) -> None:
        feature = getattr(scenario, "feature", None)
        self.scenarios.append(
            {
                "feature": getattr(feature, "name", "") if feature is not None else "",
                "name": getattr(scenario, "name", ""),
                "status": _status_text(getattr(scenario, "status", "")),
                "duration": getattr(scenario, "duration", None),
                "tags": sorted(str(tag) for tag in (getattr(scenario, "tags", None) or [])),
            }
        )

    def generate(self) -> str | None:
        """The path of the written report, or None when no scenario was recorded."""
        if not self.scenarios:
            return None
        counts: dict[str, int] = {}
        for entry in self.scenarios:
            counts[entry["status"]] = counts.get(entry["status"], 0) + 1
        return write_json_report(
            self.reports_dir,
            "ai_analysis",
            {
                "started_at": self.started_at.isoformat(timespec="seconds") if self.started_at else None,
                "finished_at": datetime.now().isoformat(timespec="seconds"),
                "totals": counts,
                "scenarios": self.scenarios,
            },
        )
