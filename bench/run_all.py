"""Runs every benchmark of bench/ in turn, each in a process of its own, and prints its figures:

  bench_browser.py          launch, new context and page, new page (FrameworkConfig, real Chromium)
  bench_healing_prompt.py   page capture and prompt for a 1 MB body; filtering AI answers
  bench_healing.py          a first heal through the stand-in model server versus a cached heal
  bench_hooks.py            the eight hooks and the lifecycle functions with do-nothing stand-ins
  bench_env_load.py         loading a .env of a few KB, found and named; python-dotenv by file size
  suite_turnaround/         50 behave scenarios: framework, by hand, plain Playwright (two ways)

    .venv/bin/python bench/run_all.py [--rounds N] [--quick]
    make bench [BENCH_ARGS="--rounds 5"]

--rounds sets the rounds of the suite turnaround (default 3, the longest part: about a minute a
round on two cores); --quick runs every benchmark with few rounds, for a first look.
Exit status 1 when a benchmark failed; the others still run.
"""

from __future__ import annotations

import argparse
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent


def benches(turnaround_rounds: int, quick: bool) -> list[tuple[str, list[str]]]:
    return [
        ("bench_browser.py", ["5" if quick else "20"]),
        ("bench_healing_prompt.py", []),
        ("bench_healing.py", ["--rounds", "3" if quick else "15"]),
        ("bench_hooks.py", ["--rounds", "3" if quick else "7"]),
        ("bench_env_load.py", ["--rounds", "30" if quick else "300"]),
        ("suite_turnaround/run_turnaround.py", ["--rounds", str(turnaround_rounds)]),
    ]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=None, help="rounds of the suite turnaround (default 3)")
    parser.add_argument("--quick", action="store_true", help="few rounds everywhere (turnaround: 1)")
    args = parser.parse_args()
    rounds = args.rounds if args.rounds is not None else (1 if args.quick else 3)

    failed = []
    start = time.perf_counter()
    for script, extra in benches(rounds, args.quick):
        print(f"\n=== {script} {' '.join(extra)}".rstrip(), flush=True)
        began = time.perf_counter()
        done = subprocess.run([sys.executable, str(HERE / script), *extra])
        if done.returncode != 0:
            failed.append(script)
            print(f"--- {script} failed (exit {done.returncode})", flush=True)
        else:
            print(f"--- {script}: {time.perf_counter() - began:.1f} s", flush=True)
    print(
        f"\nAll benchmarks: {time.perf_counter() - start:.0f} s"
        + (f"; failed: {', '.join(failed)}" if failed else "")
    )
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
