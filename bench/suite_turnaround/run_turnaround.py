"""Suite turnaround: one behave suite of 50 scenarios (5 features, each a form page of a small
site on 127.0.0.1: open it, fill the form, click, check the result), run four ways:

  (a) through vornex_framework: `from vornex_framework.bdd_bridge import *`, page reuse as built;
  (b) the environment.py a user writes by hand: one browser in before_all, a new context and
      page per scenario, both closed after it;
  (c) the same steps as one plain Playwright script without behave: one browser, one context,
      a new page per scenario closed after it (the browser work alone);
  (d) the same script reusing one page for every scenario (the browser at its best).

Every run is a process of its own, timed from outside (start-up, driver and browser launch
included). The ways alternate within each round, in a rotating order; medians over the rounds
are printed. One more run in the first round(s) goes through (a) with every hook timed and the Playwright
calls made inside the hooks timed on their own (environments/framework_timed.py): hook time
minus those calls is the framework's own time, in wall time and in the main thread's CPU time
(which a shared host's stolen time does not inflate). The timed run also reads which browser
binary runs (from /proc).

    .venv/bin/python bench/suite_turnaround/run_turnaround.py [--rounds N] [--timed-runs N]

Prints figures; asserts nothing about time. Stops with an error when a run does not pass all
50 scenarios.
"""

from __future__ import annotations

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from suite_site import serve  # noqa: E402

SCENARIOS = 50
WAYS = {
    "a": "vornex_framework hooks",
    "b": "hand-written environment.py",
    "c": "plain Playwright, new page per scenario",
    "d": "plain Playwright, one page for all",
}
TIMED = "t"
PER_SCENARIO_HOOKS = (
    "before_feature",
    "before_scenario",
    "before_step",
    "after_step",
    "after_scenario",
    "after_feature",
)
RUN_HOOKS = ("before_all", "after_all")
# Variables of the framework besides its settings dictionary's: cleared so every run starts from the defaults.
OTHER_VARIABLES = (
    "BROWSER_USER_AGENT",
    "USER_AGENT",
    "HIDE_TRANSFORMERS_WARNINGS",
    "HIDE_HF_WARNINGS",
    "HIDE_BEHAVE_WARNINGS",
    "GENERATE_AI_REPORT",
    "GENERATE_AI_ANALYSIS_REPORT",
    "NIMBRA_ENABLED",
    "RUVO_TM_ENABLED",
    "AI_PROVIDER",
    "LOCK_TIMEOUT",
)


def clean_environment(site: str) -> dict[str, str]:
    """This process's environment without the framework's settings, headless, with the site's address."""
    from vornex_framework.core.suite_runtime import FrameworkConfig

    # The settings keys, read without constructing (no .env search, no report).
    keys = {key.upper() for key in FrameworkConfig.__new__(FrameworkConfig)._load_config()}
    env = {
        name: value
        for name, value in os.environ.items()
        if name not in keys and name not in OTHER_VARIABLES and not name.startswith("SELF_HEALING_")
    }
    env.update(
        HEADLESS="true",
        SUITE_SITE=site,
        PYTHONPATH=os.pathsep.join(p for p in (str(HERE), os.environ.get("PYTHONPATH", "")) if p),
    )
    return env


def make_project(root: Path, environment: str) -> Path:
    """A behave project: the suite's features and steps, with the given environment.py."""
    features = root / "features"
    (features / "steps").mkdir(parents=True)
    for feature in sorted((HERE / "features").glob("*.feature")):
        shutil.copy(feature, features / feature.name)
    shutil.copy(HERE / "features" / "steps" / "form_steps.py", features / "steps" / "form_steps.py")
    shutil.copy(HERE / "environments" / environment, features / "environment.py")
    return root


