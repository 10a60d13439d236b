"""Importing the bridge: a missing dependency fails the import with its own ImportError."""

from __future__ import annotations

from pathlib import Path

import pytest
from tests.conftest import run_python

FAKES = Path(__file__).resolve().parents[2] / "e2e" / "bridge" / "fakes"


@pytest.mark.parametrize(
    "breakage, message",
    [
        (
            "sys.modules['vornex_framework.plugins'] = None",
            "ModuleNotFoundError: import of vornex_framework.plugins halted; None in sys.modules",
        ),
        # the module's location as Python's own statement gives it, or "unknown location"
        (
            "del sys.modules['vornex_framework.core.api_response_state'].clear_last_response",
            "ImportError: cannot import name 'clear_last_response' from "
            "'vornex_framework.core.api_response_state' (unknown location)",
        ),
        (
            "m = sys.modules['vornex_framework.core.api_response_state']\n"
            "m.__file__ = '/srv/app/api_response_state.py'\ndel m.clear_last_response",
            "ImportError: cannot import name 'clear_last_response' from "
            "'vornex_framework.core.api_response_state' (/srv/app/api_response_state.py)",
        ),
    ],
)
def test_missing_dependency_fails_the_import(breakage, message):
    code = (
        f"import sys\nsys.path.insert(0, {str(FAKES)!r})\nimport bridge_fakes\n{breakage}\n"
        "import vornex_framework.bdd_bridge\n"
    )
    proc = run_python(code, env={"BRIDGE_RECORD": "/dev/null"})
    assert proc.returncode == 1
    assert proc.stderr.strip().splitlines()[-1] == message
