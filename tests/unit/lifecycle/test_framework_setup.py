"""Run set-up on behave's context: the start set, its guards, and the two integrations."""

from __future__ import annotations

import logging

import pytest
from behave.runner import Context

import vornex_framework.core.suite_runtime as sr
from unit.lifecycle.lifecycle_kit import PACKAGE_LOGGER, Run, log_lines, make_feature

BROWSER = object()


class FakeConfig:
    """FrameworkConfig's part that the set-up calls, recording how it was built."""

    built: list = []
    test_data_error: Exception | None = None

    def __init__(self, env_file=None):
        FakeConfig.built.append(env_file)
        self.config = {"retry_failed_scenarios": False}

    def setup_logging(self):
        return logging.getLogger(PACKAGE_LOGGER)

    def setup_playwright(self):
        return BROWSER

    def get_test_data(self):
        if FakeConfig.test_data_error is not None:
            raise FakeConfig.test_data_error
        return {"email": "a@b.c", "password": "", "user_name": "", "api_base_url": "", "base_url": ""}


class RecordingContext(Context):
    """behave's Context that remembers the order in which attributes were written."""

    def __setattr__(self, name, value):
        if name != "_mode":  # behave's own switch between its mode and the hooks' user mode
            self.__dict__.setdefault("_writes", []).append(name)
        super().__setattr__(name, value)


@pytest.fixture
def setup(monkeypatch, clean_env, services, logs):
    FakeConfig.built = []
    FakeConfig.test_data_error = None
    monkeypatch.setattr(sr, "FrameworkConfig", FakeConfig)
    run = Run(RecordingContext)
    run.context.__dict__["_writes"] = []
    run.services = services
    return run


START_SET = [
    "framework_config",
    "logger",
    "browser",
    "element_locator",
    "variable_manager",
    "data_snapshot",
    "locator_repair",
    "_current_step_is_desktop",
    "_current_step_is_api",
    "_current_step_is_mobile",
    "_jira_config_scenario_results",
    "_soft_assertion_failed_scenarios_count",
    "last_api_response",
    "_sf_connection_cache",
    "salesforce_config",
    "salesforce",
    "salesforce_profile",
    "ssf",
    "salesforce_config",
    "salesforce",
    "ai_report_generator",
    "test_data",
    "nimbra_enabled",
    "ruvo_tm_hooks",
]


def test_default_run_writes_the_start_set_in_order(setup, capsys, logs):
    setup.hook(sr.setup_framework_context)
    ctx = setup.context
    assert ctx._writes == START_SET
    assert FakeConfig.built == [None]
    assert ctx.logger is logging.getLogger(PACKAGE_LOGGER)
    assert ctx.browser is BROWSER
    assert ctx.element_locator.variable_manager is ctx.variable_manager
    assert ctx.locator_repair is ctx.element_locator.locator_repair
    assert (ctx._current_step_is_desktop, ctx._current_step_is_api, ctx._current_step_is_mobile) == (
        False,
    ) * 3
    assert ctx._jira_config_scenario_results == [] and ctx._soft_assertion_failed_scenarios_count == 0
    assert ctx.last_api_response is None and ctx._sf_connection_cache == {}
    assert ctx.salesforce_profile is None and ctx.ssf is None
    assert type(ctx.salesforce_config).__name__ == "SalesforceConfig"
    assert ctx.salesforce.config is ctx.salesforce_config
    assert ctx.salesforce.cache is ctx._sf_connection_cache
    assert ctx.salesforce.logger_instance is ctx.logger
    assert not hasattr(ctx, "salesforce_config_error")
    assert type(ctx.ai_report_generator).__name__ == "AIReportGenerator"
    assert not hasattr(ctx, "ai_analysis_report")
    assert ctx.test_data["email"] == "a@b.c"
    assert ctx.nimbra_enabled is False and not hasattr(ctx, "nimbra_hooks")
    assert ctx.ruvo_tm_hooks is None
    assert setup.services.names() == [
        "ElementLocator",
        "VariableManager",
        "DataSnapshotManager",
        "SalesforceConfig.from_environment",
        "SalesforceFrontdoorService",
        "AIReportGenerator",
    ]
    assert capsys.readouterr().out == ""
    assert log_lines(logs) == []


def test_env_file_is_handed_to_the_configuration_unchanged(setup):
    setup.hook(sr.setup_framework_context, env_file="conf/test.env")
    assert FakeConfig.built == ["conf/test.env"]


@pytest.mark.parametrize("env_file", [3, 2.5, b".env"])
def test_env_file_of_another_type_is_refused_before_anything_is_written(setup, env_file):
    with pytest.raises(TypeError, match="env_file"):
        setup.hook(sr.setup_framework_context, env_file)
    assert setup.context._writes == [] and FakeConfig.built == []


