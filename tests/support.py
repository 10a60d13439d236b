"""Helpers for tests (importable as `support`; tests/ is on the test path)."""

from __future__ import annotations

import os
import sys
from pathlib import Path


def run_python(code: str, cwd: Path | None = None, env: dict | None = None, timeout: float = 120):
    """Runs code in a fresh interpreter of this environment; returns the CompletedProcess."""
    import subprocess

    full_env = dict(os.environ)
    if env:
        full_env.update(env)
    return subprocess.run([sys.executable, "-c", code], cwd=cwd, env=full_env, capture_output=True,
                          text=True, timeout=timeout)


def load_stand_in_model():
    """The demo's stand-in AI model module (examples/demo/features/stand_in_model.py)."""
    import importlib.util

    path = Path(__file__).resolve().parents[1] / "examples" / "demo" / "features" / "stand_in_model.py"
    spec = importlib.util.spec_from_file_location("stand_in_model", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module
