"""The end-of-run retry over behave's own feature files: how many of their scenarios (outline rows
included) the retry hands to execute_steps as one text that behave's parser reads back into the
same steps, and how many it runs step by step instead, with the time a re-run's preparation takes.

    .venv/bin/python bench/bench_replay_corpus.py [DIR]

DIR holds behave's unpacked sdist (or any folder of feature files); without it, behave 1.3.3's
sdist is fetched with pip into a temporary folder. behave's sdist is a corpus of real Gherkin that
nobody here wrote: every scenario of it reads back as written, and a change of the replay text
shows here as scenarios run step by step.
"""

from __future__ import annotations

import subprocess
import sys
import tarfile
import tempfile
import time
import types
from contextlib import redirect_stdout
from io import StringIO
from pathlib import Path

from behave.parser import parse_file

from vornex_framework.core import suite_runtime

STEP_BY_STEP = "      AVISO: Los steps del escenario no se pueden reintentar tal como se escribieron"


def behave_sdist(folder: Path) -> Path:
    subprocess.run(
        [
            sys.executable,
            "-m",
            "pip",
            "download",
            "--no-deps",
            "--no-binary",
            ":all:",
            "behave==1.3.3",
            "-d",
            str(folder),
        ],
        check=True,
        capture_output=True,
    )
    (archive,) = folder.glob("behave-*.tar.gz")
    with tarfile.open(archive) as tar:
        tar.extractall(folder, filter="data")
    return next(folder.glob("behave-*/"))


def scenarios(feature):
    for scenario in feature.walk_scenarios():
        # An outline's own steps hold the placeholders; its rows' scenarios are what behave runs.
        yield from getattr(scenario, "scenarios", None) or [scenario]


class Page:
    def goto(self, url):
        pass


def rerun_context():
    """A run context with a page and an execute_steps that records the texts it is given; it has
    no behave runner, so a scenario whose text does not read back prints its line and fails."""
    handed = []
    ctx = types.SimpleNamespace(feature=None, page=Page(), execute_steps=handed.append)
    return ctx, handed


def main() -> int:
    with tempfile.TemporaryDirectory() as tmp:
        root = Path(sys.argv[1]) if len(sys.argv) > 1 else behave_sdist(Path(tmp))
        files = sorted(root.rglob("*.feature"))
        unreadable, as_text, step_by_step, other = 0, 0, [], []
        seconds = 0.0
        for path in files:
            try:
                feature = parse_file(str(path))
            except Exception:  # noqa: BLE001 - files that behave itself refuses (its own parser tests)
                unreadable += 1
                continue
            if feature is None:
                continue
            for scenario in scenarios(feature):
                if not scenario.steps and not scenario.background_steps:
                    continue
                ctx, handed = rerun_context()
                out = StringIO()
                start = time.perf_counter()
                with redirect_stdout(out):
                    suite_runtime._execute_retry(ctx, scenario, None)
                seconds += time.perf_counter() - start
                if handed:
                    as_text += 1
                elif STEP_BY_STEP in out.getvalue().splitlines():
                    step_by_step.append(f"{path.relative_to(root)}:{scenario.line} {scenario.name}")
                else:
                    other.append(f"{path.relative_to(root)}:{scenario.line} {out.getvalue().strip()}")
    total = as_text + len(step_by_step) + len(other)
    print(f"feature files: {len(files)} ({unreadable} that behave's parser refuses)")
    print(f"scenarios re-run: {total}")
    print(f"  handed to execute_steps as text that reads back: {as_text}")
    print(f"  run step by step (the text does not read back):  {len(step_by_step)}")
    for line in step_by_step[:20]:
        print(f"    {line}")
    if other:
        print(f"  neither: {len(other)}")
        for line in other[:20]:
            print(f"    {line}")
    if total:
        print(f"preparation and read-back: {seconds / total * 1e6:.0f} us per scenario")
    return 1 if other else 0


if __name__ == "__main__":
    sys.exit(main())
