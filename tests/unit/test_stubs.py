"""The hand-written .pyi stubs match the built extension modules."""

import subprocess
import sys
from pathlib import Path

CONFIG = Path(__file__).resolve().parent.parent / "stubtest_mypy.ini"
MODULES = [
    "vornex_framework.core.suite_runtime",
    "vornex_framework.bdd_bridge",
    "vornex_framework.core.locator_repair",
]


def test_stubs_match_the_built_modules(tmp_path):
    proc = subprocess.run(
        [
            sys.executable,
            "-m",
            "mypy.stubtest",
            "--ignore-disjoint-bases",
            "--mypy-config-file",
            str(CONFIG),
            *MODULES,
        ],
        capture_output=True,
        text=True,
        cwd=tmp_path,
        timeout=300,
    )
    assert proc.returncode == 0, proc.stdout + proc.stderr
