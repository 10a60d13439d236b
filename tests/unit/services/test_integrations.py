"""Integrations stay off without their settings and never show their secrets."""

from types import SimpleNamespace

import pytest

from vornex_framework.integrations.nimbra_hooks import NimbraHooks
from vornex_framework.integrations.ruvo_test_manager import RuvoTestManagerIntegration
from vornex_framework.integrations.salesforce_config import SalesforceConfig
from vornex_framework.integrations.salesforce_frontdoor import SalesforceFrontdoorService

SECRET = "s3cr3t-value"


@pytest.mark.parametrize(
    "cls, url_var, token_var",
    [
        (NimbraHooks, "NIMBRA_URL", "NIMBRA_API_TOKEN"),
        (RuvoTestManagerIntegration, "RUVO_TM_URL", "RUVO_TM_API_TOKEN"),
    ],
)
def test_configured_only_with_url_and_token(monkeypatch, cls, url_var, token_var):
    monkeypatch.delenv(url_var, raising=False)
    monkeypatch.delenv(token_var, raising=False)
    assert cls().is_configured is False
    monkeypatch.setenv(url_var, "https://tm.example.test")
    assert cls().is_configured is False
    monkeypatch.setenv(token_var, SECRET)
    hooks = cls()
    assert hooks.is_configured is True
    assert SECRET not in repr(hooks) and SECRET not in str(hooks)


def test_unconfigured_nimbra_hooks_do_nothing(monkeypatch):
    monkeypatch.delenv("NIMBRA_URL", raising=False)
    hooks = NimbraHooks()
    scenario = SimpleNamespace(name="S", status="passed")
    hooks.before_all(None)
    hooks.before_scenario(None, scenario)
    hooks.after_step(None, SimpleNamespace(name="paso", status="passed"))
    hooks.after_scenario(None, scenario)
    hooks.after_all(None)
    assert hooks.results == []


def test_salesforce_settings_and_service(monkeypatch, caplog):
    for name in ("SF_INSTANCE_URL", "SF_USERNAME", "SF_PASSWORD", "SF_LOGIN_MODE", "SF_PROFILE"):
        monkeypatch.delenv(name, raising=False)
    assert SalesforceConfig.from_environment().login_mode != "frontdoor"
    monkeypatch.setenv("SF_LOGIN_MODE", "frontdoor")
    monkeypatch.setenv("SF_USERNAME", "qa@example.test")
    monkeypatch.setenv("SF_PASSWORD", SECRET)
    config = SalesforceConfig.from_environment()
    assert (config.login_mode, config.username, config.password) == ("frontdoor", "qa@example.test", SECRET)
    assert SECRET not in repr(config)

    cache = {}
    service = SalesforceFrontdoorService(config, cache=cache, logger_instance=None)
    assert service.config is config and service.cache is cache
    assert service.has_active_session is False and service.active_profile_slug is None
    service.close()
    service.close()
    assert SECRET not in caplog.text
