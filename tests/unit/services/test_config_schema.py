"""The configuration check that FrameworkConfig reports at start."""

import os
import subprocess
import sys

import pytest

from support import expanding_env_text, make_socket
from vornex_framework.core.config_schema import validate_config


@pytest.mark.parametrize(
    "env, error_of",
    [
        ({}, None),
        ({"TIMEOUT": "abc"}, "TIMEOUT"),
        ({"TIMEOUT": ""}, "TIMEOUT"),
        ({"TIMEOUT": " +42 "}, None),
        ({"SLOW_MO": "1.5"}, "SLOW_MO"),
        ({"VIEWPORT_WIDTH": ""}, None),
        ({"VIEWPORT_HEIGHT": "tall"}, "VIEWPORT_HEIGHT"),
        ({"DEVICE_SCALE_FACTOR": "1,5"}, "DEVICE_SCALE_FACTOR"),
        ({"GEOLOCATION_LATITUDE": "-33.45"}, None),
        ({"GEOLOCATION_ACCURACY": ""}, "GEOLOCATION_ACCURACY"),
        ({"LOCK_TIMEOUT": "soon"}, "LOCK_TIMEOUT"),
        ({"BROWSER": "Safari"}, "BROWSER"),
        ({"BROWSER": ""}, "BROWSER"),
        ({"BROWSER": "Chrome"}, None),
        ({"BROWSER": "webkit"}, None),
        ({"VIDEO_SIZE": "1280X720", "RECORD_VIDEO": "true"}, "VIDEO_SIZE"),
        # numbers that parse but cannot work
        ({"TIMEOUT": "-1"}, "TIMEOUT"),
        ({"TIMEOUT": "0"}, "TIMEOUT"),
        ({"TIMEOUT": "1"}, None),
        ({"NAVIGATION_TIMEOUT": " -30000 "}, "NAVIGATION_TIMEOUT"),
        ({"VIEWPORT_WIDTH": "0"}, "VIEWPORT_WIDTH"),
        ({"VIEWPORT_HEIGHT": "-1080"}, "VIEWPORT_HEIGHT"),
        ({"VIEWPORT_WIDTH": "1"}, None),
        ({"SLOW_MO": "0", "RETRY_FAILED_STEPS": "0"}, None),
        ({"VIDEO_SIZE": "0x0", "RECORD_VIDEO": "true"}, "VIDEO_SIZE"),
        ({"VIDEO_SIZE": "1280x-720", "RECORD_VIDEO": "true"}, "VIDEO_SIZE"),
        ({"VIDEO_SIZE": "1x1", "RECORD_VIDEO": "true"}, None),
        ({"MAX_SCENARIO_RETRIES": "-1"}, "MAX_SCENARIO_RETRIES"),
        ({"MAX_SCENARIO_RETRIES": " -2 "}, "MAX_SCENARIO_RETRIES"),
        ({"MAX_SCENARIO_RETRIES": "0"}, None),
        ({"MAX_SCENARIO_RETRIES": "-0"}, None),
        ({"MAX_SCENARIO_RETRIES": "dos"}, "MAX_SCENARIO_RETRIES"),
    ],
)
def test_errors(clean_env, monkeypatch, env, error_of):
    for name, value in env.items():
        monkeypatch.setenv(name, value)
    result = validate_config(env_file=None, strict=False)
    assert [e.split(":")[0] for e in result.errors] == ([error_of] if error_of else [])
    if error_of:
        assert repr(env[error_of]) in result.errors[0]


@pytest.mark.parametrize(
    "env, warning_of",
    [
        ({"HEADLESS": "1"}, "HEADLESS"),
        ({"HEADLESS": " true"}, "HEADLESS"),
        ({"HEADLESS": "TRUE", "STEALTH_MODE": "False"}, None),
        ({"VIDEO_SIZE": "1280x720x2"}, "VIDEO_SIZE"),
        ({"VIDEO_SIZE": " 800 x 600 "}, None),
        ({"VIDEO_SIZE": "0x0"}, "VIDEO_SIZE"),
    ],
)
def test_warnings(clean_env, monkeypatch, env, warning_of):
    for name, value in env.items():
        monkeypatch.setenv(name, value)
    result = validate_config(env_file=None, strict=False)
    assert result.errors == []
    assert [w.split(":")[0] for w in result.warnings] == ([warning_of] if warning_of else [])


