"""The demo suite of examples/demo, run by behave in real headless Chromium."""

from __future__ import annotations

import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest
from tests.conftest import OTHER_VARIABLES, SETTINGS_VARIABLES

from support import load_stand_in_model

DEMO = Path(__file__).resolve().parents[3] / "examples" / "demo"

pytestmark = pytest.mark.browser


def _framework_complete() -> bool:
    """The demo needs the whole framework: the lifecycle and every service the hooks import."""
    needed = [
        "vornex_framework.plugins",
        "vornex_framework.core.soft_assertion_hooks",
        "vornex_framework.core.api_response_state",
        "vornex_framework.core.resource_lock_manager",
    ]
    if any(importlib.util.find_spec(name) is None for name in needed):
        return False
    import vornex_framework.core.suite_runtime as suite_runtime

    return all(hasattr(suite_runtime, name) for name in ("setup_scenario_context", "auto_after_all"))


requires_framework = pytest.mark.skipif(
    not _framework_complete(), reason="lifecycle or services not built yet"
)


@pytest.fixture
def tmpdir_env(monkeypatch):
    """A temporary directory of the test's own for the run (resource locks live under it), so that
    other runs of the demo on this machine neither wait for the test nor make it wait. Short, as
    Chromium puts a socket in it."""
    own = tempfile.mkdtemp(prefix="vx-")
    monkeypatch.setattr(tempfile, "tempdir", own)
    yield {"TMPDIR": own}
    shutil.rmtree(own, ignore_errors=True)


# Settings of the AI service a developer may have in the shell: the demo runs against its stand-in.
AI_SERVICE_VARIABLES = ["GOOGLE_API_KEY", "GEMINI_API_KEY", "OLLAMA_HOST", "AI_PROVIDER_TIMEOUT"]


def run_demo(cwd: Path, *args: str, env: dict) -> subprocess.CompletedProcess:
    dropped = SETTINGS_VARIABLES + OTHER_VARIABLES + AI_SERVICE_VARIABLES + ["DEMO_FLAKY", "LOCK_TIMEOUT"]
    full_env = {k: v for k, v in os.environ.items() if k not in dropped and not k.startswith("SELF_HEALING_")}
    full_env.update(env)
    return subprocess.run(
        [sys.executable, "-m", "behave", *args],
        cwd=cwd,
        env=full_env,
        capture_output=True,
        text=True,
        timeout=300,
    )


def summary(out: str) -> list[str]:
    return [
        line
        for line in out.splitlines()
        if line.split(" ", 1)[0].isdigit() and ("passed" in line or "failed" in line)
    ]


@requires_framework
def test_demo_passes_and_shows_the_framework_at_work(tmpdir_env):
    run = run_demo(DEMO, env=tmpdir_env)
    out = run.stdout + run.stderr
    assert run.returncode == 0, out
    assert summary(run.stdout) == [
        "7 features passed, 0 failed, 0 skipped",
        "8 scenarios passed, 0 failed, 0 skipped",
        "23 steps passed, 0 failed, 0 skipped",
    ]
    assert "Reutilizando página del browser (URL: http://127.0.0.1:" in out  # the @no_close page
    assert "Tag @no_browser detectado - navegador desactivado" in out
    assert "REINTENTOS" not in out
    assert HEALED_SUMMARY == run.stdout.splitlines()[-len(HEALED_SUMMARY) - 4 : -4]  # before behave's summary


@requires_framework
def test_flaky_demo_shows_the_retry_report_while_behave_keeps_the_failure(tmpdir_env):
    run = run_demo(DEMO, env={**tmpdir_env, "DEMO_FLAKY": "true"})
    assert run.returncode == 1
    lines = run.stdout.splitlines()
    start = lines.index("REINTENTOS: 1 escenario(s) fallido(s) detectado(s)")
    assert lines[start - 1 : start + 13] == [
        "=" * 60,
        "REINTENTOS: 1 escenario(s) fallido(s) detectado(s)",
        "   Máximo reintentos configurados: 1",
        "=" * 60,
        "",
        "Reintento 1/1...",
        "   Escenarios a reintentar: 1",
        "",
        "   Reintentando: A stock check that needs a second attempt",
        "   OK: Pasó en reintento 1",
        "",
        "OK: ¡Todos los escenarios pasaron en el reintento 1!",
        "=" * 60,
        "",
    ]
    assert summary(run.stdout)[1] == "7 scenarios passed, 1 failed, 0 skipped"


@requires_framework
def test_lock_held_elsewhere_fails_the_scenario_with_the_lock_error(tmpdir_env):
    from vornex_framework.core.resource_lock_manager import ResourceLockManager

    holder = ResourceLockManager()
    assert holder.acquire("demo_account", timeout=5)
    try:
        run = run_demo(DEMO, "features/05_resource_lock.feature", env={**tmpdir_env, "LOCK_TIMEOUT": "0.2"})
    finally:
        holder.release_all()
    assert run.returncode == 1
    assert (
        "HOOK-ERROR in before_scenario: Exception: ERROR: No se pudieron adquirir los locks de recurso del "
        "escenario 'Only one run at a time logs in with the shared account'. Revisa LOCK_TIMEOUT o los "
        "escenarios que mantienen el recurso ocupado."
    ) in run.stdout.splitlines()
    # The run let go of everything it took: the lock can be had again at once.
    again = ResourceLockManager()
    try:
        assert again.acquire("demo_account", timeout=0) is True
    finally:
        again.release_all()


