"""A .env that another user could have written, or that is no file to read (a FIFO, a
directory, a socket, one whose values expand past the cap), in a real behave run over the framework's hooks: the working directory's file and the
one the configuration's search finds above it are skipped with one notice each, and the run goes
on with the process's own settings and the next .env above."""

from __future__ import annotations

import os

import pytest

from support import expanding_env_text, make_socket

pytestmark = pytest.mark.browser

SHOW_STEPS = r'''
import os

from behave import then


@then("the planted settings are not loaded")
def not_loaded(context):
    print("PLANTED " + os.environ.get("VX_PLANTED", "-"))
    assert os.environ.get("SELF_HEALING_ENABLED") is None
'''

FEATURE = """
Feature: Planted settings

  Scenario: the form still works
    Given I open the form
    When I send the name "uno"
    Then the form greets "uno"
    And the planted settings are not loaded
"""


@pytest.mark.skipif(
    not hasattr(os, "geteuid") or os.geteuid() != 0, reason="needs root to own files as others"
)
@pytest.mark.parametrize("where", ["working directory", "parent"])
def test_planted_env_file_is_skipped_with_one_notice(project, where):
    (project.features / "steps" / "show_steps.py").write_text(SHOW_STEPS, encoding="utf-8")
    project.feature(FEATURE)
    env_file = (project.root if where == "working directory" else project.root.parent) / ".env"
    env_file.write_text("VX_PLANTED=si\nSELF_HEALING_ENABLED=true\n", encoding="utf-8")
    os.chown(env_file, 65534, 65534)
    result = project.run()
    output = result.stdout + result.stderr
    assert result.statuses == {"the form still works": "passed"}, output
    assert [line for line in result.lines() if line.startswith(("AVISO: ", "PLANTED "))] == [
        f"AVISO: Se ignora el archivo {env_file}: pertenece a otro usuario (uid 65534)",
        "PLANTED -",
    ]
    assert result.left_behind == []


@pytest.mark.parametrize(
    "kind, where, why, loaded",
    [
        # nothing above the parent: the search finds no other file
        ("FIFO", "parent", "no es un archivo regular", "-"),
        ("FIFO", "working directory", "no es un archivo regular", "padre"),
        ("directory", "working directory", "es un directorio", "padre"),
        # an entry that cannot be opened ended before_all, or the search, with the OSError
        ("socket", "working directory", "no se puede abrir (No such device or address)", "padre"),
        ("socket", "parent", "no se puede abrir (No such device or address)", "-"),
        ("expanding", "working directory", "sus valores expandidos ocuparían más de 64 KiB", "padre"),
        (
            "run of ${",
            "working directory",
            'el texto entre cada "${" y el "}" siguiente suma más de 64 KiB',
            "padre",
        ),
    ],
)
def test_env_entry_that_is_not_a_file_is_skipped_and_the_run_starts(project, kind, where, why, loaded):
    (project.features / "steps" / "show_steps.py").write_text(SHOW_STEPS, encoding="utf-8")
    project.feature(FEATURE)
    entry = (project.root if where == "working directory" else project.root.parent) / ".env"
    if where == "working directory":
        (project.root.parent / ".env").write_text("VX_PLANTED=padre\n", encoding="utf-8")
    if kind == "FIFO":
        os.mkfifo(entry)
    elif kind == "socket":
        make_socket(entry)
    elif kind == "expanding":
        entry.write_text(expanding_env_text("VX_PLANTED=si"), encoding="utf-8")
    elif kind == "run of ${":
        entry.write_text("VX_PLANTED=si\nA=" + "${" * 8 * 1024 + "\n", encoding="utf-8")
    else:
        entry.mkdir()
    result = project.run(timeout=60)  # a FIFO opened for reading held behave's start for ever
    output = result.stdout + result.stderr
    assert result.statuses == {"the form still works": "passed"}, output
    assert [line for line in result.lines() if line.startswith(("AVISO: ", "PLANTED "))] == [
        f"AVISO: Se ignora el archivo {entry}: {why}",
        f"PLANTED {loaded}",
    ]
    assert result.left_behind == []
