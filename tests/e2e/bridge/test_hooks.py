"""behave runs the bridge's hooks over small projects; the collaborators record their calls."""

from __future__ import annotations

import os

import pytest

TWO_SCENARIOS = """\
    Feature: Pedidos
      @lock_caja
      Scenario: Con lock
        Given hago click en Guardar
        Then verifico el total

      Scenario: Sin lock
        Given navego a inicio
    """


def test_hook_order_of_a_whole_run(project):
    project.feature(TWO_SCENARIOS)
    run = project.run({"BRIDGE_NIMBRA": "1"})
    assert run.returncode == 0, run.stdout + run.stderr

    def step(text):
        return [
            "locator.set_healing_context",
            "plugin.before_step",
            "soft.after_step",
            "plugin.after_step",
            "nimbra.after_step",
        ]

    assert run.names() == [
        "setup_framework_context",
        "plugin.__init__",
        "plugin.before_all",
        "auto_before_feature",
        "plugin.before_feature",
        # the scenario with a lock
        "clear_last_response",
        "locks.extract",
        "locks.__init__",
        "locks.acquire",
        "setup_scenario_context",
        "soft.before_scenario",
        "plugin.before_scenario",
        *step("hago click en Guardar"),
        *step("verifico el total"),
        "soft.after_scenario",
        "plugin.after_scenario",
        "auto_after_scenario",
        "locks.release",
        # the scenario without: no lock manager, nothing released
        "clear_last_response",
        "locks.extract",
        "setup_scenario_context",
        "soft.before_scenario",
        "plugin.before_scenario",
        *step("navego a inicio"),
        "soft.after_scenario",
        "plugin.after_scenario",
        "auto_after_scenario",
        "plugin.after_feature",
        "auto_after_feature",
        "plugin.after_all",
        "auto_after_all",
    ]
    # The run is marked as driven by the hooks before the plugins' before_all sees it.
    assert run.of("plugin.before_all") == [{"call": "plugin.before_all", "using_plugin_system": True}]
    # The lock manager gets the run context's logger.
    assert run.of("locks.__init__")[0]["logger"] == "RecordingLogger"


def test_locks_that_cannot_be_had_stop_the_scenario_start_and_are_released(project):
    project.feature("""\
        Feature: Caja
          @lock_busy
          Scenario: Cobro con la caja ocupada
            Given hago click en cobrar

          Scenario: Después
            Given hago click en cobrar
        """)
    run = project.run()
    assert run.returncode == 1
    assert (
        "HOOK-ERROR in before_scenario: Exception: ERROR: No se pudieron adquirir los locks de recurso "
        "del escenario 'Cobro con la caja ocupada'. Revisa LOCK_TIMEOUT o los escenarios que mantienen "
        "el recurso ocupado."
    ) in run.stdout.splitlines()
    first = run.names()[run.names().index("locks.acquire") : run.names().index("clear_last_response", 6)]
    # Nothing else of the scenario's start ran; behave's after_scenario still released the lock.
    assert first == [
        "locks.acquire",
        "soft.after_scenario",
        "plugin.after_scenario",
        "auto_after_scenario",
        "locks.release",
    ]
    assert [c["scenario"] for c in run.of("setup_scenario_context")] == ["Después"]
    assert run.names().count("locks.release") == 1


@pytest.mark.parametrize("failing", ["soft.after_scenario", "plugin.after_scenario", "auto_after_scenario"])
def test_error_in_after_scenario_reaches_behave_and_locks_are_released(project, failing):
    project.feature("""\
        Feature: Caja
          @lock_caja
          Scenario: Cobro
            Given hago click en cobrar
        """)
    run = project.run({"BRIDGE_RAISE": failing})
    assert run.returncode == 1
    assert f"HOOK-ERROR in after_scenario: RuntimeError: {failing} falló" in run.stdout
    order = ["soft.after_scenario", "plugin.after_scenario", "auto_after_scenario"]
    tail = run.names()[run.names().index("soft.after_scenario") :]
    # The calls after the failing one are skipped; the release always runs.
    assert tail[: order.index(failing) + 2] == order[: order.index(failing) + 1] + ["locks.release"]
    assert tail[-4:] == ["plugin.after_feature", "auto_after_feature", "plugin.after_all", "auto_after_all"]


