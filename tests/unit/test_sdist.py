"""The sdist holds the files git tracks and nothing else of the working copy it is built from;
neither the sdist nor the wheel holds a .env or .env.* file, tracked or not."""

from __future__ import annotations

import fnmatch
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path

import pytest

from support import sdist_files, tracked_files

ROOT = Path(__file__).resolve().parents[2]
# Files a working copy gathers beside the tracked ones, each holding a key.
UNTRACKED = {
    ".env": "GEMINI_API_KEY=sk-untracked-0001\n",
    "notes.txt": "openai key: sk-untracked-0002\n",
    "examples/demo/.env.local": "OPENAI_API_KEY=sk-untracked-0003\n",
    # where the demo's README lets a key go
    "examples/demo/.env": "GEMINI_API_KEY=sk-untracked-0004\n",
    "src/vornex_framework/.env": "OPENAI_API_KEY=sk-untracked-0005\n",
}
# Settings files someone made git track anyway (git add -f), each holding a key.
TRACKED_ENV = {
    "tests/.env": "ANTHROPIC_API_KEY=sk-tracked-0006\n",
    "src/vornex_framework/core/.env.production": "OPENAI_API_KEY=sk-tracked-0007\n",
}

pytestmark = pytest.mark.skipif(
    shutil.which("git") is None or not (ROOT / ".git").exists(), reason="needs a git checkout"
)


def is_env_file(path: str) -> bool:
    name = path.rsplit("/", 1)[-1]
    return name == ".env" or fnmatch.fnmatchcase(name, ".env.*")


def clone_with_settings_files(tmp_path: Path, widened: bool = False) -> Path:
    """A clone of this checkout with the files above; widened: its sdist patterns also take every
    file (a pattern a maintainer might add), so that only the exclusion keeps the .env files out."""
    pytest.importorskip("build")
    clone = tmp_path / "clone"
    subprocess.run(["git", "clone", "-q", str(ROOT), str(clone)], check=True, timeout=120)
    # The sdist settings under test are this checkout's, committed or not.
    pyproject = (ROOT / "pyproject.toml").read_text(encoding="utf-8")
    if widened:
        pyproject = pyproject.replace("sdist.include = [\n", 'sdist.include = [\n    "/**",\n', 1)
    (clone / "pyproject.toml").write_text(pyproject, encoding="utf-8")
    for name, text in {**UNTRACKED, **TRACKED_ENV}.items():
        (clone / name).write_text(text, encoding="utf-8")
    git = ["git", "-C", str(clone), "-c", "user.name=test", "-c", "user.email=test@127.0.0.1"]
    subprocess.run([*git, "add", "-f", *TRACKED_ENV], check=True, timeout=60)
    subprocess.run([*git, "commit", "-q", "-m", "settings files"], check=True, timeout=60)
    return clone


def build(clone: Path, out: Path, *options: str) -> Path:
    built = subprocess.run(
        [sys.executable, "-m", "build", "--no-isolation", "--outdir", str(out), *options, str(clone)],
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert built.returncode == 0, built.stdout + built.stderr
    [made] = out.iterdir()
    return made


def test_sdist_of_a_clone_holds_the_tracked_files_only(tmp_path):
    clone = clone_with_settings_files(tmp_path)
    files = sdist_files(build(clone, tmp_path / "out", "--sdist"))
    assert files & UNTRACKED.keys() == set()
    assert files == {name for name in tracked_files(clone) if not is_env_file(name)}
    assert "examples/demo/demo.env" in files  # the demo's settings, which hold no key


@pytest.mark.parametrize("widened", [False, True], ids=["as configured", "patterns taking every file"])
def test_no_env_file_in_the_sdist_or_the_wheel(tmp_path, widened):
    clone = clone_with_settings_files(tmp_path, widened)
    sdist = sdist_files(build(clone, tmp_path / "sdist", "--sdist"))
    # The wheel straight from the working copy, as `pip install .` builds it; the package's own
    # files only (no C++ build: CMake installs the extension modules alone).
    wheel = build(clone, tmp_path / "wheel", "--wheel", "-C", "wheel.cmake=false")
    with zipfile.ZipFile(wheel) as archive:
        in_wheel = set(archive.namelist())
    assert "vornex_framework/core/config_schema.py" in in_wheel
    assert [name for name in sdist | in_wheel if is_env_file(name)] == []
    if widened:
        assert "notes.txt" in sdist  # the widened patterns do take the rest
