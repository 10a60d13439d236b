"""Import-time set-up of suite_runtime (switches, bindings, failed imports) and the package logger."""

from __future__ import annotations

import json
import logging

import pytest

from support import run_python
from vornex_framework.core.suite_runtime import FrameworkConfig

PROBE = r"""
import json, os, sys, warnings
before = list(warnings.filters)
import vornex_framework.core.suite_runtime as sr
from behave.runner import Context
added = [f for f in warnings.filters if f not in before]
print(json.dumps({
    "env": {k: os.environ.get(k) for k in ("TRANSFORMERS_VERBOSITY", "TOKENIZERS_PARALLELISM",
                                            "HF_HUB_DISABLE_SYMLINKS_WARNING")},
    "filters": [[f[0], f[1].pattern if f[1] else None, f[2].__name__,
                 f[3].pattern if f[3] else None] for f in added],
    "has_context": hasattr(sr, "Context"),
    "emit": type(Context.__dict__["_emit_warning"]).__name__,
    "names": [n for n in vars(sr) if not n.startswith("__")],
}))
"""

SWITCHES = ("HIDE_TRANSFORMERS_WARNINGS", "HIDE_HF_WARNINGS", "HIDE_BEHAVE_WARNINGS")


def probe(tmp_path, **env):
    full = dict.fromkeys(SWITCHES, "")
    full.update({"TRANSFORMERS_VERBOSITY": "info"})
    full.update(env)
    proc = run_python(PROBE, cwd=tmp_path, env=full)
    assert proc.returncode == 0, proc.stderr
    return json.loads(proc.stdout)


def test_no_switch_changes_nothing(tmp_path):
    r = probe(tmp_path, HIDE_TRANSFORMERS_WARNINGS="1")
    assert r["env"] == {
        "TRANSFORMERS_VERBOSITY": "info",
        "TOKENIZERS_PARALLELISM": None,
        "HF_HUB_DISABLE_SYMLINKS_WARNING": None,
    }
    assert r["filters"] == []
    assert r["has_context"] is False
    assert r["emit"] == "function"  # behave's own
    assert r["names"] == [
        "os",
        "logging",
        "warnings",
        "Path",
        "load_dotenv",
        "sync_playwright",
        "Browser",
        "BrowserContext",
        "Page",
        "ElementLocator",
        "VariableManager",
        "_es_target_cerrado",
        "FrameworkConfig",
        "setup_framework_context",
        "_setup_nimbra_integration",
        "_setup_ruvo_tm_integration",
        "auto_before_feature",
        "_scenario_has_tag",
        "auto_after_scenario",
        "close_page_after_scenario",
        "auto_after_feature",
        "auto_after_all",
        "_ensure_browser_for_retry",
        "_execute_retry",
        "_auto_after_all_integrations",
        "setup_scenario_context",
    ]


def test_all_switches_on(tmp_path):
    r = probe(
        tmp_path, HIDE_TRANSFORMERS_WARNINGS="TRUE", HIDE_HF_WARNINGS="true", HIDE_BEHAVE_WARNINGS="True"
    )
    assert r["env"] == {
        "TRANSFORMERS_VERBOSITY": "error",
        "TOKENIZERS_PARALLELISM": "false",
        "HF_HUB_DISABLE_SYMLINKS_WARNING": "1",
    }
    # warnings.filters lists the newest filter first.
    assert r["filters"] == [
        ["ignore", None, "UserWarning", "behave"],
        ["ignore", ".*HF Hub.*", "Warning", None],
        ["ignore", None, "UserWarning", "transformers"],
        ["ignore", None, "FutureWarning", "transformers"],
    ]
    assert r["has_context"] is True
    assert r["emit"] != "function"  # replaced by the no-op


def test_switch_effects(tmp_path):
    code = r"""
import warnings, sys
import vornex_framework.core.suite_runtime
from behave.runner import Context
with warnings.catch_warnings(record=True) as seen:
    warnings.warn("the hf hub cache is odd", DeprecationWarning)
    warnings.warn("unrelated", UserWarning)
print([str(w.message) for w in seen])
ctx = Context.__new__(Context)
print(repr(ctx._emit_warning("attr", {"x": 1}, extra=2)), repr(Context._emit_warning()))
"""
    env = dict.fromkeys(SWITCHES, "")
    env.update(HIDE_HF_WARNINGS="true", HIDE_BEHAVE_WARNINGS="true")
    proc = run_python(code, cwd=tmp_path, env=env)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == ["['unrelated']", "None None"]
    assert proc.stderr == ""