def run(command: list[str], cwd: Path, env: dict[str, str], label: str) -> float:
    start = time.perf_counter()
    done = subprocess.run(command, cwd=cwd, env=env, capture_output=True, text=True, timeout=600)
    elapsed = time.perf_counter() - start
    expected = (
        f"{SCENARIOS} scenarios passed, 0 failed" if "behave" in command else f"{SCENARIOS} passed, 0 failed"
    )
    if done.returncode != 0 or expected not in done.stdout:
        sys.exit(
            f"run {label} did not pass (exit {done.returncode}):\n{done.stdout[-3000:]}\n{done.stderr[-3000:]}"
        )
    return elapsed


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=3, help="rounds of the four ways (default 3)")
    parser.add_argument(
        "--timed-runs", type=int, default=1, help="rounds that also make the timed run of (a) (default 1)"
    )
    args = parser.parse_args()

    work = Path(tempfile.mkdtemp(prefix="vornex-turnaround-"))
    behave = [sys.executable, "-m", "behave", "-f", "null", "--no-color", "features"]
    script = [sys.executable, str(HERE / "plain_script.py")]
    walls: dict[str, list[float]] = {way: [] for way in WAYS}
    own, own_cpu, in_playwright, run_own, run_playwright = [], [], [], [], []
    hook_own: dict[str, list[float]] = {}
    binary = ""
    try:
        with serve() as site:
            env = clean_environment(site)
            projects = {
                "a": make_project(work / "a", "framework.py"),
                "b": make_project(work / "b", "by_hand.py"),
                TIMED: make_project(work / "t", "framework_timed.py"),
            }
            commands = {"a": behave, "b": behave, "c": script, "d": script + ["--one-page"], TIMED: behave}
            for round_no in range(args.rounds):
                order = list(WAYS) + ([TIMED] if round_no < max(1, args.timed_runs) else [])
                turn = order[round_no % len(order) :] + order[: round_no % len(order)]
                for way in turn:
                    cwd = projects.get(way, work)
                    run_env = env
                    if way == TIMED:
                        timings_file = work / f"timings-{round_no}.json"
                        run_env = dict(env, SUITE_TIMINGS=str(timings_file))
                    elapsed = run(commands[way], cwd, run_env, way)
                    if way != TIMED:
                        walls[way].append(elapsed)
                        continue
                    timings = json.loads(timings_file.read_text(encoding="utf-8"))
                    binary = timings.pop("_browser")
                    hooks = [timings.get(name, [0, 0.0, 0.0, 0, 0.0, 0.0]) for name in PER_SCENARIO_HOOKS]
                    own.append(sum(h[1] - h[2] for h in hooks) / SCENARIOS)
                    own_cpu.append(sum(h[4] - h[5] for h in hooks) / SCENARIOS)
                    in_playwright.append(sum(h[2] for h in hooks) / SCENARIOS)
                    calls_per_scenario = sum(h[3] for h in hooks) / SCENARIOS
                    for name, (count, total, playwright, *_) in timings.items():
                        hook_own.setdefault(name, []).append((total - playwright) / count)
                    once = [timings.get(name, [0, 0.0, 0.0, 0, 0.0, 0.0]) for name in RUN_HOOKS]
                    run_own.append(sum(h[1] - h[2] for h in once))
                    run_playwright.append(sum(h[2] for h in once))
                print(
                    f"round {round_no + 1}/{args.rounds}: "
                    + ", ".join(f"{way} {walls[way][-1]:.2f} s" for way in WAYS),
                    flush=True,
                )
    finally:
        shutil.rmtree(work, ignore_errors=True)

    median = {way: statistics.median(times) for way, times in walls.items()}
    print(
        f"\nSuite turnaround: {SCENARIOS} scenarios in 5 features, {args.rounds} round(s), "
        f"ways alternating, median wall time per run"
    )
    print(f"  browser binary (headless, read from /proc in the timed run): {binary or 'not found'}")
    for way, label in WAYS.items():
        print(
            f"  ({way}) {label:<42} {median[way]:7.2f} s   {median[way] / SCENARIOS * 1000:6.1f} ms/scenario"
        )
    print("  ratios: " + "   ".join(f"a/{way} {median['a'] / median[way]:.2f}" for way in "bcd"))
    print(f"  a - b per scenario: {(median['a'] - median['b']) / SCENARIOS * 1000:+.1f} ms")
    print(
        f"framework's own time (its hooks minus the Playwright calls in them that wait on the browser), "
        f"{len(own)} timed run(s):"
    )
    print(
        f"  per scenario: {statistics.median(own) * 1000:7.3f} ms own, "
        f"{statistics.median(in_playwright) * 1000:7.2f} ms in {calls_per_scenario:.1f} Playwright calls"
    )
    print(
        f"  per scenario, CPU time of the main thread: {statistics.median(own_cpu) * 1000:7.3f} ms own "
        f"(what a shared host takes from this machine is left out)"
    )
    print(
        f"  run set-up and end (before_all, after_all): {statistics.median(run_own) * 1000:7.1f} ms own, "
        f"{statistics.median(run_playwright) * 1000:7.1f} ms in Playwright (driver start, browser launch)"
    )
    print(
        "  own time per call, microseconds: "
        + ", ".join(f"{name} {statistics.median(values) * 1e6:.0f}" for name, values in hook_own.items())
    )


if __name__ == "__main__":
    main()
