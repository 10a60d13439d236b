"""The lifecycle in a real behave run (subprocess) over a small feature project whose environment
calls the lifecycle functions itself, in real Chromium: behave's own layers, statuses and tags
decide what is kept and what is closed."""

from __future__ import annotations

import json
import os
import subprocess
import sys

import pytest

pytestmark = pytest.mark.browser

ENVIRONMENT = r'''
import json

from vornex_framework.core import suite_runtime as sr

observed = {"pages_after_scenario": [], "page_after_feature": []}


def open_pages(context):
    browser = context.framework_config.browser
    return sum(len(c.pages) for c in browser.contexts)


def before_all(context):
    sr.setup_framework_context(context)


def before_feature(context, feature):
    sr.auto_before_feature(context, feature)


def before_scenario(context, scenario):
    sr.setup_scenario_context(context, scenario)


def after_scenario(context, scenario):
    sr.auto_after_scenario(context, scenario)
    observed["pages_after_scenario"].append([scenario.name, open_pages(context)])


def after_feature(context, feature):
    sr.auto_after_feature(context, feature)
    observed["page_after_feature"].append(getattr(context, "page", "absent"))


def after_all(context):
    observed["retry"] = [[e["name"], e["line"], list(e)] for e in getattr(context, "_failed_scenarios_for_retry", [])]
    observed["page_at_end"] = repr(getattr(context, "page", "absent"))
    print("OBSERVED " + json.dumps(observed, default=repr))
'''

STEPS = r'''
import os

from behave import given, then

BASE = os.environ["SITE_BASE"]


@given('abro "{path}"')
def step_open(context, path):
    context.page.goto(BASE + path)


@then('la página sigue en "{path}"')
def step_still(context, path):
    assert context.page.url == BASE + path, context.page.url


@then("la página es nueva")
def step_new(context):
    assert context.page.url == "about:blank", context.page.url


@then("fallo")
def step_fail(context):
    assert False, "fallo a propósito"
'''

KEPT = '''@no_close
Feature: Sesión continua

  Scenario: Abre la página
    Given abro "/a.html"

  Scenario: Sigue en la misma página
    Then la página sigue en "/a.html"
'''

CLEAN = '''Feature: Limpieza

  Scenario: Abre y cierra
    Given abro "/b.html"

  @no_close
  Scenario: Falla con no_close
    Given abro "/b.html"
    Then fallo

  Scenario: Página nueva
    Then la página es nueva
'''


def test_behave_run_keeps_closes_and_registers(tmp_path, site):
    site.add("/a.html", "<title>A</title>")
    site.add("/b.html", "<title>B</title>")
    features = tmp_path / "features"
    (features / "steps").mkdir(parents=True)
    (features / "environment.py").write_text(ENVIRONMENT, encoding="utf-8")
    (features / "steps" / "steps.py").write_text(STEPS, encoding="utf-8")
    (features / "1_kept.feature").write_text(KEPT, encoding="utf-8")
    (features / "2_clean.feature").write_text(CLEAN, encoding="utf-8")
    env = dict(
        os.environ, SITE_BASE=site.base, HEADLESS="true", RETRY_FAILED_SCENARIOS="true", LOG_LEVEL="INFO"
    )
    for name in (
        "NIMBRA_ENABLED",
        "RUVO_TM_ENABLED",
        "RECORD_VIDEO",
        "BROWSER",
        "GENERATE_AI_ANALYSIS_REPORT",
    ):
        env.pop(name, None)
    proc = subprocess.run(
        [sys.executable, "-m", "behave", "--no-capture", "--no-logcapture", "-f", "plain", "features"],
        cwd=tmp_path,
        env=env,
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert proc.returncode == 1, proc.stdout + proc.stderr  # the one scenario that fails on purpose
    [line] = [ln for ln in proc.stdout.splitlines() if ln.startswith("OBSERVED ")]
    observed = json.loads(line[len("OBSERVED ") :])

    # no_close on the feature keeps the page of each passed scenario; the failed no_close scenario
    # and the plain ones close theirs
    assert observed["pages_after_scenario"] == [
        ["Abre la página", 1],
        ["Sigue en la misma página", 1],
        ["Abre y cierra", 0],
        ["Falla con no_close", 0],
        ["Página nueva", 0],
    ]
    # the scenario's page went with its layer, so the feature end finds none to reset
    assert observed["page_after_feature"] == ["absent", "absent"]
    assert observed["page_at_end"] == "'absent'"
    assert observed["retry"] == [["Falla con no_close", 7, ["file", "line", "name", "scenario_obj"]]]

    log = proc.stderr
    assert f"Reutilizando página del browser (URL: {site.base}/a.html)" in log
    assert "Escenario fallido registrado para reintento: Falla con no_close" in log
    assert (
        "@no_close ignorado: el escenario 'Falla con no_close' terminó en estado 'Status.failed', "
        "se cierra el navegador para que el siguiente inicie limpio"
    ) in log
    assert log.count("Páginas cerradas al finalizar el feature") == 2
