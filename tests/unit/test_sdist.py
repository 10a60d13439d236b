"""The sdist holds the files git tracks and nothing else of the working copy it is built from."""

from __future__ import annotations

import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from support import sdist_files, tracked_files

ROOT = Path(__file__).resolve().parents[2]
# Files a working copy gathers beside the tracked ones, each holding a key.
UNTRACKED = {
    ".env": "GEMINI_API_KEY=sk-untracked-0001\n",
    "notes.txt": "openai key: sk-untracked-0002\n",
    "examples/demo/.env.local": "OPENAI_API_KEY=sk-untracked-0003\n",
}

pytestmark = pytest.mark.skipif(
    shutil.which("git") is None or not (ROOT / ".git").exists(), reason="needs a git checkout"
)


def test_sdist_of_a_clone_with_untracked_files_holds_the_tracked_files_only(tmp_path):
    pytest.importorskip("build")
    clone = tmp_path / "clone"
    subprocess.run(["git", "clone", "-q", str(ROOT), str(clone)], check=True, timeout=120)
    # The sdist settings under test are this checkout's, committed or not.
    shutil.copyfile(ROOT / "pyproject.toml", clone / "pyproject.toml")
    for name, text in UNTRACKED.items():
        (clone / name).write_text(text, encoding="utf-8")

    built = subprocess.run(
        [
            sys.executable,
            "-m",
            "build",
            "--sdist",
            "--no-isolation",
            "--outdir",
            str(tmp_path / "out"),
            str(clone),
        ],
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert built.returncode == 0, built.stdout + built.stderr

    [sdist] = (tmp_path / "out").glob("vornex_framework-*.tar.gz")
    files = sdist_files(sdist)
    assert files & UNTRACKED.keys() == set()
    assert files == tracked_files(clone)
