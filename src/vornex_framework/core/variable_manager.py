"""Variable store of the package (stand-in).

A small stand-in: a map of the variables that the steps of a scenario save and read back,
emptied before a failed scenario is run again.
"""

from __future__ import annotations

from typing import Any


class VariableManager:
    """Variables saved by the steps of the current scenario."""

    def __init__(self) -> None:
        self.variables: dict[str, Any] = {}

    def set_variable(self, name: str, value: Any) -> None:
        self.variables[name] = value

    def get_variable(self, name: str, default: Any = None) -> Any:
        return self.variables.get(name, default)

    def clear_scenario_variables(self) -> None:
        """Empties the store, so that a re-run starts as the first run did."""
        self.variables.clear()
