"""The end-of-run retry pass in a real behave run: scenarios that fail, pass on a re-run or keep
failing, the console report, behave's own result (still failed) and the attempt limit read from
the environment at the end of the run.

Each test writes a small feature project. Its environment registers failed scenarios the way
the after-scenario handling does (entries with file, line, name, scenario_obj) and calls
auto_after_all from after_all, so the retry pass is the only framework code under test.
"""

from __future__ import annotations

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

R60 = "=" * 60

ENVIRONMENT = r'''
import json
import os
from pathlib import Path

from vornex_framework.core import suite_runtime

HERE = Path(__file__).resolve().parent.parent
MODE = os.environ.get("PAGE_MODE", "fake")


def event(text):
    with open(HERE / "events.txt", "a", encoding="utf-8") as fh:
        fh.write(text + "\n")


class FakePage:
    count = 0

    def __init__(self):
        FakePage.count += 1
        self.id = FakePage.count
        self.url = "about:blank"

    def goto(self, url):
        event(f"goto {self.id} {url}")
        if MODE == "broken_reset" and self.id == 1:
            raise RuntimeError("reset roto")
        self.url = url

    def close(self):
        event(f"close {self.id}")


class FakeConfig:
    """Stands in for FrameworkConfig: a browser that is up and pages on demand."""

    browser = object()

    def create_page(self):
        page = FakePage()
        event(f"create_page {page.id}")
        return page


class ChromiumConfig:
    """A real Chromium, launched only when the retry pass asks for it."""

    def __init__(self):
        self.playwright = None
        self.browser = None

    def setup_playwright(self):
        from playwright.sync_api import sync_playwright

        self.playwright = sync_playwright().start()
        self.browser = self.playwright.chromium.launch(headless=True)
        return self.browser

    def create_page(self):
        return self.browser.new_context().new_page()


class EndOfRunHooks:
    def after_all(self, context):
        print("integracion: after_all")


def before_all(context):
    if MODE in ("fake", "broken_reset"):
        context.framework_config = FakeConfig()
    elif MODE == "chromium":
        context.framework_config = ChromiumConfig()
    context.nimbra_enabled = True
    context.nimbra_hooks = EndOfRunHooks()


def after_scenario(context, scenario):
    if scenario.status == "failed":
        if not hasattr(context, "_failed_scenarios_for_retry"):
            context._failed_scenarios_for_retry = []
        context._failed_scenarios_for_retry.append({
            "file": scenario.feature.filename,
            "line": scenario.line,
            "name": scenario.name,
            "scenario_obj": scenario,
        })


def after_all(context):
    registered = list(getattr(context, "_failed_scenarios_for_retry", []))
    try:
        suite_runtime.auto_after_all(context)
    finally:
        config = getattr(context, "framework_config", None)
        after = {
            "registered": [e["name"] for e in registered],
            "after": [e["name"] for e in getattr(context, "_failed_scenarios_for_retry", [])],
            "same_list": registered == list(getattr(context, "_failed_scenarios_for_retry", [])),
            "feature_is_none": context.feature is None,
            "page": repr(getattr(context, "page", "absent")),
        }
        (HERE / "after.json").write_text(json.dumps(after), encoding="utf-8")
        if isinstance(config, ChromiumConfig) and config.browser is not None:
            config.browser.close()
            config.playwright.stop()
'''

STEPS = r'''
from pathlib import Path

from behave import step

HERE = Path(__file__).resolve().parent.parent.parent


@step("a step that passes")
def passes(context):
    pass


@step('run "{key}" fails {times:d} time(s)')
def fails_a_number_of_times(context, key, times):
    counter = HERE / f"runs_{key}.txt"
    runs = int(counter.read_text()) if counter.exists() else 0
    counter.write_text(str(runs + 1))
    assert runs >= times, f"fallo {runs + 1} de {key}"


@step("a step that always fails")
def always_fails(context):
    assert False, "siempre falla"


@step("the page is blank")
def page_is_blank(context):
    page = getattr(context, "page", None)
    assert page is not None, "sin página"
    assert page.url == "about:blank", page.url


@step("the page opens a data page")
def open_data_page(context):
    context.page.goto("data:text/html,<p>otra</p>")
'''