@pytest.mark.parametrize(
    "value, built",
    [
        (None, True),
        ("True", True),
        ("true", True),
        ("false", False),
        ("FALSE", False),
        ("1", False),
        ("", False),
    ],
)
def test_ai_validations_report_switch(setup, monkeypatch, value, built):
    if value is not None:
        monkeypatch.setenv("GENERATE_AI_REPORT", value)
    setup.hook(sr.setup_framework_context)
    assert hasattr(setup.context, "ai_report_generator") is built


def test_ai_report_module_is_imported_even_when_the_report_is_off(setup, monkeypatch):
    monkeypatch.setenv("GENERATE_AI_REPORT", "false")
    setup.services.missing("ai_report_generator")
    with pytest.raises(ImportError):
        setup.hook(sr.setup_framework_context)
    assert setup.context._writes == ["framework_config", "logger", "browser"]


def test_ai_analysis_report_is_built_and_started(setup, monkeypatch):
    monkeypatch.setenv("GENERATE_AI_ANALYSIS_REPORT", "TRUE")
    setup.hook(sr.setup_framework_context)
    assert type(setup.context.ai_analysis_report).__name__ == "AIAnalysisReport"
    names = setup.services.names()
    assert names[names.index("AIAnalysisReport") :] == ["AIAnalysisReport", "AIAnalysisReport.start"]
    assert (
        setup.context._writes.index("ai_analysis_report")
        == setup.context._writes.index("ai_report_generator") + 1
    )


def test_unguarded_step_errors_reach_the_caller_and_keep_what_was_written(setup):
    def broken(self):
        raise RuntimeError("locator roto")

    setup.services.ElementLocator.__init__ = broken
    with pytest.raises(RuntimeError, match="locator roto"):
        setup.hook(sr.setup_framework_context)
    assert setup.context._writes == ["framework_config", "logger", "browser"]


def test_element_locator_without_healing_object_stops_the_set_up(setup):
    def bare(self):
        pass

    setup.services.ElementLocator.__init__ = bare
    with pytest.raises(AttributeError, match="locator_repair"):
        setup.hook(sr.setup_framework_context)


def _raise(exc):
    def fn(*args, **kwargs):
        raise exc

    return fn


@pytest.mark.parametrize("where", ["from_environment", "service", "import"])
def test_salesforce_failure_is_deferred(setup, logs, where):
    error = RuntimeError("sin credenciales")
    if where == "from_environment":
        setup.services.SalesforceConfig.from_environment = classmethod(_raise(error))
    elif where == "service":
        setup.services.SalesforceFrontdoorService.__init__ = _raise(error)
    else:
        setup.services.missing("salesforce_frontdoor")
    setup.hook(sr.setup_framework_context)
    ctx = setup.context
    records = [r for r in logs.records if r.name == PACKAGE_LOGGER]
    assert len(records) == 1 and records[0].levelname == "WARNING"
    assert records[0].msg == "Configuración Salesforce diferida: %s"
    assert records[0].args == (str(ctx.salesforce_config_error),)
    assert ctx.salesforce is None
    if where == "import":
        assert isinstance(ctx.salesforce_config_error, ImportError)
        assert ctx.salesforce_config is None
    else:
        assert ctx.salesforce_config_error is error
        assert records[0].getMessage() == "Configuración Salesforce diferida: sin credenciales"
        # the settings survive when only the service could not be built
        assert (ctx.salesforce_config is None) is (where == "from_environment")
    assert ctx._writes[-3:] == ["test_data", "nimbra_enabled", "ruvo_tm_hooks"]


def test_interrupt_in_a_guarded_step_is_not_swallowed(setup):
    setup.services.SalesforceConfig.from_environment = classmethod(_raise(KeyboardInterrupt()))
    with pytest.raises(KeyboardInterrupt):
        setup.hook(sr.setup_framework_context)
    assert not hasattr(setup.context, "salesforce_config_error")


def test_test_data_failure_gives_an_empty_map(setup, logs):
    FakeConfig.test_data_error = ValueError("datos rotos")
    setup.hook(sr.setup_framework_context)
    assert setup.context.test_data == {}
    assert log_lines(logs) == [("WARNING", "Error configurando datos de prueba: datos rotos")]


# --- test-results integration ---------------------------------------------------------------


def test_nimbra_enabled(setup, monkeypatch, capsys):
    monkeypatch.setenv("NIMBRA_ENABLED", "True")
    setup.hook(sr.setup_framework_context)
    ctx = setup.context
    assert ctx.nimbra_enabled is True and type(ctx.nimbra_hooks).__name__ == "NimbraHooks"
    assert setup.services.names()[-2:] == ["NimbraHooks", "nimbra.before_all"]
    assert ctx._writes[-3:] == ["nimbra_hooks", "nimbra_enabled", "ruvo_tm_hooks"]
    assert capsys.readouterr().out == "Integración Nimbra habilitada automáticamente\n"