def test_switch_only_in_dotenv_has_no_effect(tmp_path):
    (tmp_path / ".env").write_text("HIDE_TRANSFORMERS_WARNINGS=true\n")
    assert probe(tmp_path)["env"]["TRANSFORMERS_VERBOSITY"] == "info"


@pytest.mark.parametrize(
    "missing",
    [
        "vornex_framework.core.variable_manager",
        "vornex_framework.core.element_locator",
        "dotenv",
        "playwright.sync_api",
    ],
)
def test_failed_import_leaves_nothing_behind(tmp_path, missing):
    code = f"""
import sys
sys.modules[{missing!r}] = None  # makes the import fail as a missing module does
for attempt in range(2):
    try:
        import vornex_framework.core.suite_runtime
    except ImportError as e:
        print("ImportError", {missing!r} in str(e))
print("vornex_framework.core.suite_runtime" in sys.modules)
"""
    proc = run_python(code, cwd=tmp_path)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == ["ImportError True", "ImportError True", "False"]


def test_class_shape():
    assert type(FrameworkConfig) is type and FrameworkConfig.__bases__ == (object,)
    assert FrameworkConfig.__doc__ == "Configurador MINIMO del framework"
    assert FrameworkConfig.__module__ == "vornex_framework.core.suite_runtime"
    docs = {
        "__init__": "Inicializa la configuración MINIMA del framework",
        "_load_config": "Carga la configuración desde variables de entorno",
        "setup_logging": "Configura el sistema de logging respetando LOG_LEVEL del .env",
        "get_test_data": "Retorna los datos de prueba configurados",
    }
    for name, doc in docs.items():
        assert getattr(FrameworkConfig, name).__doc__ == doc
    assert FrameworkConfig._validate_environment.__doc__.startswith(
        "Valida la configuración del entorno contra el schema definido.\n"
    )


def test_methods_are_called_through_the_instance(clean_env):
    class Quiet(FrameworkConfig):
        def _validate_environment(self, env_file=None):
            return "checked"

        def _load_config(self):
            return {"log_level": "ERROR"}

    cfg = Quiet()
    assert cfg._validation_result == "checked" and cfg.config == {"log_level": "ERROR"}


@pytest.fixture
def package_logger():
    lg = logging.getLogger("vornex_framework")
    saved = (lg.level, list(lg.handlers))
    for h in list(lg.handlers):
        lg.removeHandler(h)
    yield lg
    for h in list(lg.handlers):
        lg.removeHandler(h)
    lg.setLevel(saved[0])
    for h in saved[1]:
        lg.addHandler(h)


@pytest.mark.parametrize(
    "level, expected",
    [
        ("debug", logging.DEBUG),
        ("Info", logging.INFO),
        ("WARN", logging.WARNING),
        ("error", logging.ERROR),
        ("loud", logging.WARNING),
        (None, logging.INFO),
    ],
)
def test_setup_logging_levels(clean_env, monkeypatch, package_logger, level, expected):
    if level is not None:
        monkeypatch.setenv("LOG_LEVEL", level)
    lg = FrameworkConfig().setup_logging()
    assert lg is package_logger
    assert lg.level == expected
    [handler] = lg.handlers
    assert type(handler) is logging.StreamHandler and handler.level == expected
    assert handler.formatter._fmt == "%(asctime)s - %(name)s - %(levelname)s - %(message)s"


def test_setup_logging_twice_keeps_one_handler(clean_env, monkeypatch, package_logger):
    monkeypatch.setenv("LOG_LEVEL", "DEBUG")
    first = FrameworkConfig()
    first.setup_logging()
    monkeypatch.setenv("LOG_LEVEL", "ERROR")
    FrameworkConfig().setup_logging()
    first.setup_logging()
    [handler] = package_logger.handlers
    assert handler.level == logging.DEBUG
    assert package_logger.level == logging.DEBUG
    cfg = FrameworkConfig()
    cfg.config.pop("log_level")
    cfg.setup_logging()
    assert package_logger.level == logging.WARNING


def test_setup_logging_respects_a_project_handler(clean_env, package_logger):
    mine = logging.NullHandler()
    package_logger.addHandler(mine)
    FrameworkConfig().setup_logging()
    assert package_logger.handlers == [mine]
    assert package_logger.level == logging.INFO


def test_module_logger_reaches_the_package_handler(clean_env, package_logger, capsys, monkeypatch):
    monkeypatch.setenv("LOG_LEVEL", "DEBUG")
    cfg = FrameworkConfig()
    cfg.setup_logging()
    from vornex_framework.core import config_schema

    monkeypatch.delattr(config_schema, "validate_config")
    FrameworkConfig()
    err = capsys.readouterr().err
    assert " - vornex_framework.core.suite_runtime - DEBUG - Config validation skipped: " in err
