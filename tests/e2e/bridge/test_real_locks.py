"""behave runs the bridge's hooks with the real resource-lock manager: two runs contending for a
lock never hold it together, and a lock directory someone else prepared stops the scenario."""

from __future__ import annotations

import os
from concurrent.futures import ThreadPoolExecutor

import pytest

from support import turns

REAL_LOCKS = {"BRIDGE_FAKES": "suite_runtime,soft,api,plugins"}

# Notes entering and leaving the exclusive section in the shared log of LOCK_LOG; the two runs
# first wait for each other so that they really contend.
STEPS = '''\
import os
import time

from behave import step


@step("both runs are ready")
def ready(context):
    log = os.environ["LOCK_LOG"]
    open(f"{log}.{os.getpid()}", "w").close()
    folder = os.path.dirname(log)
    while len([f for f in os.listdir(folder) if f.startswith("log.")]) < 2:
        time.sleep(0.01)


@step("I use the database")
def use(context):
    with open(os.environ["LOCK_LOG"], "a") as f:
        f.write(f"enter {os.getpid()}\\n")
    time.sleep(0.02)
    with open(os.environ["LOCK_LOG"], "a") as f:
        f.write(f"exit {os.getpid()}\\n")
'''

FEATURE = """\
    Feature: Base de datos
      Scenario: Preparado
        Given both runs are ready
""" + "".join(
    f"""
      @lock:数据库
      Scenario: Uso {n}
        Given I use the database
"""
    for n in range(8)
)


@pytest.fixture
def lock_env(tmp_path):
    temp = tmp_path / "tmp"
    temp.mkdir()
    return {**REAL_LOCKS, "TMPDIR": str(temp), "LOCK_TIMEOUT": "60", "LOCK_LOG": str(tmp_path / "log")}


def prepare(project):
    (project.features / "steps" / "steps.py").write_text(STEPS, encoding="utf-8")
    project.feature(FEATURE)


def test_two_runs_never_hold_a_lock_together(project, tmp_path, lock_env):
    other = type(project)(tmp_path / "other")
    for p in (project, other):
        prepare(p)
    with ThreadPoolExecutor(2) as pool:
        runs = list(pool.map(lambda p: p.run(lock_env), (project, other)))
    assert [r.returncode for r in runs] == [0, 0], [r.stdout + r.stderr for r in runs]
    holders = turns((tmp_path / "log").read_text())
    assert len(holders) == 16 and len(set(holders)) == 2


def test_lock_directory_that_is_a_link_stops_the_scenario(project, tmp_path, lock_env):
    prepare(project)
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir(mode=0o700)
    lock_dir = tmp_path / "tmp" / f"vornex-locks-{os.getuid()}"
    lock_dir.symlink_to(elsewhere)
    (tmp_path / "log.0").write_text("")  # nobody else comes: the one run is ready by itself
    run = project.run(lock_env)
    assert run.returncode == 1
    error = (
        "HOOK-ERROR in before_scenario: LockDirectoryError: No se puede usar el directorio de locks "
        f"{lock_dir}: es un enlace simbólico"
    )
    assert run.stdout.splitlines().count(error) == 8, run.stdout
    assert not (tmp_path / "log").exists() and os.listdir(elsewhere) == []