def test_failing_acquisition_still_releases(project):
    project.feature("""\
        Feature: Caja
          @lock_caja
          Scenario: Cobro
            Given hago click en cobrar
        """)
    run = project.run({"BRIDGE_RAISE": "locks.acquire"})
    assert "HOOK-ERROR in before_scenario: RuntimeError: locks.acquire falló" in run.stdout
    assert "setup_scenario_context" not in run.names()
    assert run.names().count("locks.release") == 1


def test_missing_lock_module_fails_every_scenario_start_right_after_clearing_the_api_response(project):
    project.feature(TWO_SCENARIOS)
    run = project.run({"BRIDGE_LOCKS_MISSING": "1"})
    assert run.returncode == 1
    assert run.stdout.count("HOOK-ERROR in before_scenario: ModuleNotFoundError: ") == 2
    assert "setup_scenario_context" not in run.names()
    assert run.names().count("clear_last_response") == 2
    # after_scenario still runs for both, with nothing to release.
    assert run.names().count("auto_after_scenario") == 2 and "locks.release" not in run.names()


def test_no_browser_tag_matches_whole_tags_in_any_case(project):
    project.feature(
        """\
        @No_Browser
        Feature: Solo API
          Scenario: Uno
            Given consulto la API
          @NO_BROWSER
          Scenario: Dos
            Given consulto la API
        """,
        "a_api.feature",
    )
    project.feature(
        """\
        Feature: Web
          @no_browser_api
          Scenario: Tres
            Given abro la web
          @No_browser
          Scenario: Cuatro
            Given abro la web
          Scenario: Cinco
            Given abro la web
        """,
        "b_web.feature",
    )
    run = project.run()
    assert run.returncode == 0, run.stdout
    seen = {c["scenario"]: c["browser_disabled"] for c in run.of("setup_scenario_context")}
    # browser_disabled lives in the scenario's layer: it does not leak into "Cinco".
    assert seen == {"Uno": True, "Dos": True, "Tres": None, "Cuatro": True, "Cinco": None}
    assert [c["message"] for c in run.of("logger.info")] == [
        "Tag @no_browser detectado - navegador desactivado"
    ] * 3
    # A no_browser scenario still gets the soft assertions, the plugins and a healing context.
    assert len(run.of("soft.before_scenario")) == len(run.of("plugin.before_scenario")) == 5
    assert len(run.of("locator.set_healing_context")) == 5


def test_healing_context_texts_a_step_receives(project):
    project.feature("""\
        Feature: Alta de clientes
          Scenario: Cliente nuevo
            Given navego a la Página de Inicio
            When relleno el campo "Nombre" con "Ana"
            And el botón DEBERÍA estar visible
            But paso el mouse por el menú
        """)
    run = project.run()
    assert run.returncode == 0, run.stdout
    contexts = [{k: c[k] for k in c["keys"]} for c in run.of("locator.set_healing_context")]
    assert all(
        c["keys"] == ["step_text", "scenario_name", "feature_name", "action_context"]
        for c in run.of("locator.set_healing_context")
    )
    base = {"scenario_name": "Cliente nuevo", "feature_name": "Alta de clientes"}
    assert contexts == [
        {
            "step_text": "navego a la Página de Inicio",
            **base,
            "action_context": "interactuar con el elemento (paso: navego a la Página de Inicio)",
        },
        {
            "step_text": 'relleno el campo "Nombre" con "Ana"',
            **base,
            "action_context": "escribir texto en el campo",
        },
        {
            "step_text": "el botón DEBERÍA estar visible",
            **base,
            "action_context": "verificar/validar el elemento",
        },
        {
            "step_text": "paso el mouse por el menú",
            **base,
            "action_context": "pasar el mouse sobre el elemento",
        },
    ]


