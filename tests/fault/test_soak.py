"""A soak of 300 scenarios through the framework's hooks in one headless behave run: the open
pages and the Chromium processes stay bounded, and the memory of the process that runs the
scenarios does not keep growing. Blocks of 25 scenarios alternate between the plain road (a new
page, closed after the scenario) and @no_close (the page kept and reused by the next scenario).
The figures are printed (pytest -s shows them)."""

from __future__ import annotations

import json

import pytest

pytestmark = pytest.mark.browser

SCENARIOS = 300
EVERY = 25

# After the framework's after_scenario of every 25th scenario: the pages still open, the
# browser contexts, the Chromium processes below this process and their memory, and this
# process's own resident memory.
ENVIRONMENT = """
import json
import os

from vornex_framework import bdd_bridge
from vornex_framework.bdd_bridge import *  # noqa: F401,F403

from support import descendants, program, rss_kb

samples = []
done = 0


def after_scenario(context, scenario):
    global done
    bdd_bridge.after_scenario(context, scenario)
    done += 1
    if done % EVERY == 0:
        browser = context.framework_config.browser
        chromium = [pid for pid in descendants(os.getpid()) if "chrom" in program(pid)]
        samples.append({
            "scenarios": done,
            "pages": sum(len(c.pages) for c in browser.contexts),
            "contexts": len(browser.contexts),
            "chromium": len(chromium),
            "chromium_rss_kb": sum(rss_kb(pid) for pid in chromium),
            "rss_kb": rss_kb(),
        })


def after_all(context):
    bdd_bridge.after_all(context)
    with open(os.environ["SOAK_OUT"], "w") as out:
        json.dump(samples, out)
""".replace("EVERY", str(EVERY))


def feature(rows: int) -> str:
    """One Scenario Outline; its examples in blocks of EVERY rows, every second block @no_close."""
    lines = [
        "Feature: Soak",
        "",
        "  Scenario Outline: visitor <n>",
        "    Given I open the form",
        '    When I send the name "<n>"',
        '    Then the form greets "<n>"',
    ]
    for block in range(rows // EVERY):
        lines += ["", "    @no_close" if block % 2 else "", f"    Examples: block {block + 1}", "      | n |"]
        lines += [f"      | v{n} |" for n in range(block * EVERY + 1, (block + 1) * EVERY + 1)]
    return "\n".join(lines) + "\n"


def test_soak_of_300_scenarios(project):
    project.environment(ENVIRONMENT)
    project.feature(feature(SCENARIOS))
    out = project.root / "soak.json"

    result = project.run({"SOAK_OUT": str(out), "LOG_LEVEL": "WARNING"}, timeout=240)

    assert result.returncode == 0, result.stdout[-3000:] + result.stderr[-3000:]
    assert len(result.statuses) == SCENARIOS and set(result.statuses.values()) == {"passed"}
    samples = json.loads(out.read_text())
    print(f"\nsoak of {SCENARIOS} scenarios, sampled after every {EVERY}:")
    print("  scenarios  open pages  contexts  chromium processes  chromium RSS MB  behave RSS MB")
    for s in samples:
        print(
            f"  {s['scenarios']:9}  {s['pages']:10}  {s['contexts']:8}  {s['chromium']:18}  "
            f"{s['chromium_rss_kb'] / 1024:15.1f}  {s['rss_kb'] / 1024:13.1f}"
        )
    growth = (samples[-1]["rss_kb"] - samples[3]["rss_kb"]) / 1024
    print(
        f"  behave RSS from scenario {samples[3]['scenarios']} to {SCENARIOS}: {growth:+.1f} MB "
        f"({growth * 1024 / (SCENARIOS - samples[3]['scenarios']):.1f} kB per scenario)"
    )
    assert [s["scenarios"] for s in samples] == list(range(EVERY, SCENARIOS + 1, EVERY))
    assert max(s["pages"] for s in samples) <= 1
    assert max(s["contexts"] for s in samples) <= 1
    assert max(s["chromium"] for s in samples) <= samples[0]["chromium"] + 2
    # behave keeps every scenario's results (a few kB each); a page or context kept alive by the
    # framework would cost far more than that per scenario.
    assert growth < 10, growth
    assert result.left_behind == []
