"""The wheel of `make wheel`, as a user gets it: installed with pip into a fresh virtual environment
that has no build tools, its runtime dependencies from the registry, then imported and used by a
small behave project in headless Chromium.

Building the wheel takes minutes, so these tests run only from `make wheel-test`, which builds it
first and names its folder in VX_WHEEL_DIR.
"""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

import pytest

from support import sdist_files, tracked_files

ROOT = Path(__file__).resolve().parents[2]

pytestmark = [
    pytest.mark.browser,
    pytest.mark.skipif(not os.environ.get("VX_WHEEL_DIR"), reason="needs a built wheel: make wheel-test"),
]

# What would let pip or the package compile anything on the user's machine.
BUILD_TOOLS = ["setuptools", "wheel", "scikit-build-core", "pybind11", "cmake", "ninja", "build"]

EXTENSIONS = [
    "vornex_framework.bdd_bridge",
    "vornex_framework.core.suite_runtime",
    "vornex_framework.core.locator_repair",
]


@pytest.fixture(scope="module")
def dist() -> Path:
    return Path(os.environ.get("VX_WHEEL_DIR", "dist")).resolve()


@pytest.fixture(scope="module")
def wheel(dist) -> Path:
    wheels = sorted(dist.glob("vornex_framework-*.whl"))
    assert len(wheels) == 1, f"expected one wheel in {dist}, found {[w.name for w in wheels]}"
    return wheels[0]


def clean_env(**extra: str) -> dict:
    """A user's shell: no settings of this checkout's environment, no PYTHONPATH into the sources."""
    keep = ("PATH", "HOME", "LANG", "LC_ALL", "PLAYWRIGHT_BROWSERS_PATH", "PIP_CACHE_DIR")
    env = {k: os.environ[k] for k in keep if k in os.environ}
    env.update(extra)
    return env


@pytest.fixture(scope="module")
def user_python(wheel, tmp_path_factory) -> Path:
    """A fresh virtual environment with the wheel installed the way a user installs it."""
    venv = tmp_path_factory.mktemp("user") / "venv"
    subprocess.run([sys.executable, "-m", "venv", str(venv)], check=True, timeout=120)
    python = venv / "bin" / "python"
    # Python 3.11's venv brings setuptools; a user's environment need not have it, and without it
    # pip could not build anything even if it tried.
    subprocess.run(
        [str(python), "-m", "pip", "uninstall", "-q", "-y", "setuptools"],
        check=True,
        timeout=120,
        env=clean_env(),
    )
    # --only-binary: pip must find a wheel for everything; it may not fall back to building.
    install = subprocess.run(
        [str(python), "-m", "pip", "install", "-q", "--only-binary=:all:", str(wheel)],
        capture_output=True,
        text=True,
        timeout=600,
        env=clean_env(),
    )
    assert install.returncode == 0, install.stdout + install.stderr
    return python


def test_wheel_is_tagged_for_cpython_311_on_manylinux(wheel):
    name, version, python_tag, abi_tag, platform_tag = wheel.stem.split("-")
    assert (name, version, python_tag, abi_tag) == ("vornex_framework", "0.1.0", "cp311", "cp311")
    assert platform_tag.startswith("manylinux_") and platform_tag.endswith("_x86_64")
    with zipfile.ZipFile(wheel) as zf:
        metadata = zf.read("vornex_framework-0.1.0.dist-info/WHEEL").decode().splitlines()
    assert f"Tag: cp311-cp311-{platform_tag}" in metadata


def test_sdist_sits_beside_the_wheel(dist):
    assert [p.name for p in dist.glob("vornex_framework-*.tar.gz")] == ["vornex_framework-0.1.0.tar.gz"]


@pytest.mark.skipif(not (ROOT / ".git").exists(), reason="needs the git checkout the sdist was built from")
def test_sdist_holds_the_tracked_files_of_the_checkout_only(dist):
    [sdist] = dist.glob("vornex_framework-*.tar.gz")
    assert sdist_files(sdist) == tracked_files(ROOT)