FEATURE_ABC = '''Feature: Reintentos

  Scenario: A pasa al primer reintento
    Given a step that passes
    And run "A" fails 1 time(s)

  Scenario: B pasa al segundo reintento
    Given run "B" fails 2 time(s)

  Scenario: C siempre falla
    Given a step that passes
    But a step that always fails

  Scenario: D pasa siempre
    Given a step that passes
'''


def make_project(root: Path, feature: str) -> Path:
    (root / "features" / "steps").mkdir(parents=True)
    (root / "features" / "environment.py").write_text(ENVIRONMENT, encoding="utf-8")
    (root / "features" / "steps" / "steps.py").write_text(STEPS, encoding="utf-8")
    (root / "features" / "retry.feature").write_text(feature, encoding="utf-8")
    return root


def run_behave(project: Path, **env: str) -> subprocess.CompletedProcess:
    full_env = {
        k: v
        for k, v in os.environ.items()
        if k not in ("RETRY_FAILED_SCENARIOS", "MAX_SCENARIO_RETRIES", "PAGE_MODE")
    }
    full_env.update(env)
    # The null formatter and no summary leave stdout to the hooks; --no-capture shows after_all's
    # output, which behave would otherwise keep for a failing hook only. The JSON report is
    # behave's own verdict on each scenario.
    cmd = [
        sys.executable,
        "-m",
        "behave",
        "--no-capture",
        "--no-summary",
        "-f",
        "json",
        "-o",
        str(project / "report.json"),
        "-f",
        "null",
        "features",
    ]
    return subprocess.run(cmd, cwd=project, env=full_env, capture_output=True, text=True, timeout=180)


def console(proc: subprocess.CompletedProcess) -> list[str]:
    """The lines the hooks printed: behave's own first line names its runner."""
    lines = proc.stdout.split("\n")
    assert lines[0] == "USING RUNNER: behave.runner:Runner", proc.stdout + proc.stderr
    assert lines[-1] == "", proc.stdout
    return lines[1:-1]


def statuses(project: Path) -> dict[str, str]:
    report = json.loads((project / "report.json").read_text(encoding="utf-8"))
    return {el["name"]: el["status"] for feature in report for el in feature["elements"]}


def after(project: Path) -> dict:
    return json.loads((project / "after.json").read_text(encoding="utf-8"))


def events(project: Path) -> list[str]:
    path = project / "events.txt"
    return path.read_text(encoding="utf-8").splitlines() if path.exists() else []


def assert_failed(step: str, message: str) -> str:
    """The console line of a re-run that failed an assertion: behave's sub-step report, cut to
    100 characters (it runs on past the first line into the traceback)."""
    full = (
        f"FAILED SUB-STEP: {step}\nSubstep info: ASSERT FAILED: {message}\nTraceback (of failed substep):\n"
    )
    return "      ASSERT: " + full[:100]


A_FAIL = assert_failed('And run "A" fails 1 time(s)', "fallo 2 de A")
B_FAIL_2 = assert_failed('Given run "B" fails 2 time(s)', "fallo 2 de B")
C_FAIL = assert_failed("But a step that always fails", "siempre falla")

