"""Data snapshot store of the package (stand-in).

A small stand-in: it keeps, per scenario name, the values that steps save as snapshots, and
knows which scenario is running.
"""

from __future__ import annotations

from typing import Any


class DataSnapshotManager:
    """Snapshots of test data, grouped by the scenario that took them."""

    def __init__(self) -> None:
        self.current_scenario: str | None = None
        self.snapshots: dict[str, dict[str, Any]] = {}

    def set_scenario(self, scenario_name: str) -> None:
        """Makes scenario_name the scenario that later snapshots belong to."""
        self.current_scenario = scenario_name
        self.snapshots.setdefault(scenario_name, {})

    def save(self, key: str, value: Any) -> None:
        self.snapshots.setdefault(self.current_scenario or "", {})[key] = value

    def get(self, key: str, default: Any = None) -> Any:
        return self.snapshots.get(self.current_scenario or "", {}).get(key, default)