# Run in the user's environment: where each module comes from, and the typing files beside them.
INSPECT = """
import importlib, importlib.metadata, json, pathlib, sys
package = pathlib.Path(importlib.import_module("vornex_framework").__file__).parent
out = {"prefix": sys.prefix}
out["modules"] = {name: importlib.import_module(name).__file__ for name in %r}
out["files"] = sorted(str(p.relative_to(package)) for p in package.rglob("*") if p.suffix in (".pyi", ".typed"))
out["dists"] = sorted(d.metadata["Name"].lower().replace("_", "-") for d in importlib.metadata.distributions())
print(json.dumps(out))
"""


@pytest.fixture(scope="module")
def installed(user_python, tmp_path_factory) -> dict:
    run = subprocess.run(
        [str(user_python), "-c", INSPECT % (EXTENSIONS,)],
        cwd=tmp_path_factory.mktemp("elsewhere"),
        capture_output=True,
        text=True,
        timeout=120,
        env=clean_env(),
    )
    assert run.returncode == 0, run.stdout + run.stderr
    return json.loads(run.stdout)


def test_the_three_extension_modules_import_from_the_installed_wheel(installed):
    prefix = Path(installed["prefix"])
    for name, file in installed["modules"].items():
        path = Path(file)
        assert path.is_relative_to(prefix), (name, file)
        assert path.name.startswith(name.rsplit(".", 1)[1] + ".cpython-311-") and path.suffix == ".so", file


def test_stubs_and_py_typed_are_installed(installed):
    assert installed["files"] == [
        "bdd_bridge.pyi",
        "core/locator_repair.pyi",
        "core/suite_runtime.pyi",
        "py.typed",
    ]


def test_user_environment_has_the_runtime_dependencies_and_no_build_tools(installed):
    dists = set(installed["dists"])
    assert {"vornex-framework", "behave", "playwright", "python-dotenv"} <= dists
    assert dists.isdisjoint(BUILD_TOOLS), sorted(dists & set(BUILD_TOOLS))


FEATURE = """\
Feature: The shop
  Scenario: The front page greets the visitor
    Given the page {url} is open
    Then its heading reads "Bienvenido"
"""

STEPS = """\
from behave import given, then


@given("the page {url} is open")
def open_page(context, url):
    context.page.goto(url)


@then('its heading reads "{text}"')
def heading_reads(context, text):
    assert context.page.inner_text("h1") == text, context.page.inner_text("h1")
"""


def test_behave_project_runs_in_headless_chromium_with_the_installed_hooks(user_python, site, tmp_path):
    url = site.add("/wheel-shop.html", "<html><body><h1>Bienvenido</h1></body></html>")
    features = tmp_path / "project" / "features"
    (features / "steps").mkdir(parents=True)
    (features / "environment.py").write_text("from vornex_framework.bdd_bridge import *\n", encoding="utf-8")
    (features / "steps" / "steps.py").write_text(STEPS, encoding="utf-8")
    (features / "shop.feature").write_text(FEATURE.format(url=url), encoding="utf-8")
    # No DISPLAY in the environment, so only a headless launch can pass. The run gets a short
    # temporary folder of its own: Chromium puts a socket in it, resource locks too.
    own_tmp = tempfile.mkdtemp(prefix="vx-")
    try:
        run = subprocess.run(
            [str(user_python), "-m", "behave", "--no-capture-hooks", "-f", "plain", "--no-timings"],
            cwd=features.parent,
            capture_output=True,
            text=True,
            timeout=300,
            env=clean_env(HEADLESS="true", TMPDIR=own_tmp),
        )
    finally:
        shutil.rmtree(own_tmp, ignore_errors=True)
    out = run.stdout + run.stderr
    assert run.returncode == 0, out
    lines = run.stdout.splitlines()
    assert "Usando Chromium" in lines, out  # the installed before_all started the browser
    start = lines.index("1 feature passed, 0 failed, 0 skipped")
    assert lines[start : start + 3] == [
        "1 feature passed, 0 failed, 0 skipped",
        "1 scenario passed, 0 failed, 0 skipped",
        "2 steps passed, 0 failed, 0 skipped",
    ], out