def test_dotenv_of_the_working_directory_does_not_override_the_process(project):
    project.feature(TWO_SCENARIOS)
    (project.root / ".env").write_text(
        "BRIDGE_ENV_PROBE=desde_env\nBRIDGE_DOTENV_ONLY=si\n", encoding="utf-8"
    )
    run = project.run({"BRIDGE_ENV_PROBE": "del_proceso"})
    assert run.returncode == 0, run.stdout
    assert run.of("setup_framework_context") == [
        {"call": "setup_framework_context", "env_value": "del_proceso", "dotenv_only": "si"}
    ]


@pytest.mark.parametrize(
    "where, env",
    [
        ("parent", {}),  # only the working directory's own file counts
        ("cwd", {"BRIDGE_NO_DOTENV": "1"}),  # python-dotenv missing: set-up goes on silently
    ],
)
def test_dotenv_not_loaded(project, where, env):
    project.feature(TWO_SCENARIOS)
    folder = project.root.parent if where == "parent" else project.root
    (folder / ".env").write_text("BRIDGE_DOTENV_ONLY=si\n", encoding="utf-8")
    run = project.run(env)
    assert run.returncode == 0, run.stdout + run.stderr
    assert run.of("setup_framework_context")[0]["dotenv_only"] is None


def test_failing_test_results_call_prints_one_line_and_does_not_fail_the_step(project):
    project.feature("""\
        Feature: F
          Scenario: S
            Given hago click
        """)
    run = project.run({"BRIDGE_NIMBRA": "1", "BRIDGE_RAISE": "nimbra.after_step"})
    assert run.returncode == 0, run.stdout
    lines = [line for line in run.stdout.splitlines() if "AVISO" in line]
    assert lines == ["AVISO: Error en after_step Nimbra: nimbra.after_step falló"]


@pytest.mark.parametrize(
    "hook, skipped", [("plugin.after_feature", "auto_after_feature"), ("plugin.after_all", "auto_after_all")]
)
def test_plugin_error_on_the_way_out_skips_the_framework_function(project, hook, skipped):
    project.feature(TWO_SCENARIOS)
    run = project.run({"BRIDGE_RAISE": hook})
    assert f"HOOK-ERROR in {hook.split('.')[1]}: RuntimeError: {hook} falló" in run.stdout
    assert skipped not in run.names()


@pytest.mark.parametrize(
    "setting, shown",
    [
        ("", False),  # behave captures hook output, shows it on failure
        ("after_scenario.show_capture_on_success = True", True),
        ("after_scenario.capture = False", True),
    ],
)
def test_user_attributes_on_imported_hooks_control_behaves_capture(project, setting, shown):
    """A project sets behave's capture attributes on the imported hooks as on its own functions."""
    (project.features / "environment.py").write_text(
        "import bridge_fakes\nfrom vornex_framework.bdd_bridge import *\n" + setting + "\n", encoding="utf-8"
    )
    project.feature("""\
        Feature: F
          Scenario: S
            Given hago click
        """)
    run = project.run({"BRIDGE_ECHO": "auto_after_scenario"}, "--capture")
    assert run.returncode == 0, run.stdout + run.stderr
    assert ("ECO auto_after_scenario" in run.stdout) is shown


@pytest.mark.skipif(
    not hasattr(os, "geteuid") or os.geteuid() != 0, reason="needs root to own files as others"
)
@pytest.mark.parametrize(
    "owner, mode, why",
    [
        (0, 0o640, None),
        (65534, 0o644, "pertenece a otro usuario (uid 65534)"),
        (0, 0o646, "cualquier usuario puede modificarlo"),
    ],
)
def test_dotenv_of_the_working_directory_another_user_could_write_is_skipped(project, owner, mode, why):
    project.feature(TWO_SCENARIOS)
    env_file = project.root / ".env"
    env_file.write_text("BRIDGE_DOTENV_ONLY=si\n", encoding="utf-8")
    os.chown(env_file, owner, owner)
    env_file.chmod(mode)
    run = project.run()
    assert run.returncode == 0, run.stdout + run.stderr
    warnings = [line for line in run.stdout.splitlines() if line.startswith("AVISO: ")]
    if why is None:
        assert warnings == [] and run.of("setup_framework_context")[0]["dotenv_only"] == "si"
    else:
        assert warnings == [f"AVISO: Se ignora el archivo {env_file}: {why}"]
        assert run.of("setup_framework_context")[0]["dotenv_only"] is None
