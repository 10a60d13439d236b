"""LocatorRepair's settings from the environment, the class's shape and the lazily made provider."""

from __future__ import annotations

import logging
import sys
import types

import pytest

from support import run_python
from vornex_framework.core.locator_repair import LocatorRepair

LOGGER = "vornex_framework.core.locator_repair"

OPERATIONS = [
    "__init__",
    "_get_provider",
    "attempt_heal",
    "_capture_relevant_html",
    "_build_prompt",
    "_build_retry_prompt",
    "_call_gemini",
    "_is_valid_selector",
    "_verify_selector",
    "_verify_single_element",
    "_is_salesforce_page",
    "_validate_salesforce_selector",
    "_register_healing",
    "get_healing_summary",
    "get_healing_report_entries",
    "clear_cache",
    "clear_log",
]


def test_defaults_in_documented_order(clean_env):
    repair = LocatorRepair()
    assert list(vars(repair).items()) == [
        ("enabled", False),
        ("model", None),
        ("auto_update_pom", False),
        ("max_retries", 2),
        ("log_suggestions", True),
        ("max_html_length", 15000),
        ("confidence_threshold", 0.7),
        ("healing_log", []),
        ("_cache", {}),
        ("_failed_suggestions", {}),
        ("_provider", None),
        ("_verified_nth_index", None),
    ]


def test_plain_class_with_operations_in_class_body_order():
    assert type(LocatorRepair) is type
    assert LocatorRepair.__bases__ == (object,)
    assert LocatorRepair.__module__ == "vornex_framework.core.locator_repair"
    bound = [name for name in LocatorRepair.__dict__ if name in OPERATIONS]
    assert bound == [name for name in OPERATIONS if name in bound]
    assert {"__init__", "_get_provider", "_build_prompt", "_call_gemini", "clear_log"} <= set(bound)


@pytest.mark.parametrize(
    "value, enabled",
    [
        ("true", True),
        ("TRUE", True),
        ("True", True),
        ("tRuE", True),
        (" true", False),
        ("true ", False),
        ("1", False),
        ("yes", False),
        ("", False),
    ],
)
def test_enabled_only_for_the_word_true(clean_env, monkeypatch, value, enabled):
    monkeypatch.setenv("SELF_HEALING_ENABLED", value)
    assert LocatorRepair().enabled is enabled


def test_values_read_and_converted(clean_env, monkeypatch):
    for name, value in {
        "SELF_HEALING_ENABLED": "True",
        "SELF_HEALING_MODEL": "gemini-x",
        "SELF_HEALING_AUTO_UPDATE_POM": "true",
        "SELF_HEALING_MAX_RETRIES": " 0 ",
        "SELF_HEALING_LOG_SUGGESTIONS": "no",
        "SELF_HEALING_MAX_HTML_LENGTH": "1_000",
        "SELF_HEALING_CONFIDENCE_THRESHOLD": "-1e-1",
    }.items():
        monkeypatch.setenv(name, value)
    repair = LocatorRepair()
    assert (
        repair.enabled,
        repair.model,
        repair.auto_update_pom,
        repair.max_retries,
        repair.log_suggestions,
        repair.max_html_length,
        repair.confidence_threshold,
    ) == (True, "gemini-x", True, 0, False, 1000, -0.1)


def test_empty_model_is_none(clean_env, monkeypatch):
    monkeypatch.setenv("SELF_HEALING_MODEL", "")
    assert LocatorRepair().model is None


@pytest.mark.parametrize(
    "name, value, message",
    [
        ("SELF_HEALING_MAX_RETRIES", "", "invalid literal for int() with base 10: ''"),
        ("SELF_HEALING_MAX_RETRIES", "2.5", "invalid literal for int() with base 10: '2.5'"),
        ("SELF_HEALING_MAX_HTML_LENGTH", "15k", "invalid literal for int() with base 10: '15k'"),
        ("SELF_HEALING_CONFIDENCE_THRESHOLD", "alto", "could not convert string to float: 'alto'"),
    ],
)
def test_malformed_number_fails_the_constructor(clean_env, monkeypatch, name, value, message):
    monkeypatch.setenv(name, value)
    with pytest.raises(ValueError) as info:
        LocatorRepair()
    assert str(info.value) == message


