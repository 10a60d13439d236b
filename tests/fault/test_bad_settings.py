"""Bad settings in .env and in the environment, in a real behave run over the framework's hooks:
a malformed number stops the run's set-up with the conversion's own error, a broken JSON flag
file gives its notice and the run goes on, an unknown browser name runs Chromium silently, a
video directory that is no directory gives one notice and the scenarios run without recording;
and no browser process outlives the run in any case."""

from __future__ import annotations

import contextlib
import json
import os

import pytest

pytestmark = pytest.mark.browser

FEATURE = """
Feature: Settings

  Scenario: the form still works
    Given I open the form
    When I send the name "uno"
    Then the form greets "uno"
"""


@pytest.mark.parametrize(
    "where, variable, value, error, launched",
    [
        (
            ".env",
            "TIMEOUT",
            "treinta",
            "ValueError: invalid literal for int() with base 10: 'treinta'",
            False,
        ),
        ("environment", "SLOW_MO", "1.5", "ValueError: invalid literal for int() with base 10: '1.5'", False),
        (
            "environment",
            "GEOLOCATION_LATITUDE",
            "norte",
            "ValueError: could not convert string to float: 'norte'",
            False,
        ),
        # Read by the healing object, made after the browser is up: the launched browser must not
        # outlive the failed set-up.
        (
            ".env",
            "SELF_HEALING_MAX_RETRIES",
            "dos",
            "ValueError: invalid literal for int() with base 10: 'dos'",
            True,
        ),
    ],
)
def test_malformed_number_stops_the_set_up(project, where, variable, value, error, launched):
    project.feature(FEATURE)
    extra = {}
    if where == ".env":
        (project.root / ".env").write_text(f"HEADLESS=true\n{variable}={value}\n", encoding="utf-8")
    else:
        extra[variable] = value

    result = project.run(extra)

    assert result.returncode == 1
    assert f"HOOK-ERROR in before_all: {error}" in result.lines(), result.stdout + result.stderr
    assert "passed" not in result.statuses.values()
    assert ("Usando Chromium" in result.lines()) == launched, result.stdout
    assert result.left_behind == []


def _load_error(folder, name) -> str:
    """The error text that reading the flag file by its relative name gives in Python (open as
    UTF-8, then JSON), from the run's working directory."""
    with contextlib.chdir(folder):
        try:
            with open(name, encoding="utf-8") as f:
                json.load(f)
        except (OSError, ValueError) as error:
            return str(error)
    raise AssertionError(f"{name} loads")


@pytest.mark.parametrize("kind", ["not JSON", "a directory", "missing", "array", "flags not all texts"])
def test_broken_flag_file_gives_its_notice_and_the_run_goes_on(project, kind):
    project.feature(FEATURE)
    path = project.root / "flags.json"
    if kind == "not JSON":
        path.write_text('{"args": ["--mute-audio",]}', encoding="utf-8")
    elif kind == "a directory":
        path.mkdir()
    elif kind == "array":
        path.write_text('["--mute-audio"]', encoding="utf-8")
    elif kind == "flags not all texts":
        path.write_text('{"args": [1, null, "--mute-audio"]}', encoding="utf-8")
    if kind == "array":
        expected = None
    elif kind == "flags not all texts":
        expected = "args[0] must be str, not int"
    else:
        expected = _load_error(project.root, path.name)

    result = project.run({"BROWSER_CONFIG_FILE": "flags.json"})

    assert result.statuses == {"the form still works": "passed"}, result.stdout + result.stderr
    notices = [
        line for line in result.lines() if line.startswith("AVISO: Error cargando archivo de configuración ")
    ]
    assert len(notices) == 1, result.stdout
    assert notices[0].startswith("AVISO: Error cargando archivo de configuración flags.json: ")
    if expected is not None:
        assert notices == [f"AVISO: Error cargando archivo de configuración flags.json: {expected}"]
    assert result.left_behind == []


def test_unknown_browser_name_runs_chromium_silently(project):
    project.feature(FEATURE)

    result = project.run({"BROWSER": "Netscape"})

    assert result.statuses == {"the form still works": "passed"}, result.stdout + result.stderr
    assert "Usando Chromium" not in result.lines()
    assert result.left_behind == []


TWO_SCENARIOS = """
Feature: Recorded

  Scenario: the first form
    Given I open the form
    When I send the name "uno"
    Then the form greets "uno"

  Scenario: the second form
    Given I open the form
    When I send the name "dos"
    Then the form greets "dos"
"""


@pytest.mark.parametrize("kind", ["a plain file", "a FIFO"])
def test_video_dir_that_is_no_directory_runs_the_scenarios_without_recording(project, kind):
    project.feature(TWO_SCENARIOS)
    video_dir = project.root / "videos"
    if kind == "a FIFO":
        os.mkfifo(video_dir)
    else:
        video_dir.write_text("")

    result = project.run({"RECORD_VIDEO": "true", "VIDEO_DIR": "videos"})

    output = result.stdout + result.stderr
    assert result.statuses == {"the first form": "passed", "the second form": "passed"}, output
    why = "no es un directorio"
    assert f"   - VIDEO_DIR: 'videos' {why}; los escenarios se ejecutan sin grabar video" in result.lines()
    # One notice for the run, not one per scenario.
    assert [line for line in result.lines() if "sin grabar video: " in line] == [
        f"AVISO: Se ejecuta sin grabar video: VIDEO_DIR videos {why}"
    ]
    assert list(project.root.rglob("*.webm")) == []
    assert result.left_behind == []
