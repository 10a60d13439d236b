"""The end-of-run integrations and reports: their order, their gates, the path blocks, the
soft-assertion summary and the one line each failure prints."""

from __future__ import annotations

import logging
import types

import pytest

from vornex_framework.core import suite_runtime

R70 = "=" * 70


class Nimbra:
    def __init__(self, calls, error=None):
        self.calls, self.error = calls, error

    def after_all(self, context):
        self.calls.append(("nimbra.after_all", context))
        if self.error:
            raise self.error


class RuvoTM:
    def __init__(self, calls, configured=True, error=None):
        self.calls, self._configured, self.error = calls, configured, error

    @property
    def is_configured(self):
        if isinstance(self._configured, Exception):
            raise self._configured
        return self._configured

    def after_all(self, context):
        self.calls.append(("ruvo.after_all", context))
        if self.error:
            raise self.error


class Report:
    def __init__(self, calls, method, result=None, error=None):
        self.calls, self.result, self.error = calls, result, error
        setattr(self, method, self._generate)
        self.method = method

    def _generate(self):
        self.calls.append((self.method,))
        if self.error:
            raise self.error
        return self.result


class Unprintable:
    def __bool__(self):
        return True

    def __str__(self):
        raise RuntimeError("ruta ilegible")


def block(label, path):
    return ["", R70, label + path, R70, ""]


def soft_summary(count):
    return [
        "",
        R70,
        f"AVISO: SOFT ASSERTIONS: {count} escenario(s) fallaron",
        "   (Behave los muestra como 'passed' pero el reporte HTML muestra el estado real)",
        R70,
        "",
    ]


def lines(capsys):
    out = capsys.readouterr().out
    assert out == "" or out.endswith("\n")
    return out.split("\n")[:-1]


@pytest.fixture
def calls():
    """The fakes' calls, in the order they happen."""
    return []


def test_everything_in_order(capsys, calls):
    ctx = types.SimpleNamespace(
        nimbra_enabled=True,
        nimbra_hooks=Nimbra(calls),
        ruvo_tm_hooks=RuvoTM(calls),
        ai_report_generator=Report(calls, "generate_report", "reports/validaciones.html"),
        ai_analysis_report=Report(calls, "generate", "reports/análisis.html"),
        _soft_assertion_failed_scenarios_count=3,
    )
    assert suite_runtime._auto_after_all_integrations(ctx) is None
    assert calls == [("nimbra.after_all", ctx), ("ruvo.after_all", ctx), ("generate_report",), ("generate",)]
    # Between two blocks: the empty line after one block's ruler and the one before the next.
    assert lines(capsys) == (
        block("Reporte de Validaciones IA generado: ", "reports/validaciones.html")
        + block("Reporte de Analisis IA generado: ", "reports/análisis.html")
        + soft_summary(3)
    )


@pytest.mark.parametrize("plugin_value", [True, False, None])
def test_validations_report_is_left_to_the_plugins_when_the_bridge_drives(capsys, calls, plugin_value):
    ctx = types.SimpleNamespace(
        ai_report_generator=Report(calls, "generate_report", "r.html"), _using_plugin_system=plugin_value
    )
    suite_runtime._auto_after_all_integrations(ctx)
    assert calls == [] and lines(capsys) == []


@pytest.mark.parametrize("path", ["", None, 0])
def test_no_block_without_a_path(capsys, calls, path):
    ctx = types.SimpleNamespace(
        ai_report_generator=Report(calls, "generate_report", path),
        ai_analysis_report=Report(calls, "generate", path),
    )
    suite_runtime._auto_after_all_integrations(ctx)
    assert calls == [("generate_report",), ("generate",)]
    assert lines(capsys) == []


@pytest.mark.parametrize(
    "attrs",
    [
        {"nimbra_enabled": True},  # no hooks object
        {"nimbra_hooks": "set below"},  # enabled absent
        {"nimbra_enabled": False, "nimbra_hooks": "set below"},
        {"ruvo_tm_hooks": None},
        {"ruvo_tm_hooks": "not configured"},
        {"ai_analysis_report": None},
        {"_soft_assertion_failed_scenarios_count": 0},
        {"_soft_assertion_failed_scenarios_count": -2},
    ],
)
def test_gates_that_call_nothing(capsys, calls, attrs):
    attrs = dict(attrs)
    if attrs.get("nimbra_hooks") == "set below":
        attrs["nimbra_hooks"] = Nimbra(calls)
    if attrs.get("ruvo_tm_hooks") == "not configured":
        attrs["ruvo_tm_hooks"] = RuvoTM(calls, configured=False)
    suite_runtime._auto_after_all_integrations(types.SimpleNamespace(**attrs))
    assert calls == [] and lines(capsys) == []