def test_strict_reports_warnings_as_errors(clean_env, monkeypatch):
    monkeypatch.setenv("HEADLESS", "yes")
    result = validate_config(env_file=None, strict=True)
    assert [e.split(":")[0] for e in result.errors] == ["HEADLESS"]
    assert result.warnings == []


def test_env_file_completes_the_process_environment(clean_env, monkeypatch):
    env_file = clean_env / "settings.env"
    env_file.write_text("TIMEOUT=soon\nBROWSER=opera\n")
    monkeypatch.setenv("BROWSER", "firefox")  # the process value wins over the file
    result = validate_config(env_file=str(env_file), strict=False)
    assert [e.split(":")[0] for e in result.errors] == ["TIMEOUT"]
    assert validate_config(env_file=str(clean_env / "missing.env")).errors == []
    assert validate_config(env_file="").errors == []


@pytest.mark.parametrize(
    "kind, content, read",
    [
        ("at the cap", b"TIMEOUT=soon\n" + b"#" * (64 * 1024 - 14) + b"\n", True),
        ("one byte over the cap", b"TIMEOUT=soon\n" + b"#" * (64 * 1024 - 13) + b"\n", False),
        ("NUL byte", b"TIMEOUT=soon\n\x00\n", False),
        ("not UTF-8", b"TIMEOUT=soon\n\xff\n", False),
        ("directory", None, False),
        ("socket", None, False),
        # dotenv_values would build about 385 KB (a longer file: gigabytes)
        ("expanding past the cap", expanding_env_text("TIMEOUT=soon").encode(), False),
        ("expanding below the cap", expanding_env_text("TIMEOUT=soon", doublings=8).encode(), True),
    ],
)
def test_env_file_is_read_only_when_it_is_small_utf8_text(clean_env, kind, content, read):
    # The FIFO case runs through FrameworkConfig in a fresh process (tests/unit/test_settings.py).
    env_file = clean_env / "settings.env"
    if kind == "socket":
        make_socket(env_file)
    elif content is None:
        env_file.mkdir()
    else:
        env_file.write_bytes(content)
    result = validate_config(env_file=str(env_file), strict=False)
    assert [e.split(":")[0] for e in result.errors] == (["TIMEOUT"] if read else [])


def construct_framework_config(cwd, **variables):
    return subprocess.run(
        [
            sys.executable,
            "-c",
            "from vornex_framework.core.suite_runtime import FrameworkConfig; FrameworkConfig()",
        ],
        cwd=cwd,
        env=dict(os.environ, **variables),
        capture_output=True,
        text=True,
        timeout=60,
    )


def test_framework_config_prints_the_problems(clean_env):
    proc = construct_framework_config(clean_env, BROWSER="safari", SLOW_MO="fast", LOG_LEVEL="INFO")
    # SLOW_MO stops the construction after the report.
    assert proc.returncode != 0 and "ValueError" in proc.stderr
    assert proc.stdout.splitlines() == [
        "",
        "AVISO: Configuración: 2 problema(s) detectado(s):",
        "   - BROWSER: navegador desconocido 'safari' (válidos: chromium, chrome, firefox, webkit)",
        "   - SLOW_MO: 'fast' no es un número entero",
        "",
    ]


def test_values_that_cannot_work_are_reported_and_the_run_still_starts(clean_env):
    proc = construct_framework_config(
        clean_env,
        TIMEOUT="-1",
        VIEWPORT_WIDTH="0",
        VIDEO_SIZE="0x0",
        RECORD_VIDEO="true",
        MAX_SCENARIO_RETRIES="-1",
    )
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == [
        "",
        "AVISO: Configuración: 4 problema(s) detectado(s):",
        "   - TIMEOUT: '-1' debe ser mayor que 0",
        "   - VIEWPORT_WIDTH: '0' debe ser mayor que 0",
        "   - MAX_SCENARIO_RETRIES: '-1' debe ser 0 o mayor",
        "   - VIDEO_SIZE: '0x0' debe tener ancho y alto mayores que 0",
        "",
    ]
