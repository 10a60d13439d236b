"""Soft assertions: checks that record a failure and let the scenario go on.

At the start of every scenario the run context gets ``soft_assert(condition, message)`` and an
empty list ``soft_assertion_failures``; a false condition adds the message to the list instead
of stopping the step. After each step the new failures are marked with that step's text. At
the end of a scenario with failures, each failure is printed on one line and the scenario is
counted in ``context._soft_assertion_failed_scenarios_count`` for the end-of-run summary;
behave's own status of the scenario is left as it is.
"""

from __future__ import annotations

from typing import Any


def before_scenario_soft_assertions(context: Any, scenario: Any) -> None:
    """Gives the scenario an empty failure list and the soft_assert helper."""
    failures: list[dict[str, Any]] = []

    def soft_assert(condition: Any, message: str = "Soft assertion fallida") -> bool:
        if not condition:
            failures.append({"message": str(message), "step": None})
        return bool(condition)

    # Names without a leading underscore live in the scenario's layer of the context,
    # so each scenario starts with its own list.
    context.soft_assertion_failures = failures
    context.soft_assert = soft_assert


def _failures(context: Any) -> list[dict[str, Any]]:
    return getattr(context, "soft_assertion_failures", None) or []


def after_step_soft_assertions(context: Any, step: Any) -> None:
    """Marks the failures recorded during the step with the step's text."""
    for failure in _failures(context):
        if failure["step"] is None:
            failure["step"] = getattr(step, "name", "")


def after_scenario_soft_assertions(context: Any, scenario: Any) -> None:
    """Prints the scenario's soft failures and counts the scenario when it has any."""
    failures = _failures(context)
    if not failures:
        return
    context._soft_assertion_failed_scenarios_count = (
        getattr(context, "_soft_assertion_failed_scenarios_count", 0) + 1
    )
    name = getattr(scenario, "name", "")
    print(f"AVISO: SOFT ASSERTIONS: {len(failures)} fallo(s) en el escenario '{name}':")
    for failure in failures:
        where = f" (paso: {failure['step']})" if failure["step"] else ""
        print(f"   - {failure['message']}{where}")