def test_each_failure_prints_its_line_and_the_next_step_runs(capsys, calls):
    ctx = types.SimpleNamespace(
        nimbra_enabled=True,
        nimbra_hooks=Nimbra(calls, error=RuntimeError("nimbra caído")),
        ruvo_tm_hooks=RuvoTM(calls, error=ValueError("sin token")),
        ai_report_generator=Report(calls, "generate_report", error=OSError("disco lleno")),
        ai_analysis_report=Report(calls, "generate", error=KeyError("modelo")),
        _soft_assertion_failed_scenarios_count=1,
    )
    suite_runtime._auto_after_all_integrations(ctx)
    assert [c[0] for c in calls] == ["nimbra.after_all", "ruvo.after_all", "generate_report", "generate"]
    assert lines(capsys) == [
        "AVISO: Error en after_all Nimbra: nimbra caído",
        "[RUVO-TM] Error en after_all: sin token",
        "AVISO: Error generando reporte de IA: disco lleno",
        "AVISO: Error generando reporte de analisis IA: 'modelo'",
        *soft_summary(1),
    ]


def test_reading_is_configured_is_guarded_as_a_test_manager_error(capsys, calls):
    ctx = types.SimpleNamespace(ruvo_tm_hooks=RuvoTM(calls, configured=RuntimeError("config rota")))
    suite_runtime._auto_after_all_integrations(ctx)
    assert calls == []
    assert lines(capsys) == ["[RUVO-TM] Error en after_all: config rota"]


def test_a_path_that_cannot_be_printed_leaves_the_lines_already_printed(capsys, calls):
    ctx = types.SimpleNamespace(ai_analysis_report=Report(calls, "generate", Unprintable()))
    suite_runtime._auto_after_all_integrations(ctx)
    assert lines(capsys) == ["", R70, "AVISO: Error generando reporte de analisis IA: ruta ilegible"]


def test_interrupts_are_not_caught(calls):
    ctx = types.SimpleNamespace(
        nimbra_enabled=True,
        nimbra_hooks=Nimbra(calls, error=KeyboardInterrupt()),
        ruvo_tm_hooks=RuvoTM(calls),
    )
    with pytest.raises(KeyboardInterrupt):
        suite_runtime._auto_after_all_integrations(ctx)
    assert [c[0] for c in calls] == ["nimbra.after_all"]


def test_a_count_that_cannot_be_compared_escapes(capsys, calls):
    ctx = types.SimpleNamespace(
        ai_analysis_report=Report(calls, "generate", "a.html"), _soft_assertion_failed_scenarios_count="3"
    )
    with pytest.raises(TypeError):
        suite_runtime._auto_after_all_integrations(ctx)
    assert lines(capsys) == block("Reporte de Analisis IA generado: ", "a.html")


def test_with_the_package_integrations_and_reports(clean_env, monkeypatch, capsys, caplog):
    from vornex_framework.core.ai_analysis_report import AIAnalysisReport
    from vornex_framework.core.ai_report_generator import AIReportGenerator
    from vornex_framework.integrations.nimbra_hooks import NimbraHooks
    from vornex_framework.integrations.ruvo_test_manager import RuvoTestManagerIntegration

    for name in ("NIMBRA", "RUVO_TM"):
        monkeypatch.setenv(f"{name}_URL", "http://127.0.0.1:9")
        monkeypatch.setenv(f"{name}_API_TOKEN", "t")
    generator = AIReportGenerator()
    generator.add_validation("título visible", True)
    analysis = AIAnalysisReport()
    analysis.start()
    analysis.record_scenario(types.SimpleNamespace(name="S", status="passed", feature=None, tags=[]))
    ctx = types.SimpleNamespace(
        nimbra_enabled=True,
        nimbra_hooks=NimbraHooks(),
        ruvo_tm_hooks=RuvoTestManagerIntegration(),
        ai_report_generator=generator,
        ai_analysis_report=analysis,
        _soft_assertion_failed_scenarios_count=0,
    )
    caplog.set_level(logging.INFO)
    suite_runtime._auto_after_all_integrations(ctx)
    out = lines(capsys)
    validations, analysis_path = out[2].split(": ", 1)[1], out[7].split(": ", 1)[1]
    assert out == (
        block("Reporte de Validaciones IA generado: ", validations)
        + block("Reporte de Analisis IA generado: ", analysis_path)
    )
    assert (clean_env / validations).is_file() and (clean_env / analysis_path).is_file()
    assert [r.getMessage() for r in caplog.records] == [
        "Nimbra: 0 resultado(s) de escenario registrados (sin envío)",
        "[RUVO-TM] 0 resultado(s) de escenario registrados (sin envío)",
    ]