def test_constructor_takes_no_argument(clean_env):
    with pytest.raises(TypeError):
        LocatorRepair(1)  # type: ignore[call-arg]


def test_import_loads_nothing_of_the_package():
    code = (
        "import sys, logging\n"
        "import vornex_framework.core\n"
        "before = set(sys.modules)\n"
        "import vornex_framework.core.locator_repair as m\n"
        "assert m.logger is logging.getLogger('vornex_framework.core.locator_repair')\n"
        "print(sorted(n for n in set(sys.modules) - before if n.startswith('vornex_framework')))\n"
    )
    done = run_python(code)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "['vornex_framework.core.locator_repair']"


# ---- _get_provider ------------------------------------------------------------------------


@pytest.fixture
def factory(monkeypatch):
    """A stand-in ai_provider module whose get_ai_provider records its calls."""
    module = types.ModuleType("vornex_framework.core.ai_provider")
    module.calls = []
    module.result = object()
    module.error = None

    def get_ai_provider(**kwargs):
        module.calls.append(kwargs)
        if module.error is not None:
            raise module.error
        return module.result

    module.get_ai_provider = get_ai_provider
    monkeypatch.setitem(sys.modules, "vornex_framework.core.ai_provider", module)
    return module


@pytest.fixture
def repair(clean_env, monkeypatch):
    monkeypatch.setenv("SELF_HEALING_ENABLED", "true")
    monkeypatch.setenv("SELF_HEALING_MODEL", "m-1")
    return LocatorRepair()


def test_provider_made_once_with_the_model_keyword(repair, factory):
    first = repair._get_provider()
    assert first is factory.result
    assert repair._get_provider() is first
    assert factory.calls == [{"model": "m-1"}]
    assert repair._provider is first


def test_provider_none_is_asked_again(repair, factory):
    factory.result = None
    assert repair._get_provider() is None
    assert repair._get_provider() is None
    assert len(factory.calls) == 2
    assert repair.enabled is True


@pytest.mark.parametrize(
    "error", [ValueError("sin clave"), ImportError("sin clave"), ModuleNotFoundError("sin clave")]
)
def test_provider_failure_turns_healing_off(repair, factory, caplog, error):
    factory.error = error
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    assert repair._get_provider() is None
    assert repair.enabled is False
    assert [(r.name, r.levelname, r.getMessage()) for r in caplog.records] == [
        (LOGGER, "WARNING", "SELF_HEALING: No se pudo inicializar proveedor de IA: sin clave")
    ]


def test_other_provider_errors_pass_through(repair, factory):
    factory.error = RuntimeError("roto")
    with pytest.raises(RuntimeError, match="roto"):
        repair._get_provider()
    assert repair.enabled is True


def test_module_without_factory_is_an_import_error(repair, monkeypatch, caplog):
    module = types.ModuleType("vornex_framework.core.ai_provider")
    monkeypatch.setitem(sys.modules, "vornex_framework.core.ai_provider", module)
    caplog.set_level(logging.WARNING, logger=LOGGER)
    assert repair._get_provider() is None
    assert repair.enabled is False
    assert (
        caplog.records[0]
        .getMessage()
        .startswith(
            "SELF_HEALING: No se pudo inicializar proveedor de IA: cannot import name 'get_ai_provider' from "
            "'vornex_framework.core.ai_provider'"
        )
    )


def test_real_provider_without_key_turns_healing_off_for_good(repair, monkeypatch, caplog):
    for name in ("GEMINI_API_KEY", "GOOGLE_API_KEY"):
        monkeypatch.delenv(name, raising=False)
    caplog.set_level(logging.WARNING, logger=LOGGER)
    assert repair._get_provider() is None
    assert repair.enabled is False
    assert caplog.records[0].getMessage() == (
        "SELF_HEALING: No se pudo inicializar proveedor de IA: GEMINI_API_KEY (o GOOGLE_API_KEY) no está configurada"
    )
    # A key set later does not switch healing back on.
    monkeypatch.setenv("GEMINI_API_KEY", "k")
    assert repair._get_provider() is not None
    assert repair.enabled is False
