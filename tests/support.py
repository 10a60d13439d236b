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
