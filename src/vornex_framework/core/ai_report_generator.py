"""AI validations report of the package (stand-in).

Steps that let an AI model judge something record the verdict with ``add_validation``; at the
end of the run ``generate_report`` writes the recorded verdicts as one small JSON file under the
reports directory and returns its path, or returns None when nothing was recorded. This
stand-in writes JSON only (no HTML).
"""

from __future__ import annotations

import json
import os
from datetime import datetime
from typing import Any

DEFAULT_REPORTS_DIR = "reports"


def write_json_report(reports_dir: str, prefix: str, payload: Any) -> str:
    """Writes payload as <reports_dir>/<prefix>_<local time>.json and returns that path."""
    os.makedirs(reports_dir, exist_ok=True)
    stamp = datetime.now().strftime("%Y%m%d_%H%M%S_%f")
    path = os.path.join(reports_dir, f"{prefix}_{stamp}.json")
    with open(path, "w", encoding="utf-8") as handle:
        json.dump(payload, handle, ensure_ascii=False, indent=2, default=str)
    return path


class AIReportGenerator:
    """Collects the AI validations of a run and writes them out at its end."""

    def __init__(self, reports_dir: str = DEFAULT_REPORTS_DIR) -> None:
        self.reports_dir = reports_dir
        self.validations: list[dict[str, Any]] = []

    def add_validation(self, name: str, passed: bool, details: str = "") -> None:
        self.validations.append(
            {
                "timestamp": datetime.now().isoformat(timespec="seconds"),
                "name": name,
                "passed": bool(passed),
                "details": details,
            }
        )

    def generate_report(self) -> str | None:
        """The path of the written report, or None when there was nothing to report."""
        if not self.validations:
            return None
        passed = sum(1 for v in self.validations if v["passed"])
        return write_json_report(
            self.reports_dir,
            "ai_validations",
            {
                "total": len(self.validations),
                "passed": passed,
                "failed": len(self.validations) - passed,
                "validations": self.validations,
            },
        )