# The step runs in the behave process; the /proc helpers come from tests/ (appended to its path).
KILL_STEPS = f'''\
import os
import signal
import sys

from behave import when

sys.path.append({str(Path(__file__).resolve().parents[2])!r})
from support import descendants, program  # noqa: E402


@when("the browser process is killed")
def kill_browser(context):
    for pid in descendants(os.getpid()):
        if "chrom" in program(pid):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
'''


@requires_framework
def test_browser_killed_mid_run_does_not_stop_the_following_scenarios(tmp_path, tmpdir_env):
    demo = tmp_path / "demo"
    shutil.copytree(DEMO, demo)
    (demo / "features" / "steps" / "kill_steps.py").write_text(KILL_STEPS, encoding="utf-8")
    (demo / "features" / "00_browser_dies.feature").write_text(
        "Feature: The browser dies\n"
        "  Scenario: Killed under the framework's feet\n"
        "    Given I open the demo shop\n"
        "    When the browser process is killed\n",
        encoding="utf-8",
    )
    run = run_demo(demo, env=tmpdir_env)
    assert run.returncode == 0, run.stdout + run.stderr
    assert summary(run.stdout)[1] == "9 scenarios passed, 0 failed, 0 skipped"
    assert (
        "El navegador compartido estaba cerrado, relanzando para el nuevo escenario..."
        in run.stdout.splitlines()
    )


@requires_framework
def test_without_the_demos_capture_setting_behave_hides_the_retry_report(tmp_path, tmpdir_env):
    demo = tmp_path / "demo"
    shutil.copytree(DEMO, demo)
    ini = demo / "behave.ini"
    ini.write_text(ini.read_text(encoding="utf-8").replace("capture_hooks = false", ""), encoding="utf-8")
    run = run_demo(demo, env={**tmpdir_env, "DEMO_FLAKY": "true"})
    assert run.returncode == 1
    assert "REINTENTOS" not in run.stdout  # captured in after_all, which passed


HEALING = "features/07_self_healing.feature"
HEALED_SUMMARY = [
    "",
    "Self-healing summary: 1 suggestion(s) checked, 1 healed, 0 rejected, success rate 100.0%",
    "   healed: add_to_basket #basket-button -> #add-to-basket "
    "(scenario: Add a scarf to the basket through a stale page-object selector)",
]


@requires_framework
def test_stale_page_object_selector_is_healed_by_the_stand_in_model(tmpdir_env):
    run = run_demo(DEMO, "--no-capture", HEALING, env=tmpdir_env)
    assert run.returncode == 0, run.stdout + run.stderr
    lines = run.stdout.splitlines()
    assert any(
        line.startswith(
            "Self-healing: no AI service configured, using the demo's stand-in model at http://127.0.0.1:"
        )
        for line in lines
    )
    start = lines.index("   🔍 SELF-HEALING: Buscando selector alternativo (máx 3 intentos con IA)...")
    assert lines[start : start + 11] == [
        "   🔍 SELF-HEALING: Buscando selector alternativo (máx 3 intentos con IA)...",
        "   🤖 Llamada IA #1...",
        "   💡 IA sugiere: #add-to-basket",
        "",
        "🔧 SELF-HEALING ACTIVADO",
        "   Selector original (fallido): #basket-button",
        "   Selector sugerido por IA:    #add-to-basket",
        "   Elemento: add_to_basket",
        "   Acción: hacer click en el elemento",
        "   ✅ Selector verificado - elemento encontrado e interactuable",
        "",
    ]
    assert lines[start + 11] == "    When I click the add-to-basket button ... passed"
    assert summary(run.stdout)[1] == "1 scenario passed, 0 failed, 0 skipped"
    assert HEALED_SUMMARY == lines[-len(HEALED_SUMMARY) - 4 : -4]


@requires_framework
def test_with_healing_off_the_stale_selector_fails_with_playwrights_error(tmpdir_env):
    run = run_demo(DEMO, HEALING, env={**tmpdir_env, "SELF_HEALING_ENABLED": "false", "TIMEOUT": "500"})
    assert run.returncode == 1
    assert "SELF-HEALING" not in run.stdout
    assert 'waiting for locator("#basket-button")' in run.stdout
    assert summary(run.stdout)[1] == "0 scenarios passed, 0 failed, 1 error, 0 skipped"
    assert (
        "Self-healing summary: 0 suggestion(s) checked, 0 healed, 0 rejected, success rate N/A" in run.stdout
    )


@requires_framework
def test_an_ai_service_of_the_users_is_used_in_place_of_the_stand_in(tmpdir_env):
    with load_stand_in_model().StandInModel() as service:  # plays the user's own Ollama server
        run = run_demo(DEMO, HEALING, env={**tmpdir_env, "AI_PROVIDER": "ollama", "OLLAMA_HOST": service.url})
    assert run.returncode == 0, run.stdout + run.stderr
    assert "stand-in model" not in run.stdout
    assert service.requests == 1
    assert HEALED_SUMMARY == run.stdout.splitlines()[-len(HEALED_SUMMARY) - 4 : -4]