EXPECTED = {
    "2": [
        "",
        R60,
        "REINTENTOS: 3 escenario(s) fallido(s) detectado(s)",
        "   Máximo reintentos configurados: 2",
        R60,
        "",
        "Reintento 1/2...",
        "   Escenarios a reintentar: 3",
        "",
        "   Reintentando: A pasa al primer reintento",
        "   OK: Pasó en reintento 1",
        "",
        "   Reintentando: B pasa al segundo reintento",
        *B_FAIL_2.split("\n"),
        "   ERROR: Sigue fallando",
        "",
        "   Reintentando: C siempre falla",
        *C_FAIL.split("\n"),
        "   ERROR: Sigue fallando",
        "",
        "Reintento 2/2...",
        "   Escenarios a reintentar: 2",
        "",
        "   Reintentando: B pasa al segundo reintento",
        "   OK: Pasó en reintento 2",
        "",
        "   Reintentando: C siempre falla",
        *C_FAIL.split("\n"),
        "   ERROR: Sigue fallando",
        "",
        "ERROR: 1 escenario(s) siguen fallando después de 2 reintento(s):",
        "   - C siempre falla",
        R60,
        "",
        "integracion: after_all",
    ],
    "0": [
        "",
        R60,
        "REINTENTOS: 3 escenario(s) fallido(s) detectado(s)",
        "   Máximo reintentos configurados: 0",
        R60,
        "",
        "ERROR: 3 escenario(s) siguen fallando después de 0 reintento(s):",
        "   - A pasa al primer reintento",
        "   - B pasa al segundo reintento",
        "   - C siempre falla",
        R60,
        "",
        "integracion: after_all",
    ],
}


@pytest.mark.parametrize("limit", ["2", "0"])
def test_report_of_a_retry_pass(tmp_path, limit):
    project = make_project(tmp_path, FEATURE_ABC)
    proc = run_behave(project, RETRY_FAILED_SCENARIOS="true", MAX_SCENARIO_RETRIES=limit)
    assert console(proc) == EXPECTED[limit], proc.stdout + proc.stderr
    # behave's verdict is its own: a scenario that passed on a re-run is still failed.
    assert proc.returncode == 1
    assert statuses(project) == {
        "A pasa al primer reintento": "failed",
        "B pasa al segundo reintento": "failed",
        "C siempre falla": "failed",
        "D pasa siempre": "passed",
    }
    state = after(project)
    names = ["A pasa al primer reintento", "B pasa al segundo reintento", "C siempre falla"]
    assert state == {
        "registered": names,
        "after": names,
        "same_list": True,
        "feature_is_none": True,
        "page": "None",
    }
    # The page is made once for the pass, reset before each re-run and closed at its end.
    resets = {"2": 5, "0": 0}[limit]
    assert events(project) == ["create_page 1"] + ["goto 1 about:blank"] * resets + ["close 1"]


def test_one_attempt_lists_what_still_fails(tmp_path):
    project = make_project(tmp_path, FEATURE_ABC)
    proc = run_behave(project, RETRY_FAILED_SCENARIOS="true", MAX_SCENARIO_RETRIES="1")
    out = console(proc)
    tail = out[out.index("   - B pasa al segundo reintento") - 1 :]
    assert tail == [
        "ERROR: 2 escenario(s) siguen fallando después de 1 reintento(s):",
        "   - B pasa al segundo reintento",
        "   - C siempre falla",
        R60,
        "",
        "integracion: after_all",
    ]
    assert "   OK: Pasó en reintento 1" in out
    assert "Reintento 2/1..." not in out
    assert proc.returncode == 1


def test_three_attempts_until_all_pass(tmp_path):
    feature = '''Feature: Tres

  Scenario: B pasa al segundo reintento
    Given run "B" fails 2 time(s)
'''
    project = make_project(tmp_path, feature)
    proc = run_behave(project, RETRY_FAILED_SCENARIOS="TRUE", MAX_SCENARIO_RETRIES=" 3 ")
    assert console(proc) == [
        "",
        R60,
        "REINTENTOS: 1 escenario(s) fallido(s) detectado(s)",
        "   Máximo reintentos configurados: 3",
        R60,
        "",
        "Reintento 1/3...",
        "   Escenarios a reintentar: 1",
        "",
        "   Reintentando: B pasa al segundo reintento",
        *B_FAIL_2.split("\n"),
        "   ERROR: Sigue fallando",
        "",
        "Reintento 2/3...",
        "   Escenarios a reintentar: 1",
        "",
        "   Reintentando: B pasa al segundo reintento",
        "   OK: Pasó en reintento 2",
        "",
        "OK: ¡Todos los escenarios pasaron en el reintento 2!",
        R60,
        "",
        "integracion: after_all",
    ], proc.stdout + proc.stderr
    assert proc.returncode == 1
    assert statuses(project) == {"B pasa al segundo reintento": "failed"}