@pytest.mark.parametrize("value", ["1", "yes", "false"])
def test_nimbra_off_unless_true(run, services, monkeypatch, capsys, value):
    monkeypatch.setenv("NIMBRA_ENABLED", value)
    run.hook(sr._setup_nimbra_integration)
    assert run.context.nimbra_enabled is False and not hasattr(run.context, "nimbra_hooks")
    assert services.calls == [] and capsys.readouterr().out == ""


def test_nimbra_module_missing(run, services, monkeypatch, capsys):
    monkeypatch.setenv("NIMBRA_ENABLED", "true")
    services.missing("nimbra_hooks")
    run.hook(sr._setup_nimbra_integration)
    assert run.context.nimbra_enabled is False and not hasattr(run.context, "nimbra_hooks")
    assert capsys.readouterr().out == "AVISO: Módulos de integración Nimbra no disponibles\n"


def test_nimbra_before_all_failure_turns_the_integration_off(run, services, monkeypatch, capsys):
    monkeypatch.setenv("NIMBRA_ENABLED", "true")
    services.NimbraHooks.before_all = _raise(RuntimeError("servidor caído"))
    run.hook(sr._setup_nimbra_integration)
    assert run.context.nimbra_enabled is False
    assert type(run.context.nimbra_hooks).__name__ == "NimbraHooks"
    assert capsys.readouterr().out == "AVISO: Error configurando integración Nimbra: servidor caído\n"


def test_nimbra_interrupt_passes(run, services, monkeypatch):
    monkeypatch.setenv("NIMBRA_ENABLED", "true")
    services.NimbraHooks.before_all = _raise(KeyboardInterrupt())
    with pytest.raises(KeyboardInterrupt):
        run.hook(sr._setup_nimbra_integration)


# --- test-manager integration ---------------------------------------------------------------


def test_ruvo_configured_calls_before_all_silently(run, services, monkeypatch, capsys):
    monkeypatch.setenv("RUVO_TM_ENABLED", "true")
    run.hook(sr._setup_ruvo_tm_integration)
    assert type(run.context.ruvo_tm_hooks).__name__ == "RuvoTestManagerIntegration"
    assert services.names() == ["RuvoTestManagerIntegration", "ruvo.before_all"]
    assert capsys.readouterr().out == ""


def test_ruvo_not_configured_keeps_the_object_without_before_all(run, services, monkeypatch, capsys):
    monkeypatch.setenv("RUVO_TM_ENABLED", "true")
    services.RuvoTestManagerIntegration.is_configured = False
    run.hook(sr._setup_ruvo_tm_integration)
    assert type(run.context.ruvo_tm_hooks).__name__ == "RuvoTestManagerIntegration"
    assert services.names() == ["RuvoTestManagerIntegration"]
    assert capsys.readouterr().out == ""


def test_ruvo_off(run, services, capsys):
    run.hook(sr._setup_ruvo_tm_integration)
    assert run.context.ruvo_tm_hooks is None and services.calls == []
    assert capsys.readouterr().out == ""


def test_ruvo_module_missing(run, services, monkeypatch, capsys):
    monkeypatch.setenv("RUVO_TM_ENABLED", "true")
    services.missing("ruvo_test_manager")
    run.hook(sr._setup_ruvo_tm_integration)
    assert run.context.ruvo_tm_hooks is None
    out = capsys.readouterr().out
    assert out.startswith("[RUVO-TM] Modulo no disponible: ")
    assert "vornex_framework.integrations.ruvo_test_manager" in out and out.count("\n") == 1


@pytest.mark.parametrize("where", ["constructor", "before_all"])
def test_ruvo_failure_leaves_no_integration(run, services, monkeypatch, capsys, where):
    monkeypatch.setenv("RUVO_TM_ENABLED", "true")
    if where == "constructor":
        services.RuvoTestManagerIntegration.__init__ = _raise(RuntimeError("token inválido"))
    else:
        services.RuvoTestManagerIntegration.before_all = _raise(RuntimeError("token inválido"))
    run.hook(sr._setup_ruvo_tm_integration)
    assert run.context.ruvo_tm_hooks is None
    assert capsys.readouterr().out == "[RUVO-TM] Error configurando integracion: token inválido\n"


def test_integrations_are_looked_up_in_the_module(setup, monkeypatch):
    order = []
    monkeypatch.setattr(sr, "_setup_nimbra_integration", lambda ctx: order.append("nimbra"))
    monkeypatch.setattr(sr, "_setup_ruvo_tm_integration", lambda ctx: order.append("ruvo"))
    setup.hook(sr.setup_framework_context)
    assert order == ["nimbra", "ruvo"]


def test_auto_before_feature_changes_nothing(run):
    ctx = run.context
    before = (dict(ctx._stack[0]), dict(ctx.__dict__))
    with run.feature():
        assert run.hook(sr.auto_before_feature, make_feature(tags=["x"])) is None
        assert dict(ctx._stack[1]) == before[0]
        assert {k: v for k, v in ctx._stack[0].items() if not k.startswith("@")} == {}
    with pytest.raises(TypeError):
        sr.auto_before_feature(ctx)
