"""Soft assertions on behave's real, layered run context."""

from types import SimpleNamespace

import pytest
from behave.runner import Context

from vornex_framework.core.soft_assertion_hooks import (
    after_scenario_soft_assertions,
    after_step_soft_assertions,
    before_scenario_soft_assertions,
)


class _Config:
    @staticmethod
    def should_capture_hooks():
        return False


class _Runner:
    config = _Config()


@pytest.fixture
def context():
    runner = _Runner()
    ctx = Context(runner)
    ctx._runner_keepalive = runner  # Context keeps only a weak reference
    ctx._soft_assertion_failed_scenarios_count = 0
    return ctx


def run_scenario(context, name, steps):
    """steps: {step text: [(condition, message), ...]}"""
    scenario = SimpleNamespace(name=name)
    context._push(layer="scenario")
    try:
        before_scenario_soft_assertions(context, scenario)
        for text, checks in steps.items():
            for condition, message in checks:
                assert context.soft_assert(condition, message) is bool(condition)
            after_step_soft_assertions(context, SimpleNamespace(name=text))
        after_scenario_soft_assertions(context, scenario)
    finally:
        context._pop()


def test_failures_are_printed_and_counted_once_per_scenario(context, capsys):
    run_scenario(
        context,
        "Pago",
        {
            "abro el carrito": [(True, "nunca")],
            "veo el total": [(False, "total incorrecto"), (0, "moneda incorrecta")],
        },
    )
    assert capsys.readouterr().out.splitlines() == [
        "AVISO: SOFT ASSERTIONS: 2 fallo(s) en el escenario 'Pago':",
        "   - total incorrecto (paso: veo el total)",
        "   - moneda incorrecta (paso: veo el total)",
    ]
    assert context._soft_assertion_failed_scenarios_count == 1

    run_scenario(context, "Limpio", {"nada falla": [(True, "x")]})
    run_scenario(context, "Otra vez", {"falla": [(False, "y")]})
    assert context._soft_assertion_failed_scenarios_count == 2


def test_each_scenario_starts_without_the_previous_failures(context, capsys):
    run_scenario(context, "Uno", {"falla": [(False, "primero")]})
    assert not hasattr(context, "soft_assertion_failures")
    assert not hasattr(context, "soft_assert")
    run_scenario(context, "Dos", {"pasa": []})
    assert "Dos" not in capsys.readouterr().out


def test_count_starts_from_zero_when_the_run_set_none(capsys):
    runner = _Runner()
    ctx = Context(runner)
    run_scenario(ctx, "Sin set-up", {"falla": [(False, "z")]})
    assert ctx._soft_assertion_failed_scenarios_count == 1
    after_scenario_soft_assertions(ctx, SimpleNamespace(name="sin hooks previos"))  # no list: nothing happens
    assert ctx._soft_assertion_failed_scenarios_count == 1
