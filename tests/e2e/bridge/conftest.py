"""A small behave project written per test, run by behave in a subprocess, with the bridge's
collaborators replaced by the recording stand-ins of fakes/bridge_fakes.py."""

from __future__ import annotations

import json
import os
import subprocess
import sys
import textwrap
from dataclasses import dataclass
from pathlib import Path

import pytest

FAKES_DIR = Path(__file__).parent / "fakes"

ENVIRONMENT = """\
import bridge_fakes  # noqa: F401  (installs the recording stand-ins first)
from vornex_framework.bdd_bridge import *
"""

# Every step text matches; "falla" fails the step.
STEPS = '''\
from behave import step


@step("{text}")
def any_step(context, text):
    assert text != "falla", "el paso falla"
'''


@dataclass
class Run:
    returncode: int
    stdout: str
    stderr: str
    calls: list[dict]

    def names(self) -> list[str]:
        return [c["call"] for c in self.calls]

    def of(self, call: str) -> list[dict]:
        return [c for c in self.calls if c["call"] == call]


class Project:
    def __init__(self, root: Path):
        self.root = root
        self.features = root / "features"
        (self.features / "steps").mkdir(parents=True)
        (self.features / "environment.py").write_text(ENVIRONMENT, encoding="utf-8")
        (self.features / "steps" / "steps.py").write_text(STEPS, encoding="utf-8")

    def feature(self, text: str, name: str = "demo.feature") -> None:
        (self.features / name).write_text(textwrap.dedent(text), encoding="utf-8")

    def run(self, env: dict | None = None, *args: str) -> Run:
        record = self.root / "record.jsonl"
        record.unlink(missing_ok=True)
        full_env = {k: v for k, v in os.environ.items() if not k.startswith("BRIDGE_")}
        full_env["PYTHONPATH"] = os.pathsep.join([str(FAKES_DIR), full_env.get("PYTHONPATH", "")])
        full_env["BRIDGE_RECORD"] = str(record)
        full_env.update(env or {})
        proc = subprocess.run(
            [sys.executable, "-m", "behave", "-f", "plain", "--no-color", "--no-capture", *args, "features"],
            cwd=self.root,
            env=full_env,
            capture_output=True,
            text=True,
            timeout=120,
        )
        calls = []
        if record.exists():
            calls = [json.loads(line) for line in record.read_text(encoding="utf-8").splitlines()]
        return Run(proc.returncode, proc.stdout, proc.stderr, calls)


@pytest.fixture
def project(tmp_path) -> Project:
    return Project(tmp_path / "project")
