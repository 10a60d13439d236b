"""The turnaround suite (50 scenarios) on one busy core: behave, its Playwright driver and its
browser pinned to one CPU at a low priority with a few busy loops beside them, a short page
timeout and video recording on, so that the browser is slow at every call, as on a shared CI host. Prints how many scenarios passed and how
often the browser watch ended a browser or a relaunch followed, for the build it runs under.

    .venv/bin/python bench/suite_turnaround/run_loaded.py [--cpu N] [--loops N] [--nice N] [--timeout MS] [--runs N]

Prints figures; asserts nothing. Signals only the busy loops it started itself.
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from run_turnaround import SCENARIOS, clean_environment, make_project  # noqa: E402
from suite_site import serve  # noqa: E402

ENDED = "AVISO: El navegador no respondió en "
RELAUNCH = "El navegador compartido estaba cerrado, relanzando para el nuevo escenario..."


def passed(report: Path) -> int:
    if not report.exists() or not report.stat().st_size:
        return 0
    return sum(
        element.get("status") == "passed"
        for feature in json.loads(report.read_text(encoding="utf-8"))
        for element in feature.get("elements", [])
        if element.get("type") == "scenario"
    )


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--cpu", type=int, default=os.cpu_count() - 1, help="the one CPU of the run")
    parser.add_argument("--loops", type=int, default=6, help="busy loops beside the run")
    parser.add_argument("--nice", type=int, default=19, help="the run's niceness (the loops keep 0)")
    parser.add_argument("--timeout", default="500", help="TIMEOUT, milliseconds")
    parser.add_argument("--runs", type=int, default=2)
    args = parser.parse_args()

    pin = ["taskset", "-c", str(args.cpu)]
    loops = [subprocess.Popen([*pin, sys.executable, "-c", "while True: pass"]) for _ in range(args.loops)]
    try:
        with serve() as site, tempfile.TemporaryDirectory() as tmp:
            root = make_project(Path(tmp) / "project", "framework.py")
            env = clean_environment(site)
            env.update(TIMEOUT=args.timeout, RECORD_VIDEO="true", VIDEO_DIR=str(Path(tmp) / "videos"))
            report = root / "report.json"
            print(
                f"{SCENARIOS} scenarios on CPU {args.cpu} at niceness {args.nice} beside {args.loops} busy loops, "
                f"TIMEOUT={args.timeout}, video on"
            )
            for number in range(1, args.runs + 1):
                command = [
                    *pin,
                    "nice",
                    "-n",
                    str(args.nice),
                    sys.executable,
                    "-m",
                    "behave",
                    "--no-color",
                    "--no-capture",
                    "-f",
                    "json",
                    "-o",
                    str(report),
                ]
                start = time.perf_counter()
                done = subprocess.run(
                    command, cwd=root, env=env, capture_output=True, text=True, timeout=1800
                )
                took = time.perf_counter() - start
                out = (done.stdout + done.stderr).splitlines()
                print(
                    f"  run {number}: {passed(report)}/{SCENARIOS} passed in {took:.0f} s; "
                    f"browser ended {sum(line.startswith(ENDED) for line in out)} time(s), "
                    f"relaunched {out.count(RELAUNCH)} time(s)"
                )
    finally:
        for loop in loops:
            loop.kill()
            loop.wait()


if __name__ == "__main__":
    main()