@pytest.mark.parametrize("value", ["two", ""])
def test_malformed_limit_stops_after_all(tmp_path, value):
    project = make_project(tmp_path, FEATURE_ABC)
    proc = run_behave(project, RETRY_FAILED_SCENARIOS="true", MAX_SCENARIO_RETRIES=value)
    # No retry, no end-of-run integration: the conversion error reaches behave as a hook error.
    assert "REINTENTOS" not in proc.stdout
    assert "integracion: after_all" not in proc.stdout
    assert f"invalid literal for int() with base 10: '{value}'" in proc.stdout + proc.stderr
    assert proc.returncode == 1
    assert events(project) == []


def test_retries_off_only_runs_the_integrations(tmp_path):
    project = make_project(tmp_path, FEATURE_ABC)
    proc = run_behave(project, RETRY_FAILED_SCENARIOS="true ", MAX_SCENARIO_RETRIES="two")
    # The limit is read even when retries are off.
    assert "REINTENTOS" not in proc.stdout and "integracion: after_all" not in proc.stdout
    proc = run_behave(project, RETRY_FAILED_SCENARIOS="true ")
    assert console(proc) == ["integracion: after_all"]
    assert events(project) == []


def test_without_a_framework_config_every_rerun_fails_on_its_page(tmp_path):
    feature = '''Feature: Sin navegador

  Scenario: A pasa al primer reintento
    Given run "A" fails 1 time(s)
'''
    project = make_project(tmp_path, feature)
    proc = run_behave(project, RETRY_FAILED_SCENARIOS="true", PAGE_MODE="none")
    out = console(proc)
    i = out.index("   Reintentando: A pasa al primer reintento")
    assert out[i + 1 : i + 3] == [
        "      AVISO: Error preparando página: 'Context' object has no attribute 'framework_config'",
        "   ERROR: Sigue fallando",
    ]
    # The re-run never started, so the step's counter stayed at its first run.
    assert (project / "runs_A.txt").read_text() == "1"
    assert after(project)["page"] == "'absent'"


def test_page_whose_reset_fails_is_replaced(tmp_path):
    project = make_project(tmp_path, FEATURE_ABC)
    proc = run_behave(project, RETRY_FAILED_SCENARIOS="true", PAGE_MODE="broken_reset")
    assert "   OK: Pasó en reintento 1" in console(proc)
    assert events(project)[:5] == [
        "create_page 1",
        "goto 1 about:blank",
        "close 1",
        "create_page 2",
        "goto 2 about:blank",
    ]
    assert events(project)[-1] == "close 2"


@pytest.mark.browser
def test_rerun_on_a_real_page_reset_between_attempts(tmp_path):
    feature = '''Feature: Página real

  Scenario: P necesita la página en blanco
    Given the page is blank
    When the page opens a data page
    Then run "P" fails 1 time(s)
'''
    project = make_project(tmp_path, feature)
    proc = run_behave(project, RETRY_FAILED_SCENARIOS="true", MAX_SCENARIO_RETRIES="2", PAGE_MODE="chromium")
    out = console(proc)
    assert out[:6] == [
        "",
        R60,
        "REINTENTOS: 1 escenario(s) fallido(s) detectado(s)",
        "   Máximo reintentos configurados: 2",
        R60,
        "   Browser reinicializado para reintentos",
    ]
    # Attempt 1 leaves the page on the data page; attempt 2 finds it blank again.
    assert "   OK: Pasó en reintento 2" in out, proc.stdout + proc.stderr
    assert after(project)["page"] == "None"
    assert proc.returncode == 1
